/*
 * Supplies the default behaviour of tree elements, the factory that makes them and the path
 * splitter the containers share. The defaults refuse each operation, so a concrete type overrides
 * just what it supports. The containers call CreateElement to make a new child and ZuIniSplitPath
 * to peel one level off a path.
 */
#include <ZuIniArray.h>
#include <ZuIniDict.h>
#include <ZuIniElement.h>
#include <ZuIniValues.h>

#include <new>

// Null ends a path that tries to go below a plain value: a container passes the rest to its child
// and returns what comes back.
ZuIniElement* ZuIniElement::Get(const ZuString&) { return nullptr; }
ZuIniElement* ZuIniElement::GetAt(int32_t) { return nullptr; }
// This code tells an operation the element's kind lacks from ZU_E_INI_NOT_FOUND, which the
// containers return for a missing entry.
ZuResult ZuIniElement::Remove(const ZuString&) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::RemoveAt(int32_t) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::LoadFromFile(const char16_t*) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::SaveToFile(const char16_t*) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::Set(const ZuString&, ZuIniElementType, int64_t) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::InsertAt(int32_t, ZuIniElementType, int64_t) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::GetKeyAt(uint32_t, ZuIniDictEntry*) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::GetData(ZuAbstractFile&) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::GetDate(ZuDateTime*) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::GetString(ZuString*) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::GetReal(double*) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::GetInt64(int64_t*) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::GetInt32(int32_t*) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::GetBool(bool*) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::SetData(ZuAbstractFile&, uint64_t, uint64_t) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::SetDate(const ZuDateTime&) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::SetString(const char16_t*) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::SetReal(double) { return ZU_E_INI_UNSUPPORTED; }
ZuResult ZuIniElement::SetInt64(int64_t) { return ZU_E_INI_UNSUPPORTED; }

// On success the caller owns the new element. On failure *out is null, provided out itself was
// not.
ZuResult ZuIniElement::CreateElement(ZuIniElementType type, ZuIniElement** out, int64_t value) {
  if (out == nullptr) return ZU_E_INVALID_ARG;
  *out = nullptr;
  ZuIniElement* made = nullptr;
  try {
    switch (type) {
      // Only the low 32 bits count, so 0x100000000 gives false.
      case ZuIniType_Bool: made = new ZuIniBool(static_cast<uint32_t>(value) != 0); break;
      case ZuIniType_Int: made = new ZuIniInt(value); break;
      // The value is ignored here, as it is for chunks, dates and containers; these are filled
      // through their own methods afterwards.
      case ZuIniType_Real: made = new ZuIniReal(); break;
      case ZuIniType_String:
        // For a string, value carries the address of its text, so it has to be a pointer valid in
        // this process.
        made = new ZuIniString(reinterpret_cast<const char16_t*>(static_cast<intptr_t>(value)));
        break;
      case ZuIniType_MemChunk: made = new ZuIniMemChunk(); break;
      case ZuIniType_Date: made = new ZuIniDate(); break;
      case ZuIniType_Array: made = new ZuIniArray(); break;
      case ZuIniType_Dict: made = new ZuIniDict(); break;
      default: return ZU_E_INI_BAD_TYPE;
    }
  } catch (const std::bad_alloc&) {
    return ZU_E_OUT_OF_MEMORY;
  }
  *out = made;
  return ZU_OK;
}

// Cuts at the first slash: "a/b/c" gives "a" and "b/c", and "a/" gives "a" and an empty rest.
// Without a slash it returns false, head is the whole path and rest is left untouched. A key
// containing a slash therefore cannot be reached by path.
bool ZuIniSplitPath(const ZuString& path, ZuString* head, ZuString* rest) {
  const char16_t* text = path.GetString();
  const int32_t length = path.GetLength();
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] != u'/') continue;
    *head = path.Left(i);
    *rest = path.Right(length - i - 1);
    return true;
  }
  *head = path;
  return false;
}
