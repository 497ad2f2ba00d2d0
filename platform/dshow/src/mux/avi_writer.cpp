/*
 * Builds an AVI file of Motion-JPEG video and PCM audio and sends its bytes to a sink that can
 * write at any offset. Streams and info texts are added first; Begin then fixes the header's size
 * and writes a provisional header. Incoming data is copied into per-stream queues, from which Pump
 * releases it in interleaved groups to WriteChunk, which starts another RIFF segment when the
 * current one is full. Finish drains the queues, closes the last segment and overwrites the header
 * at offset 0. The first write failure is kept in the shared Impl and returned by later calls. No
 * lock is taken here, so callers must serialise their calls.
 */
#include "mux/avi_writer.h"
#include "mux/riff_chunk_builder.h"

#include <com/guard.h>

#include <win32/error.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

namespace dshow {
namespace {

// The time conversions multiply three factors before dividing, which can pass 64 bits: frame
// 5,000,000 at scale 400,000 gives 5e6 * 4e5 * 1e7 = 2e19, above the 1.8e19 a ULONGLONG holds.
__extension__ typedef unsigned __int128 Wide;

constexpr ULONGLONG kSecond = 10000000;
constexpr size_t kMaxStreams = 99;          // chunk ids have two digits
constexpr size_t kSuperIndexEntries = 256;  // segments one stream can have
// Chunk header, fixed fields and entry table: 8 + 24 + 16 * 256 = 4128 bytes. AppendSuperIndex
// must produce exactly this size, since JUNK of the same length holds its place.
constexpr size_t kSuperIndexBytes = 8 + 24 + 16 * kSuperIndexEntries;
constexpr size_t kDmlhBytes = 248;
// List header, chunk header and dmlh body: 12 + 8 + 248 = 268 bytes, again equal for the real list
// and its JUNK.
constexpr size_t kOdmlBytes = 12 + 8 + kDmlhBytes;
constexpr size_t kMoviAlignment = 2048;
constexpr size_t kFlushBytes = 1 << 20;      // appended bytes gathered into one write
// Past this amount Pump writes groups even if a stream has not caught up, so one stalled input
// cannot make the queues grow without bound.
constexpr size_t kMaxHeldBytes = 64u << 20;  // held back for interleaving at most
constexpr ULONGLONG kMinRiffLimit = 64 * 1024;
// Keeps sizes and offsets inside one segment within the 32-bit fields that store them.
constexpr ULONGLONG kMaxRiffLimit = 1ull << 31;
constexpr size_t kMaxChunkBytes = 0x7FFFFFF0;

constexpr DWORD AVIF_HASINDEX = 0x10;
constexpr DWORD AVIF_ISINTERLEAVED = 0x100;
constexpr DWORD AVIF_TRUSTCKTYPE = 0x800;
constexpr DWORD AVIIF_KEYFRAME = 0x10;
// Shares a 32-bit field with the chunk size, so sizes must stay below 2^31; kMaxChunkBytes sees to
// that.
constexpr DWORD kNotKeyFrame = 0x80000000u;  // standard index entry flag
constexpr BYTE AVI_INDEX_OF_INDEXES = 0;
constexpr BYTE AVI_INDEX_OF_CHUNKS = 1;

// ERROR_FILE_TOO_LARGE: the super indexes have no room for another segment.
const HRESULT kFileTooLarge = HRESULT_FROM_WIN32(223u);

// The first character goes into the lowest byte, so the id reads correctly in a little-endian
// file: index 12 with 'd', 'c' gives "12dc". The index must be below 100.
DWORD StreamFourcc(size_t index, char a, char b) {
  return static_cast<DWORD>('0' + index / 10) | static_cast<DWORD>('0' + index % 10) << 8 |
         static_cast<DWORD>(static_cast<BYTE>(a)) << 16 | static_cast<DWORD>(static_cast<BYTE>(b)) << 24;
}

// The digits come last here: index 12 gives "ix12".
DWORD IndexFourcc(size_t index) {
  return static_cast<DWORD>('i') | static_cast<DWORD>('x') << 8 | static_cast<DWORD>('0' + index / 10) << 16 |
         static_cast<DWORD>('0' + index % 10) << 24;
}

// RIFF chunks start on even offsets, so 5 data bytes occupy 6.
ULONGLONG Even(ULONGLONG size) { return size + (size & 1); }

struct PendingFrame {
  std::vector<BYTE> data;
  bool key;
};

struct SuperEntry {
  ULONGLONG offset;
  DWORD size;
  DWORD duration;
};

// One stream's format, its queue and its counters. received and written count from the start of
// the stream in frames or audio bytes, and their difference is what is still queued.
struct Stream {
  bool video = false;
  AviVideoFormat videoFormat;
  AviAudioFormat audioFormat;
  DWORD chunkId = 0;
  DWORD indexId = 0;
  // Received and not yet written: frames, or audio bytes from audioHead on.
  std::deque<PendingFrame> frames;
  std::vector<BYTE> audio;
  // Writing moves this index forward instead of erasing each time; WriteAudioUpTo drops the used
  // front part later.
  size_t audioHead = 0;
  ULONGLONG received = 0;  // frames, or audio bytes
  ULONGLONG written = 0;
  // The main header wants the first segment's frame count, while the stream header and dmlh take
  // the total in written.
  ULONGLONG writtenInFirstSegment = 0;
  bool ended = false;
  DWORD maxChunk = 0;
  std::vector<SuperEntry> superIndex;

  DWORD BlockAlign() const { return audioFormat.wave.nBlockAlign; }
  size_t HeldBytes() const { return video ? 0 : audio.size() - audioHead; }
  // Data that can be written: frames, or whole sample blocks.
  bool HasPending() const { return video ? !frames.empty() : HeldBytes() >= BlockAlign(); }

  // Frame n starts at n * scale / rate seconds.
  REFERENCE_TIME FrameStart(ULONGLONG n) const {
    const AviFrameRate& r = videoFormat.frameRate;
    // Truncates to whole 100 ns units: at 30000/1001, frame 1 starts at 333666.
    return static_cast<REFERENCE_TIME>(Wide(n) * r.scale * kSecond / r.rate);
  }
  // Frames that start before t.
  ULONGLONG FramesBefore(REFERENCE_TIME t) const {
    if (t <= 0) return 0;
    const AviFrameRate& r = videoFormat.frameRate;
    const Wide den = Wide(r.scale) * kSecond;
    // Rounds up, because a frame starting before t counts even if it ends later. At 25 fps (400000
    // units a frame), t = 400000 gives 1 and t = 400001 gives 2.
    return static_cast<ULONGLONG>((Wide(static_cast<ULONGLONG>(t)) * r.rate + den - 1) / den);
  }
  // Whole sample blocks of audio that lie before t.
  ULONGLONG AudioBytesBefore(REFERENCE_TIME t) const {
    if (t <= 0) return 0;
    // Rounded down twice, to bytes and then to blocks, so a sample is never split. At 176400 bytes
    // a second with 4-byte blocks, t = 12345 gives 217.77, then 217, then 216.
    const Wide bytes = Wide(static_cast<ULONGLONG>(t)) * audioFormat.wave.nAvgBytesPerSec / kSecond;
    return static_cast<ULONGLONG>(bytes / BlockAlign() * BlockAlign());
  }
  REFERENCE_TIME AudioTime(ULONGLONG bytes) const {
    // The division relies on AddAudioStream having refused formats with a zero byte rate.
    return static_cast<REFERENCE_TIME>(Wide(bytes) * kSecond / audioFormat.wave.nAvgBytesPerSec);
  }
  REFERENCE_TIME WrittenEnd() const { return video ? FrameStart(written) : AudioTime(written); }
  // Stream ticks: frames, or sample blocks.
  ULONGLONG Ticks(ULONGLONG units) const { return video ? units : units / BlockAlign(); }
};

// One chunk of the current segment's movi list, in file order.
struct ChunkEntry {
  DWORD stream;
  DWORD size;
  ULONGLONG offset;  // of the chunk header
  bool key;
};

// The RIFF segment being filled. Offsets are absolute file positions, and end also counts bytes
// that are still in the output buffer.
struct Segment {
  ULONGLONG riffStart = 0;
  ULONGLONG moviStart = 0;  // the movi list's header
  ULONGLONG end = 0;        // where the next byte goes
  bool first = true;
};

bool PrintableTag(DWORD tag) {
  for (int i = 0; i < 4; ++i) {
    const BYTE c = static_cast<BYTE>(tag >> (8 * i));
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

// Finds a rate/scale pair whose frame duration matches t, trying whole rates before the 1001
// family. t = 400000 gives 25/1. t = 333667 fails at 30/1 (333333) but matches 30000/1001, whose
// duration rounds to 333667. A t of zero or less gives 0/0, which AddVideoStream refuses.
AviFrameRate AviFrameRateFromAvgTimePerFrame(REFERENCE_TIME t) {
  if (t <= 0) return {0, 0};
  for (const DWORD scale : {1u, 1001u}) {
    const ULONGLONG units = static_cast<ULONGLONG>(scale) * kSecond;
    const ULONGLONG rate = (units + static_cast<ULONGLONG>(t) / 2) / static_cast<ULONGLONG>(t);
    // A frame longer than twice the units rounds to rate 0, which must not reach the divisions
    // below.
    if (rate == 0 || rate > 0xFFFFFFFFull) continue;
    // The duration that rate gives, truncated and rounded: either may be what
    // a source stored.
    const ULONGLONG down = units / rate;
    const ULONGLONG nearest = (units + rate / 2) / rate;
    if (static_cast<ULONGLONG>(t) == down || static_cast<ULONGLONG>(t) == nearest ||
        static_cast<ULONGLONG>(t) == down + 1)
      return {static_cast<DWORD>(rate), scale};
  }
  // No match: the duration itself becomes the scale. t = 100000000 gives 10000000/100000000, one
  // frame in ten seconds. Durations beyond 32 bits are clamped.
  return {static_cast<DWORD>(kSecond), static_cast<DWORD>(std::min<ULONGLONG>(t, 0xFFFFFFFFull))};
}

// The writer's whole state. The sink is held by reference and must outlive the writer.
struct AviWriter::Impl {
  AviByteSink& sink;
  AviWriterSettings settings;
  std::vector<Stream> streams;
  std::vector<std::pair<DWORD, std::string>> info;
  bool begun = false;
  bool finished = false;
  HRESULT failure = S_OK;

  // Length of one interleaving group in 100 ns units; Begin sets it, and group counts the groups
  // already passed.
  REFERENCE_TIME period = 0;
  ULONGLONG group = 0;
  // Bytes queued over all streams. Each place that queues or writes data must adjust it, as Pump
  // compares it with kMaxHeldBytes.
  size_t held = 0;

  Segment segment;
  size_t segmentCount = 0;
  ULONGLONG firstMoviStart = 0;
  size_t maxChunkData = 0;  // the largest chunk an empty first segment holds
  std::vector<ChunkEntry> entries;
  ULONGLONG firstRiffBytes = 0;
  ULONGLONG firstMoviBytes = 0;
  // Indexed by the media second in which a chunk starts; the largest entry becomes the main
  // header's data rate.
  std::vector<ULONGLONG> bytesPerSecond;

  std::vector<BYTE> out;  // appended bytes not yet written, ending at segment.end
  ULONGLONG outOffset = 0;

  Impl(AviByteSink& s, const AviWriterSettings& st) : sink(s), settings(st) {}

  // Keeps the first failure but returns the one passed in, so callers can write "return Fail(hr)".
  HRESULT Fail(HRESULT hr) {
    if (SUCCEEDED(failure)) failure = hr;
    return hr;
  }

  HRESULT Flush() {
    if (out.empty()) return S_OK;
    const HRESULT hr = sink.Write(outOffset, out.data(), out.size());
    if (FAILED(hr)) return Fail(hr);
    outOffset += out.size();
    out.clear();
    return S_OK;
  }

  HRESULT Append(const void* data, size_t size) {
    // The buffer holds one contiguous run, so its file offset is taken when the first bytes enter,
    // before end moves on.
    if (out.empty()) outOffset = segment.end;
    const auto* p = static_cast<const BYTE*>(data);
    out.insert(out.end(), p, p + size);
    segment.end += size;
    return out.size() >= kFlushBytes ? Flush() : S_OK;
  }

  HRESULT AppendBuilder(const RiffChunkBuilder& b) { return Append(b.Data().data(), b.Size()); }

  // Index bytes the current segment needs when it is closed with `count` chunks.
  ULONGLONG IndexReserve(size_t count) const {
    // Each standard index costs a chunk header of 8 and 24 fixed bytes, plus 8 per chunk. For two
    // streams and 100 chunks in the first segment, the total is 64 + 800 + 8 + 1600 = 2472.
    ULONGLONG bytes = 32ull * streams.size() + 8ull * count;  // standard indexes
    if (segment.first) bytes += 8 + 16ull * count;            // idx1
    return bytes;
  }

  bool Fits(ULONGLONG chunkBytes) const {
    // The chunk being asked about needs index entries too, hence the + 1.
    return segment.end + chunkBytes + IndexReserve(entries.size() + 1) <= segment.riffStart + settings.riffLimit;
  }

  // Moves on to a new segment when the chunk and the indexes would pass the RIFF limit. The old
  // segment is closed with OpenDML indexes, because a second segment makes them necessary for
  // finding data.
  HRESULT EnsureRoom(ULONGLONG chunkBytes) {
    if (Fits(chunkBytes)) return S_OK;
    if (entries.empty()) return E_INVALIDARG;  // the chunk is larger than a segment
    HRESULT hr = CloseSegment(true);
    if (FAILED(hr)) return hr;
    hr = OpenSegment();
    if (FAILED(hr)) return hr;
    return Fits(chunkBytes) ? S_OK : E_INVALIDARG;
  }

  // Starts an AVIX segment where the last one ended. CloseSegment must have run first: it empties
  // entries and records the sizes of the segment being left.
  HRESULT OpenSegment() {
    segment.riffStart = segment.end;
    // The movi list follows the "RIFF", size and "AVIX" fields, 12 bytes in all.
    segment.moviStart = segment.riffStart + 12;
    segment.first = false;
    ++segmentCount;
    RiffChunkBuilder b;  // sizes are written when the segment closes
    b.Fourcc(RiffFourcc("RIFF"));
    b.U32(0);
    b.Fourcc(RiffFourcc("AVIX"));
    b.Fourcc(RiffFourcc("LIST"));
    b.U32(0);
    b.Fourcc(RiffFourcc("movi"));
    return AppendBuilder(b);
  }

  // Ends the current segment's movi list with its standard indexes (OpenDML),
  // the first segment with idx1, and completes the segment's sizes.
  HRESULT CloseSegment(bool openDml) {
    HRESULT hr;
    if (openDml) {
      for (size_t s = 0; s < streams.size(); ++s) {
        Stream& stream = streams[s];
        size_t count = 0;
        ULONGLONG units = 0;
        for (const ChunkEntry& e : entries)
          if (e.stream == s) ++count, units += stream.video ? 1 : e.size;
        // A stream without chunks in this segment gets no index and uses up no super index entry.
        if (count == 0) continue;
        if (stream.superIndex.size() == kSuperIndexEntries) return Fail(kFileTooLarge);
        RiffChunkBuilder b;
        const size_t start = b.OpenChunk(stream.indexId);
        b.U16(2);  // longs per entry
        b.U8(0);
        b.U8(AVI_INDEX_OF_CHUNKS);
        b.U32(static_cast<DWORD>(count));
        b.Fourcc(stream.chunkId);
        b.U64(segment.moviStart);
        b.U32(0);
        for (const ChunkEntry& e : entries) {
          if (e.stream != s) continue;
          // Points at the chunk's data, past its 8-byte header, and counts from the movi list's
          // header so that 32 bits suffice in a file of any length.
          b.U32(static_cast<DWORD>(e.offset + 8 - segment.moviStart));
          b.U32(e.size | (e.key ? 0 : kNotKeyFrame));
        }
        b.Close(start);
        // Must come before AppendBuilder, while segment.end is still the position where this index
        // will start.
        stream.superIndex.push_back(
            {segment.end, static_cast<DWORD>(b.Size()), static_cast<DWORD>(stream.Ticks(units))});
        if (FAILED(hr = AppendBuilder(b))) return hr;
      }
    }
    // Taken after the standard indexes, which lie inside the movi list, and before idx1, which
    // lies outside it. The list's own id and size fields (8 bytes) do not count.
    const ULONGLONG moviBytes = segment.end - segment.moviStart - 8;
    if (segment.first) {
      RiffChunkBuilder b;
      const size_t start = b.OpenChunk(RiffFourcc("idx1"));
      // The first chunk, 12 bytes after the list header's start, therefore gets offset 4.
      const ULONGLONG base = segment.moviStart + 8;  // offsets count from the list type 'movi'
      for (const ChunkEntry& e : entries) {
        b.Fourcc(streams[e.stream].chunkId);
        b.U32(e.key ? AVIIF_KEYFRAME : 0);
        b.U32(static_cast<DWORD>(e.offset - base));
        b.U32(e.size);
      }
      b.Close(start);
      if (FAILED(hr = AppendBuilder(b))) return hr;
      firstMoviBytes = moviBytes;
      firstRiffBytes = segment.end;
      // Recorded now because written goes on growing in later segments.
      for (Stream& s : streams) s.writtenInFirstSegment = s.written;
      entries.clear();
      return Flush();  // the header at offset 0 is written last, by Finish
    }
    // The segment's header with zero sizes may still be in the buffer. Flushing after the write
    // below would put those zeros back over the real sizes.
    if (FAILED(hr = Flush())) return hr;
    RiffChunkBuilder b;
    b.Fourcc(RiffFourcc("RIFF"));
    b.U32(static_cast<DWORD>(segment.end - segment.riffStart - 8));
    b.Fourcc(RiffFourcc("AVIX"));
    b.Fourcc(RiffFourcc("LIST"));
    b.U32(static_cast<DWORD>(moviBytes));
    b.Fourcc(RiffFourcc("movi"));
    hr = sink.Write(segment.riffStart, b.Data().data(), b.Size());
    if (FAILED(hr)) return Fail(hr);
    entries.clear();
    return S_OK;
  }

  // Writes one chunk and does the bookkeeping for the indexes and headers. A chunk that cannot fit
  // even in a new segment becomes a lasting failure.
  HRESULT WriteChunk(DWORD s, const BYTE* data, size_t size, bool key) {
    Stream& stream = streams[s];
    const ULONGLONG chunkBytes = 8 + Even(size);
    HRESULT hr = EnsureRoom(chunkBytes);
    if (FAILED(hr)) return Fail(hr);
    const REFERENCE_TIME start = stream.WrittenEnd();
    // Read after EnsureRoom, which may have closed the segment and moved the end.
    const ULONGLONG offset = segment.end;
    BYTE header[8];
    const DWORD id = stream.chunkId;
    const DWORD size32 = static_cast<DWORD>(size);
    std::memcpy(header, &id, 4);  // little-endian host
    std::memcpy(header + 4, &size32, 4);
    if (FAILED(hr = Append(header, 8))) return hr;
    if (size && FAILED(hr = Append(data, size))) return hr;
    // The pad byte keeps the next chunk even; size32 and the index entry leave it out.
    if ((size & 1) && FAILED(hr = Append("", 1))) return hr;
    entries.push_back({s, size32, offset, key});
    // Advances the stream's clock, which is why start was taken further up.
    stream.written += stream.video ? 1 : size;
    stream.maxChunk = std::max(stream.maxChunk, size32);
    const size_t second = static_cast<size_t>(start / static_cast<REFERENCE_TIME>(kSecond));
    if (bytesPerSecond.size() <= second) bytesPerSecond.resize(second + 1, 0);
    bytesPerSecond[second] += chunkBytes;
    return S_OK;
  }

  // upTo is a frame count from the start of the stream, not the number to write now: with 20
  // written, an upTo of 25 writes at most 5.
  HRESULT WriteFrames(Stream& stream, DWORD s, ULONGLONG upTo) {
    while (stream.written < upTo && !stream.frames.empty()) {
      PendingFrame frame = std::move(stream.frames.front());
      stream.frames.pop_front();
      held -= frame.data.size();
      const HRESULT hr = WriteChunk(s, frame.data.data(), frame.data.size(), frame.key);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT WriteAudioUpTo(Stream& stream, DWORD s, ULONGLONG upTo) {
    // A trailing partial block stays queued until more bytes arrive or CompleteAudioBlock fills
    // it.
    const ULONGLONG available = stream.written + (stream.HeldBytes() / stream.BlockAlign() * stream.BlockAlign());
    const ULONGLONG end = std::min(upTo, available);
    // Chunks are limited to what an empty first segment can hold, cut to whole blocks; a longer
    // run is split over several chunks.
    const size_t most = maxChunkData / stream.BlockAlign() * stream.BlockAlign();
    while (stream.written < end) {
      const size_t bytes = static_cast<size_t>(std::min<ULONGLONG>(end - stream.written, most));
      const HRESULT hr = WriteChunk(s, stream.audio.data() + stream.audioHead, bytes, true);
      if (FAILED(hr)) return hr;
      stream.audioHead += bytes;
      held -= bytes;
    }
    // The used front is erased once it exceeds half the buffer, so fewer bytes are moved than
    // dropped: with 60 of 100 used, 40 move.
    if (stream.audioHead == stream.audio.size()) {
      stream.audio.clear();
      stream.audioHead = 0;
    } else if (stream.audioHead > stream.audio.size() / 2) {
      stream.audio.erase(stream.audio.begin(), stream.audio.begin() + static_cast<ptrdiff_t>(stream.audioHead));
      stream.audioHead = 0;
    }
    return S_OK;
  }

  // Tells whether each stream that is still running has received its data up to end, audio by the
  // preroll further. Ended streams cannot hold a group back.
  bool GroupReady(REFERENCE_TIME end) const {
    for (const Stream& s : streams) {
      if (s.ended) continue;
      if (s.video ? s.received < s.FramesBefore(end) : s.received < s.AudioBytesBefore(end + settings.preroll))
        return false;
    }
    return true;
  }

  // Writes what can be written: everything as it comes without interleaving,
  // else whole groups once every stream has reached the group's end (or
  // ended), or regardless when too much is held or the file is finishing.
  HRESULT Pump(bool finishing) {
    HRESULT hr;
    if (settings.interleaving == AviInterleaving::None) {
      for (DWORD s = 0; s < streams.size(); ++s) {
        Stream& stream = streams[s];
        // The largest possible limit means everything queued, so groups and period play no part
        // here.
        hr = stream.video ? WriteFrames(stream, s, ~0ull) : WriteAudioUpTo(stream, s, ~0ull);
        if (FAILED(hr)) return hr;
      }
      return S_OK;
    }
    for (;;) {
      bool pending = false;
      // Counts whole audio blocks, so a leftover partial block cannot keep the loop running.
      for (const Stream& s : streams) pending = pending || s.HasPending();
      if (!pending) return S_OK;
      // With a period of one second, 25 fps video, 176400 bytes a second of audio and no preroll,
      // group 0 waits for 25 frames and 176400 bytes, then writes the streams in number order.
      const REFERENCE_TIME end = static_cast<REFERENCE_TIME>(group + 1) * period;
      if (!finishing && held <= kMaxHeldBytes && !GroupReady(end)) return S_OK;
      for (DWORD s = 0; s < streams.size(); ++s) {
        Stream& stream = streams[s];
        hr = stream.video ? WriteFrames(stream, s, stream.FramesBefore(end))
                          : WriteAudioUpTo(stream, s, stream.AudioBytesBefore(end + settings.preroll));
        if (FAILED(hr)) return hr;
      }
      ++group;
    }
  }

  // A trailing part of a sample block becomes a whole block of silence.
  void CompleteAudioBlock(Stream& stream) {
    const size_t partial = stream.HeldBytes() % stream.BlockAlign();
    if (partial == 0) return;
    // With 4-byte blocks and 10 bytes held, 2 are left over and 2 are added. received and held
    // grow as well, because the fill is later written and subtracted like real data.
    const size_t fill = stream.BlockAlign() - partial;
    stream.audio.insert(stream.audio.end(), fill, 0);
    stream.received += fill;
    held += fill;
  }

  // Streams are numbered in the order they are added.
  HRESULT AddStream(Stream&& stream, DWORD* index) {
    const size_t n = streams.size();
    if (n == kMaxStreams) return E_INVALIDARG;
    // The ids contain the stream's number, so streams must not be reordered or removed afterwards.
    stream.chunkId = stream.video ? StreamFourcc(n, 'd', 'c') : StreamFourcc(n, 'w', 'b');
    stream.indexId = IndexFourcc(n);
    streams.push_back(std::move(stream));
    if (index) *index = static_cast<DWORD>(n);
    return S_OK;
  }

  const Stream* FirstVideo() const {
    for (const Stream& s : streams)
      if (s.video) return &s;
    return nullptr;
  }

  // A moviStart of 0 lets the header choose its aligned end; the final call passes the first
  // result to get the same layout again.
  std::vector<BYTE> BuildHeader(bool final, bool openDml, ULONGLONG moviStart) const;
  void AppendMainHeader(RiffChunkBuilder& b, bool final) const;
  void AppendStreamHeader(RiffChunkBuilder& b, const Stream& s, bool final) const;
  void AppendStreamFormat(RiffChunkBuilder& b, const Stream& s) const;
  void AppendSuperIndex(RiffChunkBuilder& b, const Stream& s, bool openDml) const;
  void AppendOdmlHeader(RiffChunkBuilder& b, bool openDml) const;
};

// The main AVI header: frame period, data rate, flags and the picture size
// of the first video stream.
void AviWriter::Impl::AppendMainHeader(RiffChunkBuilder& b, bool final) const {
  const Stream* video = FirstVideo();
  DWORD maxChunk = 0;
  for (const Stream& s : streams) maxChunk = std::max(maxChunk, s.maxChunk);
  ULONGLONG maxBytesPerSecond = 0;
  for (ULONGLONG rate : bytesPerSecond) maxBytesPerSecond = std::max(maxBytesPerSecond, rate);
  const size_t avih = b.OpenChunk(RiffFourcc("avih"));
  if (video) {
    const AviFrameRate& r = video->videoFormat.frameRate;
    // Microseconds per frame, rounded to nearest: 30000/1001 gives 33366.67, stored as 33367.
    b.U32(static_cast<DWORD>((Wide(r.scale) * 1000000 + r.rate / 2) / r.rate));
  } else {
    b.U32(0);
  }
  b.U32(static_cast<DWORD>(std::min<ULONGLONG>(maxBytesPerSecond, 0xFFFFFFFFu)));
  b.U32(0);  // padding granularity
  b.U32(AVIF_HASINDEX | AVIF_TRUSTCKTYPE | (settings.interleaving == AviInterleaving::Full ? AVIF_ISINTERLEAVED : 0));
  // Frames of the first RIFF segment; AppendOdmlHeader stores the count for the whole file.
  b.U32(video ? static_cast<DWORD>(final ? video->writtenInFirstSegment : 0) : 0);
  b.U32(0);  // initial frames
  b.U32(static_cast<DWORD>(streams.size()));
  b.U32(maxChunk);
  b.U32(video ? static_cast<DWORD>(video->videoFormat.width) : 0);
  b.U32(video ? static_cast<DWORD>(std::abs(video->videoFormat.height)) : 0);
  b.Zeros(16);
  b.Close(avih);
}

// A stream's header: its kind, rate, length (when final) and picture size.
void AviWriter::Impl::AppendStreamHeader(RiffChunkBuilder& b, const Stream& s, bool final) const {
  const Stream* video = FirstVideo();
  const size_t strh = b.OpenChunk(RiffFourcc("strh"));
  const LONG width = s.video ? s.videoFormat.width : 0;
  const LONG height = s.video ? std::abs(s.videoFormat.height) : 0;
  if (s.video) {
    b.Fourcc(RiffFourcc("vids"));
    b.Fourcc(RiffFourcc("MJPG"));
  } else {
    b.Fourcc(RiffFourcc("auds"));
    b.U32(0);
  }
  b.U32(0);  // flags
  b.U16(0);  // priority
  b.U16(0);  // language
  // A preroll of half a second at 25 fps gives FramesBefore(5000000) = 13, as 12.5 is rounded up.
  DWORD initialFrames = 0;
  if (!s.video && video && settings.interleaving == AviInterleaving::Full && settings.preroll > 0) {
    // How far the audio runs ahead of the video, in frames.
    initialFrames = static_cast<DWORD>(video->FramesBefore(settings.preroll));
  }
  b.U32(initialFrames);
  if (s.video) {
    b.U32(s.videoFormat.frameRate.scale);
    b.U32(s.videoFormat.frameRate.rate);
  } else {
    // Rate divided by scale gives sample blocks per second: 176400 / 4 = 44100. The length below
    // is in the same unit.
    b.U32(s.BlockAlign());
    b.U32(s.audioFormat.wave.nAvgBytesPerSec);
  }
  b.U32(0);  // start
  b.U32(final ? static_cast<DWORD>(s.Ticks(s.written)) : 0);
  b.U32(s.maxChunk);
  b.U32(0xFFFFFFFFu);  // quality: the default
  // Sample size: 0 for video, whose chunks vary in size, and one block for PCM.
  b.U32(s.video ? 0 : s.BlockAlign());
  b.U16(0);
  b.U16(0);
  b.U16(static_cast<WORD>(std::min<LONG>(width, 0x7FFF)));
  b.U16(static_cast<WORD>(std::min<LONG>(height, 0x7FFF)));
  b.Close(strh);
}

// A stream's format (bitmap header or wave format) and its name.
void AviWriter::Impl::AppendStreamFormat(RiffChunkBuilder& b, const Stream& s) const {
  const LONG width = s.video ? s.videoFormat.width : 0;
  const LONG height = s.video ? std::abs(s.videoFormat.height) : 0;
  const size_t strf = b.OpenChunk(RiffFourcc("strf"));
  if (s.video) {
    BITMAPINFOHEADER bih{};
    bih.biSize = sizeof(bih);
    bih.biWidth = width;
    bih.biHeight = height;
    bih.biPlanes = 1;
    bih.biBitCount = 24;
    bih.biCompression = RiffFourcc("MJPG");
    bih.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 3;
    b.Bytes(&bih, sizeof(bih));  // the host is little-endian, as the file
  } else {
    WAVEFORMATEX wave = s.audioFormat.wave;
    // No extra format bytes follow the structure, whatever the caller's format said.
    wave.cbSize = 0;
    b.Bytes(&wave, sizeof(wave));
  }
  b.Close(strf);
  const std::string& name = s.video ? s.videoFormat.name : s.audioFormat.name;
  if (!name.empty()) b.Chunk(RiffFourcc("strn"), name.c_str(), name.size() + 1);
}

// A stream's OpenDML super index, or JUNK of its size until there is one.
void AviWriter::Impl::AppendSuperIndex(RiffChunkBuilder& b, const Stream& s, bool openDml) const {
  if (openDml) {
    const size_t indx = b.OpenChunk(RiffFourcc("indx"));
    b.U16(4);  // longs per entry
    b.U8(0);
    b.U8(AVI_INDEX_OF_INDEXES);
    b.U32(static_cast<DWORD>(s.superIndex.size()));
    b.Fourcc(s.chunkId);
    b.Zeros(12);
    for (const SuperEntry& e : s.superIndex) {
      b.U64(e.offset);
      b.U32(e.size);
      b.U32(e.duration);
    }
    // Unused entries are written as zeros, which keeps the chunk's size the same however many
    // segments there are.
    b.Zeros(16 * (kSuperIndexEntries - s.superIndex.size()));
    b.Close(indx);
  } else {
    b.Junk(kSuperIndexBytes);
  }
}

// The OpenDML header list with the total frame count, or JUNK of its size.
void AviWriter::Impl::AppendOdmlHeader(RiffChunkBuilder& b, bool openDml) const {
  const Stream* video = FirstVideo();
  if (openDml) {
    const size_t odml = b.OpenList(RiffFourcc("LIST"), RiffFourcc("odml"));
    const size_t dmlh = b.OpenChunk(RiffFourcc("dmlh"));
    // Frames over all segments, unlike the count in the main header.
    b.U32(video ? static_cast<DWORD>(video->written) : 0);
    b.Zeros(kDmlhBytes - 4);
    b.Close(dmlh);
    b.Close(odml);
  } else {
    b.Junk(kOdmlBytes);
  }
}

// Everything from offset 0 up to and including the first movi list's header.
// Its size does not depend on `final` or `openDml`: the OpenDML parts take
// the place of JUNK of the same size.
std::vector<BYTE> AviWriter::Impl::BuildHeader(bool final, bool openDml, ULONGLONG moviStart) const {
  RiffChunkBuilder b;
  b.Fourcc(RiffFourcc("RIFF"));
  b.U32(final ? static_cast<DWORD>(firstRiffBytes - 8) : 0);
  b.Fourcc(RiffFourcc("AVI "));
  const size_t hdrl = b.OpenList(RiffFourcc("LIST"), RiffFourcc("hdrl"));

  AppendMainHeader(b, final);

  for (const Stream& s : streams) {
    const size_t strl = b.OpenList(RiffFourcc("LIST"), RiffFourcc("strl"));
    AppendStreamHeader(b, s, final);
    AppendStreamFormat(b, s);
    AppendSuperIndex(b, s, openDml);
    b.Close(strl);
  }
  AppendOdmlHeader(b, openDml);
  b.Close(hdrl);

  if (!info.empty()) {
    const size_t list = b.OpenList(RiffFourcc("LIST"), RiffFourcc("INFO"));
    for (const auto& [tag, text] : info) b.Chunk(tag, text.c_str(), text.size() + 1);
    b.Close(list);
  }

  // JUNK up to the aligned start of the movi list.
  const size_t at = b.Size();
  // The 8 leaves room for the JUNK chunk's own header. With at = 5000, 7055 / 2048 gives 3, so the
  // list starts at 6144 after 1144 bytes of JUNK.
  const size_t target =
      moviStart ? static_cast<size_t>(moviStart) : (at + 8 + kMoviAlignment - 1) / kMoviAlignment * kMoviAlignment;
  b.Junk(target - at);
  b.Fourcc(RiffFourcc("LIST"));
  b.U32(final ? static_cast<DWORD>(firstMoviBytes) : 0);
  b.Fourcc(RiffFourcc("movi"));
  return std::move(b.Data());
}

// If the allocation fails, m_impl stays null; the guard macro turns that into E_OUTOFMEMORY in
// each method that returns an HRESULT.
AviWriter::AviWriter(AviByteSink& sink, const AviWriterSettings& settings)
    : m_impl(new (std::nothrow) Impl(sink, settings)) {}

// Does not finish the file: without a call to Finish, buffered bytes are dropped and the
// provisional header stays in place.
AviWriter::~AviWriter() = default;

// Returns from the method that uses it. The null check must come first, as the second test reads
// m_impl.
#define AVI_WRITER_GUARD             \
  if (!m_impl) return E_OUTOFMEMORY; \
  if (FAILED(m_impl->failure)) return m_impl->failure;

// Possible until Begin, because each stream adds to the header, whose size is fixed from then on.
// A negative height is accepted; the headers store its absolute value.
HRESULT AviWriter::AddVideoStream(const AviVideoFormat& format, DWORD* stream) {
  AVI_WRITER_GUARD
  if (m_impl->begun) return E_UNEXPECTED;
  if (format.width <= 0 || format.width > 0x7FFF || format.height == 0 || format.height < -0x7FFF ||
      format.height > 0x7FFF || format.frameRate.rate == 0 || format.frameRate.scale == 0)
    return E_INVALIDARG;
  return ComGuard([&] {
    Stream s;
    s.video = true;
    s.videoFormat = format;
    return m_impl->AddStream(std::move(s), stream);
  });
}

HRESULT AviWriter::AddAudioStream(const AviAudioFormat& format, DWORD* stream) {
  AVI_WRITER_GUARD
  if (m_impl->begun) return E_UNEXPECTED;
  const WAVEFORMATEX& w = format.wave;
  // Besides selecting PCM, this makes the block size and byte rate nonzero, which later divisions
  // need, and consistent: 44100 Hz, 2 channels, 16 bits require 4 and 176400.
  const bool pcm =
      w.wFormatTag == WAVE_FORMAT_PCM && w.nChannels > 0 && w.nSamplesPerSec > 0 &&
      (w.wBitsPerSample == 8 || w.wBitsPerSample == 16 || w.wBitsPerSample == 24 || w.wBitsPerSample == 32) &&
      w.nBlockAlign == w.nChannels * (w.wBitsPerSample / 8) &&
      w.nAvgBytesPerSec == static_cast<ULONGLONG>(w.nSamplesPerSec) * w.nBlockAlign;
  if (!pcm) return E_INVALIDARG;
  return ComGuard([&] {
    Stream s;
    s.audioFormat = format;
    return m_impl->AddStream(std::move(s), stream);
  });
}

HRESULT AviWriter::SetInfo(DWORD tag, std::string_view text) {
  AVI_WRITER_GUARD
  if (m_impl->begun) return E_UNEXPECTED;
  if (!PrintableTag(tag) || text.find('\0') != std::string_view::npos || text.size() > 0xFFFF) return E_INVALIDARG;
  return ComGuard([&] {
    // Setting a tag again replaces its text and keeps its place in the list.
    for (auto& entry : m_impl->info) {
      if (entry.first == tag) {
        entry.second.assign(text);
        return S_OK;
      }
    }
    m_impl->info.emplace_back(tag, std::string(text));
    return S_OK;
  });
}

// Checks the settings, derives the group length and writes a header with zero sizes. The stream
// list and info texts are frozen from here on.
HRESULT AviWriter::Begin() {
  AVI_WRITER_GUARD
  Impl& w = *m_impl;
  if (w.begun) return E_UNEXPECTED;
  const AviWriterSettings& s = w.settings;
  if (w.streams.empty() || s.riffLimit < kMinRiffLimit || s.riffLimit > kMaxRiffLimit || s.interleave < 0 ||
      s.preroll < 0)
    return E_INVALIDARG;
  w.period = s.interleave;
  if (const Stream* video = w.FirstVideo()) {
    const AviFrameRate& r = video->videoFormat.frameRate;
    // Rounded up, so that a group covers at least one frame. With interleave 0 at 25 fps the
    // period becomes 400000; without video it becomes one second.
    const auto frame = static_cast<REFERENCE_TIME>((Wide(r.scale) * kSecond + r.rate - 1) / r.rate);
    w.period = std::max(w.period, frame);
  }
  if (w.period <= 0) w.period = kSecond;
  const HRESULT result = ComGuard([&] {
    const std::vector<BYTE> header = w.BuildHeader(false, false, 0);
    // The header ends with the movi list's 12 bytes: id, size and type.
    w.segment.moviStart = header.size() - 12;
    w.firstMoviStart = w.segment.moviStart;
    w.segment.end = header.size();
    // What an empty first segment needs besides the chunk's data: the header, the chunk header and
    // indexes for one chunk.
    const ULONGLONG room = w.segment.end + 8 + w.IndexReserve(1);
    if (room + 1024 > s.riffLimit) return E_INVALIDARG;
    // Made even so that the pad byte of an odd-sized chunk still fits.
    w.maxChunkData = static_cast<size_t>(std::min<ULONGLONG>(s.riffLimit - room, kMaxChunkBytes)) & ~size_t{1};
    w.segmentCount = 1;
    w.begun = true;
    const HRESULT written = w.sink.Write(0, header.data(), header.size());
    return FAILED(written) ? w.Fail(written) : S_OK;
  });
  return result == E_OUTOFMEMORY ? w.Fail(result) : result;
}

// Queues a copy of the frame, so the caller may reuse its buffer at once, then writes whatever has
// become ready. A refused argument leaves the writer usable.
HRESULT AviWriter::WriteVideoFrame(DWORD stream, const BYTE* data, size_t size, bool keyFrame) {
  AVI_WRITER_GUARD
  Impl& w = *m_impl;
  if (!w.begun || w.finished) return E_UNEXPECTED;
  if (stream >= w.streams.size() || !w.streams[stream].video || (!data && size) || size > w.maxChunkData)
    return E_INVALIDARG;
  Stream& s = w.streams[stream];
  if (s.ended) return E_UNEXPECTED;
  const HRESULT result = ComGuard([&] {
    s.frames.push_back({std::vector<BYTE>(data, data + size), keyFrame});
    ++s.received;
    w.held += size;
    return w.Pump(false);
  });
  // Running out of memory may leave queues and counters partly updated, so it is kept as a lasting
  // failure.
  return result == E_OUTOFMEMORY ? w.Fail(result) : result;
}

// The size need not be a multiple of the block size; a split block is joined by the next call's
// bytes.
HRESULT AviWriter::WriteAudio(DWORD stream, const BYTE* data, size_t size) {
  AVI_WRITER_GUARD
  Impl& w = *m_impl;
  if (!w.begun || w.finished) return E_UNEXPECTED;
  if (stream >= w.streams.size() || w.streams[stream].video || (!data && size) || size > kMaxChunkBytes)
    return E_INVALIDARG;
  Stream& s = w.streams[stream];
  if (s.ended) return E_UNEXPECTED;
  if (size == 0) return S_OK;
  const HRESULT result = ComGuard([&] {
    s.audio.insert(s.audio.end(), data, data + size);
    s.received += size;
    w.held += size;
    return w.Pump(false);
  });
  return result == E_OUTOFMEMORY ? w.Fail(result) : result;
}

HRESULT AviWriter::EndOfStream(DWORD stream) {
  AVI_WRITER_GUARD
  Impl& w = *m_impl;
  if (!w.begun || w.finished) return E_UNEXPECTED;
  if (stream >= w.streams.size()) return E_INVALIDARG;
  Stream& s = w.streams[stream];
  // A repeated end of stream is accepted and changes nothing.
  if (s.ended) return S_OK;
  const HRESULT result = ComGuard([&] {
    // Done before the last Pump so that the completed block can go out. That Pump matters to the
    // other streams too: their groups may have been waiting for this one.
    if (!s.video) w.CompleteAudioBlock(s);
    s.ended = true;
    return w.Pump(false);
  });
  return result == E_OUTOFMEMORY ? w.Fail(result) : result;
}

// Ends the remaining streams, writes what is queued and completes the file. Calling it again after
// success returns S_OK without writing.
HRESULT AviWriter::Finish() {
  AVI_WRITER_GUARD
  Impl& w = *m_impl;
  if (!w.begun) return E_UNEXPECTED;
  if (w.finished) return S_OK;
  const HRESULT result = ComGuard([&] {
    for (Stream& s : w.streams) {
      if (!s.video && !s.ended) w.CompleteAudioBlock(s);
      s.ended = true;
    }
    HRESULT hr = w.Pump(true);
    if (FAILED(hr)) return hr;
    // A file with a single segment needs just idx1, so its OpenDML places stay JUNK.
    const bool openDml = w.segmentCount > 1;
    if (FAILED(hr = w.CloseSegment(openDml))) return hr;
    if (FAILED(hr = w.Flush())) return hr;
    // The last write of all: the complete header over the provisional one.
    const std::vector<BYTE> header = w.BuildHeader(true, openDml, w.firstMoviStart);
    // A longer header would overwrite the first chunks and a shorter one would leave old bytes
    // before them, so the size must match exactly.
    if (header.size() != w.firstMoviStart + 12) return w.Fail(E_UNEXPECTED);
    if (FAILED(hr = w.sink.Write(0, header.data(), header.size()))) return w.Fail(hr);
    w.finished = true;
    return S_OK;
  });
  return result == E_OUTOFMEMORY ? w.Fail(result) : result;
}

// The furthest end time among the streams, counting chunks already placed in the file, including
// those still in the output buffer; queued data does not count.
REFERENCE_TIME AviWriter::CurrentPosition() const {
  if (!m_impl) return 0;
  REFERENCE_TIME position = 0;
  for (const Stream& s : m_impl->streams) position = std::max(position, s.WrittenEnd());
  return position;
}

// The logical size: it includes buffered bytes the sink has not received yet, and is 0 before
// Begin.
ULONGLONG AviWriter::FileSize() const { return m_impl ? m_impl->segment.end : 0; }

size_t AviWriter::SegmentCount() const { return m_impl ? m_impl->segmentCount : 0; }

}  // namespace dshow
