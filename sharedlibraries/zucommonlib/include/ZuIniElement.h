// ZuIniElement: one node of the value tree, the library's typed settings
// document (booleans, 64-bit integers, doubles, strings, binary data, dates,
// arrays and dictionaries), reached by '/'-separated key paths.
//
// Every operation is offered by the base class with ZU_E_INI_UNSUPPORTED
// (0x8501) and overridden by the kinds that have it; there is no conversion
// between kinds, and an output is left untouched when the kind does not
// offer the operation. Elements live on the heap only: made by
// CreateElement or ZuIniDict::CreateRoot, owned by the container they are put
// in. A failing call leaves the tree as it was.
//
// The value argument of CreateElement, Set and InsertAt: for Bool, true when
// its low 32 bits are not 0; for Int, the whole value; for String, a whole
// 64-bit pointer to the initial text (NULL for empty; ZuIniStringValue makes
// one); ignored for the other kinds.
#pragma once

#include <ZuResult.h>
#include <ZuString.h>

#include <cstdint>

class ZuAbstractFile;
class ZuDateTime;

enum ZuIniElementType : int32_t {
  ZuIniType_Bool = 0,
  ZuIniType_Int = 1,
  ZuIniType_Real = 2,
  ZuIniType_String = 3,
  ZuIniType_MemChunk = 4,
  ZuIniType_Date = 5,
  ZuIniType_Array = 6,
  ZuIniType_Dict = 7,
};

struct ZuIniDictEntry;

// The value argument that carries an initial text for a String element.
inline int64_t ZuIniStringValue(const char16_t* text) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(text)); }

class ZuIniElement {
 public:
  virtual ~ZuIniElement() = default;
  ZuIniElement(const ZuIniElement&) = delete;
  ZuIniElement& operator=(const ZuIniElement&) = delete;

  // Containers.
  virtual int32_t GetCount() { return 0; }
  // The element at a key path, or NULL. The pointer is borrowed from the tree.
  virtual ZuIniElement* Get(const ZuString& path);
  virtual ZuIniElement* GetAt(int32_t index);
  [[nodiscard]] virtual ZuResult Remove(const ZuString& path);
  [[nodiscard]] virtual ZuResult RemoveAt(int32_t index);
  // The property-list form (dictionaries).
  [[nodiscard]] virtual ZuResult LoadFromFile(const char16_t* path);
  [[nodiscard]] virtual ZuResult SaveToFile(const char16_t* path);
  // Makes a new element at a path: ZU_E_INI_NOT_FOUND when a level on the
  // way is missing, ZU_E_INI_EXISTS when a dictionary already has the key.
  [[nodiscard]] virtual ZuResult Set(const ZuString& path, ZuIniElementType type, int64_t value);
  // Index -1 appends; otherwise 0 <= index <= count.
  [[nodiscard]] virtual ZuResult InsertAt(int32_t index, ZuIniElementType type, int64_t value);
  [[nodiscard]] virtual ZuResult GetKeyAt(uint32_t index, ZuIniDictEntry* out);
  virtual ZuIniElementType GetType() = 0;

  // Values.
  [[nodiscard]] virtual ZuResult GetData(ZuAbstractFile& out);
  [[nodiscard]] virtual ZuResult GetDate(ZuDateTime* out);
  [[nodiscard]] virtual ZuResult GetString(ZuString* out);
  [[nodiscard]] virtual ZuResult GetReal(double* out);
  virtual ZuResult GetInt64(int64_t* out);
  // Stores the low 32 bits first; ZU_E_INI_RANGE when the value does not fit.
  virtual ZuResult GetInt32(int32_t* out);
  [[nodiscard]] virtual ZuResult GetBool(bool* out);
  // Reads size bytes from offset of source (size all ones: up to the end).
  [[nodiscard]] virtual ZuResult SetData(ZuAbstractFile& source, uint64_t offset, uint64_t size);
  [[nodiscard]] virtual ZuResult SetDate(const ZuDateTime& date);
  [[nodiscard]] virtual ZuResult SetString(const char16_t* text);
  [[nodiscard]] virtual ZuResult SetReal(double value);
  virtual ZuResult SetInt64(int64_t value);

  // The factory. *out is NULL on failure: ZU_E_INI_BAD_TYPE for a type
  // outside 0-7, ZU_E_OUT_OF_MEMORY.
  [[nodiscard]] static ZuResult CreateElement(ZuIniElementType type, ZuIniElement** out, int64_t value);

 protected:
  ZuIniElement() = default;
};

// A key path split at its first '/': true with head and rest when there is
// one, false (head = the whole path) when there is none.
bool ZuIniSplitPath(const ZuString& path, ZuString* head, ZuString* rest);
