// The splitter's packet reader on a file whose video is far larger than its
// sound: a stream that runs ahead is held back instead of queueing the
// other's packets without end, and both still get every packet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "media_reader_helpers.h"
#include "decoders/ff_common.h"
#include "splitter/packet_reader.h"

namespace {

using dshow::PacketReader;

// About 40 MB of 1080p Motion-JPEG noise with PCM sound, in one second.
std::string MakeHeavyClip(const cliptest::ClipFolder& folder) {
  return folder.Make("heavy.avi", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=1", "-f", "lavfi",
                                   "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-vf",
                                   "noise=alls=30:allf=t", "-c:v", "mjpeg", "-q:v", "2", "-c:a", "pcm_s16le"});
}

struct Counts {
  int packets = 0;
  int64_t bytes = 0;
  HRESULT end = S_OK;
};

Counts ReadAll(PacketReader& reader, int stream, std::chrono::milliseconds pause) {
  Counts counts;
  for (;;) {
    ffsource::Packet packet;
    const HRESULT hr = reader.Next(stream, &packet);
    if (hr != S_OK) {
      counts.end = hr;
      return counts;
    }
    ++counts.packets;
    counts.bytes += packet.Raw()->size;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
}

TEST(PacketReader, AStreamAheadWaitsAndTheQueueStaysBounded) {
  cliptest::ClipFolder folder;
  REQUIRE_FFMPEG(folder);
  const std::string clip = MakeHeavyClip(folder);
  ASSERT_FALSE(clip.empty());
  std::unique_ptr<ffsource::Demuxer> demuxer;
  ASSERT_EQ(ffsource::Demuxer::Open(cliptest::Wide(clip), &demuxer), S_OK);
  const int video = demuxer->VideoStreams().front().streamIndex;
  const int audio = demuxer->AudioStreams().front().streamIndex;
  PacketReader reader(std::move(demuxer));
  ASSERT_EQ(reader.Restart(0, video, audio), S_OK);

  // The sound is taken at once; the pictures slowly, as a busy decoder would.
  Counts sound, pictures;
  std::thread soundThread([&] { sound = ReadAll(reader, audio, std::chrono::milliseconds(0)); });
  std::thread pictureThread([&] { pictures = ReadAll(reader, video, std::chrono::milliseconds(5)); });
  soundThread.join();
  pictureThread.join();

  EXPECT_EQ(sound.end, ffsource::kEndOfStream);
  EXPECT_EQ(pictures.end, ffsource::kEndOfStream);
  EXPECT_EQ(pictures.packets, 30);
  ASSERT_GT(pictures.bytes, static_cast<int64_t>(PacketReader::kHoldBackBytes)) << "the clip is too light to show it";
  EXPECT_GE(sound.bytes, 48000 * 2 * 9 / 10);
  // One picture packet past the limit at most.
  EXPECT_LE(reader.PeakQueuedBytes(), PacketReader::kHoldBackBytes + (size_t{4} << 20));
}

TEST(PacketReader, ReleaseLetsAHeldBackStreamGoOn) {
  cliptest::ClipFolder folder;
  REQUIRE_FFMPEG(folder);
  const std::string clip = MakeHeavyClip(folder);
  ASSERT_FALSE(clip.empty());
  std::unique_ptr<ffsource::Demuxer> demuxer;
  ASSERT_EQ(ffsource::Demuxer::Open(cliptest::Wide(clip), &demuxer), S_OK);
  const int video = demuxer->VideoStreams().front().streamIndex;
  const int audio = demuxer->AudioStreams().front().streamIndex;
  PacketReader reader(std::move(demuxer));
  ASSERT_EQ(reader.Restart(0, video, audio), S_OK);

  // Nobody takes the pictures: the sound waits, until a stop releases it.
  std::atomic<bool> done{false};
  Counts sound;
  std::thread soundThread([&] {
    sound = ReadAll(reader, audio, std::chrono::milliseconds(0));
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load()) << "the sound read the whole file ahead of the pictures";
  reader.Release();
  soundThread.join();
  EXPECT_EQ(sound.end, ffsource::kEndOfStream);
}

}  // namespace
