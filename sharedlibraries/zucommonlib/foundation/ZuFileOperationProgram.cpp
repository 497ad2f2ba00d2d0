// Starting programs.
#include <ZuFileOperation.h>
#include <ZuPath.h>

#include <win32/chandle.h>
#include <win32/sync.h>
#include <win32/thread.h>

namespace ZuFileOperation {

// Without exitCode it returns as soon as the program has started; with exitCode it blocks until
// the program ends, with no time limit.
ZuResult RunProgram(const ZuString& program, const ZuString& arguments, DWORD* exitCode) {
  // Windows allows 32767 characters for a command line. At most 32639 pass here, and two quotes, a
  // space and the final 0 make 32643. The sum is taken in 64 bits so that two large lengths cannot
  // overflow.
  if (static_cast<int64_t>(program.GetLength()) + arguments.GetLength() >= 32640) return ZU_E_INVALID_ARG;
  // The program is put between quotes below; a quote inside it would end the first argument early.
  for (int32_t i = 0; i < program.GetLength(); ++i) {
    if (program.GetAt(i) == u'"') return ZU_E_INVALID_ARG;
  }
  ZuString commandLine;
  commandLine.Format(u"\"%s\" %s", program, arguments);
  const ZuString folder = ZuPathGetFolder(program);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into its command line, so it gets a modifiable buffer.
  std::u16string line(commandLine.GetString(), static_cast<size_t>(commandLine.GetLength()));
  // The program is named on its own, so that nothing in the arguments can
  // change which program runs.
  if (!CreateProcessW(program.GetString(), line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr,
                      folder.IsEmpty() ? nullptr : folder.GetString(), &startup, &info)) {
    return ZU_E_FAIL;
  }
  // Closes both handles on each return from here on; the started program runs on regardless.
  const CHandle process(info.hProcess), thread(info.hThread);
  if (exitCode) {
    WaitForSingleObject(process, INFINITE);
    if (!GetExitCodeProcess(process, exitCode)) return ZU_E_FAIL;
  }
  return ZU_OK;
}

// Starts the program under the calling thread's token if it has one; when a step of that fails,
// control falls through to a plain CreateProcessW. On success the caller owns the handles in
// processInfo.
BOOL RunProgramAsCurrentUser(LPWSTR commandLine, LPCWSTR currentFolder, LPSTARTUPINFOW startupInfo,
                             LPPROCESS_INFORMATION processInfo) {
  HANDLE token = nullptr;
  if (OpenThreadToken(GetCurrentThread(), TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY, TRUE, &token)) {
    const CHandle ownedToken(token);
    HANDLE primary = nullptr;
    // A process needs a primary token, whereas a thread carries an impersonation token, hence the
    // duplicate. Access 0 asks for the same rights as the source token.
    if (DuplicateTokenEx(ownedToken, 0, nullptr, SecurityIdentification, TokenPrimary, &primary)) {
      const CHandle ownedPrimary(primary);
      if (CreateProcessAsUserW(ownedPrimary, nullptr, commandLine, nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE,
                               nullptr, currentFolder, startupInfo, processInfo))
        return TRUE;
    }
  }
  return CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr,
                        currentFolder, startupInfo, processInfo);
}

}  // namespace ZuFileOperation
