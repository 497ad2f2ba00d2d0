// Media types (copy, free, partial match) and the allocator's samples.
#include <dshow/dshow.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Builds a video type with a VIDEOINFOHEADER block. The depth is fixed at 24 bits, so a subtype of
// another depth would contradict its header.
CMediaType VideoType(const GUID& subtype, LONG width, LONG height) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  // The block belongs to mt; vih only points into it and must not be freed or used after mt is
  // gone.
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biBitCount = 24;
  return mt;
}

TEST(MediaType, CopiesAreDeepAndDeleteFreesThem) {
  CMediaType original = VideoType(MEDIASUBTYPE_RGB24, 320, 240);
  AM_MEDIA_TYPE* copy = CreateMediaType(&original);
  ASSERT_NE(copy, nullptr);
  // Different addresses show that the block was duplicated; the comparison after it shows that the
  // contents still agree.
  EXPECT_NE(copy->pbFormat, original.pbFormat);
  EXPECT_TRUE(MediaTypesEqual(*copy, original));
  // Only the width inside the block changes, so the next check fails unless the comparison looks
  // at the format bytes and the two blocks are separate.
  reinterpret_cast<VIDEOINFOHEADER*>(copy->pbFormat)->bmiHeader.biWidth = 640;
  EXPECT_FALSE(MediaTypesEqual(*copy, original));
  // The type came from CreateMediaType, so this call has to free both the structure and its format
  // block.
  DeleteMediaType(copy);

  CMediaType assigned;
  assigned = original;
  EXPECT_TRUE(assigned == original);
  assigned = assigned;  // self-assignment keeps the block
  EXPECT_EQ(assigned.FormatLength(), sizeof(VIDEOINFOHEADER));
}

// The wildcard is on the template's side: rgb is complete, and each GUID_NULL in the template
// leaves that field unchecked.
TEST(MediaType, PartialMatchTreatsNullAsWildcard) {
  const CMediaType rgb = VideoType(MEDIASUBTYPE_RGB24, 320, 240);
  struct Case {
    GUID major, sub, format;
    bool matches;
  } cases[] = {
      {GUID_NULL, GUID_NULL, GUID_NULL, true},
      {MEDIATYPE_Video, GUID_NULL, GUID_NULL, true},
      {MEDIATYPE_Video, MEDIASUBTYPE_RGB24, GUID_NULL, true},
      {MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, true},
      {MEDIATYPE_Audio, GUID_NULL, GUID_NULL, false},
      {MEDIATYPE_Video, MEDIASUBTYPE_YUY2, GUID_NULL, false},
      {MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo2, false},
  };
  for (const Case& c : cases) {
    // The template names a format type but has no format block. The fourth case therefore expects
    // a match on the type alone, although rgb does carry a block.
    CMediaType templ;
    templ.SetType(&c.major);
    templ.SetSubtype(&c.sub);
    templ.SetFormatType(&c.format);
    EXPECT_EQ(rgb.MatchesPartial(&templ), c.matches);
  }
}

TEST(MediaSample, TimesReportWhatWasSet) {
  HRESULT hr = S_OK;
  auto* allocator = new CMemAllocator(nullptr, &hr);
  CComPtr<IMemAllocator> alloc;
  // The query takes the first reference and CComPtr owns it, so the allocator is freed by Release
  // and never with delete.
  ASSERT_EQ(allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&alloc)), S_OK);
  // The fields are buffer count, size, alignment and prefix: one buffer of 100 bytes on a 16 byte
  // boundary. Properties must be set before Commit, and Commit must precede GetBuffer.
  ALLOCATOR_PROPERTIES want{1, 100, 16, 0}, got{};
  ASSERT_EQ(alloc->SetProperties(&want, &got), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);

  CComPtr<IMediaSample> sample;
  ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
  EXPECT_EQ(sample->GetSize(), 100);

  REFERENCE_TIME start = 0, stop = 0;
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  REFERENCE_TIME t0 = 400000;
  sample->SetTime(&t0, nullptr);
  // A start without a stop is a success code of its own, so comparing with S_OK alone would
  // mistake it for a failure.
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, 400000);
  REFERENCE_TIME t1 = 733333;
  sample->SetTime(&t0, &t1);
  EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(stop, 733333);
  // The buffer was requested with 100 bytes, so 101 is the first length to be refused.
  EXPECT_EQ(sample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);

  // One buffer: a second request without waiting fails, and a returned sample is clean.
  IMediaSample* second = nullptr;
  // Without AM_GBF_NOWAIT this call would block for good, as this same thread holds the only
  // buffer.
  EXPECT_EQ(alloc->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  sample.Release();
  // The only buffer comes round again, so the times set above would show here if they were not
  // cleared.
  ASSERT_EQ(alloc->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(second->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  second->Release();
  alloc->Decommit();
}

TEST(MemAllocator, DecommitWakesAWaitingGetBuffer) {
  HRESULT hr = S_OK;
  CComPtr<IMemAllocator> alloc;
  (new CMemAllocator(nullptr, &hr))->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&alloc));
  ALLOCATOR_PROPERTIES want{1, 16, 1, 0}, got{};
  ASSERT_EQ(alloc->SetProperties(&want, &got), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  IMediaSample* held = nullptr;
  ASSERT_EQ(alloc->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  // Buffers exist from Commit on, so their count and size can no longer change.
  EXPECT_EQ(alloc->SetProperties(&want, &got), VFW_E_ALREADY_COMMITTED);

  // It starts as S_OK, which differs from the expected code, so a result that was never stored
  // would be noticed.
  std::atomic<HRESULT> waited{S_OK};
  std::thread waiter([&] {
    IMediaSample* s = nullptr;
    waited = alloc->GetBuffer(&s, nullptr, nullptr, 0);
  });
  // This gives the thread time to block in GetBuffer. Should it arrive only after Decommit, it
  // gets the same code, so a slow machine does not fail the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  alloc->Decommit();
  waiter.join();
  EXPECT_EQ(waited.load(), VFW_E_NOT_COMMITTED);
  // The sample still out keeps the allocator (and its memory) alive until it comes back.
  IMemAllocator* raw = alloc.Detach();
  raw->Release();
  // Writing to the sample after the test's own allocator reference is gone shows that it is still
  // usable; the Release below then returns it.
  held->SetActualDataLength(8);
  held->Release();
}

// Packed-RGB scaling reads up to 16 bytes beyond a picture's end; the last
// buffer of the block must leave room for that (the read below is checked
// by AddressSanitizer).
TEST(MemAllocator, EveryBufferIsFollowedBySpareBytes) {
  HRESULT hr = S_OK;
  CComPtr<IMemAllocator> alloc;
  (new CMemAllocator(nullptr, &hr))->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&alloc));
  constexpr LONG kSize = 640 * 360 * 3;
  ALLOCATOR_PROPERTIES want{3, kSize, 1, 0}, got{};
  ASSERT_EQ(alloc->SetProperties(&want, &got), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  IMediaSample* samples[3] = {};
  // All three are taken at once so that the buffer at the highest address is among them.
  for (IMediaSample*& s : samples) ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  BYTE* last = nullptr;
  for (IMediaSample* s : samples) {
    BYTE* data = nullptr;
    ASSERT_EQ(s->GetPointer(&data), S_OK);
    // Buffers may be handed out in any order, so the last one is found by address.
    if (data > last) last = data;
  }
  // volatile keeps the compiler from dropping the reads, which are the point of the test.
  volatile const BYTE* tail = last + kSize;
  unsigned sum = 0;
  for (int i = 0; i < 32; ++i) sum += tail[i];
  EXPECT_EQ(sum, 0u);  // zero-filled, never another buffer's data
  for (IMediaSample* s : samples) s->Release();
  alloc->Decommit();
}

TEST(MemAllocator, RefusesBadProperties) {
  HRESULT hr = S_OK;
  CComPtr<IMemAllocator> alloc;
  (new CMemAllocator(nullptr, &hr))->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&alloc));
  ALLOCATOR_PROPERTIES got{};
  // An alignment of 3 is not a power of two; the other two are valid except for a zero count or a
  // zero size.
  ALLOCATOR_PROPERTIES badAlign{1, 16, 3, 0}, noBuffers{0, 16, 1, 0}, noSize{1, 0, 1, 0};
  EXPECT_EQ(alloc->SetProperties(&badAlign, &got), VFW_E_BADALIGN);
  EXPECT_EQ(alloc->SetProperties(&noBuffers, &got), E_INVALIDARG);
  EXPECT_EQ(alloc->SetProperties(&noSize, &got), E_INVALIDARG);
  // Refused properties must leave nothing behind, so Commit still finds no size set.
  EXPECT_EQ(alloc->Commit(), VFW_E_SIZENOTSET);
}

}  // namespace
