// "QVLMPThumb.exe": the photo suite's movie-thumbnail helper. Started as
// `QVLMPThumb /extract [/lowpri] ["<suite folder>"]`, it reads requests from
// its standard input and answers on its standard output:
//   "<O>" u32 media type code, u32 path length, UTF-16LE path: take a file
//         (no answer; it is opened on the first request);
//   "<L>" 24-byte frame request: "<L>" + 20-byte header + BGR pixels, or
//         "<B>" (not a movie this helper reads) / "<E>" (no frame);
//   "<P>": "<P>" + 168-byte property record, or "<B>" / "<E>";
//   "<C>": let the file go (no answer); "<Q>" or the end of input: leave.
// Anything else ends the helper: the stream has no point to resume from.
#include "movie_decoder.h"
#include "thumb_wire.h"

#include <win32/unicode.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstring>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace movie_thumb {
namespace {

// A request that outlives its decode budget by this much is stuck inside a
// decoder: the alarm ends the helper, and its client starts a new one.
constexpr unsigned kHardLimitSeconds = static_cast<unsigned>(kDecodeTimeLimit.count()) + 5;

class Session {
 public:
  int Run();

 private:
  bool TakeFile();
  bool AnswerFrame();
  bool AnswerProperties();
  bool Reply(char16_t letter);
  // Opens the taken file on the first request that needs it.
  bool Ready();

  MovieDecoder decoder_;
  std::string path_;
  uint32_t format_ = 0;
  bool haveFile_ = false;
  bool usable_ = false;
  bool tried_ = false;
};

int Session::Run() {
  while (true) {
    uint8_t tag[kTagBytes];
    if (!ReadAll(0, tag, sizeof(tag))) return 0;
    bool ok = true;
    switch (TagLetter(tag)) {
      case u'O': ok = TakeFile(); break;
      case u'L': ok = AnswerFrame(); break;
      case u'P': ok = AnswerProperties(); break;
      case u'C':
        decoder_.Close();
        haveFile_ = usable_ = tried_ = false;
        break;
      case u'Q': return 0;
      default: return 2;
    }
    if (!ok) return 3;
  }
}

bool Session::TakeFile() {
  uint8_t header[8];
  if (!ReadAll(0, header, sizeof(header))) return false;
  format_ = static_cast<uint32_t>(ReadLE(header, 4));
  const uint32_t units = static_cast<uint32_t>(ReadLE(header + 4, 4));
  if (units > kMaxPathUnits) return false;
  std::vector<uint8_t> bytes(size_t(units) * 2);
  if (!ReadAll(0, bytes.data(), bytes.size())) return false;
  std::u16string path(units, u'\0');
  for (uint32_t i = 0; i < units; ++i) path[i] = static_cast<char16_t>(ReadLE(&bytes[2 * size_t(i)], 2));
  decoder_.Close();
  haveFile_ = true;
  tried_ = false;
  // A name with a NUL or a lone surrogate names no file.
  usable_ = units > 0 && path.find(u'\0') == std::u16string::npos;
  if (usable_) {
    path_ = win32::PathToNative(path);
    usable_ = win32::PathFromNative(path_) == path;
  }
  return true;
}

bool Session::Ready() {
  if (!haveFile_ || !usable_) return false;
  if (!tried_) {
    tried_ = true;
    usable_ = decoder_.Open(path_, format_);
  }
  return usable_;
}

bool Session::Reply(char16_t letter) {
  std::vector<uint8_t> tag;
  AppendTag(&tag, letter);
  return WriteAll(1, tag.data(), tag.size());
}

bool Session::AnswerFrame() {
  uint8_t bytes[kFrameRequestBytes];
  if (!ReadAll(0, bytes, sizeof(bytes))) return false;
  const FrameRequest request = ParseFrameRequest(bytes);
  alarm(kHardLimitSeconds);
  const bool ready = Ready();
  MovieFrame frame;
  const bool decoded = ready && decoder_.ReadFrame(request.position, request.boxWidth, request.boxHeight,
                                                   request.keepAspect, request.nearestKey, &frame);
  alarm(0);
  if (!ready) return Reply(u'B');
  if (!decoded) return Reply(u'E');
  std::vector<uint8_t> reply;
  AppendTag(&reply, u'L');
  AppendLE(&reply, frame.width, 4);
  AppendLE(&reply, frame.height, 4);
  AppendLE(&reply, frame.pixels.size(), 4);
  AppendLE(&reply, frame.time, 8);
  return WriteAll(1, reply.data(), reply.size()) && WriteAll(1, frame.pixels.data(), frame.pixels.size());
}

bool Session::AnswerProperties() {
  alarm(kHardLimitSeconds);
  const bool ready = Ready();
  alarm(0);
  if (!ready) return Reply(u'B');
  const MovieFacts facts = decoder_.Facts();
  if (!facts.hasVideo && !facts.hasAudio) return Reply(u'E');
  PropertyRecord record;
  record.SetStreamCount(facts.streamCount);
  if (facts.hasDuration) record.Set64(0x0C, 0x10, facts.duration);
  if (facts.hasVideo) {
    if (facts.videoCodecTag != 0) record.Set32(0x18, 0x1C, facts.videoCodecTag);
    record.Set32(0x20, 0x24, facts.width);
    record.Set32(0x28, 0x2C, facts.height);
    if (facts.videoBitRate != 0) record.Set32(0x30, 0x34, facts.videoBitRate);
    if (facts.hasFrameDuration) record.Set64(0x50, 0x58, facts.frameDuration);
  }
  if (facts.hasAudio) {
    if (facts.audioCodecTag != 0) record.Set32(0x70, 0x74, facts.audioCodecTag);
    record.Set32(0x80, 0x84, facts.channels);
    record.Set32(0x88, 0x8C, facts.sampleRate);
    if (facts.bitsPerSample != 0) record.Set32(0x90, 0x94, facts.bitsPerSample);
    if (facts.audioBitRate != 0) record.Set32(0x98, 0x9C, facts.audioBitRate);
  }
  std::vector<uint8_t> reply;
  AppendTag(&reply, u'P');
  reply.insert(reply.end(), record.Bytes().begin(), record.Bytes().end());
  return WriteAll(1, reply.data(), reply.size());
}

}  // namespace
}  // namespace movie_thumb

int main(int argc, char** argv) {
  bool extract = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "/extract") == 0) {
      extract = true;
    } else if (std::strcmp(argv[i], "/lowpri") == 0) {
      setpriority(PRIO_PROCESS, 0, 10);
    }
    // Any other argument is the suite's folder: nothing here needs it.
  }
  if (!extract) {
    std::fprintf(stderr, "usage: QVLMPThumb /extract [/lowpri] [suite-folder]\n");
    return 2;
  }
  // A client that has gone away ends the helper through a failed write.
  signal(SIGPIPE, SIG_IGN);
  av_log_set_level(AV_LOG_QUIET);
  movie_thumb::Session session;
  return session.Run();
}
