// The scalar elements of the value tree: bool, 64-bit integer, double,
// string, binary data and date.
#pragma once

#include <ZuDateTime.h>
#include <ZuIniElement.h>
#include <ZuMemoryFile.h>

#include <memory>

class ZuIniBool : public ZuIniElement {
 public:
  ZuIniElementType GetType() override { return ZuIniType_Bool; }
  [[nodiscard]] ZuResult GetBool(bool* out) override;
  [[nodiscard]] virtual ZuResult SetBool(bool value);

 private:
  friend class ZuIniElement;
  explicit ZuIniBool(bool value) : value_(value) {}
  bool value_;
};

class ZuIniInt : public ZuIniElement {
 public:
  ZuIniElementType GetType() override { return ZuIniType_Int; }
  ZuResult GetInt64(int64_t* out) override;
  ZuResult GetInt32(int32_t* out) override;
  ZuResult SetInt64(int64_t value) override;

 private:
  friend class ZuIniElement;
  explicit ZuIniInt(int64_t value) : value_(value) {}
  int64_t value_;
};

class ZuIniReal : public ZuIniElement {
 public:
  ZuIniElementType GetType() override { return ZuIniType_Real; }
  [[nodiscard]] ZuResult GetReal(double* out) override;
  [[nodiscard]] ZuResult SetReal(double value) override;

 private:
  friend class ZuIniElement;
  ZuIniReal() = default;
  double value_ = 0.0;
};

class ZuIniString : public ZuIniElement {
 public:
  ZuIniElementType GetType() override { return ZuIniType_String; }
  // The output shares the element's string.
  [[nodiscard]] ZuResult GetString(ZuString* out) override;
  // NULL sets the empty text.
  [[nodiscard]] ZuResult SetString(const char16_t* text) override;

 private:
  friend class ZuIniElement;
  explicit ZuIniString(const char16_t* text) : value_(text) {}
  ZuString value_;
};

// Binary data, held in a memory file.
class ZuIniMemChunk : public ZuIniElement {
 public:
  ZuIniElementType GetType() override { return ZuIniType_MemChunk; }
  // Empties out (when it holds anything) and writes the bytes to it from
  // its start.
  [[nodiscard]] ZuResult GetData(ZuAbstractFile& out) override;
  // The bytes are read completely before the element changes: a source
  // with fewer bytes than asked gives ZU_E_EOF and the element keeps its
  // bytes. Size all ones means up to the end of the source (0 bytes when
  // the offset lies past it).
  [[nodiscard]] ZuResult SetData(ZuAbstractFile& source, uint64_t offset, uint64_t size) override;
  uint64_t GetSize() const { return static_cast<uint64_t>(bytes_->GetSize()); }

 private:
  friend class ZuIniElement;
  ZuIniMemChunk();
  std::unique_ptr<ZuMemoryFile> bytes_;
};

class ZuIniDate : public ZuIniElement {
 public:
  ZuIniElementType GetType() override { return ZuIniType_Date; }
  [[nodiscard]] ZuResult GetDate(ZuDateTime* out) override;
  [[nodiscard]] ZuResult SetDate(const ZuDateTime& date) override;

 private:
  friend class ZuIniElement;
  ZuIniDate() = default;
  ZuDateTime value_;  // 0.0 and invalid at first
};
