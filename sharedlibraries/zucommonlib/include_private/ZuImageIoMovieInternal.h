// ZuImageIoMovieInternal: the client of the suite's thumbnail helper process.
//
// One object owns one child "QVLMPThumb.exe" started with two pipes: requests
// go to its standard input, replies come from its standard output. Every
// reply is awaited for at most the reply time-out; a helper that answers too
// late or breaks the message layout (an unknown reply, a frame whose byte
// count is not its picture's) is out of step for good: it is killed at once
// and the request ends in ZU_E_HELPER_IO, after which the owner replaces it. Not thread-safe:
// the movie reader serialises every exchange.
#pragma once

#include <ZuFormatType.h>
#include <ZuImageIo.h>
#include <ZuImageIoMovie.h>
#include <ZuMovieProperties.h>
#include <ZuPixmap.h>
#include <ZuResult.h>
#include <ZuSharedPtr.h>
#include <ZuString.h>

#include <win32/process.h>
#include <win32/types.h>

#include <cstdint>
#include <vector>

// How long a reply may take: longer than the helper's own decode limit for
// one request, so that a helper that works is never cut short.
constexpr DWORD kZuMovieHelperReplyTimeoutMs = 30000;
// How long a helper may take to leave after "<Q>".
constexpr DWORD kZuMovieHelperQuitWaitMs = 5000;
// The longest path sent to the helper, in UTF-16 units.
constexpr int32_t kZuMovieHelperMaxPath = 259;
// The helper's wire chunk: no write is longer.
constexpr uint32_t kZuMovieHelperWriteChunk = 0x8000;

// The helper's property record: 168 bytes, integers little-endian, each
// value after its i32 status (a 64-bit value at the next multiple of 8).
struct MoviePropertyRecord {
  uint8_t bytes[168] = {};

  int32_t StreamCount() const { return static_cast<int32_t>(U32(0)); }
  uint32_t U32(uint32_t offset) const;
  uint64_t U64(uint32_t offset) const;
};

enum class ZuMovieValueType { Int32, UInt32, UInt64 };

// One row of the record: where its status and value sit and the property
// they make.
struct ZuMovieRecordField {
  uint32_t statusOffset;
  uint32_t valueOffset;
  ZuMovieValueType type;
  int32_t stream;
  uint32_t id;
};

// Every row, in record order.
extern const ZuMovieRecordField kZuMovieRecordFields[19];

// The messages to the helper, as they go on the wire.
namespace ZuMovieHelperWire {
constexpr uint32_t kTagBytes = 6;
constexpr uint32_t kFrameRequestBytes = 24;
constexpr uint32_t kFrameHeaderBytes = 20;
constexpr uint32_t kRecordBytes = 168;

// "<X>" as three UTF-16LE units.
std::vector<uint8_t> Tag(char16_t letter);
// "<O>", the format, the path length in units, the path.
std::vector<uint8_t> OpenMessage(uint32_t format, const ZuString& path);
// "<L>" and the 24-byte request (padding zero).
std::vector<uint8_t> FrameRequest(int64_t position, int32_t boxWidth, int32_t boxHeight, bool option1, bool option2);

struct FrameHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t byteCount = 0;
  uint64_t time = 0;
};
FrameHeader ParseFrameHeader(const uint8_t bytes[kFrameHeaderBytes]);
}  // namespace ZuMovieHelperWire

// The frame-rate class of a frame duration in 100 ns units (0 when unknown).
uint32_t ZuMovieFrameRateClass(uint64_t frameDuration100ns);
// Frames per second x 100 to its class: 5994 1, 5000/4995 2, 3000/2997 3,
// 2500 4, 2400/2397 5, 1498 6, else 0.
uint32_t FrameRateClassFromRate(int64_t ratePer100s);

enum class ZuHelperRead { Ok, Failed, TimedOut };

// Writes the buffer in chunks of at most kZuMovieHelperWriteChunk bytes,
// each whole; false on any failure.
bool WriteHelperPipe(HANDLE pipe, const void* buffer, uint32_t size);
// Reads exactly size bytes within timeoutMs. A pipe whose writer is gone
// fails; an empty successful read waits 100 ms before the next.
ZuHelperRead ReadHelperPipe(HANDLE pipe, void* buffer, uint32_t size, DWORD timeoutMs);

class ZuImageIoMovieInternal {
 public:
  ZuImageIoMovieInternal() = default;
  // Shuts the helper down: "<Q>", up to kZuMovieHelperQuitWaitMs for it to
  // leave, then it is killed; it is gone when this returns.
  virtual ~ZuImageIoMovieInternal();
  ZuImageIoMovieInternal(const ZuImageIoMovieInternal&) = delete;
  ZuImageIoMovieInternal& operator=(const ZuImageIoMovieInternal&) = delete;

  // The helper is looked for in the folder of the library's DLL folder when
  // that is set, else in the running program's folder.
  bool Start(bool bLowPriority, const ZuString& extraArgument);

  // A new 24-bit pixmap, or null with the reason in lastError. A format of
  // FormatType_Unknown is replaced by the file's own.
  ZuPixmapBase* GetFrame(const ZuString& path, uint32_t format, int64_t position, bool option1, uint64_t* outTime,
                         bool option2, int32_t boxWidth, int32_t boxHeight);
  [[nodiscard]] ZuResult GetFrames(std::vector<ZuSharedPtr<ZuPixmapBase>>* outFrames, IZuMovieFrameObserver* observer,
                                   const ZuString& path, uint32_t format, const std::vector<int64_t>& positions,
                                   int32_t boxWidth, int32_t boxHeight);
  [[nodiscard]] ZuResult RequestPropertyRecord(const ZuString& path, MoviePropertyRecord* out);
  // Null on failure; lastError holds the reason either way.
  ZuSharedPtr<ZuMovieProperties> GetProperties(const ZuString& path);
  [[nodiscard]] ZuResult GetMovieSize(const ZuString& path, ZuSize* out);

  // True once the child process has ended (tested without waiting).
  bool HasEnded() const;
  DWORD ProcessId() const { return processInfo.dwProcessId; }
  bool IsRunning() const { return running; }
  // For tests of slow helpers.
  void SetReplyTimeout(DWORD ms) { replyTimeoutMs = ms; }

  ZuResult lastError = ZU_OK;

 private:
  // The path may be sent: running, at most kZuMovieHelperMaxPath units, a
  // regular file; else badPath (ZU_E_IMAGE_UNSUPPORTED when not running).
  [[nodiscard]] ZuResult CheckPath(const ZuString& path, ZuResult badPath) const;
  // "<O>" with the format (FormatType_Unknown: the file's own).
  [[nodiscard]] ZuResult OpenFile(const ZuString& path, uint32_t format);
  // One frame reply; *outFrame is null unless a frame arrived. Ok for "<L>",
  // "<B>" and "<E>" (the result in *outResult), otherwise ZU_E_HELPER_IO.
  [[nodiscard]] ZuResult ReadFrameReply(ZuPixmapBase** outFrame, uint64_t* outTime, ZuResult* outResult);
  ZuResult Read(void* buffer, uint32_t size);
  bool Send(const std::vector<uint8_t>& message);
  void SendClose();
  // The helper can no longer be trusted: it is killed now.
  void Abandon();

  HANDLE readHandle = nullptr;
  HANDLE writeHandle = nullptr;
  PROCESS_INFORMATION processInfo{};
  bool running = false;
  bool abandoned = false;
  DWORD replyTimeoutMs = kZuMovieHelperReplyTimeoutMs;
};
