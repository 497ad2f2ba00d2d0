// RyAppLaunchController: the start-up gate that every program of the suite
// passes before it opens its window.
//
// The gate answers with RyLaunchCheck bits: another instance of the program
// in this session or another one, the suite installer or the camera viewer
// running, the first-run settings not done, a media-access lock held. On
// the way it runs the suite's first-run settings tool when needed, and after
// a clean check it counts the launch in the usage statistics. A controller
// keeps its named mutexes for its whole life: make one per process start
// and keep it until the program ends.
//
// Named objects (the protocol with the suite's other programs):
//   instance        the running program's path, lower-cased, '\' as '/'
//                   (created owned)
//   other session   "Global\fus/" + that name
//   installer       "Global\KelmQVLInstallerMutex" (open to every user)
//   camera viewer   "KelmGlimmarViewerApplicationMutex"
//   media access    "Local_KelmQVLMediaAccessMutex", "Global\KelmQVLMediaAccessMutex"
#pragma once

#include <ZuString.h>

#include <win32/types.h>

#include <cstdint>

typedef uint32_t RyLaunchCheck;

enum : uint32_t {
  LaunchCheck_OwnInstance = 0x1,
  LaunchCheck_OtherSession = 0x2,
  LaunchCheck_SuiteInstaller = 0x10,
  LaunchCheck_CameraViewer = 0x20,
  LaunchCheck_FirstRunSettings = 0x40,  // a result only; always checked
  LaunchCheck_LocalMediaAccess = 0x10000,
  LaunchCheck_GlobalMediaAccess = 0x20000,
};

// The instance mutex and whether this process created (and so owns) it.
struct RyInstanceMutexHolder {
  bool owned = false;
  HANDLE mutex = nullptr;
};

class RyAppLaunchController {
 public:
  // Creates the instance mutex and, on systems that have sessions, the
  // other-session mutex.
  RyAppLaunchController();
  virtual ~RyAppLaunchController();
  RyAppLaunchController(const RyAppLaunchController&) = delete;
  RyAppLaunchController& operator=(const RyAppLaunchController&) = delete;

  // Runs the checks the flags ask for (and the first-run check always);
  // stores the result bits through result when given; true when there are
  // none. A clean check counts the launch of appName unless noStatistics is
  // set or the name is empty.
  bool CanLaunch(const ZuString& appName, uint32_t* result, uint32_t flags, bool noStatistics);

  // Runs the suite's settings tool with "/browser /easymode" and waits for
  // it: its exit code, or -1 when there is no tool or it cannot be started.
  int32_t RunFirstRunSettings();

  HANDLE GetInstallerMutex() const { return installerMutex_; }
  HANDLE GetFurtherHandle() const { return furtherHandle_; }

 protected:
  void CheckLaunch(uint32_t* result, const ZuString& appName, uint32_t flags, bool noStatistics);

 private:
  void CleanUp();

  RyInstanceMutexHolder* instance_ = nullptr;
  HANDLE installerMutex_ = nullptr;
  HANDLE cameraViewerMutex_ = nullptr;
  HANDLE furtherHandle_ = nullptr;  // nothing sets it; closed on clean-up
  HANDLE otherSessionMutex_ = nullptr;
  HANDLE localMediaAccessMutex_ = nullptr;
  HANDLE globalMediaAccessMutex_ = nullptr;
  bool otherSession_ = false;
};

// Wait 0 ms on a mutex: when another thread or process owns it, closes and
// clears the handle and answers false; otherwise releases it again and
// answers true. A NULL handle answers true.
bool RyTryLockMutex(HANDLE& mutex);

bool RyIsInstanceMutexOwned(const RyInstanceMutexHolder* holder);

// Releases the mutex when owned and closes the handle.
void RyReleaseInstanceMutex(RyInstanceMutexHolder* holder);

// The system's major version is above 4 (it has sessions).
bool RyIsOSMajorVersionAbove4();
