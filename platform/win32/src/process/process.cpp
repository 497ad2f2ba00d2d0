/*
 * Starts child processes with posix_spawn and represents them as Win32 process and thread handles.
 * CreateProcessW splits the command line, finds the program, prepares arguments, environment and
 * descriptors, spawns, and wraps the process id in a ProcessObject. A detached thread per child
 * runs Reap, which collects the exit status and wakes everyone waiting. The exit state is shared
 * between that thread and the callers and is guarded by lock_.
 */
#include <win32/process.h>
#include <win32/unicode.h>

#include "../file/file_object.h"
#include "process_object.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace win32 {

ProcessObject::ProcessObject(pid_t pid) : pid_(pid) {}

// The thread holds its own reference, so the object lives until the child is reaped even if all
// its handles are closed earlier. Call it after SetThread, because Reap reads thread_.
void ProcessObject::StartReaper(const std::shared_ptr<ProcessObject>& self) {
  std::thread([self] { self->Reap(); }).detach();
}

void ProcessObject::Reap() {
  siginfo_t info{};
  // Wait without reaping first, so that TerminateProcess never signals a
  // process id that has been reused.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  // Held across waitpid until exited_ is set. Terminate sends its signal under the same lock, so
  // it sees either a child not yet reaped, whose id is still its own, or exited_ already true.
  std::lock_guard<std::mutex> guard(lock_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    exitCode_ = static_cast<DWORD>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    // A child killed on request reports the code given to Terminate. Any other signal gives 128
    // plus its number, so signal 11 gives 139. A child that exited by itself before the kill took
    // effect keeps its own code.
    exitCode_ = terminated_ ? terminateCode_ : 128u + static_cast<DWORD>(WTERMSIG(status));
  } else {
    exitCode_ = 1;
  }
  exited_ = true;
  changed_.notify_all();
  // Null when the thread object is already gone, in which case there is nobody to signal for it.
  auto thread = thread_.lock();
  // Taken while lock_ is still held, so code that needs both locks must take lock_ first. The exit
  // code is stored before the handle is signaled, so a woken waiter reads the final value.
  std::lock_guard<std::mutex> waitGuard(WaitLock());
  signaled_ = true;
  SignalWaiters();
  if (thread) thread->Signal();
}

DWORD ProcessObject::ExitCode() {
  std::lock_guard<std::mutex> guard(lock_);
  // An ordinary exit status is at most 255 and cannot be mistaken for STILL_ACTIVE, which is 259.
  return exited_ ? exitCode_ : STILL_ACTIVE;
}

bool ProcessObject::HasExited() {
  std::lock_guard<std::mutex> guard(lock_);
  return exited_;
}

bool ProcessObject::Terminate(UINT exitCode) {
  std::lock_guard<std::mutex> guard(lock_);
  if (exited_) return false;
  // The first caller's code stands; a later call sends the signal again but does not change the
  // code.
  if (!terminated_) {
    terminated_ = true;
    terminateCode_ = exitCode;
  }
  ::kill(pid_, SIGKILL);
  return true;
}

bool ProcessObject::WaitExit(DWORD timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  // INFINITE is handled apart because as a plain number of milliseconds it would end after about
  // 49 days. Both waits test exited_ first, so an exit that came earlier returns at once, and a
  // timeout of 0 is a simple query.
  if (timeoutMs == INFINITE) {
    changed_.wait(guard, [this] { return exited_; });
    return true;
  }
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return exited_; });
}

namespace {

// Tests only for an existing regular file, following symbolic links. Whether it can be executed
// shows when posix_spawn tries it.
bool IsRunnable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EndsWithExe(const std::string& name) {
  // Without this the subtraction below would wrap round for short names.
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

// A path as given, or the same without ".exe" when only that exists.
bool TryCandidate(const std::string& path, std::string* out) {
  if (IsRunnable(path)) {
    *out = path;
    return true;
  }
  if (EndsWithExe(path) && IsRunnable(path.substr(0, path.size() - 4))) {
    *out = path.substr(0, path.size() - 4);
    return true;
  }
  return false;
}

std::string OwnFolder() {
  char buffer[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length.
  // "/opt/app/tool" gives "/opt/app".
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  std::string path(buffer, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// A name with a slash is tried as given, without a search. Any other is looked for in the folder
// of the running program and then along PATH, and the first hit wins.
bool ResolveProgram(const std::string& name, std::string* out) {
  if (name.find('/') != std::string::npos) return TryCandidate(name, out);
  const std::string own = OwnFolder();
  if (!own.empty() && TryCandidate(own + "/" + name, out)) return true;
  const char* pathVariable = std::getenv("PATH");
  std::string folders = pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    // Empty and relative PATH entries are skipped, so the current directory is not searched
    // through them.
    if (!folder.empty() && folder[0] == '/' && TryCandidate(folder + "/" + name, out)) return true;
    start = end + 1;
  }
  return false;
}

// The block is a run of null-terminated strings closed by an empty one: A=1, null, B=2, null, null
// gives two entries. Narrow entries are taken byte for byte, wide ones are converted to UTF-8.
std::vector<std::string> EnvironmentFrom(LPVOID block, bool unicode) {
  std::vector<std::string> entries;
  if (unicode) {
    auto* text = static_cast<const char16_t*>(block);
    while (*text != u'\0') {
      const size_t length = WideLength(text);
      entries.push_back(Utf16ToUtf8(std::u16string_view(text, length)));
      text += length + 1;
    }
  } else {
    auto* text = static_cast<const char*>(block);
    while (*text != '\0') {
      entries.emplace_back(text);
      text += std::strlen(text) + 1;
    }
  }
  return entries;
}

// Descriptors handed to the child as its standard three; closed when done.
struct StandardFds {
  // -1 marks a slot not opened yet, so the destructor is also right after a failure halfway.
  int fds[3] = {-1, -1, -1};
  ~StandardFds() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
};

bool PrepareStandardFds(const STARTUPINFOW& info, StandardFds* out) {
  const HANDLE handles[3] = {info.hStdInput, info.hStdOutput, info.hStdError};
  for (int i = 0; i < 3; ++i) {
    int source = -1;
    // A missing handle is replaced by /dev/null, so the child finds all three descriptors open.
    if (handles[i] != nullptr && handles[i] != INVALID_HANDLE_VALUE) {
      source = DescriptorOfHandle(handles[i]);
      if (source < 0) return false;
      // A copy above the standard range, so that dup2 never meets its own
      // target and the close-on-exec of the original stays as it is.
      out->fds[i] = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
    } else {
      out->fds[i] = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    }
    if (out->fds[i] < 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
  }
  return true;
}

// Takes the error number that posix_spawn returns; that function reports through its result and
// not through errno.
DWORD SpawnError(int err) {
  if (err == ENOEXEC) return ERROR_BAD_EXE_FORMAT;
  if (err == ENOENT) return ERROR_FILE_NOT_FOUND;
  return Win32ErrorFromErrno(err);
}

}  // namespace

std::shared_ptr<ProcessObject> LookupProcess(HANDLE handle) {
  auto object = LookupHandle(handle);
  if (!object) return nullptr;
  if (auto process = std::dynamic_pointer_cast<ProcessObject>(object)) return process;
  // The thread handle from CreateProcessW is accepted too and leads to its process.
  if (auto thread = std::dynamic_pointer_cast<ChildThreadObject>(object)) return thread->Process();
  SetInvalidHandleError();
  return nullptr;
}

ProcessWait WaitForProcessExit(HANDLE process, DWORD timeoutMs) {
  // This reference keeps the object alive during the wait, even if another thread closes the
  // handle.
  auto child = LookupProcess(process);
  if (!child) return ProcessWait::Failed;
  return child->WaitExit(timeoutMs) ? ProcessWait::Exited : ProcessWait::TimedOut;
}

}  // namespace win32

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
  if (lpProcessInformation == nullptr || lpStartupInfo == nullptr) return win32::Fail(ERROR_INVALID_PARAMETER);
  if (dwCreationFlags & CREATE_SUSPENDED) return win32::Fail(ERROR_NOT_SUPPORTED);
  std::vector<std::u16string> args;
  if (lpCommandLine != nullptr) args = win32::SplitCommandLine(lpCommandLine);
  std::u16string programName;
  if (lpApplicationName != nullptr && *lpApplicationName != u'\0') {
    // The application name decides which file runs, while argv[0] remains the first word of the
    // command line. It becomes argv[0] only when the command line has no words.
    programName = lpApplicationName;
    if (args.empty()) args.push_back(programName);
  } else if (!args.empty()) {
    programName = args[0];
  }
  if (programName.empty()) return win32::Fail(ERROR_INVALID_PARAMETER);
  std::string program;
  if (!win32::ResolveProgram(win32::PathToNative(programName), &program)) {
    return win32::Fail(programName.find(u'/') == std::u16string::npos
                           ? ERROR_FILE_NOT_FOUND
                           : win32::Win32ErrorFromErrnoAtPath(ENOENT, win32::PathToNative(programName).c_str()));
  }

  std::vector<std::string> argStrings;
  for (const auto& arg : args) argStrings.push_back(win32::PathToNative(arg));
  std::vector<char*> argv;
  // The pointers refer into argStrings, so they are taken only once that vector is complete, since
  // growth may move the strings. It must also stay unchanged until posix_spawn returns. The
  // environment below follows the same rule.
  for (auto& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStrings;
  std::vector<char*> envp;
  char** environment = environ;
  if (lpEnvironment != nullptr) {
    envStrings = win32::EnvironmentFrom(lpEnvironment, (dwCreationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
    for (auto& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    environment = envp.data();
  }

  win32::StandardFds standard;
  const bool useStd = (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES) != 0;
  if (useStd && !win32::PrepareStandardFds(*lpStartupInfo, &standard)) return FALSE;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (useStd) {
    // dup2 clears close-on-exec on its target, so descriptors 0 to 2 stay open in the child.
    for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&actions, standard.fds[i], i);
  }
  // File actions run in the order added, so this must follow the dup2 actions, whose sources are 3
  // or higher. The child receives only the standard three descriptors, whatever bInheritHandles
  // says.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string folder;
  if (lpCurrentDirectory != nullptr && *lpCurrentDirectory != u'\0') {
    folder = win32::PathToNative(lpCurrentDirectory);
    struct stat st {};
    // Checked ahead so that a bad folder gives ERROR_DIRECTORY; from posix_spawn it would look
    // like a missing program.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attributes);
      return win32::Fail(ERROR_DIRECTORY);
    }
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, and this process may ignore SIGPIPE, so the child
  // is given the default action back.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t mask;
  // An empty mask keeps signals blocked in the calling thread from being blocked in the child.
  sigemptyset(&mask);
  posix_spawnattr_setsigmask(&attributes, &mask);
  // The two settings above take effect only with these flags.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return win32::Fail(win32::SpawnError(rc));

  auto process = std::make_shared<win32::ProcessObject>(pid);
  auto thread = std::make_shared<win32::ChildThreadObject>(process);
  // Must come before the reaper starts, or a child that ends at once would find no thread object
  // to signal.
  process->SetThread(thread);
  win32::ProcessObject::StartReaper(process);
  HANDLE processHandle = win32::InsertHandle(process);
  HANDLE threadHandle = win32::InsertHandle(thread);
  lpProcessInformation->hProcess = processHandle;
  lpProcessInformation->hThread = threadHandle;
  lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
  // On Linux the first thread of a process has the process id as its thread id.
  lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (lpExitCode == nullptr) return win32::Fail(ERROR_INVALID_PARAMETER);
  auto process = win32::LookupHandleAs<win32::ProcessObject>(hProcess);
  if (!process) return FALSE;
  *lpExitCode = process->ExitCode();
  return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  auto process = win32::LookupHandleAs<win32::ProcessObject>(hProcess);
  if (!process) return FALSE;
  // Success means that the kill was sent, not that the child is gone; the exit code appears once
  // Reap has recorded it. A child already recorded as exited gives ERROR_ACCESS_DENIED.
  if (!process->Terminate(uExitCode)) return win32::Fail(ERROR_ACCESS_DENIED);
  return TRUE;
}

DWORD GetProcessId(HANDLE Process) {
  auto process = win32::LookupHandleAs<win32::ProcessObject>(Process);
  return process ? static_cast<DWORD>(process->Pid()) : 0;
}

BOOL OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf, PHANDLE TokenHandle) {
  if (TokenHandle) *TokenHandle = nullptr;
  // The same answer Windows gives for a thread that is not impersonating.
  return win32::Fail(ERROR_NO_TOKEN);
}

BOOL DuplicateTokenEx(HANDLE hExistingToken, DWORD dwDesiredAccess, LPSECURITY_ATTRIBUTES lpTokenAttributes,
                      SECURITY_IMPERSONATION_LEVEL ImpersonationLevel, TOKEN_TYPE TokenType, PHANDLE phNewToken) {
  // The output is cleared first, so a caller that ignores the failure does not go on with an old
  // handle.
  if (phNewToken) *phNewToken = nullptr;
  return win32::Fail(ERROR_INVALID_HANDLE);
}

BOOL CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                          LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                          BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                          LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  return CreateProcessW(lpApplicationName, lpCommandLine, lpProcessAttributes, lpThreadAttributes, bInheritHandles,
                        dwCreationFlags, lpEnvironment, lpCurrentDirectory, lpStartupInfo, lpProcessInformation);
}
