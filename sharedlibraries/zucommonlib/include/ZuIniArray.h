// ZuIniArray: an ordered list of owned elements in the value tree. A path
// level inside an array is a decimal index read by the run time's integer
// parse (a level that is not a number reads as 0).
#pragma once

#include <ZuIniElement.h>

#include <memory>
#include <vector>

class ZuIniArray : public ZuIniElement {
 public:
  ~ZuIniArray() override;

  ZuIniElementType GetType() override { return ZuIniType_Array; }
  int32_t GetCount() override;
  // The element at the leading index of path; with a further level, that
  // level of the element.
  ZuIniElement* Get(const ZuString& path) override;
  // NULL outside 0 <= index < count.
  ZuIniElement* GetAt(int32_t index) override;
  [[nodiscard]] ZuResult Remove(const ZuString& path) override;
  [[nodiscard]] ZuResult RemoveAt(int32_t index) override;
  // Without a further level: InsertAt(index, ...).
  [[nodiscard]] ZuResult Set(const ZuString& path, ZuIniElementType type, int64_t value) override;
  [[nodiscard]] ZuResult InsertAt(int32_t index, ZuIniElementType type, int64_t value) override;

 protected:
  friend class ZuIniElement;
  ZuIniArray() = default;

 private:
  std::vector<std::unique_ptr<ZuIniElement>> items_;
};
