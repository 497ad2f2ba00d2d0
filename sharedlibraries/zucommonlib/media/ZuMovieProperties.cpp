// Typed movie properties.
#include <ZuMovieProperties.h>

#include <ZuImageIoMovieInternal.h>

// The lookup key is the pair of stream and id. The dynamic_cast asks for the exact value class V,
// so nothing is converted: a value stored by SetInt32 and read through GetUInt32 gives
// ZU_E_PROP_TYPE. On every error *out keeps its old content.
template <typename V, typename T>
ZuResult ZuMovieProperties::Get(int32_t stream, uint32_t id, T* out) const {
  if (out == nullptr) return ZU_E_PROP_NULL_ARG;
  const auto found = values.find({stream, id});
  if (found == values.end()) return ZU_E_PROP_NOT_FOUND;
  const auto* value = dynamic_cast<const V*>(found->second.get());
  if (value == nullptr) return ZU_E_PROP_TYPE;
  *out = value->value;
  return ZU_OK;
}

ZuResult ZuMovieProperties::GetInt32(int32_t stream, uint32_t id, int32_t* out) const {
  return Get<ZuAnyTypeValueInt32>(stream, id, out);
}

ZuResult ZuMovieProperties::GetUInt32(int32_t stream, uint32_t id, uint32_t* out) const {
  return Get<ZuAnyTypeValueUInt32>(stream, id, out);
}

ZuResult ZuMovieProperties::GetUInt64(int32_t stream, uint32_t id, uint64_t* out) const {
  return Get<ZuAnyTypeValueUInt64>(stream, id, out);
}

ZuResult ZuMovieProperties::GetString(int32_t stream, uint32_t id, ZuString* out) const {
  return Get<ZuAnyTypeValueString>(stream, id, out);
}

ZuResult ZuMovieProperties::GetDouble(int32_t stream, uint32_t id, double* out) const {
  return Get<ZuAnyTypeValueDouble>(stream, id, out);
}

// The first value stored under a key wins. For a duplicate key emplace changes nothing, the new
// value is destroyed and the result is false; the setters below pass that on.
bool ZuMovieProperties::Insert(int32_t stream, uint32_t id, std::unique_ptr<ZuAnyTypeValueBase> value) {
  return values.emplace(std::make_pair(stream, id), std::move(value)).second;
}

bool ZuMovieProperties::SetInt32(ZuMovieProperties* properties, int32_t stream, uint32_t id, int32_t value) {
  return properties->Insert(stream, id, std::make_unique<ZuAnyTypeValueInt32>(value));
}

bool ZuMovieProperties::SetUInt32(ZuMovieProperties* properties, int32_t stream, uint32_t id, uint32_t value) {
  return properties->Insert(stream, id, std::make_unique<ZuAnyTypeValueUInt32>(value));
}

bool ZuMovieProperties::SetUInt64(ZuMovieProperties* properties, int32_t stream, uint32_t id, uint64_t value) {
  return properties->Insert(stream, id, std::make_unique<ZuAnyTypeValueUInt64>(value));
}

// The rate is in hundredths of a frame per second and must match exactly; 6000, for example, gives
// 0.
uint32_t FrameRateClassFromRate(int64_t rate) {
  switch (rate) {
    case 5994: return 1;
    case 5000:
    case 4995: return 2;
    case 3000:
    case 2997: return 3;
    case 2500: return 4;
    case 2400:
    case 2397: return 5;
    case 1498: return 6;
    default: return 0;
  }
}

uint32_t ZuMovieFrameRateClass(uint64_t frameDuration100ns) {
  // Division first, then x 100, then truncation: the 29.97/59.94 borders
  // depend on this order. A zero duration has no rate.
  if (frameDuration100ns == 0) return 0;
  // A duration of 333667 gives 2997.00 and so class 3, while 333668 gives 2996.99, is cut to 2996
  // and falls to class 0.
  const double rate = 10000000.0 / static_cast<double>(frameDuration100ns) * 100.0;
  return FrameRateClassFromRate(static_cast<int64_t>(rate));
}
