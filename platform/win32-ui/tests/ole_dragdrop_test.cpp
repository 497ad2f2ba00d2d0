// Drag sources without real windows: the checks of DoDragDrop, and the
// standard format enumerator data objects hand out.
#include <com/globalmem.h>
#include <com/object.h>
#include <win32ui/clipboard.h>
#include <win32ui/ole_dragdrop.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

FORMATETC Format(CLIPFORMAT cf, DWORD tymed) { return FORMATETC{cf, nullptr, DVASPECT_CONTENT, -1, tymed}; }

TEST(FormatEnumerator, WalksSkipsResetsAndClones) {
  const FORMATETC formats[] = {Format(CF_UNICODETEXT, TYMED_HGLOBAL), Format(CF_HDROP, TYMED_HGLOBAL),
                               Format(0xC123, TYMED_ISTREAM)};
  CComPtr<IEnumFORMATETC> list;
  ASSERT_EQ(SHCreateStdEnumFmtEtc(3, formats, &list), S_OK);
  FORMATETC got[4] = {};
  ULONG fetched = 0;
  // Two of three are taken here, which leaves the position at index 2 for both the clone and the
  // next call.
  EXPECT_EQ(list->Next(2, got, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(got[1].cfFormat, CF_HDROP);
  CComPtr<IEnumFORMATETC> clone;
  ASSERT_EQ(list->Clone(&clone), S_OK);
  // A short read still delivers what is left: S_FALSE goes with one filled entry and a count of 1.
  EXPECT_EQ(list->Next(4, got, &fetched), S_FALSE) << "only one was left";
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(got[0].tymed, static_cast<DWORD>(TYMED_ISTREAM));
  // A null count is allowed when exactly one element is asked for, even at the end of the list.
  EXPECT_EQ(list->Next(1, got, nullptr), S_FALSE);
  EXPECT_EQ(list->Next(2, got, nullptr), E_INVALIDARG) << "more than one needs a count";
  // The clone goes on from where it was made.
  EXPECT_EQ(clone->Next(1, got, nullptr), S_OK);
  EXPECT_EQ(got[0].cfFormat, 0xC123);
  EXPECT_EQ(list->Reset(), S_OK);
  EXPECT_EQ(list->Skip(2), S_OK);
  // One element is left after Skip(2), so skipping five runs out. The position then stays at the
  // end, as the Next below shows.
  EXPECT_EQ(list->Skip(5), S_FALSE);
  EXPECT_EQ(list->Next(1, got, nullptr), S_FALSE);

  CComPtr<IEnumFORMATETC> empty;
  // A null array is accepted with a count of zero, but refused below with a count of two.
  EXPECT_EQ(SHCreateStdEnumFmtEtc(0, nullptr, &empty), S_OK);
  EXPECT_EQ(empty->Next(1, got, nullptr), S_FALSE);
  EXPECT_EQ(SHCreateStdEnumFmtEtc(2, nullptr, &empty), E_INVALIDARG);
  EXPECT_EQ(SHCreateStdEnumFmtEtc(1, formats, nullptr), E_INVALIDARG);
}

// Data object that offers CF_UNICODETEXT in global memory. The constructor flag decides whether
// EnumFormatEtc can list that format, which lets one class serve both as a draggable object and as
// one with nothing to announce.
class TextData final : public ComObject<TextData, IDataObject> {
 public:
  explicit TextData(bool listsFormats) : listsFormats_(listsFormats) {}
  STDMETHODIMP GetData(FORMATETC* f, STGMEDIUM* medium) override {
    // tymed is a bit mask of the media the caller accepts, so the test is for the HGLOBAL bit and
    // not for equality.
    if (f->cfFormat != CF_UNICODETEXT || (f->tymed & TYMED_HGLOBAL) == 0) return DV_E_FORMATETC;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = GlobalAlloc(GMEM_MOVEABLE, 4);
    // A null pUnkForRelease leaves the block to the receiver, whose ReleaseStgMedium frees it.
    medium->pUnkForRelease = nullptr;
    return medium->hGlobal != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryGetData(FORMATETC*) override { return DV_E_FORMATETC; }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC** out) override {
    *out = nullptr;
    if (!listsFormats_) return E_NOTIMPL;
    const FORMATETC text = Format(CF_UNICODETEXT, TYMED_HGLOBAL);
    // Passing the address of a local works because the enumerator keeps its own copy of the array
    // after this method returns.
    return SHCreateStdEnumFmtEtc(1, &text, out);
  }
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  bool listsFormats_;
};

// Drop source that never ends the drag itself: S_OK from QueryContinueDrag means carry on,
// whatever the keys and buttons say.
class Source final : public ComObject<Source, IDropSource> {
 public:
  STDMETHODIMP QueryContinueDrag(BOOL, DWORD) override { return S_OK; }
  STDMETHODIMP GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

TEST(DoDragDrop, ChecksItsArgumentsAndEndsWithoutADropWhenHeadless) {
  CComPtr<TextData> data = TextData::Make(true);
  CComPtr<TextData> mute = TextData::Make(false);
  CComPtr<Source> source = Source::Make();
  DWORD effect = DROPEFFECT_COPY;
  // This call has to come before OleInitialize, since the missing initialisation is what it
  // checks. The effect is still overwritten with DROPEFFECT_NONE on this failure.
  EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY, &effect), CO_E_NOTINITIALIZED);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  EXPECT_EQ(DoDragDrop(nullptr, source, DROPEFFECT_COPY, &effect), E_INVALIDARG);
  EXPECT_EQ(DoDragDrop(data, nullptr, DROPEFFECT_COPY, &effect), E_INVALIDARG);
  EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY, nullptr), E_INVALIDARG);
  EXPECT_EQ(DoDragDrop(mute, source, DROPEFFECT_COPY, &effect), E_UNEXPECTED) << "no formats to offer";
  // Set back to COPY so that the NONE found below must have been written by this call and not left
  // over from an earlier one.
  effect = DROPEFFECT_COPY;
  EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY, &effect), DRAGDROP_S_CANCEL);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  OleUninitialize();
}

}  // namespace
