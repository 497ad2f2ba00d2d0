// The Avi Muxer, the File Writer and the media property bag: pins, settings,
// seeking, INFO entries and how failures of the file reach the graph.
#include "avi_fixtures.h"
#include <com/taskmem.h>
#include "sink_filters_harness.h"

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <filesystem>

namespace {

using namespace sinktest;

// In units of 100 ns: about 33.3 ms, or 30 frames a second.
constexpr REFERENCE_TIME kFrame = 333333;

// Starts from an RGB24 type and relabels it, so the bit count of 24 and the image size of the
// uncompressed frame stay in the header.
CMediaType MjpegType(LONG width, LONG height) {
  CMediaType mt = VideoInfoType(MEDIASUBTYPE_RGB24, width, height, kFrame);
  mt.SetSubtype(&MEDIASUBTYPE_MJPG);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.Format());
  vih->bmiHeader.biCompression = MAKEFOURCC('M', 'J', 'P', 'G');
  // VideoInfoType set a fixed sample size, which does not hold for compressed frames.
  mt.SetVariableSize();
  return mt;
}

// "Frames" for the muxer: it takes any bytes as a JPEG.
PushPlan MjpegPlan(int frames) {
  // Step and length are equal, so the frames follow each other without gaps.
  PushPlan plan;
  plan.type = MjpegType(64, 48);
  plan.count = frames;
  plan.bytes = 1000;
  plan.step = kFrame;
  plan.length = kFrame;
  return plan;
}

// Silence or speech makes no difference here; only the amount and the times count. A block of
// 1000000 units is 0.1 s: 1000000 * 8000 / 10000000 = 800 samples of two bytes, 1600 bytes.
// Multiplying first matters, as an integer division of the block by the second would give 0.
PushPlan PcmPlan(int blocks, REFERENCE_TIME block) {
  PushPlan plan;
  plan.type = PcmType(Pcm16(1, 8000));
  plan.count = blocks;
  plan.bytes = static_cast<size_t>(block * 8000 / kUnitsPerSecond) * 2;
  plan.step = block;
  plan.length = block;
  return plan;
}

CComPtr<IMediaPropertyBag> BagWith(std::initializer_list<std::pair<const char16_t*, const char16_t*>> entries) {
  CComPtr<IMediaPropertyBag> bag = Create<IMediaPropertyBag>(CLSID_MediaPropertyBag);
  for (const auto& [name, text] : entries) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    bag->Write(name, &v);
    // The string still belongs to this function after Write and is freed here.
    VariantClear(&v);
  }
  return bag;
}

// Muxer and writer in a graph, fed by one push source with the given plans.
struct MuxRig {
  TestGraph g;
  CComPtr<FramePush> source;
  CComPtr<IBaseFilter> mux = Create<IBaseFilter>(CLSID_AviDest);
  CComPtr<IBaseFilter> writer = Create<IBaseFilter>(CLSID_FileWriter);
  testing_support::TempFolder dir;

  // Adds the three filters, names the file, joins muxer and writer, then connects the source pins
  // in the order of the plans. That order fixes the stream numbers in the file: the first plan
  // becomes stream 0. Stops at the first failure and returns its code.
  HRESULT Build(std::vector<PushPlan> plans, const std::string& file) {
    // Read before plans is moved from, since its size cannot be relied on afterwards.
    const size_t inputs = plans.size();
    source = MakeFilter<FramePush>(std::move(plans));
    HRESULT hr;
    if (FAILED(hr = g.Add(source, u"Source")) || FAILED(hr = g.Add(mux, u"Avi Muxer")) ||
        FAILED(hr = g.Add(writer, u"File Writer"))) {
      return hr;
    }
    CComQIPtr<IFileSinkFilter> sink(writer);
    // Naming the file does not create it: a path in a missing folder passes here and fails only at
    // Run.
    if (FAILED(hr = sink->SetFileName(win32::PathFromNative(file).c_str(), nullptr))) return hr;
    if (FAILED(hr = ConnectFilters(g.graph, mux, writer))) return hr;
    for (size_t i = 0; i < inputs; ++i) {
      // The free input pin is looked up anew in each pass, because the muxer adds one only when
      // the last has been connected.
      if (FAILED(hr = g.Connect(source->Pin(static_cast<int>(i)), FindPin(mux, PINDIR_INPUT)))) return hr;
    }
    return S_OK;
  }
};

// Returns the number of input pins and puts those without a peer into *unconnected.
int InputPins(IBaseFilter* filter, int* unconnected) {
  CComPtr<IEnumPins> pins;
  filter->EnumPins(&pins);
  int count = 0;
  *unconnected = 0;
  // Release stands in the loop's step so that it also runs on continue; Next needs an empty
  // pointer to write the next reference into.
  for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
    PIN_DIRECTION dir;
    pin->QueryDirection(&dir);
    if (dir != PINDIR_INPUT) continue;
    ++count;
    CComPtr<IPin> peer;
    if (pin->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED) ++*unconnected;
  }
  return count;
}

TEST(AviMuxer, GrowsAFreeInputPinWithEveryConnection) {
  MuxRig rig;
  int unconnected = 0;
  EXPECT_EQ(InputPins(rig.mux, &unconnected), 1);
  EXPECT_EQ(unconnected, 1);
  ASSERT_EQ(rig.Build({PcmPlan(3, 1000000), MjpegPlan(3)}, rig.dir.Native("out.avi")), S_OK);
  // Two connected pins and the free one that grew behind them.
  EXPECT_EQ(InputPins(rig.mux, &unconnected), 3);
  EXPECT_EQ(unconnected, 1);

  // The output takes only a writer that can write at offsets.
  CComPtr<Keeper> keeper = MakeFilter<Keeper>();
  CComPtr<IBaseFilter> mux = Create<IBaseFilter>(CLSID_AviDest);
  TestGraph g;
  g.Add(keeper, u"Keeper");
  g.Add(mux, u"Avi Muxer");
  // Keeper accepts any media type, so the refusal cannot come from the type.
  EXPECT_TRUE(FAILED(g.Connect(FindPin(mux, PINDIR_OUTPUT), FindPin(keeper, PINDIR_INPUT))));
}

TEST(AviMuxer, SettingsAreKeptAndCheckedWhileStopped) {
  CComPtr<IBaseFilter> mux = Create<IBaseFilter>(CLSID_AviDest);
  CComQIPtr<IConfigInterleaving> interleaving(mux);
  CComQIPtr<IConfigAviMux> config(mux);
  ASSERT_TRUE(interleaving && config);
  // Set to something other than the expected default, so a call that writes nothing is noticed.
  InterleavingMode mode = INTERLEAVE_NONE;
  ASSERT_EQ(interleaving->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, INTERLEAVE_FULL);
  for (InterleavingMode m : {INTERLEAVE_NONE, INTERLEAVE_CAPTURE, INTERLEAVE_NONE_BUFFERED, INTERLEAVE_FULL}) {
    ASSERT_EQ(interleaving->put_Mode(m), S_OK);
    ASSERT_EQ(interleaving->get_Mode(&mode), S_OK);
    EXPECT_EQ(mode, m);
  }
  // One past the last of the four modes, which run from 0 to 3.
  EXPECT_EQ(interleaving->put_Mode(static_cast<InterleavingMode>(4)), E_INVALIDARG);

  REFERENCE_TIME interleave = 0, preroll = -1;
  ASSERT_EQ(interleaving->get_Interleaving(&interleave, &preroll), S_OK);
  EXPECT_EQ(interleave, kUnitsPerSecond);
  EXPECT_EQ(preroll, 0);
  const REFERENCE_TIME fifth = 2000000, negative = -1, zero = 0;
  EXPECT_EQ(interleaving->put_Interleaving(&fifth, &zero), S_OK);
  EXPECT_EQ(interleaving->put_Interleaving(&negative, &zero), E_INVALIDARG);
  EXPECT_EQ(interleaving->put_Interleaving(&fifth, &negative), E_INVALIDARG);
  // Neither refused call may leave its negative value behind.
  ASSERT_EQ(interleaving->get_Interleaving(&interleave, &preroll), S_OK);
  EXPECT_EQ(interleave, fifth);
  EXPECT_EQ(preroll, 0);

  LONG master = 5;
  ASSERT_EQ(config->GetMasterStream(&master), S_OK);
  // -1 means that no stream is the master, and it is the lowest value accepted.
  EXPECT_EQ(master, -1);
  // Accepted although no input is connected yet, so the number is not checked against the streams
  // at this point.
  ASSERT_EQ(config->SetMasterStream(1), S_OK);
  ASSERT_EQ(config->GetMasterStream(&master), S_OK);
  EXPECT_EQ(master, 1);
  EXPECT_EQ(config->SetMasterStream(-2), E_INVALIDARG);
}

TEST(AviMuxer, PositionsComeFromUpstreamAndCannotBeSet) {
  MuxRig rig;
  // The sound lasts 4 * 1000000 = 4000000 units and the pictures 9 * 333333 = 2999997, so the
  // sound decides the duration.
  ASSERT_EQ(rig.Build({PcmPlan(4, 1000000), MjpegPlan(9)}, rig.dir.Native("out.avi")), S_OK);
  CComQIPtr<IMediaSeeking> seeking(rig.mux);
  ASSERT_TRUE(seeking);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 4000000);  // the longer input
  LONGLONG current = 0, stop = 0;
  EXPECT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
            E_NOTIMPL);
  // The graph reaches it through the writer.
  CComQIPtr<IMediaSeeking> graph(rig.g.graph);
  ASSERT_EQ(graph->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 4000000);

  ASSERT_EQ(rig.g.RunToEnd(), EC_COMPLETE);
  ASSERT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  // After the run the position stands at the end of the longer input.
  EXPECT_EQ(current, 4000000);
}

TEST(AviMuxer, WritesInfoEntriesFromThePropertyBag) {
  MuxRig rig;
  const std::string file = rig.dir.Native("out.avi");
  CComQIPtr<IPersistMediaPropertyBag> persist(rig.mux);
  ASSERT_TRUE(persist);
  EXPECT_EQ(persist->Load(BagWith({{u"INFO/ICRD", u"2009-03-15\n"},
                                   {u"INFO/INAM", u"Strand \u00e9t\u00e9"},
                                   {u"Other/Key", u"ignored"}}),
                          nullptr),
            S_OK);
  // A name that is no INFO tag is left alone; an INFO entry that is not text is refused.
  EXPECT_EQ(persist->Load(BagWith({{u"INFO/IC", u"x"}}), nullptr), S_OK);
  VARIANT number;
  VariantInit(&number);
  // Only the type matters for the refusal; the value is not set.
  number.vt = VT_I4;
  CComPtr<IMediaPropertyBag> wrongType = Create<IMediaPropertyBag>(CLSID_MediaPropertyBag);
  wrongType->Write(u"INFO/ICMT", &number);
  EXPECT_EQ(persist->Load(wrongType, nullptr), E_INVALIDARG);

  // The entries were loaded before any connection, and the two later Load calls must not have
  // removed them.
  ASSERT_EQ(rig.Build({MjpegPlan(3)}, file), S_OK);
  ASSERT_EQ(rig.g.RunToEnd(), EC_COMPLETE);
  const std::vector<uint8_t> bytes = fixtures::ReadFile(file);
  std::vector<fixtures::Chunk> top;
  ASSERT_TRUE(fixtures::Walk(bytes, 0, bytes.size(), &top));
  const fixtures::Chunk* info = top.front().Find("INFO");
  ASSERT_NE(info, nullptr);
  // Takes the chunk's full size, so the terminating null is part of the text compared below.
  const auto text = [&](const char* tag) {
    const fixtures::Chunk* c = info->Find(tag);
    return c == nullptr ? std::string("<none>")
                        : std::string(reinterpret_cast<const char*>(bytes.data() + c->DataOffset()), c->size);
  };
  // The explicit length keeps the null, which a plain literal would drop: 11 characters and the
  // null make 12.
  EXPECT_EQ(text("ICRD"), std::string("2009-03-15\n\0", 12));
  // The text is stored as UTF-8: each accented letter takes two bytes, so ten characters become 12
  // bytes, and the null makes 13.
  EXPECT_EQ(text("INAM"), std::string("Strand \xC3\xA9t\xC3\xA9\0", 13));
  EXPECT_EQ(text("ICMT"), "<none>");
}

TEST(AviMuxer, FinishesWhenEveryInputEndedEvenAnEmptyOne) {
  MuxRig rig;
  const std::string file = rig.dir.Native("out.avi");
  // A count of 0 connects the sound pin but sends only the end of the stream. The muxer must not
  // wait for a first sound sample.
  ASSERT_EQ(rig.Build({PcmPlan(0, 1000000), MjpegPlan(12)}, file), S_OK);
  ASSERT_EQ(rig.g.RunToEnd(), EC_COMPLETE);
  const std::vector<uint8_t> bytes = fixtures::ReadFile(file);
  std::vector<fixtures::Chunk> top;
  ASSERT_TRUE(fixtures::Walk(bytes, 0, bytes.size(), &top));
  const fixtures::Chunk* movi = top.front().Find("movi");
  const fixtures::Chunk* idx1 = top.front().Find("idx1");
  ASSERT_TRUE(movi != nullptr && idx1 != nullptr);
  int video = 0, audio = 0;
  for (const fixtures::Chunk& c : fixtures::MoviChunks(bytes, *movi)) {
    // The id starts with the stream number, so a match adds one to the count for that stream.
    video += c.id == "01dc";
    audio += c.id == "00wb";
  }
  EXPECT_EQ(video, 12);  // stream 1: the audio input was connected first
  EXPECT_EQ(audio, 0);
  // An index entry takes 16 bytes, so 12 pictures give 192 and the empty sound stream adds
  // nothing.
  EXPECT_EQ(idx1->size, 12u * 16);
}

TEST(FileWriter, NamesItsFileAndReportsWhatFailsAtTheFile) {
  CComPtr<IBaseFilter> writer = Create<IBaseFilter>(CLSID_FileWriter);
  CComQIPtr<IFileSinkFilter> sink(writer);
  ASSERT_TRUE(sink);
  LPOLESTR name = nullptr;
  EXPECT_EQ(sink->GetCurFile(&name, nullptr), E_FAIL);
  EXPECT_EQ(sink->SetFileName(nullptr, nullptr), E_POINTER);
  ASSERT_EQ(sink->SetFileName(u"/some/where/out.avi", nullptr), S_OK);
  ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"/some/where/out.avi");
  // The name came back in task memory that the caller has to free.
  CoTaskMemFree(name);

  // A file that cannot be made stops the start.
  testing_support::TempFolder dir;
  {
    MuxRig rig;
    ASSERT_EQ(rig.Build({MjpegPlan(5)}, dir.Native("missing/out.avi")), S_OK);
    CComQIPtr<IMediaControl> control(rig.g.graph);
    EXPECT_EQ(control->Run(), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    control->Stop();
  }
  // A write that fails aborts the graph, and no completion comes.
  if (std::filesystem::exists("/dev/full")) {
    MuxRig rig;
    // This device opens normally but fails writes for want of space, so the error appears while
    // the graph runs.
    ASSERT_EQ(rig.Build({MjpegPlan(5)}, "/dev/full"), S_OK);
    LONG_PTR status = 0;
    EXPECT_EQ(rig.g.RunToEnd(30000, &status), EC_ERRORABORT);
    // The event carries the HRESULT in a wider integer, so it is narrowed before the comparison.
    EXPECT_EQ(static_cast<HRESULT>(status), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  }
}

TEST(MediaPropertyBag, ReadsWritesAndEnumeratesInOrder) {
  CComPtr<IMediaPropertyBag> bag = BagWith({{u"INFO/ICRD", u"2009-03-15\n"}, {u"A", u"1"}});
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(bag->Read(u"A", &v, nullptr), S_OK);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(v.bstrVal), u"1");
  VariantClear(&v);
  EXPECT_EQ(bag->Read(u"missing", &v, nullptr), E_INVALIDARG);

  VARIANT replacement;
  VariantInit(&replacement);
  replacement.vt = VT_BSTR;
  replacement.bstrVal = SysAllocString(u"2");
  // Writing an existing name replaces its value and keeps its place: A stays at index 1 below, and
  // index 2 is past the end.
  ASSERT_EQ(bag->Write(u"A", &replacement), S_OK);
  VariantClear(&replacement);

  VARIANT name, value;
  ASSERT_EQ(bag->EnumProperty(0, &name, &value), S_OK);
  EXPECT_EQ(std::u16string(name.bstrVal), u"INFO/ICRD");
  VariantClear(&name);
  VariantClear(&value);
  ASSERT_EQ(bag->EnumProperty(1, &name, &value), S_OK);
  EXPECT_EQ(std::u16string(name.bstrVal), u"A");
  EXPECT_EQ(std::u16string(value.bstrVal), u"2");
  VariantClear(&name);
  VariantClear(&value);
  EXPECT_EQ(bag->EnumProperty(2, &name, &value), E_INVALIDARG);
}

}  // namespace
