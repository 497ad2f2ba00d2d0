// ZuMovieProperties: the typed properties of a movie, by (stream, id).
//
// Stream -1 is the whole file, 0 the video stream, 1 the sound stream; the
// kind property of each holds 1, 2 or 3. Values are owned by the set.
#pragma once

#include <ZuResult.h>
#include <ZuString.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

constexpr int32_t kZuMovieStreamFile = -1;
constexpr int32_t kZuMovieStreamVideo = 0;
constexpr int32_t kZuMovieStreamAudio = 1;

constexpr uint32_t kZuMoviePropKind = 0x20000;            // Int32: 1 file, 2 video, 3 sound
constexpr uint32_t kZuMoviePropFileDuration = 0x10002;    // UInt64, 100 ns
constexpr uint32_t kZuMoviePropCodec = 0x20001;           // Int32, the stream's codec tag
constexpr uint32_t kZuMoviePropVideoWidth = 0x30000;      // UInt32
constexpr uint32_t kZuMoviePropVideoHeight = 0x30001;     // UInt32
constexpr uint32_t kZuMoviePropFrameDuration = 0x30006;   // UInt64, 100 ns
constexpr uint32_t kZuMoviePropFrameRateClass = 0x30008;  // UInt32, ZuMovieFrameRateClass
constexpr uint32_t kZuMoviePropAudioChannels = 0x40001;   // UInt32
constexpr uint32_t kZuMoviePropAudioRate = 0x40002;       // UInt32, samples per second

class ZuAnyTypeValueBase {
 public:
  virtual ~ZuAnyTypeValueBase() = default;
  // 1 Int32, 2 UInt32, 4 UInt64, 5 text, 6 double.
  virtual uint32_t GetTypeCode() const = 0;
};

template <typename T, uint32_t Code>
class ZuAnyTypeValue final : public ZuAnyTypeValueBase {
 public:
  explicit ZuAnyTypeValue(T v) : value(std::move(v)) {}
  uint32_t GetTypeCode() const override { return Code; }
  T value;
};

using ZuAnyTypeValueInt32 = ZuAnyTypeValue<int32_t, 1>;
using ZuAnyTypeValueUInt32 = ZuAnyTypeValue<uint32_t, 2>;
using ZuAnyTypeValueUInt64 = ZuAnyTypeValue<uint64_t, 4>;
using ZuAnyTypeValueString = ZuAnyTypeValue<ZuString, 5>;
using ZuAnyTypeValueDouble = ZuAnyTypeValue<double, 6>;

class ZuMovieProperties {
 public:
  ZuMovieProperties() = default;
  virtual ~ZuMovieProperties() = default;
  ZuMovieProperties(const ZuMovieProperties&) = delete;
  ZuMovieProperties& operator=(const ZuMovieProperties&) = delete;

  // out null: ZU_E_PROP_NULL_ARG; no value: ZU_E_PROP_NOT_FOUND; a value of
  // another type: ZU_E_PROP_TYPE.
  [[nodiscard]] virtual ZuResult GetInt32(int32_t stream, uint32_t id, int32_t* out) const;
  [[nodiscard]] virtual ZuResult GetUInt32(int32_t stream, uint32_t id, uint32_t* out) const;
  [[nodiscard]] virtual ZuResult GetUInt64(int32_t stream, uint32_t id, uint64_t* out) const;
  [[nodiscard]] virtual ZuResult GetString(int32_t stream, uint32_t id, ZuString* out) const;
  [[nodiscard]] virtual ZuResult GetDouble(int32_t stream, uint32_t id, double* out) const;
  virtual int32_t GetStreamCount() const { return streamCount; }

  // Each key takes one value: false (nothing changed) when it has one.
  static bool SetInt32(ZuMovieProperties* properties, int32_t stream, uint32_t id, int32_t value);
  static bool SetUInt32(ZuMovieProperties* properties, int32_t stream, uint32_t id, uint32_t value);
  static bool SetUInt64(ZuMovieProperties* properties, int32_t stream, uint32_t id, uint64_t value);

  int32_t streamCount = 0;

 private:
  template <typename V, typename T>
  ZuResult Get(int32_t stream, uint32_t id, T* out) const;
  bool Insert(int32_t stream, uint32_t id, std::unique_ptr<ZuAnyTypeValueBase> value);

  std::map<std::pair<int32_t, uint32_t>, std::unique_ptr<ZuAnyTypeValueBase>> values;
};
