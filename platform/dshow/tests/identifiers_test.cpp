// Interface identifiers must be distinct: a duplicate would make
// QueryInterface hand out the wrong interface without any error.
#include <dshow/dshow.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Collects the interface, class, media type and time format identifiers in one array and puts the
// bytes of each into a set, which refuses a value it already holds. All kinds share the one set,
// so a clash between, say, a class and an interface is found too. Two further checks tie media
// identifiers to their four-character codes.
TEST(Identifiers, InterfaceAndClassIdentifiersAreDistinct) {
  // The list is kept by hand: an identifier declared elsewhere is compared with the others once it
  // has been added here.
  const GUID ids[] = {IID_IPersist,
                      IID_IReferenceClock,
                      IID_IMediaFilter,
                      IID_IBaseFilter,
                      IID_IAMFilterMiscFlags,
                      IID_IPin,
                      IID_IEnumPins,
                      IID_IEnumMediaTypes,
                      IID_IEnumFilters,
                      IID_IMediaSample,
                      IID_IMemAllocator,
                      IID_IMemInputPin,
                      IID_IFilterGraph,
                      IID_IGraphBuilder,
                      IID_IMediaControl,
                      IID_IMediaEvent,
                      IID_IMediaEventEx,
                      IID_IMediaEventSink,
                      IID_IMediaSeeking,
                      IID_IFileSourceFilter,
                      IID_IFileSinkFilter,
                      IID_IErrorLog,
                      IID_IPropertyBag,
                      IID_IMediaPropertyBag,
                      IID_IPersistMediaPropertyBag,
                      IID_IAMVideoCompression,
                      IID_IConfigInterleaving,
                      IID_IConfigAviMux,
                      IID_IConfigAsfWriter,
                      IID_IUnknown,
                      IID_IClassFactory,
                      CLSID_FilterGraph,
                      CLSID_MemoryAllocator,
                      CLSID_WMAsfWriter,
                      CLSID_MJPGEnc,
                      CLSID_ACMWrapper,
                      CLSID_AviDest,
                      CLSID_FileWriter,
                      CLSID_VideoRenderer,
                      CLSID_NullRenderer,
                      CLSID_DVSplitter,
                      CLSID_MediaPropertyBag,
                      CLSID_AsyncReader,
                      MEDIATYPE_Video,
                      MEDIATYPE_Audio,
                      MEDIATYPE_Stream,
                      MEDIASUBTYPE_RGB24,
                      MEDIASUBTYPE_RGB32,
                      MEDIASUBTYPE_YUY2,
                      MEDIASUBTYPE_MJPG,
                      MEDIASUBTYPE_PCM,
                      FORMAT_VideoInfo,
                      FORMAT_VideoInfo2,
                      FORMAT_WaveFormatEx,
                      FORMAT_None,
                      TIME_FORMAT_MEDIA_TIME,
                      TIME_FORMAT_FRAME};
  std::set<std::string> seen;
  for (const GUID& id : ids) {
    // GUID has no ordering that std::set could use, so its raw bytes become the key. The explicit
    // length matters, because zero bytes inside an identifier would otherwise cut the string
    // short.
    const std::string bytes(reinterpret_cast<const char*>(&id), sizeof id);
    // The check does not stop the test, so one run reports all the clashes. Data1 is printed in
    // hexadecimal to help find the entry.
    EXPECT_TRUE(seen.insert(bytes).second) << "duplicate identifier " << std::hex << id.Data1;
  }
  // The FOURCC form: 'vids' and 'MJPG' as the low 32 bits.
  EXPECT_EQ(MEDIATYPE_Video.Data1, MAKEFOURCC('v', 'i', 'd', 's'));
  // MAKEFOURCC puts the first character in the lowest byte, so 'MJPG' becomes 0x47504A4D.
  EXPECT_EQ(MEDIASUBTYPE_MJPG.Data1, MAKEFOURCC('M', 'J', 'P', 'G'));
}

}  // namespace
