// ZuImageIoMovie: the reader of movie files.
//
// Decoding a movie gives one of its frames; its size is the video size. The
// reader decodes nothing itself: every operation is a request to the suite's
// thumbnail helper process, which it starts on first need, serialises (one
// exchange at a time, under a re-entrant lock) and replaces when it has ended
// or broke the protocol. After a failed start this reader never starts one
// again (ZU_E_IMAGE_DECODER); a new reader tries again.
#pragma once

#include <ZuImageIo.h>
#include <ZuMovieProperties.h>
#include <ZuSharedPtr.h>
#include <ZuString.h>
#include <ZuSyncObject.h>

#include <cstdint>
#include <vector>

class ZuImageIoMovieInternal;

// Told of every frame of a several-frame request.
class IZuMovieFrameObserver {
 public:
  // index counts from 1; frame is null when that position gave none. A
  // non-zero answer stops the request (ZU_E_IMAGE_CANCELLED).
  virtual uint32_t OnFrame(uint32_t index, uint32_t count, const ZuSharedPtr<ZuPixmapBase>& frame) = 0;

 protected:
  virtual ~IZuMovieFrameObserver() = default;
};

class ZuImageIoMovie : public ZuImageIo {
 public:
  // extraArgument: handed to the helper as its last argument (one trailing
  // separator removed); the application passes the suite's install folder.
  ZuImageIoMovie(const ZuString& extraArgument, bool bLowPriority);
  ~ZuImageIoMovie() override;

  // The first frame at its natural size (scale, flags and outTurns unused).
  ZuPixmapBase* Decode(const ZuString& path, uint32_t scale, IZuImageIoProgressObserver* observer, bool bToSrgb,
                       bool bApplyOrientation, uint32_t* outTurns) override;
  ZuPixmapBase* Decode(ZuAbstractFile& stream, uint64_t offset, uint32_t scale, IZuImageIoProgressObserver* observer,
                       bool bToSrgb, bool bApplyOrientation, uint32_t* outTurns) override;
  // The first frame as the helper fits it into the box (not resized here).
  ZuPixmapBase* DecodeToFit(const ZuString& path, int32_t maxWidth, int32_t maxHeight,
                            IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                            uint32_t* outTurns) override;
  ZuPixmapBase* DecodeToFit(ZuAbstractFile& stream, uint64_t offset, int32_t maxWidth, int32_t maxHeight,
                            IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                            uint32_t* outTurns) override;
  // Movies carry no thumbnail: ZU_E_IMAGE_UNSUPPORTED.
  ZuPixmapBase* DecodeThumbnail(const ZuString& path, uint32_t* outTurns) override;
  ZuPixmapBase* DecodeThumbnail(ZuByteSource& stream, uint64_t offset, uint32_t* outTurns) override;
  // The video size from the helper's property record.
  ZuResult GetImageSize(const ZuString& path, ZuSize* out) override;
  ZuResult GetStoredImageSize(const ZuString& path, ZuSize* out) override;
  ZuResult ReadImageSize(ZuAbstractFile& stream, uint64_t offset, ZuSize* out, bool bStoredSize) override;

  // The frame at position (the helper's time unit: 100 ns from the start)
  // fitted into the box (0 x 0: natural size); *outTime the frame's time.
  virtual ZuPixmapBase* DecodeFrame(const ZuString& path, uint32_t format, int64_t position, int32_t boxWidth,
                                    int32_t boxHeight, bool option1, uint64_t* outTime);
  // As DecodeFrame, allowing the helper the nearest key frame.
  virtual ZuPixmapBase* DecodeFrame2(const ZuString& path, uint32_t format, int64_t position, int32_t boxWidth,
                                     int32_t boxHeight, bool option1, uint64_t* outTime);
  [[nodiscard]] virtual ZuResult DecodeFrames(const ZuString& path, uint32_t format, int32_t boxWidth,
                                              int32_t boxHeight, const std::vector<int64_t>& positions,
                                              std::vector<ZuSharedPtr<ZuPixmapBase>>* outFrames,
                                              IZuMovieFrameObserver* observer);
  // Null when no helper runs (lastError unchanged) or the request failed.
  virtual ZuSharedPtr<ZuMovieProperties> GetMovieProperties(const ZuString& path);

  // The helper process now running, 0 when none (for tests and diagnostics).
  uint32_t HelperProcessId() const;
  // How long a helper's reply may take (the helper client's default unless
  // set); for tests of helpers that hang.
  void SetHelperReplyTimeout(uint32_t ms) { replyTimeoutMs = ms; }

 private:
  bool EnsureHelper();
  // Deletes the helper after a protocol failure: the next request starts a
  // new one.
  void ReplaceHelperAfter(ZuResult result);
  ZuPixmapBase* DecodeFrameWith(const ZuString& path, uint32_t format, int64_t position, int32_t boxWidth,
                                int32_t boxHeight, bool option1, uint64_t* outTime, bool option2);
  ZuResult ReadMovieSize(const ZuString& path, ZuSize* out);

  mutable ZuCriticalSection lock;
  ZuImageIoMovieInternal* helper = nullptr;
  bool bLowPriority;
  bool bStartFailed = false;
  ZuString extraArgument;
  uint32_t replyTimeoutMs = 0;
};
