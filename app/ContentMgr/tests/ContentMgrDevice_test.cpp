// The job manager writing to a frame that attaches as a portable device
// (the platform layer's in-memory device): a name already held there is
// compared on a fetched copy, which goes again afterwards.
#include "job_window.h"

#include <TransportWPD.h>

#include <wpd/fake_mtp_device.h>

namespace {

using namespace jobtest;

constexpr char kFrameId[] = "\\\\?\\usb#vid_054c&pid_0a1b#mtp-1-4";
constexpr uint32_t kStorage = 0x00010001;

class JobOnDevice : public JobWorld {
 protected:
  void SetUp() override {
    JobWorld::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    previous_ = wpd::WpdSetDeviceSource(fake_);
    fake_->Attach(kFrameId, "Kestrel Frame", "Maker");
    fake_->AddStorage(kFrameId, kStorage, 8u << 20);
    device_ = std::make_unique<CTransportWPD>(&state_->ChosenDrive(), WpdDeviceChoice{0x054C, u'K'});
    ASSERT_TRUE(device_->Open());
  }
  void TearDown() override {
    JobWorld::TearDown();
    device_.reset();
    if (previous_) wpd::WpdSetDeviceSource(previous_);
  }

  // As the dialog starts a job, with the device's transport.
  void RunOnDevice(const std::vector<ContentItem>& items) {
    for (const ContentItem& item : items) Mgr()->AddContent(item);
    Mgr()->SetJob(JobSettings{}, dialog_, device_.get());
    ASSERT_TRUE(Mgr()->Start());
    EXPECT_TRUE(PumpUntil([&] { return !Mgr()->IsRunning(); }, 60000)) << "the job did not end";
    PumpFor(150);
  }

  std::vector<std::string> DeviceFiles() {
    std::vector<std::string> names;
    for (const wpd::MtpObject& object : fake_->Objects(kFrameId)) names.push_back(object.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::shared_ptr<wpd::FakeMtpDevices> fake_ = std::make_shared<wpd::FakeMtpDevices>();
  std::shared_ptr<wpd::MtpDeviceSource> previous_;
  std::unique_ptr<CTransportWPD> device_;
};

TEST_F(JobOnDevice, ANameHeldOnTheDeviceIsComparedOnAFetchedCopyAndTheNextNameTaken) {
  // No shooting date to compare: never the same content, even byte for byte.
  const ContentItem photo = Photo(1, "beach.jpg");
  RunOnDevice({photo});
  RunOnDevice({photo});
  EXPECT_EQ(DeviceFiles(), (std::vector<std::string>{"QVL", "beach(1).jpg", "beach.jpg"}));
  EXPECT_EQ(Texts(10), (std::vector<std::string>{"1 items copied.", "1 items copied."}));
  EXPECT_EQ(WorkingFiles(), std::vector<std::string>{});
  EXPECT_EQ(Names(Drive()), std::vector<std::string>{});
}

}  // namespace
