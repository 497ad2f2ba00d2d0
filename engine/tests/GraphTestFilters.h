// Small filters for the graph tests: a source that sends frames of one
// video type and a renderer that records what reaches it.
#pragma once

#include <dshow/dshow.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace graphtest {

RAVELIN_DEFINE_GUID(CLSID_FrameSource, 0x5C1B9E70, 0x11A2, 0x4C6B, 0x9A, 0x01, 0x3E, 0x55, 0x70, 0x10, 0x20, 0x01);
RAVELIN_DEFINE_GUID(CLSID_FrameRecorder, 0x5C1B9E70, 0x11A2, 0x4C6B, 0x9A, 0x01, 0x3E, 0x55, 0x70, 0x10, 0x20, 0x02);

// In units of 100 ns: 33.3333 ms, about 30 frames per second.
constexpr REFERENCE_TIME kFrame = 333333;

// An uncompressed video type of width x height with the given subtype.
inline CMediaType VideoType(const GUID& subtype, WORD bits, LONG width, LONG height, bool videoInfo2,
                            REFERENCE_TIME frameTime = kFrame, DWORD aspectX = 16, DWORD aspectY = 9) {
  CMediaType type;
  type.SetType(&MEDIATYPE_Video);
  type.SetSubtype(&subtype);
  // Says that samples may depend on earlier ones, which agrees with FillBuffer marking only frame
  // 0 as a sync point.
  type.SetTemporalCompression(TRUE);
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(header);
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = bits;
  // Subtypes other than YUY2 are described as BI_RGB and told apart by their GUID and bit count.
  header.biCompression = subtype == MEDIASUBTYPE_YUY2 ? MAKEFOURCC('Y', 'U', 'Y', '2') : BI_RGB;
  // Expects a positive height, since the cast would turn a negative one into a huge size. At 24
  // bits, 32 x 18 has rows of 96 bytes and so 1728 bytes in all.
  header.biSizeImage = DibRowBytes(bits, width) * static_cast<DWORD>(height);
  const RECT full{0, 0, width, height};
  // The format GUID and the structure must go together, as readers cast the block by the GUID. The
  // aspect arguments take effect only in this branch; VIDEOINFOHEADER has no fields for them.
  if (videoInfo2) {
    VIDEOINFOHEADER2 info{};
    info.rcSource = full;
    info.rcTarget = full;
    info.dwBitRate = 1234;
    info.AvgTimePerFrame = frameTime;
    info.dwPictAspectRatioX = aspectX;
    info.dwPictAspectRatioY = aspectY;
    info.bmiHeader = header;
    type.SetFormatType(&FORMAT_VideoInfo2);
    EXPECT_TRUE(type.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info)));
  } else {
    VIDEOINFOHEADER info{};
    info.rcSource = full;
    info.rcTarget = full;
    info.dwBitRate = 1234;
    info.AvgTimePerFrame = frameTime;
    info.bmiHeader = header;
    type.SetFormatType(&FORMAT_VideoInfo);
    EXPECT_TRUE(type.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info)));
  }
  // DecideBufferSize takes the buffer size from here, so it must be the size of a whole frame.
  type.SetSampleSize(header.biSizeImage);
  return type;
}

class FrameSource;

// Sends `frames` samples of its one type; with `timed` false they carry no times.
class FrameStream final : public CSourceStream {
 public:
  FrameStream(FrameSource* filter, HRESULT* phr);
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    // Callers count up from 0 until they see VFW_S_NO_MORE_ITEMS; a negative index is an error,
    // not an end.
    if (i < 0) return E_INVALIDARG;
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(type);
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    // Starts from the other side's request, so fields not set below, such as the prefix, keep what
    // it asked for.
    ALLOCATOR_PROPERTIES want = *props, got{};
    want.cBuffers = 2;
    want.cbBuffer = static_cast<LONG>(type.GetSampleSize());
    want.cbAlign = 1;
    return alloc->SetProperties(&want, &got);
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    // S_FALSE tells the base class's loop that the stream is over, and it then delivers the end of
    // stream.
    if (m_next >= frames) return S_FALSE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // Fills the whole frame with the low byte of its number, so neighbouring frames differ: frame
    // 2 is all 0x02.
    std::memset(data, m_next & 0xFF, static_cast<size_t>(sample->GetSize()));
    sample->SetActualDataLength(sample->GetSize());
    if (timed) {
      // Frames follow each other without a gap: frame 2 runs from 666666 to 999999.
      REFERENCE_TIME start = m_next * kFrame, stop = start + kFrame;
      sample->SetTime(&start, &stop);
    } else {
      // The allocator reuses its two buffers, so old times have to be cleared explicitly. GetTime
      // then fails, and the recorder keeps that result.
      sample->SetTime(nullptr, nullptr);
    }
    sample->SetSyncPoint(m_next == 0);
    ++m_next;
    return S_OK;
  }
  // Starts again at frame 0 for every run; otherwise a second run would end at once.
  HRESULT OnThreadStartPlay() override {
    m_next = 0;
    return S_OK;
  }

  // Set these three before connecting or running: the type is read while pins connect, the others
  // on the streaming thread without a lock.
  CMediaType type;
  int frames = 3;
  bool timed = true;

 private:
  int m_next = 0;
};

class FrameSource final : public CSource {
 public:
  FrameSource(LPUNKNOWN unk, HRESULT* phr) : CSource(u"Frame source", unk, CLSID_FrameSource, phr) {
    // The stream's base constructor adds the pin to this filter, which also deletes it; the
    // pointer below is for access and owns nothing.
    stream = new FrameStream(this, phr);
  }
  FrameStream* stream;
};

inline FrameStream::FrameStream(FrameSource* filter, HRESULT* phr)
    : CSourceStream(u"Frame stream", phr, filter, u"Out") {}

struct Recorded {
  // Look at this first: start and stop carry the sample's times only if GetTime succeeded.
  HRESULT timeResult;
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  bool syncPoint;
  LONG length;
};

// Takes any video and records every sample's times and flags.
class FrameRecorder final : public CBaseRenderer {
 public:
  FrameRecorder(LPUNKNOWN unk, HRESULT* phr) : CBaseRenderer(CLSID_FrameRecorder, u"Frame recorder", unk, phr) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return *mt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    // Copies the values and keeps no reference to the sample, whose buffer goes back to the source
    // for the next frame.
    Recorded r{};
    r.timeResult = sample->GetTime(&r.start, &r.stop);
    r.syncPoint = sample->IsSyncPoint() == S_OK;
    r.length = sample->GetActualDataLength();
    std::lock_guard<std::mutex> hold(m_lock);
    m_samples.push_back(r);
    return S_OK;
  }
  std::vector<Recorded> Samples() {
    // Samples arrive on the streaming thread, so the caller gets a copy made under the lock.
    std::lock_guard<std::mutex> hold(m_lock);
    return m_samples;
  }

 private:
  std::mutex m_lock;
  std::vector<Recorded> m_samples;
};

// A base-class object with one reference.
template <class T>
CComPtr<T> Make() {
  HRESULT hr = S_OK;
  T* object = new T(nullptr, &hr);
  // Base-class objects start with a count of zero. This takes the one reference, and Attach below
  // accepts it without adding another; a plain assignment would add a second that nobody releases.
  static_cast<INonDelegatingUnknown*>(object)->NonDelegatingAddRef();
  CComPtr<T> made;
  made.Attach(object);
  return made;
}

inline CComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  CComPtr<IEnumPins> pins;
  filter->EnumPins(&pins);
  // The release in the loop header empties the pointer before each Next. A pin that is returned
  // gets its own reference from the copy.
  for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
    PIN_DIRECTION dir{};
    pin->QueryDirection(&dir);
    if (dir == direction) return pin;
  }
  return nullptr;
}

inline CComPtr<IGraphBuilder> NewGraph() {
  CComPtr<IGraphBuilder> graph;
  // A failure is recorded here but null is still returned, so callers that cannot go on without a
  // graph must check it.
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  return graph;
}

// Runs the graph to its end; the completion code, or 0 on time-out.
inline LONG RunToEnd(IGraphBuilder* graph, LONG timeoutMs = 30000) {
  CComQIPtr<IMediaControl> control(graph);
  CComQIPtr<IMediaEvent> events(graph);
  // A graph without these interfaces, or one that does not start, also gives 0.
  if (!control || !events || FAILED(control->Run())) return 0;
  LONG code = 0;
  events->WaitForCompletion(timeoutMs, &code);
  // Also reached after a time-out, so the graph is not left running when the caller releases it.
  control->Stop();
  return code;
}

}  // namespace graphtest
