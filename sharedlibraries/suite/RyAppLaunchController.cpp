/*
 * Decides whether a program of the suite may start, by probing named mutexes and reporting each
 * obstacle as a bit. The constructor claims the program's own mutex and notes whether another
 * session has the name; CanLaunch then runs CheckLaunch, where no bits means go. The checks run in
 * stages, and a stage that finds an obstacle ends the run, so the settings tool and the statistics
 * are reached only after the earlier stages pass. Handles that are kept hold their names in
 * existence until a repeated check or CleanUp closes them.
 */
#include <RyAppLaunchController.h>

#include <RyStatistics.h>
#include <RySuiteRegistry.h>

#include <ZuFileOperation.h>
#include <ZuPath.h>
#include <ZuSystem.h>

#include <win32/error.h>
#include <win32/security.h>
#include <win32/sync.h>

#include <new>

namespace {

constexpr const char16_t* kInstallerMutex = u"Global\\KelmQVLInstallerMutex";
constexpr const char16_t* kCameraViewerMutex = u"KelmGlimmarViewerApplicationMutex";
constexpr const char16_t* kLocalMediaAccessMutex = u"Local_KelmQVLMediaAccessMutex";
constexpr const char16_t* kGlobalMediaAccessMutex = u"Global\\KelmQVLMediaAccessMutex";
constexpr const char16_t* kOtherSessionPrefix = u"Global\\fus/";

void CloseAndClear(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

// Another program's mutex, opened without owning it: true (and the handle
// closed) when that program runs, that is when the mutex existed and is
// owned; a mutex nobody owns is released again and the handle kept.
bool IsHeldByRunningProgram(const char16_t* name, LPSECURITY_ATTRIBUTES attributes, HANDLE& handle) {
  handle = CreateMutexW(attributes, FALSE, name);
  // CreateMutexW also succeeds for an existing mutex; only the last error tells the two cases
  // apart, so it is read before any other call can change it.
  if (handle == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) return false;
  return !RyTryLockMutex(handle);
}

// A media-access mutex, kept for the controller's life: true when it could
// not be made or somebody else has it.
bool IsMediaAccessTaken(const char16_t* name, HANDLE& handle) {
  // Existence alone counts as taken here, whether or not anyone owns the mutex.
  handle = CreateMutexW(nullptr, FALSE, name);
  return handle == nullptr || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

// Probes with a zero wait. A timeout means another thread owns the mutex: the handle is closed,
// set to null for the caller, and the answer is false. Otherwise the lock just gained is given
// back at once, so true never means that the caller holds it. A null handle counts as free.
bool RyTryLockMutex(HANDLE& mutex) {
  if (mutex == nullptr) return true;
  if (WaitForSingleObject(mutex, 0) == WAIT_TIMEOUT) {
    CloseAndClear(mutex);
    return false;
  }
  ReleaseMutex(mutex);
  return true;
}

bool RyIsInstanceMutexOwned(const RyInstanceMutexHolder* holder) { return holder != nullptr && holder->owned; }

void RyReleaseInstanceMutex(RyInstanceMutexHolder* holder) {
  if (holder == nullptr) return;
  // Closing a handle does not give up ownership, so the mutex is released first, and only if this
  // holder owned it.
  if (holder->owned && holder->mutex != nullptr) ReleaseMutex(holder->mutex);
  holder->owned = false;
  CloseAndClear(holder->mutex);
}

// Version 5 passes and 4 does not; a failed version query counts as not above 4.
bool RyIsOSMajorVersionAbove4() {
  uint32_t platform = 0;
  uint32_t major = 0;
  return ZuGetOSVersion(&platform, &major, nullptr) == ZU_OK && major > 4;
}

RyAppLaunchController::RyAppLaunchController() {
  const ZuString name = ZuMakeSyncObjectName(ZuGetSpecialFolderPath(ZuSpecialFolder_ExePath, false));
  instance_ = new (std::nothrow) RyInstanceMutexHolder;
  if (instance_ != nullptr) {
    instance_->mutex = CreateMutexW(nullptr, TRUE, name.GetString());
    // Initial ownership is granted only to the call that creates the mutex. If the name existed,
    // the handle is valid but this instance is not the owner.
    instance_->owned = instance_->mutex != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
  }
  if (RyIsOSMajorVersionAbove4()) {
    otherSessionMutex_ = CreateMutexW(nullptr, FALSE, (ZuString(kOtherSessionPrefix) + name).GetString());
    const DWORD error = GetLastError();
    // Refused access means the name exists and belongs to another user's
    // session; any other failure (no usable machine-wide folder) says
    // nothing about other sessions.
    otherSession_ = otherSessionMutex_ != nullptr ? error == ERROR_ALREADY_EXISTS : error == ERROR_ACCESS_DENIED;
    if (otherSessionMutex_ == nullptr && !otherSession_) {
      ZuDebugTrace(u"Launch gate: the machine-wide instance name cannot be made (error %u)", error);
    }
  }
}

RyAppLaunchController::~RyAppLaunchController() { CleanUp(); }

// Each member is nulled once closed, so the destructor may follow an explicit call. Afterwards the
// own-instance check fails, because a null holder counts as not owned.
void RyAppLaunchController::CleanUp() {
  CloseAndClear(cameraViewerMutex_);
  CloseAndClear(installerMutex_);
  CloseAndClear(furtherHandle_);
  CloseAndClear(otherSessionMutex_);
  CloseAndClear(localMediaAccessMutex_);
  CloseAndClear(globalMediaAccessMutex_);
  if (instance_ != nullptr) {
    RyReleaseInstanceMutex(instance_);
    delete instance_;
    instance_ = nullptr;
  }
}

// True only when no check left a bit. result may be null if the caller needs just the answer.
bool RyAppLaunchController::CanLaunch(const ZuString& appName, uint32_t* result, uint32_t flags, bool noStatistics) {
  uint32_t bits = 0;
  CheckLaunch(&bits, appName, flags, noStatistics);
  if (result != nullptr) *result = bits;
  return bits == 0;
}

// Gives the tool's exit code, or -1 if the tool is not found or cannot be run; CheckLaunch accepts
// only 0.
int32_t RyAppLaunchController::RunFirstRunSettings() {
  const ZuString tool = RyGetProductExePath(u"SettingsTool");
  if (tool.IsEmpty()) return -1;
  DWORD exitCode = 0;
  if (ZuFileOperation::RunProgram(tool, u"/browser /easymode", &exitCode) != ZU_OK) return -1;
  return static_cast<int32_t>(exitCode);
}

void RyAppLaunchController::CheckLaunch(uint32_t* result, const ZuString& appName, uint32_t flags, bool noStatistics) {
  uint32_t& bits = *result;
  bits = 0;
  if (flags & LaunchCheck_SuiteInstaller) {
    // The installer runs under any user: its mutex is open to everyone.
    // A descriptor that cannot be set up is not handed on half made.
    SECURITY_DESCRIPTOR descriptor;
    const bool open = InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                      SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
    // An earlier check may have kept a handle here; it is closed before the new one overwrites it.
    CloseAndClear(installerMutex_);
    if (IsHeldByRunningProgram(kInstallerMutex, open ? &attributes : nullptr, installerMutex_))
      bits |= LaunchCheck_SuiteInstaller;
  }
  if (flags & LaunchCheck_CameraViewer) {
    CloseAndClear(cameraViewerMutex_);
    if (IsHeldByRunningProgram(kCameraViewerMutex, nullptr, cameraViewerMutex_)) bits |= LaunchCheck_CameraViewer;
  }
  // A running installer or viewer stops the launch before the settings tool could be started.
  if (bits != 0) return;

  if (!RyIsFirstRunSettingDone()) {
    // An exit code of 0 is not enough: the setting must also read as done afterwards.
    if (RunFirstRunSettings() != 0 || !RyIsFirstRunSettingDone()) bits |= LaunchCheck_FirstRunSettings;
  }
  if (bits != 0) return;

  if ((flags & LaunchCheck_OwnInstance) && !RyIsInstanceMutexOwned(instance_)) bits = LaunchCheck_OwnInstance;
  // Settled once in the constructor and not probed again, so later changes in other sessions do
  // not show.
  if ((flags & LaunchCheck_OtherSession) && otherSession_) bits |= LaunchCheck_OtherSession;
  if (flags & LaunchCheck_LocalMediaAccess) {
    // Our own handle from an earlier check would keep the name alive and make it look taken, so it
    // goes first.
    CloseAndClear(localMediaAccessMutex_);
    if (IsMediaAccessTaken(kLocalMediaAccessMutex, localMediaAccessMutex_)) bits |= LaunchCheck_LocalMediaAccess;
  }
  if (flags & LaunchCheck_GlobalMediaAccess) {
    CloseAndClear(globalMediaAccessMutex_);
    if (IsMediaAccessTaken(kGlobalMediaAccessMutex, globalMediaAccessMutex_)) bits |= LaunchCheck_GlobalMediaAccess;
  }
  if (bits != 0) return;

  (void)RyGetStatisticsGuid();
  // Reached only when every requested check has passed, so refused launches are not recorded.
  if (!appName.IsEmpty() && !noStatistics) RyRecordLaunchStatistics(appName);
}
