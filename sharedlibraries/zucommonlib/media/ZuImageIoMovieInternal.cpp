// The thumbnail helper's pipe protocol, client side.
#include <ZuImageIoMovieInternal.h>

#include <ZuImageStreams.h>

#include <ZuFormatChecker.h>
#include <ZuPath.h>
#include <ZuSystem.h>

#include <win32/file.h>
#include <win32/module.h>
#include <win32/process.h>
#include <win32/sync.h>
#include <win32/thread.h>

#include <string>
#include <sys/stat.h>

namespace {

// Quoted by the platform's command-line rules, so that no character of the
// text can end the argument early.
void AppendQuoted(std::u16string* line, const ZuString& text) {
  line->push_back(u'"');
  // Backslashes are counted and written late, because their meaning depends on what follows:
  // before a quote they must be doubled, elsewhere they stand as they are.
  size_t backslashes = 0;
  for (int32_t i = 0; i < text.GetLength(); ++i) {
    const char16_t c = text.GetAt(i);
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      // Doubles the pending backslashes and adds one to escape the quote: one backslash and a
      // quote become three backslashes and a quote.
      line->append(2 * backslashes + 1, u'\\');
    } else {
      line->append(backslashes, u'\\');
    }
    backslashes = 0;
    line->push_back(c);
  }
  // The closing quote follows, so trailing backslashes are doubled too; a single one would
  // otherwise escape that quote and run the argument on.
  line->append(2 * backslashes, u'\\');
  line->push_back(u'"');
}

// The folder part (through its last separator) of the DLL folder setting,
// as ZuLoadLibrary reads it, else of the running program's path.
std::u16string HelperFolder() {
  std::u16string setting;
  const ZuString dllFolder = ZuGetDllFolder();
  if (!dllFolder.IsEmpty()) {
    setting.assign(dllFolder.GetString(), static_cast<size_t>(dllFolder.GetLength()));
  } else {
    char16_t own[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, own, MAX_PATH);
    // A result of MAX_PATH means the name was cut off, and a cut path could name another folder.
    if (n == 0 || n >= MAX_PATH) return std::u16string();
    setting.assign(own, n);
  }
  // A path of /opt/app/run gives /opt/app/. Without a separator the result is empty, which leaves
  // Start with a bare name.
  const size_t slash = setting.rfind(u'/');
  return slash == std::u16string::npos ? std::u16string() : setting.substr(0, slash + 1);
}

// Clears the handle after closing it, so a second call, from the destructor for instance, does
// nothing.
void CloseIf(HANDLE* handle) {
  if (*handle != nullptr) CloseHandle(*handle);
  *handle = nullptr;
}

// The program is named on its own, so that nothing in the arguments can
// change which program runs.
bool Created(LPCWSTR program, LPWSTR commandLine, STARTUPINFOW* startup, PROCESS_INFORMATION* info) {
  // CreateProcessW uses the token of the process, even on a thread that impersonates a user. If
  // the thread has a token of its own, the helper is therefore started with that one. A thread
  // without one goes straight to CreateProcessW, and so does a failure on the way.
  HANDLE token = nullptr;
  if (OpenThreadToken(GetCurrentThread(), TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY, TRUE, &token)) {
    HANDLE primary = nullptr;
    BOOL created = FALSE;
    // CreateProcessAsUserW needs a primary token, while a thread holds an impersonation token,
    // hence the duplicate.
    if (DuplicateTokenEx(token, 0, nullptr, SecurityIdentification, TokenPrimary, &primary)) {
      created = CreateProcessAsUserW(primary, program, commandLine, nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                                     nullptr, startup, info);
      CloseHandle(primary);
    }
    CloseHandle(token);
    if (created) return true;
  }
  return CreateProcessW(program, commandLine, nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr, startup,
                        info) != FALSE;
}

}  // namespace

// Connects two pipes to the child's standard input and output and launches it. On success the
// object owns readHandle, writeHandle and the process handle; on failure it keeps none of them and
// running stays false, so the destructor has nothing to stop.
bool ZuImageIoMovieInternal::Start(bool bLowPriority, const ZuString& extraArgument) {
  // No method here clears running, so an object launches one process at most. EnsureHelper makes a
  // new object once the old helper has ended.
  if (running) return true;
  // Only an absolute path: a bare name would be looked for along PATH. The
  // program's own name is quoted without escapes, so it cannot hold a quote.
  const std::u16string helperPath = win32::MapModuleName(HelperFolder() + u"QVLMPThumb.exe");
  if (helperPath.empty() || helperPath[0] != u'/' || helperPath.find(u'"') != std::u16string::npos) return false;
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof(inherit);
  inherit.bInheritHandle = TRUE;
  // The layer's pipes reach a child only as the standard handles named
  // below: nothing else of this process is inherited.
  HANDLE fromChildRead = nullptr, fromChildWrite = nullptr, toChildRead = nullptr, toChildWrite = nullptr;
  if (!CreatePipe(&fromChildRead, &fromChildWrite, &inherit, 0)) return false;
  if (!CreatePipe(&toChildRead, &toChildWrite, &inherit, 0)) {
    CloseHandle(fromChildRead);
    CloseHandle(fromChildWrite);
    return false;
  }
  readHandle = fromChildRead;
  writeHandle = toChildWrite;

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  // The names are from the child's side: it reads requests from toChildRead and writes replies to
  // fromChildWrite.
  startup.hStdInput = toChildRead;
  startup.hStdOutput = fromChildWrite;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

  std::u16string line = u"\"" + helperPath + u"\"";
  line += u" /extract";
  if (bLowPriority) line += u" /lowpri";
  if (!extraArgument.IsEmpty()) {
    line += u' ';
    AppendQuoted(&line, extraArgument);
  }
  // CreateProcessW may write into the command line, so it gets the string's own buffer, not a
  // constant.
  const bool created = Created(helperPath.c_str(), line.data(), &startup, &processInfo);
  // The parent must let go of the child's ends whether or not the launch worked. If it kept
  // fromChildWrite open, the reply pipe would not report its end when the helper exits, and a read
  // would wait out the timeout.
  CloseHandle(fromChildWrite);
  CloseHandle(toChildRead);
  if (!created) {
    processInfo = PROCESS_INFORMATION{};
    CloseIf(&readHandle);
    CloseIf(&writeHandle);
    return false;
  }
  CloseIf(&processInfo.hThread);
  running = true;
  return true;
}

// Asks the helper to quit, waits a limited time and kills it if it can't be told or doesn't leave.
// An abandoned helper has already been killed, so it is only waited for.
ZuImageIoMovieInternal::~ZuImageIoMovieInternal() {
  if (running && processInfo.hProcess != nullptr) {
    if (!abandoned && !HasEnded()) {
      const std::vector<uint8_t> quit = ZuMovieHelperWire::Tag(u'Q');
      if (!Send(quit) || WaitForSingleObject(processInfo.hProcess, kZuMovieHelperQuitWaitMs) != WAIT_OBJECT_0) {
        TerminateProcess(processInfo.hProcess, 0);
      }
    }
    // A killed child is gone (and reaped) within moments; never wait longer.
    WaitForSingleObject(processInfo.hProcess, 2000);
    CloseIf(&processInfo.hProcess);
  }
  CloseIf(&readHandle);
  CloseIf(&writeHandle);
}

// A wait of 0 ms only looks at the state. A helper that was not started counts as ended.
bool ZuImageIoMovieInternal::HasEnded() const {
  if (!running || processInfo.hProcess == nullptr) return true;
  return WaitForSingleObject(processInfo.hProcess, 0) == WAIT_OBJECT_0;
}

// Gives up a helper whose replies can no longer be trusted to line up with the requests. The flag
// makes later Send and Read calls fail at once, so leftover bytes can't be taken for an answer.
// Repeated calls do nothing.
void ZuImageIoMovieInternal::Abandon() {
  if (abandoned) return;
  abandoned = true;
  if (processInfo.hProcess != nullptr) TerminateProcess(processInfo.hProcess, 0);
}

bool ZuImageIoMovieInternal::Send(const std::vector<uint8_t>& message) {
  if (abandoned || writeHandle == nullptr) return false;
  return WriteHelperPipe(writeHandle, message.data(), static_cast<uint32_t>(message.size()));
}

// Ends the work on the open file and keeps the helper running for the next one. The result is
// dropped because a broken pipe shows up at the next request.
void ZuImageIoMovieInternal::SendClose() { (void)Send(ZuMovieHelperWire::Tag(u'C')); }

// ZU_OK, ZU_E_IMAGE_UNSUPPORTED for a pipe that failed (the helper left), or
// ZU_E_HELPER_IO for a helper that did not answer in time (now killed).
ZuResult ZuImageIoMovieInternal::Read(void* buffer, uint32_t size) {
  if (abandoned) return ZU_E_HELPER_IO;
  switch (ReadHelperPipe(readHandle, buffer, size, replyTimeoutMs)) {
    case ZuHelperRead::Ok: return ZU_OK;
    case ZuHelperRead::Failed: return ZU_E_IMAGE_UNSUPPORTED;
    case ZuHelperRead::TimedOut: break;
  }
  // A late answer would be read as the reply to the next request, so the helper can't be kept
  // after a timeout.
  Abandon();
  return ZU_E_HELPER_IO;
}

// Run before OpenFile, as opening includes a look at the content. The caller chooses the error for
// a bad path: GetFrame wants ZU_E_IMAGE_UNSUPPORTED, GetFrames wants ZU_E_IMAGE_BAD_PARAM.
ZuResult ZuImageIoMovieInternal::CheckPath(const ZuString& path, ZuResult badPath) const {
  if (!running) return ZU_E_IMAGE_UNSUPPORTED;
  if (path.GetLength() > kZuMovieHelperMaxPath) return badPath;
  // A regular file only: a pipe or a device named like a movie would keep
  // whoever opens it (the content check included) waiting for ever.
  struct stat st {};
  if (::stat(ZuNativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return badPath;
  return ZU_OK;
}

// Sends the open message without waiting for an answer; if the helper can't open the file, this
// shows in the reply to the request that follows.
ZuResult ZuImageIoMovieInternal::OpenFile(const ZuString& path, uint32_t format) {
  if (format == FormatType_Unknown) format = ZuFormatChecker::CheckFormat(path);
  return Send(ZuMovieHelperWire::OpenMessage(format, path)) ? ZU_OK : ZU_E_HELPER_IO;
}

// Reports on two levels. The return value tells whether the conversation can go on: ZU_E_HELPER_IO
// means it can't. outResult tells how this one frame went and counts only when ZU_OK is returned.
// The caller owns the frame, which is null unless outResult is ZU_OK.
ZuResult ZuImageIoMovieInternal::ReadFrameReply(ZuPixmapBase** outFrame, uint64_t* outTime, ZuResult* outResult) {
  *outFrame = nullptr;
  uint8_t tag[ZuMovieHelperWire::kTagBytes];
  const ZuResult tagRead = Read(tag, sizeof(tag));
  if (tagRead == ZU_E_HELPER_IO) return ZU_E_HELPER_IO;
  if (tagRead != ZU_OK) {
    *outResult = ZU_E_IMAGE_UNSUPPORTED;
    return ZU_OK;
  }
  const std::vector<uint8_t> tagBytes(tag, tag + sizeof(tag));
  if (tagBytes == ZuMovieHelperWire::Tag(u'B')) {
    *outResult = ZU_E_IMAGE_FORMAT;
    return ZU_OK;
  }
  if (tagBytes == ZuMovieHelperWire::Tag(u'E')) {
    *outResult = ZU_E_IMAGE_UNSUPPORTED;
    return ZU_OK;
  }
  // L announces a picture, B and E are refusals with nothing behind them. After an unknown tag
  // there is no telling how many bytes follow, so the helper is given up.
  if (tagBytes != ZuMovieHelperWire::Tag(u'L')) {
    Abandon();
    return ZU_E_HELPER_IO;
  }

  *outResult = ZU_E_IMAGE_UNSUPPORTED;
  uint8_t headerBytes[ZuMovieHelperWire::kFrameHeaderBytes];
  // From here outResult already holds ZU_E_IMAGE_UNSUPPORTED, so the early ZU_OK returns below
  // mean "no picture" without setting it again.
  const ZuResult headerRead = Read(headerBytes, sizeof(headerBytes));
  if (headerRead == ZU_E_HELPER_IO) return ZU_E_HELPER_IO;
  if (headerRead != ZU_OK) return ZU_OK;
  const ZuMovieHelperWire::FrameHeader header = ZuMovieHelperWire::ParseFrameHeader(headerBytes);
  // Stored before the size is checked, so a time can be reported even if no picture comes back.
  if (outTime) *outTime = header.time;
  // The pixel count must be exactly a padded 24-bit picture of that size;
  // anything else leaves the stream out of step.
  uint32_t byteSize = 0;
  // The limits come first because the sizes arrive unsigned and are cast to int32_t for the check.
  if (header.width > INT32_MAX || header.height > INT32_MAX ||
      ZuCheckPixmapSize(static_cast<int32_t>(header.width), static_cast<int32_t>(header.height), 24, nullptr,
                        &byteSize) != ZU_OK ||
      byteSize != header.byteCount) {
    Abandon();
    return ZU_E_HELPER_IO;
  }
  if (byteSize == 0) return ZU_OK;  // in step, but no picture
  auto* pixmap = new (std::nothrow) ZuPixmap24();
  if (pixmap == nullptr ||
      pixmap->Create(static_cast<int32_t>(header.width), static_cast<int32_t>(header.height)) != ZU_OK) {
    // The bytes must still be taken from the pipe; without room the helper
    // is given up instead.
    delete pixmap;
    Abandon();
    return ZU_E_HELPER_IO;
  }
  const ZuResult pixelRead = Read(pixmap->bits, byteSize);
  // A pipe that failed in mid-picture leaves a half-filled pixmap, which is dropped. Only a
  // timeout is passed on as ZU_E_HELPER_IO.
  if (pixelRead != ZU_OK) {
    delete pixmap;
    return pixelRead == ZU_E_HELPER_IO ? ZU_E_HELPER_IO : ZU_OK;
  }
  *outFrame = pixmap;
  *outResult = ZU_OK;
  return ZU_OK;
}

// One full exchange: open message, frame request, reply, close. The close is also sent when the
// helper answered with a refusal, since the file was still named to it.
ZuPixmapBase* ZuImageIoMovieInternal::GetFrame(const ZuString& path, uint32_t format, int64_t position, bool option1,
                                               uint64_t* outTime, bool option2, int32_t boxWidth, int32_t boxHeight) {
  lastError = CheckPath(path, ZU_E_IMAGE_UNSUPPORTED);
  if (lastError == ZU_OK) lastError = OpenFile(path, format);
  if (lastError) return nullptr;
  if (!Send(ZuMovieHelperWire::FrameRequest(position, boxWidth, boxHeight, option1, option2))) {
    lastError = ZU_E_HELPER_IO;
    return nullptr;
  }
  ZuPixmapBase* frame = nullptr;
  ZuResult result = ZU_OK;
  if (ReadFrameReply(&frame, outTime, &result) != ZU_OK) {
    lastError = ZU_E_HELPER_IO;
    return nullptr;
  }
  lastError = result;
  SendClose();
  return frame;
}

// Opens the file once and asks for the frames one after another, each reply being read before the
// next request goes out. An empty list of positions just opens and closes the file and returns
// ZU_OK.
ZuResult ZuImageIoMovieInternal::GetFrames(std::vector<ZuSharedPtr<ZuPixmapBase>>* outFrames,
                                           IZuMovieFrameObserver* observer, const ZuString& path, uint32_t format,
                                           const std::vector<int64_t>& positions, int32_t boxWidth, int32_t boxHeight) {
  lastError = CheckPath(path, ZU_E_IMAGE_BAD_PARAM);
  if (lastError == ZU_OK) lastError = OpenFile(path, format);
  if (lastError) return lastError;
  const uint32_t count = static_cast<uint32_t>(positions.size());
  // Counts from 1 for the observer: three positions give OnFrame(1, 3), (2, 3) and (3, 3).
  for (uint32_t i = 1; i <= count; ++i) {
    if (!Send(ZuMovieHelperWire::FrameRequest(positions[i - 1], boxWidth, boxHeight, true, false))) {
      lastError = ZU_E_HELPER_IO;
      SendClose();
      return lastError;
    }
    ZuPixmapBase* frame = nullptr;
    // A frame that can't be decoded doesn't end the batch: it is passed on as a null entry, which
    // keeps outFrames in step with positions.
    ZuResult ignored = ZU_OK;
    if (ReadFrameReply(&frame, nullptr, &ignored) != ZU_OK) {
      lastError = ZU_E_HELPER_IO;
      SendClose();
      return lastError;
    }
    ZuSharedPtr<ZuPixmapBase> entry(frame);
    if (outFrames) outFrames->push_back(entry);
    // A non-zero answer cancels. Frames already in outFrames stay there, and as the reply was read
    // in full the helper can serve the next request.
    if (observer && observer->OnFrame(i, count, entry) != 0) {
      lastError = ZU_E_IMAGE_CANCELLED;
      SendClose();
      return lastError;
    }
  }
  SendClose();
  lastError = ZU_OK;
  return ZU_OK;
}

// Shared by GetProperties and GetMovieSize: opens the file, sends P and expects P back, followed
// by a record of fixed length. The record is cleared first, so it holds zeros if the request fails
// before the record is read.
ZuResult ZuImageIoMovieInternal::RequestPropertyRecord(const ZuString& path, MoviePropertyRecord* out) {
  *out = MoviePropertyRecord{};
  // The property request always names the file's own code.
  ZuResult result = CheckPath(path, ZU_E_IMAGE_UNSUPPORTED);
  if (result == ZU_OK) result = OpenFile(path, ZuFormatChecker::CheckFormat(path));
  if (result) return result;
  if (!Send(ZuMovieHelperWire::Tag(u'P'))) return ZU_E_HELPER_IO;
  uint8_t tag[ZuMovieHelperWire::kTagBytes];
  result = Read(tag, sizeof(tag));
  if (result == ZU_E_HELPER_IO) return result;  // killed: nothing more to send
  if (result == ZU_OK) {
    const std::vector<uint8_t> tagBytes(tag, tag + sizeof(tag));
    if (tagBytes == ZuMovieHelperWire::Tag(u'P')) {
      result = Read(out->bytes, ZuMovieHelperWire::kRecordBytes);
      if (result == ZU_E_HELPER_IO) return result;
    } else if (tagBytes == ZuMovieHelperWire::Tag(u'B') || tagBytes == ZuMovieHelperWire::Tag(u'E')) {
      result = ZU_E_IMAGE_UNSUPPORTED;
    } else {
      Abandon();
      return ZU_E_HELPER_IO;
    }
  }
  // Also reached after a refusal or a failed pipe; in the latter case the send simply fails.
  SendClose();
  return result;
}

ZuSharedPtr<ZuMovieProperties> ZuImageIoMovieInternal::GetProperties(const ZuString& path) {
  MoviePropertyRecord record;
  lastError = RequestPropertyRecord(path, &record);
  if (lastError) return ZuSharedPtr<ZuMovieProperties>();
  ZuSharedPtr<ZuMovieProperties> properties(new ZuMovieProperties());
  ZuMovieProperties* set = properties.Get();
  // The stream count decides whether the audio fields are used: below 2 they are skipped, whatever
  // the record holds there.
  set->streamCount = record.StreamCount();
  ZuMovieProperties::SetInt32(set, kZuMovieStreamFile, kZuMoviePropKind, 1);
  ZuMovieProperties::SetInt32(set, kZuMovieStreamVideo, kZuMoviePropKind, 2);
  if (set->streamCount >= 2) ZuMovieProperties::SetInt32(set, kZuMovieStreamAudio, kZuMoviePropKind, 3);
  for (const ZuMovieRecordField& field : kZuMovieRecordFields) {
    if (field.stream == kZuMovieStreamAudio && set->streamCount < 2) continue;
    // Each value has its own status word, and non-zero means the helper has no such value. The
    // property is then left out rather than set to 0.
    if (record.U32(field.statusOffset) != 0) continue;
    switch (field.type) {
      case ZuMovieValueType::Int32:
        ZuMovieProperties::SetInt32(set, field.stream, field.id, static_cast<int32_t>(record.U32(field.valueOffset)));
        break;
      case ZuMovieValueType::UInt32:
        ZuMovieProperties::SetUInt32(set, field.stream, field.id, record.U32(field.valueOffset));
        break;
      case ZuMovieValueType::UInt64:
        ZuMovieProperties::SetUInt64(set, field.stream, field.id, record.U64(field.valueOffset));
        break;
    }
    // The frame rate class isn't in the record; it is worked out from the frame duration, so it
    // exists only when the duration does.
    if (field.id == kZuMoviePropFrameDuration) {
      ZuMovieProperties::SetUInt32(set, kZuMovieStreamVideo, kZuMoviePropFrameRateClass,
                                   ZuMovieFrameRateClass(record.U64(field.valueOffset)));
    }
  }
  return properties;
}

ZuResult ZuImageIoMovieInternal::GetMovieSize(const ZuString& path, ZuSize* out) {
  MoviePropertyRecord record;
  const ZuResult result = RequestPropertyRecord(path, &record);
  lastError = result;
  if (result) return result;
  // Each value follows its status word: 0x20 belongs to the width at 0x24, 0x28 to the height at
  // 0x2C. A missing, zero or too large side makes the size unsupported, and out is left alone.
  const uint32_t width = record.U32(0x24), height = record.U32(0x2C);
  if (record.U32(0x20) != 0 || record.U32(0x28) != 0 || width == 0 || height == 0 || width > INT32_MAX ||
      height > INT32_MAX) {
    return ZU_E_IMAGE_UNSUPPORTED;
  }
  out->width = static_cast<int32_t>(width);
  out->height = static_cast<int32_t>(height);
  return ZU_OK;
}
