// The frame as a portable device, against the in-memory device of the
// platform layer (and libmtp itself with nothing attached).
#include <Transport.h>
#include <TransportMassStorage.h>
#include <TransportWPD.h>

#include <win32/error.h>
#include <win32/unicode.h>
#include <wpd/fake_mtp_device.h>

#include "RecordingObserver.h"

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::TempFolder;

// Holds the vendor field that kChoice asks for. The friendly name given in SetUp supplies the
// other half, the K.
constexpr char kFrameId[] = "\\\\?\\usb#vid_054c&pid_0a1b#mtp-1-4";
// In hexadecimal this is the "s10001" storage under which the transport looks for its folders.
constexpr uint32_t kStorage = 0x00010001;
constexpr uint64_t kCapacity = 8u << 20;
const WpdDeviceChoice kChoice{0x054C, u'K'};

ZuString Z(const std::string& text) { return ZuString(win32::PathFromNative(text).c_str()); }

// Since 131 is odd, 256 bytes in a row run through each byte value, and i / 977 shifts the run so
// that the buffers of a transfer differ. The start of a long pattern equals a short one with the
// same seed, which the truncation test relies on.
std::string Pattern(size_t size, int seed = 0) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 977 + seed) & 0xFF);
  return data;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

HRESULT MakeFolder(ITransport& transport, const std::string& folder, ZuString* made) {
  const ZuString path = Z(folder);
  return transport.CreateFolder(&path, made);
}

bool Exists(ITransport& transport, const std::string& path) {
  const ZuString p = Z(path);
  return transport.FileExists(&p);
}

// The root only shows up in the display text that CreateFolder returns; nothing is written below
// it.
class Owner : public ITransportOwner {
 public:
  TransportTarget GetTransportTarget() const override { return TransportTarget{Z("/media/frame/"), {}}; }
};

using Observer = RecordingObserver;

class TransportWPDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source before this one is kept, because it is shared by the whole process and has to be
    // put back for later tests.
    previous_ = wpd::WpdSetDeviceSource(fake_);
    fake_->Attach(kFrameId, "Kestrel Frame", "Maker");
    fake_->AddStorage(kFrameId, kStorage, kCapacity);
    transport_ = std::make_unique<CTransportWPD>(&owner_, kChoice);
  }
  void TearDown() override {
    // The transport goes first, so that it closes its device while the fake source is still in
    // place.
    transport_.reset();
    wpd::WpdSetDeviceSource(previous_);
  }

  // Opens the frame and makes sure of the folder the job manager writes to.
  void OpenInto(const std::string& folder) {
    // A failed ASSERT leaves only this helper; the calling test goes on and fails at its next
    // step.
    ASSERT_TRUE(transport_->Open());
    ZuString made;
    ASSERT_EQ(MakeFolder(*transport_, folder, &made), S_OK);
  }

  // A local file to send.
  ZuString Source(const std::string& name, const std::string& data) {
    folder_.Write(name, data);
    return Z(folder_.Native(name));
  }

  HRESULT Copy(const std::string& target, const ZuString& source) {
    const ZuString t = Z(target);
    return transport_->CopyFile(&t, &source);
  }

  // The device's objects of that name (case kept).
  std::vector<wpd::MtpObject> Named(const std::string& name) {
    // Compares with case, unlike the transport, so a test can tell under which spelling an object
    // was stored.
    std::vector<wpd::MtpObject> found;
    for (const wpd::MtpObject& object : fake_->Objects(kFrameId))
      if (object.name == name) found.push_back(object);
    return found;
  }

  // Worked out from the object list, so space held by a half-sent object would be missing here.
  uint64_t FreeBytes() {
    uint64_t used = 0;
    for (const wpd::MtpObject& object : fake_->Objects(kFrameId)) used += object.size;
    return kCapacity - used;
  }

  std::shared_ptr<wpd::FakeMtpDevices> fake_ = std::make_shared<wpd::FakeMtpDevices>();
  std::shared_ptr<wpd::MtpDeviceSource> previous_;
  Owner owner_;
  TempFolder folder_;
  std::unique_ptr<CTransportWPD> transport_;
};

// Both halves of the choice must hold. The vendor is compared as a whole field of four digits, so
// 054c1 and 54c fail, and so does 054c in the product field.
TEST_F(TransportWPDTest, OpensOnlyTheMakersDevice) {
  struct Case {
    const char* id;
    const char* name;
    bool chosen;
  };
  const Case cases[] = {
      {"\\\\?\\usb#vid_054c&pid_0001#a", "kitchen frame", true},  // the marker in any case
      {"\\\\?\\usb#VID_054C&PID_0001#b", "KVR-H300", true},
      {"\\\\?\\usb#vid_054c&pid_0001#c", "Photo Frame", false},  // no marker
      {"\\\\?\\usb#vid_1234&pid_054c#d", "Kitchen", false},      // the vendor id elsewhere in the id
      {"\\\\?\\usb#vid_054c1&pid_0001#e", "Kitchen", false},     // not exactly that vendor
      {"\\\\?\\usb#vid_54c&pid_0001#f", "Kitchen", false},
  };
  fake_->Detach(kFrameId);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // A source with a single device for each case, so that true can only mean this device was
    // chosen.
    auto fake = std::make_shared<wpd::FakeMtpDevices>();
    fake->Attach(c.id, c.name, "Maker");
    fake->AddStorage(c.id, kStorage, kCapacity);
    wpd::WpdSetDeviceSource(fake);
    CTransportWPD transport(&owner_, kChoice);
    EXPECT_EQ(transport.Open(), c.chosen);
    EXPECT_EQ(transport.CheckDevice(), c.chosen);
  }
  wpd::WpdSetDeviceSource(fake_);
}

TEST_F(TransportWPDTest, SkipsOtherDevicesAndFallsBackToReadingOnly) {
  // Someone else's device first, and the frame refusing writes.
  fake_->Detach(kFrameId);
  // This name holds the marker K as well, so only the vendor id rules the phone out. The frame was
  // detached and is attached again after it, which makes the phone the first device found.
  fake_->Attach("\\\\?\\usb#vid_1234&pid_0001#phone", "Kodak phone", "Other");
  fake_->AddStorage("\\\\?\\usb#vid_1234&pid_0001#phone", kStorage, kCapacity);
  fake_->Attach(kFrameId, "Kestrel Frame", "Maker");
  fake_->AddStorage(kFrameId, kStorage, kCapacity);
  fake_->SetRefuseWrite(kFrameId, true);
  ASSERT_TRUE(transport_->Open());
  // Opening for reading is enough for the free space, so the check passes; the refusal shows at
  // the first write.
  EXPECT_TRUE(transport_->CheckDevice());
  ZuString made;
  EXPECT_EQ(MakeFolder(*transport_, "QVL/", &made), E_ACCESSDENIED);
  EXPECT_TRUE(fake_->Objects(kFrameId).empty());
  // Neither device was touched: no folder on the frame, and nothing sent to the phone by mistake.
  EXPECT_TRUE(fake_->Objects("\\\\?\\usb#vid_1234&pid_0001#phone").empty());
}

TEST_F(TransportWPDTest, FolderWalkReusesFoldersCaseAsideAndMakesTheMissingOnes) {
  // Lower case on the device while the path below says QVL: the walk must find this folder instead
  // of making a second one.
  const uint32_t qvl = fake_->AddObject(kFrameId, kStorage, wpd::kMtpRootParent, "qvl", 0, wpd::kMtpFormatAssociation);
  ASSERT_TRUE(transport_->Open());
  ZuString made;
  ASSERT_EQ(MakeFolder(*transport_, "QVL/2026\\Trip/", &made), S_OK);
  // The text repeats the folder as it was passed, with its own case and separators, even though
  // the device calls the first one qvl.
  EXPECT_EQ(made, Z("/media/frame/Storage Media/QVL/2026\\Trip/"));
  const std::vector<wpd::MtpObject> objects = fake_->Objects(kFrameId);
  ASSERT_EQ(objects.size(), 3u);  // qvl kept, 2026 and Trip made
  const auto year = Named("2026");
  const auto trip = Named("Trip");
  ASSERT_EQ(year.size(), 1u);
  ASSERT_EQ(trip.size(), 1u);
  EXPECT_EQ(year[0].parent, qvl);
  EXPECT_EQ(trip[0].parent, year[0].handle);
  EXPECT_EQ(trip[0].format, wpd::kMtpFormatAssociation);

  // Files land in the last folder; making sure again makes nothing new.
  ASSERT_EQ(MakeFolder(*transport_, "qvl/2026/trip", &made), S_OK);
  ASSERT_EQ(Copy("qvl/2026/trip/a.jpg", Source("a.jpg", "abc")), S_OK);
  ASSERT_EQ(Named("a.jpg").size(), 1u);
  EXPECT_EQ(Named("a.jpg")[0].parent, trip[0].handle);
  // The three folders and a.jpg. A walk that compared with case would have added folders here.
  EXPECT_EQ(fake_->Objects(kFrameId).size(), 4u);

  // A file where a folder should be is not a folder.
  fake_->AddObject(kFrameId, kStorage, wpd::kMtpRootParent, "DCIM", 10, 0x3801);
  // The walk neither enters the file nor makes a folder of the same name beside it.
  EXPECT_EQ(MakeFolder(*transport_, "DCIM/", &made), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
}

TEST_F(TransportWPDTest, CopyReportsProgressBeforeEachBufferAndLandsWhole) {
  OpenInto("QVL/");
  // Four full buffers of 256 KiB and a short fifth, 1052897 bytes in all, so the last buffer is
  // not a full one.
  const std::string data = Pattern(4 * 256 * 1024 + 4321);
  Observer observer;
  transport_->SetProgressObserver(&observer);
  const ZuString source = Source("clip.wmv", data);
  ASSERT_EQ(Copy("QVL/clip.wmv", source), S_OK);

  const auto sent = Named("clip.wmv");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(fake_->Data(kFrameId, sent[0].handle), data);
  EXPECT_EQ(sent[0].format, 0xB981);
  EXPECT_EQ(sent[0].parent, Named("QVL")[0].handle);
  // Each value is the share sent before a buffer, rounded down: 262144 of 1052897 bytes is 24.9
  // and gives 24, and before the fifth buffer 99.6 gives 99. There is no report after the last
  // buffer, so 100 is not seen, unlike with the drive transport.
  EXPECT_EQ(observer.seen, (std::vector<double>{0, 24, 49, 74, 99}));
  EXPECT_EQ(observer.currentSource, source);
  EXPECT_EQ(observer.currentDestination, Z("QVL/clip.wmv"));
  EXPECT_TRUE(Exists(*transport_, "QVL/CLIP.WMV"));
  EXPECT_FALSE(Exists(*transport_, "QVL/clip(1).wmv"));

  // An empty file is sent without a percentage.
  observer.seen.clear();
  ASSERT_EQ(Copy("QVL/empty.jpg", Source("empty.jpg", "")), S_OK);
  ASSERT_EQ(Named("empty.jpg").size(), 1u);
  EXPECT_TRUE(observer.seen.empty());
}

// The extension decides, whatever its case, and the content is not looked at: the same four bytes
// are sent in each case. A refused file must be reported as a failure.
TEST_F(TransportWPDTest, OnlyPicturesAndVideosAreSentAndOthersFail) {
  OpenInto("QVL/");
  struct Case {
    const char* source;
    uint16_t format;  // 0: refused
  };
  // "jpg" has no dot and is a bare name, and "photo.jpgx" only begins with a known extension, so
  // both are refused.
  const Case cases[] = {
      {"photo.jpeg", 0x3808}, {"PHOTO.JPG", 0x3808}, {"scan.Jpe", 0x3808}, {"clip.WMV", 0xB981},
      {"clip.avi", 0},        {"notes.txt", 0},      {"jpg", 0},           {"photo.jpgx", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const HRESULT hr = Copy(std::string("QVL/") + c.source, Source(c.source, "data"));
    const auto sent = Named(c.source);
    if (c.format == 0) {
      // Counted as written, it would never reach the frame.
      EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
      EXPECT_TRUE(sent.empty());
    } else {
      EXPECT_EQ(hr, S_OK);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].format, c.format);
    }
  }
  // Three units are below the minimum of four, while ".JPG" on the next line is just long enough,
  // with an empty stem.
  EXPECT_FALSE(CTransportWPD::ExtensionMatches(Z("JPG"), u"JPG"));
  EXPECT_TRUE(CTransportWPD::ExtensionMatches(Z(".JPG"), u"jpg"));
}

TEST_F(TransportWPDTest, CancelHalfWayLeavesNoObject) {
  OpenInto("QVL/");
  const ZuString source = Source("big.jpg", Pattern(2 << 20));
  Observer observer;
  // 2 MiB make eight buffers, so the percentages run 0, 12, 25, 37, 50. The stop comes before the
  // fifth buffer, with 1 MiB already sent.
  observer.cancelFrom = 50;
  transport_->SetProgressObserver(&observer);
  EXPECT_EQ(Copy("QVL/big.jpg", source), HRESULT_FROM_WIN32(ERROR_CANCELLED));
  EXPECT_EQ(observer.seen.back(), 50);
  EXPECT_EQ(observer.cancelRequested.load(), 1u);
  EXPECT_TRUE(Named("big.jpg").empty());
  EXPECT_FALSE(Exists(*transport_, "QVL/big.jpg"));
  // All space is free again, since the folder takes none: the half-sent object is really gone, not
  // just hidden.
  EXPECT_EQ(FreeBytes(), kCapacity);

  // A cancel the owner set from its own thread stops the next copy at once.
  observer.cancelFrom = -1;
  observer.seen.clear();
  // The flag is still 1 from the cancel above; the copy reads it and does not clear it. It is
  // looked at before a percentage is reported, so the observer hears nothing.
  EXPECT_EQ(Copy("QVL/big.jpg", source), HRESULT_FROM_WIN32(ERROR_CANCELLED));
  EXPECT_TRUE(observer.seen.empty());
  EXPECT_TRUE(Named("big.jpg").empty());

  // A source cut short under the copy is not sent as the announced size.
  observer.cancelRequested.store(0);
  observer.onProgress = [this](double p) {
    // At 50 percent far more than 1000 bytes have been read, so the next read finds the end of the
    // file although 2 MiB were announced to the device.
    if (p >= 50) ::truncate(folder_.Native("big.jpg").c_str(), 1000);
  };
  EXPECT_EQ(Copy("QVL/big.jpg", source), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  EXPECT_TRUE(Named("big.jpg").empty());

  // Once the cancel is taken back the same name is free.
  observer.onProgress = nullptr;
  EXPECT_EQ(Copy("QVL/big.jpg", source), S_OK);
  // The source is still the shortened file, and its 1000 bytes are the start of the long pattern.
  EXPECT_EQ(fake_->Data(kFrameId, Named("big.jpg")[0].handle), Pattern(1000));
}

TEST_F(TransportWPDTest, FullStorageIsSeenBeforeAndRefusedAtTheCopy) {
  OpenInto("QVL/");
  // Leaves exactly 1100 bytes free: 1000 bytes plus a tenth just fit, while 1001 plus 100 is one
  // byte too many.
  fake_->AddObject(kFrameId, kStorage, wpd::kMtpRootParent, "filler.bin", kCapacity - 1100, 0x3000);
  const ZuString fits = Source("fits.jpg", Pattern(1000));
  const ZuString over = Source("over.jpg", Pattern(1001));
  // The job manager's test: size plus a tenth.
  EXPECT_TRUE(transport_->HasEnoughSpace(fits.GetString()));
  EXPECT_FALSE(transport_->HasEnoughSpace(over.GetString()));
  // A source that cannot be looked at lets the copy decide.
  EXPECT_TRUE(transport_->HasEnoughSpace(Z(folder_.Native("missing.jpg")).GetString()));

  // Now 100 bytes are left. The copy itself meets the limit and reports a full disk, and a file of
  // two bytes still goes through afterwards.
  fake_->AddObject(kFrameId, kStorage, wpd::kMtpRootParent, "more.bin", 1000, 0x3000);
  EXPECT_EQ(Copy("QVL/over.jpg", over), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_TRUE(Named("over.jpg").empty());
  EXPECT_EQ(Copy("QVL/small.jpg", Source("small.jpg", "12")), S_OK);
}

TEST_F(TransportWPDTest, DeviceGoneMidTransferFailsTheItemAndEveryCheckAfter) {
  OpenInto("QVL/");
  Observer observer;
  transport_->SetProgressObserver(&observer);
  // The third buffer crosses this mark: two buffers are 524288 bytes and three are 786432. That is
  // why three percentages are seen below.
  fake_->VanishAfterBytes(kFrameId, 600000);
  EXPECT_EQ(Copy("QVL/gone.jpg", Source("gone.jpg", Pattern(1 << 20))), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(observer.seen.size(), 3u);
  // The job manager's next check ends the job as for a drive pulled out.
  EXPECT_FALSE(transport_->CheckDevice());
  // The free space can no longer be read, and that counts as enough, so this call alone does not
  // reveal the loss; CheckDevice does.
  EXPECT_TRUE(transport_->HasEnoughSpace(Z(folder_.Native("gone.jpg")).GetString()));
  EXPECT_FALSE(Exists(*transport_, "QVL/gone.jpg"));
  EXPECT_EQ(Copy("QVL/next.jpg", Source("next.jpg", "x")), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  // Opening again does not help either, as the device is no longer among the attached ones.
  EXPECT_FALSE(transport_->Open());
}

TEST_F(TransportWPDTest, NameAlreadyTakenIsLeftAsItWas) {
  OpenInto("QVL/");
  // The source is called one.jpg; the object takes its name from the target.
  ASSERT_EQ(Copy("QVL/IMG_1.JPG", Source("one.jpg", "first")), S_OK);
  // The name is compared without case, so the second spelling counts as taken and the first
  // content must stay.
  EXPECT_EQ(Copy("QVL/img_1.jpg", Source("two.jpg", "second")), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  ASSERT_EQ(fake_->Objects(kFrameId).size(), 2u);  // the folder and the first
  EXPECT_EQ(fake_->Data(kFrameId, Named("IMG_1.JPG")[0].handle), "first");

  // The thumbnail's way: delete the older one of that name, then send.
  EXPECT_EQ(transport_->DeleteFile(Z("img_1.jpg")), 1);
  // The delete was asked for in lower case and removed the upper-case object; asked again, it
  // finds nothing and answers 0.
  EXPECT_TRUE(Named("IMG_1.JPG").empty());
  EXPECT_EQ(transport_->DeleteFile(Z("img_1.jpg")), 0);
  EXPECT_EQ(transport_->DeleteFile(Z("QVL")), 0);  // folders are not files
  EXPECT_EQ(Copy("QVL/img_1.jpg", Source("two.jpg", "second")), S_OK);
}

TEST_F(TransportWPDTest, BusyDeviceAnswersBusy) {
  OpenInto("QVL/");
  fake_->FailNextCall(kFrameId, wpd::MtpStatus::Busy);
  // This is the Win32 code for a resource in use, 170 or 0xAA, as an HRESULT. It must come through
  // unchanged, because callers tell a busy device from a broken one by it.
  EXPECT_EQ(Copy("QVL/a.jpg", Source("a.jpg", "abc")), static_cast<HRESULT>(0x800700AA));
  EXPECT_TRUE(Named("a.jpg").empty());
  ZuString made;
  // Set again because it applies to one call only and the copy has used it up.
  fake_->FailNextCall(kFrameId, wpd::MtpStatus::Busy);
  EXPECT_EQ(MakeFolder(*transport_, "QVL/", &made), static_cast<HRESULT>(0x800700AA));
}

TEST_F(TransportWPDTest, FetchesDeviceFilesIntoTheWorkingFolder) {
  OpenInto("QVL/");
  const std::string data = Pattern(700000, 3);
  ASSERT_EQ(Copy("QVL/clip.wmv", Source("clip.wmv", data)), S_OK);
  ZuString local;
  // The device is searched without case, but the local name follows the spelling asked for:
  // tempCLIP.wmv here and tempclip.wmv in the next fetch.
  ASSERT_TRUE(FetchDeviceFile(transport_.get(), Z("CLIP.wmv"), &local));
  const std::string path = win32::PathToNative(local.GetString());
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "tempCLIP.wmv");
  EXPECT_EQ(ReadFile(path), data);
  // Fetched again, the leftover is replaced.
  ASSERT_TRUE(FetchDeviceFile(transport_.get(), Z("clip.wmv"), &local));
  const std::string leftover = win32::PathToNative(local.GetString());
  EXPECT_EQ(ReadFile(leftover), data);
  ::unlink(path.c_str());

  // Before the first of these, local still holds the path of the last fetch. A failure has to
  // empty it, so that no caller takes the old file for the new one.
  for (const char* name : {"missing.wmv", "", "QVL", "../clip.wmv"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(FetchDeviceFile(transport_.get(), Z(name), &local));
    EXPECT_TRUE(local.IsEmpty());
  }
  // A drive has no device files to fetch, so the helper answers false for this kind of transport.
  CTransportMassStorage drive(&owner_);
  EXPECT_FALSE(FetchDeviceFile(&drive, Z("clip.wmv"), &local));

  // A fetch stopped half way leaves no local file behind, not even the
  // leftover of an earlier one that would then be compared.
  Observer observer;
  observer.cancelFrom = 1;
  transport_->SetProgressObserver(&observer);
  EXPECT_FALSE(FetchDeviceFile(transport_.get(), Z("clip.wmv"), &local));
  // 262144 of 700000 bytes is 37.4, so the second report is 37 and the first to reach the limit of
  // 1; the 0 before it does not stop the fetch.
  EXPECT_EQ(observer.seen, (std::vector<double>{0, 37}));
  EXPECT_TRUE(local.IsEmpty());
  struct stat st {};
  EXPECT_NE(::lstat(leftover.c_str(), &st), 0);
}

TEST_F(TransportWPDTest, CapabilityFileTakesTheHighestNumber) {
  // Added out of order and with three different sizes, so that the highest number must win, not
  // the first object, and the length of the fetched file tells which one it was.
  fake_->AddObject(kFrameId, kStorage, wpd::kMtpRootParent, "capability_00.xml", 5, 0xBA82);
  fake_->AddObject(kFrameId, kStorage, wpd::kMtpRootParent, "capability_ff.xml", 7, 0xBA82);
  fake_->AddObject(kFrameId, kStorage, wpd::kMtpRootParent, "capability_1a.xml", 6, 0xBA82);
  ZuString path;
  EXPECT_FALSE(transport_->FindCapabilityFile(&path));  // not open yet
  ASSERT_TRUE(transport_->Open());
  ASSERT_TRUE(transport_->FindCapabilityFile(&path));
  const std::string native = win32::PathToNative(path.GetString());
  EXPECT_EQ(native.substr(native.rfind('/') + 1), "capability_ff.xml");
  // Seven bytes, the size given to capability_ff.xml, so the content belongs to the name.
  EXPECT_EQ(ReadFile(native), "xxxxxxx");
  ::unlink(native.c_str());
}

TEST_F(TransportWPDTest, FactoryMakesThePortableKind) {
  ITransport* made = nullptr;
  // Making the transport needs no device; one is only looked for in Open.
  ASSERT_TRUE(CreateTransport(&made, 1, &owner_));
  int kind = -1;
  EXPECT_TRUE(made->GetKind(&kind));
  EXPECT_EQ(kind, 1);
  EXPECT_FALSE(made->ExploreFolder(0));
  EXPECT_TRUE(made->Release());
  EXPECT_FALSE(CreateTransport(&made, 1, nullptr));
  // Until this call made still held the released transport, so the null comes from the factory.
  EXPECT_EQ(made, nullptr);
  EXPECT_FALSE(CreateTransport(&made, 2, &owner_));
}

// No MTP device can be attached to the machines the tests run on: libmtp's
// detection finds none, and the transport says so within the layer's bound.
TEST(TransportWPDNoDevice, AnswersNoDeviceWithinTheBound) {
  // Without a fake source the layer asks libmtp itself.
  const std::shared_ptr<wpd::MtpDeviceSource> previous = wpd::WpdSetDeviceSource(nullptr);
  Owner owner;
  CTransportWPD transport(&owner);
  const auto start = std::chrono::steady_clock::now();
  const bool opened = transport.Open();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  wpd::WpdSetDeviceSource(previous);
  EXPECT_FALSE(opened);
  // One second is added to the layer's own limit, to allow for the work around the detection.
  EXPECT_LT(elapsed, std::chrono::milliseconds(wpd::kLibmtpDetectBoundMs + 1000));
  EXPECT_FALSE(transport.CheckDevice());
  ZuString made;
  // Calls on a transport that was never opened must answer with a failure instead of using a
  // missing device.
  EXPECT_EQ(MakeFolder(transport, "QVL/", &made), E_WPD_DEVICE_NOT_OPEN);
  const ZuString target = Z("QVL/a.jpg"), source = Z("/nonexistent/a.jpg");
  // Which error comes is left open: the device is not open and the source does not exist either.
  EXPECT_TRUE(FAILED(transport.CopyFile(&target, &source)));
  EXPECT_FALSE(transport.FileExists(&target));
  EXPECT_EQ(transport.DeleteFile(Z("a.jpg")), 0);
}

}  // namespace
