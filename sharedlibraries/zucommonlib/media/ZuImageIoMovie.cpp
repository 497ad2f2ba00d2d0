// The movie reader: every operation is a request to the thumbnail helper.
#include <ZuImageIoMovie.h>

#include <ZuFormatType.h>
#include <ZuImageIoMovieInternal.h>
#include <ZuPath.h>

ZuImageIoMovie::ZuImageIoMovie(const ZuString& extra, bool lowPriority)
    : bLowPriority(lowPriority), extraArgument(extra) {
  // Done once here, as the same text is handed to each helper that EnsureHelper starts.
  if (!extraArgument.IsEmpty()) ZuPathRemoveTrailingBackslash(extraArgument);
}

ZuImageIoMovie::~ZuImageIoMovie() { delete helper; }

// Run at the start of a request, with the lock held. A helper that has exited is dropped first, so
// one crash costs at most a restart, and the request goes to a live process.
bool ZuImageIoMovie::EnsureHelper() {
  if (helper != nullptr && helper->HasEnded()) {
    delete helper;
    helper = nullptr;
  }
  // A failed start is remembered: later requests on this object fail at once instead of trying to
  // launch the program again.
  if (helper == nullptr && !bStartFailed) {
    helper = new (std::nothrow) ZuImageIoMovieInternal();
    // The timeout belongs to the helper object, so a replacement must be given it anew, before it
    // starts.
    if (helper != nullptr && replyTimeoutMs != 0) helper->SetReplyTimeout(replyTimeoutMs);
    if (helper == nullptr || !helper->Start(bLowPriority, extraArgument)) {
      delete helper;
      helper = nullptr;
      bStartFailed = true;
    }
  }
  return helper != nullptr;
}

// ZU_E_HELPER_IO means the conversation broke down and the pipe can't be used again. Other errors
// concern only the file, and the helper is kept. The next EnsureHelper starts a new one.
void ZuImageIoMovie::ReplaceHelperAfter(ZuResult result) {
  if (result != ZU_E_HELPER_IO) return;
  delete helper;
  helper = nullptr;
}

// Returns 0 when no helper is running; it doesn't start one.
uint32_t ZuImageIoMovie::HelperProcessId() const {
  ZuSingleLock guard(&lock);
  return helper != nullptr && !helper->HasEnded() ? helper->ProcessId() : 0;
}

// The one path for single frames. The lock is held from the helper check to the reply, because
// requests and replies share one pair of pipes and two callers would read each other's answers.
ZuPixmapBase* ZuImageIoMovie::DecodeFrameWith(const ZuString& path, uint32_t format, int64_t position, int32_t boxWidth,
                                              int32_t boxHeight, bool option1, uint64_t* outTime, bool option2) {
  ZuSingleLock guard(&lock);
  if (!EnsureHelper()) {
    lastError = ZU_E_IMAGE_DECODER;
    return nullptr;
  }
  ZuPixmapBase* frame = helper->GetFrame(path, format, position, option1, outTime, option2, boxWidth, boxHeight);
  // Copied before ReplaceHelperAfter, which may delete the helper that holds it.
  lastError = helper->lastError;
  ReplaceHelperAfter(lastError);
  return frame;
}

ZuPixmapBase* ZuImageIoMovie::DecodeFrame(const ZuString& path, uint32_t format, int64_t position, int32_t boxWidth,
                                          int32_t boxHeight, bool option1, uint64_t* outTime) {
  return DecodeFrameWith(path, format, position, boxWidth, boxHeight, option1, outTime, false);
}

// Differs from DecodeFrame only in passing true for option2.
ZuPixmapBase* ZuImageIoMovie::DecodeFrame2(const ZuString& path, uint32_t format, int64_t position, int32_t boxWidth,
                                           int32_t boxHeight, bool option1, uint64_t* outTime) {
  return DecodeFrameWith(path, format, position, boxWidth, boxHeight, option1, outTime, true);
}

ZuPixmapBase* ZuImageIoMovie::Decode(const ZuString& path, uint32_t, IZuImageIoProgressObserver*, bool, bool,
                                     uint32_t*) {
  // DecodeFrameWith takes this lock again on the same thread, so it must be a lock that can be
  // entered twice.
  ZuSingleLock guard(&lock);
  // The file's own code, taken by the helper client once the path is known
  // to name a regular file.
  return DecodeFrame(path, FormatType_Unknown, 0, 0, 0, true, nullptr);
}

// Only the path of the stream is used, as the helper takes a file name; the offset is ignored.
ZuPixmapBase* ZuImageIoMovie::Decode(ZuAbstractFile& stream, uint64_t, uint32_t scale,
                                     IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                                     uint32_t* outTurns) {
  return Decode(stream.GetPath(), scale, observer, bToSrgb, bApplyOrientation, outTurns);
}

ZuPixmapBase* ZuImageIoMovie::DecodeToFit(const ZuString& path, int32_t maxWidth, int32_t maxHeight,
                                          IZuImageIoProgressObserver*, bool, bool, uint32_t*) {
  ZuSingleLock guard(&lock);
  return DecodeFrame(path, FormatType_Unknown, 0, maxWidth, maxHeight, true, nullptr);
}

ZuPixmapBase* ZuImageIoMovie::DecodeToFit(ZuAbstractFile& stream, uint64_t, int32_t maxWidth, int32_t maxHeight,
                                          IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                                          uint32_t* outTurns) {
  return DecodeToFit(stream.GetPath(), maxWidth, maxHeight, observer, bToSrgb, bApplyOrientation, outTurns);
}

// Reports the thumbnail as unsupported without starting the helper.
ZuPixmapBase* ZuImageIoMovie::DecodeThumbnail(const ZuString&, uint32_t*) {
  ZuSingleLock guard(&lock);
  lastError = ZU_E_IMAGE_UNSUPPORTED;
  return nullptr;
}

ZuPixmapBase* ZuImageIoMovie::DecodeThumbnail(ZuByteSource&, uint64_t, uint32_t*) {
  ZuSingleLock guard(&lock);
  lastError = ZU_E_IMAGE_UNSUPPORTED;
  return nullptr;
}

// Both public size methods and ReadImageSize end here, so the stored and the shown size are the
// same for a movie.
ZuResult ZuImageIoMovie::ReadMovieSize(const ZuString& path, ZuSize* out) {
  ZuSingleLock guard(&lock);
  if (!EnsureHelper()) return ZU_E_IMAGE_DECODER;
  const ZuResult result = helper->GetMovieSize(path, out);
  ReplaceHelperAfter(result);
  return result;
}

ZuResult ZuImageIoMovie::GetImageSize(const ZuString& path, ZuSize* out) { return ReadMovieSize(path, out); }

ZuResult ZuImageIoMovie::GetStoredImageSize(const ZuString& path, ZuSize* out) { return ReadMovieSize(path, out); }

ZuResult ZuImageIoMovie::ReadImageSize(ZuAbstractFile& stream, uint64_t, ZuSize* out, bool) {
  return ReadMovieSize(stream.GetPath(), out);
}

ZuResult ZuImageIoMovie::DecodeFrames(const ZuString& path, uint32_t format, int32_t boxWidth, int32_t boxHeight,
                                      const std::vector<int64_t>& positions,
                                      std::vector<ZuSharedPtr<ZuPixmapBase>>* outFrames,
                                      IZuMovieFrameObserver* observer) {
  ZuSingleLock guard(&lock);
  if (!EnsureHelper()) return ZU_E_IMAGE_DECODER;
  // The lock stays held for the whole batch, observer calls included, so a slow observer delays
  // other users of this object.
  const ZuResult result = helper->GetFrames(outFrames, observer, path, format, positions, boxWidth, boxHeight);
  ReplaceHelperAfter(result);
  return result;
}

// An empty pointer means failure. When a helper was available, lastError gives the reason.
ZuSharedPtr<ZuMovieProperties> ZuImageIoMovie::GetMovieProperties(const ZuString& path) {
  ZuSingleLock guard(&lock);
  if (!EnsureHelper()) return ZuSharedPtr<ZuMovieProperties>();
  ZuSharedPtr<ZuMovieProperties> properties = helper->GetProperties(path);
  lastError = helper->lastError;
  ReplaceHelperAfter(lastError);
  return properties;
}
