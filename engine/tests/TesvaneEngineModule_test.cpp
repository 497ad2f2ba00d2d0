// The engine object as its caller sees it: creation, faces, the thread rule,
// settings with their checks and gates.
#include "JobState.h"
#include <temp_folder.h>

#include <tesvane/TesvaneEngine.h>

#include <com/taskmem.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

namespace {

using testing_support::TempFolder;

// Gives back a reference instead of deleting, since the object's count decides its lifetime. The
// pointer must go out of scope on the thread that created the engine: a last Release from another
// thread does not destroy it.
struct EngineDeleter {
  void operator()(ITesvaneEngine* engine) const { engine->Release(); }
};
using EnginePtr = std::unique_ptr<ITesvaneEngine, EngineDeleter>;

// The check is EXPECT because ASSERT needs a function returning void. After a failed creation the
// pointer is null, and unique_ptr then skips the deleter.
EnginePtr MakeEngine() {
  ITesvaneEngine* engine = nullptr;
  EXPECT_EQ(CreateTesvaneEngine(&engine), S_OK);
  return EnginePtr(engine);
}

// A task-memory text taken over (and freed) as a std::u16string.
std::u16string Take(LPWSTR text) {
  // The copy is made before the memory is freed. A null text becomes an empty string, so tests
  // that must tell the two apart compare the raw pointer instead.
  std::u16string copy = text != nullptr ? std::u16string(text) : std::u16string();
  CoTaskMemFree(text);
  return copy;
}

template <typename Call>
auto OnOtherThread(Call call) {
  decltype(call()) result{};
  // Each call gets a new thread, which can never be the creating one. The join ends before result
  // is read, so the write is complete and the captured references stay valid.
  std::thread([&] { result = call(); }).join();
  return result;
}

TEST(EngineObject, CreationAndFaces) {
  EXPECT_EQ(CreateTesvaneEngine(nullptr), E_INVALIDARG);
  EnginePtr engine = MakeEngine();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->AddRef(), 2u);  // the export's reference is the only one
  EXPECT_EQ(engine->Release(), 1u);

  // All these faces share one address, so a caller may treat any of them as the same pointer. Each
  // query adds a reference, which the Release in the loop returns.
  for (const GUID* iid :
       {&IID_IDraskell, &IID_IDraskell2, &IID_IDraskell3, &IID_IDraskell4, &IID_ITesvaneEngine, &IID_IUnknown}) {
    void* face = nullptr;
    ASSERT_EQ(engine->QueryInterface(*iid, &face), S_OK);
    EXPECT_EQ(face, engine.get());
    engine->Release();
  }

  IDraskellInternals* internals = nullptr;
  ASSERT_EQ(engine->QueryInterface(IID_IDraskellInternals, reinterpret_cast<void**>(&internals)), S_OK);
  // The internals face has an address of its own, yet asking it for IUnknown must lead back to the
  // engine pointer, as COM's identity rule demands.
  EXPECT_NE(static_cast<void*>(internals), static_cast<void*>(engine.get()));
  void* identity = nullptr;
  ASSERT_EQ(internals->QueryInterface(IID_IUnknown, &identity), S_OK);
  EXPECT_EQ(identity, engine.get());
  // Both faces share one count: the engine's own reference, internals and identity make 3, so the
  // releases answer 2 and 1.
  EXPECT_EQ(internals->Release(), 2u);
  EXPECT_EQ(engine->Release(), 1u);

  // Starts non-null so that the check below proves that a refused query clears the caller's
  // pointer.
  void* none = &identity;
  EXPECT_EQ(engine->QueryInterface(IID_IDraskellEvents, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(engine->QueryInterface(IID_ITesvaneEngine, nullptr), E_INVALIDARG);
}

TEST(EngineObject, OnlyTheCreatingThreadMayCall) {
  EnginePtr engine = MakeEngine();
  ITesvaneEngine* e = engine.get();
  IDraskellInternals* internals = nullptr;
  ASSERT_EQ(e->QueryInterface(IID_IDraskellInternals, reinterpret_cast<void**>(&internals)), S_OK);
  // The pointer stays usable after this, because the engine's own reference keeps the shared
  // object alive.
  internals->Release();

  const std::function<HRESULT()> refused[] = {
      [&] {
        void* p = nullptr;
        return e->QueryInterface(IID_ITesvaneEngine, &p);
      },
      [&] {
        ConverterJobId job = nullptr;
        return e->Start(&job);
      },
      [&] { return e->Stop(); },
      [&] {
        LONG v = 0;
        return e->GetProgress(&v);
      },
      [&] {
        LPWSTR p = nullptr;
        return e->GetOutputFilePath(&p);
      },
      [&] { return e->SetOutputFolder(nullptr); },
      [&] {
        LONG v = 0;
        return e->GetVideoCodec(&v);
      },
      [&] { return e->SetOverwrite(VARIANT_TRUE); },
      [&] { return e->Prepare(FALSE); },
      [&] { return e->SetAttributeInt(u"a", 1); },
      [&] { return e->Advise(nullptr); },
      [&] { return internals->ConfigureFilter(u"MJPG Encoder", nullptr); },
  };
  // The thread check comes before the others: on the creating thread, Start without input would
  // answer CONV_E_NO_INPUT and Stop without a job CONV_E_NO_JOB.
  for (const auto& call : refused) EXPECT_EQ(OnOtherThread(call), CONV_E_WRONG_THREAD);

  EXPECT_EQ(OnOtherThread([&] { return e->AddRef(); }), 2u);
  EXPECT_EQ(OnOtherThread([&] { return e->Release(); }), 1u);
  // The second Release from a foreign thread still answers 1, not 0, so the object survives and e
  // can be used below.
  EXPECT_EQ(OnOtherThread([&] { return e->Release(); }), 1u);
  EXPECT_EQ(e->AddRef(), 2u);  // the count was left alone
  EXPECT_EQ(e->Release(), 1u);

  // These calls are exempt from the thread rule and give their ordinary answers; S_FALSE means
  // that there was nothing prepared to discard.
  EXPECT_EQ(OnOtherThread([&] { return e->SetParameter(u"_engine_test", u"1"); }), S_OK);
  EXPECT_EQ(OnOtherThread([&] { return e->DiscardPrepared(); }), S_FALSE);
  EXPECT_EQ(OnOtherThread([&] { return e->Reserved1(0); }), E_NOTIMPL);
  EXPECT_EQ(OnOtherThread([&] { return e->Reserved2(0); }), E_NOTIMPL);
  // The overwrite was refused, not applied.
  VARIANT_BOOL overwrite = VARIANT_TRUE;
  ASSERT_EQ(e->GetOverwrite(&overwrite), S_OK);
  EXPECT_EQ(overwrite, VARIANT_FALSE);
}

TEST(EngineObject, Defaults) {
  EnginePtr engine = MakeEngine();
  const struct {
    HRESULT (ITesvaneEngine::*get)(LONG*);
    LONG value;
  } longs[] = {
      {&ITesvaneEngine::GetVideoCodec, 2}, {&ITesvaneEngine::GetDecoderComplexityProfile, 1},
      {&ITesvaneEngine::GetResizeMode, 0}, {&ITesvaneEngine::GetVideoQuality, 70},
      {&ITesvaneEngine::GetSourceMode, 0},
  };
  for (const auto& c : longs) {
    // No expected value is -5, so a getter that returns S_OK without writing fails the next check.
    // The 7 in the boolean loop serves the same end, being neither VARIANT_TRUE nor VARIANT_FALSE.
    LONG value = -5;
    EXPECT_EQ((engine.get()->*c.get)(&value), S_OK);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ((engine.get()->*c.get)(nullptr), E_INVALIDARG);
  }
  const struct {
    HRESULT (ITesvaneEngine::*get)(VARIANT_BOOL*);
    VARIANT_BOOL value;
  } bools[] = {
      {&ITesvaneEngine::GetFallbackToLowestProfile, VARIANT_TRUE}, {&ITesvaneEngine::GetOverwrite, VARIANT_FALSE},
      {&ITesvaneEngine::GetKeepAspectRatio, VARIANT_TRUE},         {&ITesvaneEngine::GetFixedFrameRate, VARIANT_TRUE},
      {&ITesvaneEngine::GetUsePluginControl, VARIANT_TRUE},
  };
  for (const auto& c : bools) {
    VARIANT_BOOL value = 7;
    EXPECT_EQ((engine.get()->*c.get)(&value), S_OK);
    EXPECT_EQ(value, c.value);
  }
  OutputFileProperty property{};
  ASSERT_EQ(engine->GetOutputFileProperty(&property), S_OK);
  EXPECT_EQ(property.bitrate, 350000);
  EXPECT_EQ(property.width, 320);
  EXPECT_EQ(property.height, 240);
  EXPECT_EQ(property.framerate, 15000);

  // A junk non-null pointer, never dereferenced, shows whether the getter clears its output. A
  // missing path is an error with null, while a missing name is a success with null.
  LPWSTR text = reinterpret_cast<LPWSTR>(&property);
  EXPECT_EQ(engine->GetOutputFilePath(&text), CONV_E_NO_OUTPUT_PATH);
  EXPECT_EQ(text, nullptr);
  text = reinterpret_cast<LPWSTR>(&property);
  EXPECT_EQ(engine->GetOutputFileName(&text), S_OK);
  EXPECT_EQ(text, nullptr);
  ASSERT_EQ(engine->GetOutputFolder(&text), S_OK);
  EXPECT_EQ(Take(text), u"");
  ASSERT_EQ(engine->GetTempFolder(&text), S_OK);
  EXPECT_EQ(Take(text).back(), u'/');
}

TEST(EngineObject, SettersCheckTheirArguments) {
  EnginePtr engine = MakeEngine();
  EXPECT_EQ(engine->SetVideoQuality(101), E_INVALIDARG);
  // The parameter is unsigned, so -1 wraps to the largest ULONG and is refused as above 100.
  EXPECT_EQ(engine->SetVideoQuality(static_cast<ULONG>(-1)), E_INVALIDARG);
  EXPECT_EQ(engine->SetVideoQuality(100), S_OK);
  EXPECT_EQ(engine->SetSourceMode(2), E_INVALIDARG);
  EXPECT_EQ(engine->SetSourceMode(1), S_OK);
  EXPECT_EQ(engine->SetMaxDuration(-1), E_INVALIDARG);
  EXPECT_EQ(engine->SetOutputFileProperty(nullptr), E_INVALIDARG);
  // The fields run bitrate, width, height, framerate. One zero dimension is enough to have the
  // record refused.
  const OutputFileProperty zeroWidth{500000, 0, 480, 30000};
  EXPECT_EQ(engine->SetOutputFileProperty(&zeroWidth), E_INVALIDARG);
  const OutputFileProperty wanted{500000, 640, 480, 30000};
  ASSERT_EQ(engine->SetOutputFileProperty(&wanted), S_OK);
  OutputFileProperty got{};
  ASSERT_EQ(engine->GetOutputFileProperty(&got), S_OK);
  EXPECT_EQ(got.width, 640);
  EXPECT_EQ(got.bitrate, 500000);
  // Only the low 16 bits of a boolean count.
  EXPECT_EQ(engine->SetOverwrite(static_cast<VARIANT_BOOL>(1)), S_OK);
  VARIANT_BOOL overwrite = 0;
  ASSERT_EQ(engine->GetOverwrite(&overwrite), S_OK);
  // The value 1 went in and VARIANT_TRUE, which is -1, comes out: a non-zero boolean is normalised
  // and not handed back as given.
  EXPECT_EQ(overwrite, VARIANT_TRUE);

  const CLSID clsid = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // The same call passes with 0 as its last argument, so the 1 alone causes the refusal. A null
  // file name also gives E_FAIL here, not the E_INVALIDARG other setters use.
  EXPECT_EQ(engine->AddVideoFilter(u"Filter.dll", &clsid, u"Extra", 1), E_FAIL);
  EXPECT_EQ(engine->AddVideoFilter(u"Filter.dll", &clsid, u"Extra", 0), S_OK);
  EXPECT_EQ(engine->AddVideoFilter(nullptr, &clsid, u"Second", 0), E_FAIL);

  LPWSTR text = nullptr;
  ASSERT_EQ(engine->SetOutputFileName(u"holiday"), S_OK);
  ASSERT_EQ(engine->GetOutputFileName(&text), S_OK);
  EXPECT_EQ(Take(text), u"holiday");
}

TEST(EngineObject, AttributesLiveInOneMapAtATime) {
  EnginePtr engine = MakeEngine();
  LPWSTR text = nullptr;
  LONG number = 9;
  EXPECT_EQ(engine->SetAttributeString(u"Title", u""), E_INVALIDARG);
  EXPECT_EQ(engine->SetAttributeString(nullptr, u"x"), E_INVALIDARG);
  EXPECT_EQ(engine->GetAttributeInt(u"Title", &number), CONV_E_NOT_FOUND);
  // The 9 set above is overwritten with 0 although the lookup failed.
  EXPECT_EQ(number, 0);
  ASSERT_EQ(engine->SetAttributeString(u"Title", u"Summer"), S_OK);
  ASSERT_EQ(engine->GetAttributeString(u"Title", &text), S_OK);
  EXPECT_EQ(Take(text), u"Summer");
  // Storing a number under a name that holds a text removes the text; the lookup below then finds
  // nothing and nulls its output.
  ASSERT_EQ(engine->SetAttributeInt(u"Title", 3), S_OK);
  text = reinterpret_cast<LPWSTR>(&number);
  EXPECT_EQ(engine->GetAttributeString(u"Title", &text), CONV_E_NOT_FOUND);
  EXPECT_EQ(text, nullptr);
  ASSERT_EQ(engine->GetAttributeInt(u"Title", &number), S_OK);
  EXPECT_EQ(number, 3);
  EXPECT_EQ(engine->GetAttributeInt(u"Title", nullptr), E_INVALIDARG);
}

TEST(EngineObject, InputFileAndTheCallsWithoutAJob) {
  TempFolder folder;
  folder.Write("in.mp4");
  EnginePtr engine = MakeEngine();
  InputFileInfo info;
  // The fill pattern makes untouched fields visible: the getter has to clear the record even when
  // it reports that there is no input.
  std::memset(&info, 0xAB, sizeof(info));
  EXPECT_EQ(engine->GetInputFileInfo(&info), CONV_E_NO_INPUT);
  EXPECT_EQ(info.pFilePath, nullptr);
  EXPECT_EQ(info.aspectY, 0);
  ConverterJobId job = reinterpret_cast<ConverterJobId>(&info);
  EXPECT_EQ(engine->Start(&job), CONV_E_NO_INPUT);
  EXPECT_EQ(job, nullptr);
  EXPECT_EQ(engine->Prepare(TRUE), CONV_E_NO_INPUT);

  EXPECT_EQ(engine->SetInputFileInfo(nullptr), E_INVALIDARG);
  InputFileInfo in{};
  EXPECT_EQ(engine->SetInputFileInfo(&in), E_INVALIDARG);
  // The record only borrows these characters, so path must outlive the call that receives it.
  std::u16string path = folder.Wide("in.mp4");
  in = {path.data(), 0x10000101, 45000.25, 16, 9};
  ASSERT_EQ(engine->SetInputFileInfo(&in), S_OK);
  ASSERT_EQ(engine->GetInputFileInfo(&info), S_OK);
  // The returned path is task memory that the caller owns; Take frees it.
  EXPECT_EQ(Take(info.pFilePath), path);
  EXPECT_EQ(info.fileType, 0x10000101);
  EXPECT_EQ(info.aspectX, 0);  // only the path and the type come back
  EXPECT_EQ(info.date, 0.0);

  // Input is set by now, so the refusal comes from the range: first negative bounds, then an end
  // of 5 before a start of 10.
  EXPECT_EQ(engine->Start(nullptr, -1, -1), E_INVALIDARG);
  EXPECT_EQ(engine->Start(nullptr, 10, 5), E_INVALIDARG);
  LONG progress = 5;
  EXPECT_EQ(engine->GetProgress(&progress), CONV_E_NO_JOB);
  EXPECT_EQ(progress, 0);
  EXPECT_EQ(engine->Stop(), CONV_E_NO_JOB);
  EXPECT_EQ(engine->Pause(), CONV_E_NO_JOB);
  EXPECT_EQ(engine->Resume(), CONV_E_NO_JOB);
  EXPECT_EQ(engine->DiscardPrepared(), S_FALSE);

  IDraskellInternals* internals = nullptr;
  ASSERT_EQ(engine->QueryInterface(IID_IDraskellInternals, reinterpret_cast<void**>(&internals)), S_OK);
  EXPECT_EQ(internals->ConfigureFilter(nullptr, nullptr), E_INVALIDARG);
  // The configurator lives on the stack, so its reference counting is a constant and never deletes
  // anything.
  struct Configurator final : IDraskellFilterConfigurator {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Configure(IBaseFilter*) override { return S_OK; }
  } configurator;
  // With a name and a configurator the arguments pass, and the call fails on the state instead, as
  // no job exists.
  EXPECT_EQ(internals->ConfigureFilter(u"MJPG Encoder", &configurator), CONV_E_BAD_STATE);
  internals->Release();
}

// Both gates are tested as plain functions of a state, without an engine. They differ in one case:
// kJobPreparedOpen, which GateA refuses and GateB lets through.
TEST(EngineObject, StateGates) {
  using namespace tesvane;
  const struct {
    LONG state;
    HRESULT a, b;
  } cases[] = {
      {kJobNone, S_OK, S_OK},
      {kJobPaused, CONV_E_BUSY, CONV_E_BUSY},
      {kJobRunning, CONV_E_BUSY, CONV_E_BUSY},
      {kJobPrepared, CONV_E_PREPARED, CONV_E_PREPARED},
      {kJobPreparedOpen, CONV_E_PREPARED, S_OK},
  };
  for (const auto& c : cases) {
    // The state is added to the message because a failure inside the loop would not show which row
    // it came from.
    EXPECT_EQ(GateA(c.state), c.a) << c.state;
    EXPECT_EQ(GateB(c.state), c.b) << c.state;
  }
  EXPECT_EQ(JobStateFromOwnState(0), kJobPrepared);
  EXPECT_EQ(JobStateFromOwnState(3), kJobPreparedOpen);
}

}  // namespace
