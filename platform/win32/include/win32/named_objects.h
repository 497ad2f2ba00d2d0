// Where kernel objects shared between processes live: lock files in a
// runtime folder of the user's login session, or of the whole machine.
//
// Session folder: $XDG_RUNTIME_DIR/ravelin when XDG_RUNTIME_DIR names an
// absolute folder that belongs to the user and only to them (mode 0700, no
// symlink); otherwise /tmp/ravelin-<uid>. Concurrent logins of one user that
// share a runtime folder are one session.
// Machine folder: /run/lock/ravelin (/tmp/.ravelin-global where /run/lock is
// missing), sticky and open to every user like /tmp itself.
// Folders are created when missing and checked for owner, mode and symlinks
// on every use; a folder that fails the check is refused.
#pragma once

#include <win32/types.h>

#include <string>
#include <string_view>

namespace win32 {

// The session folder (native path, no trailing '/'); false with the last
// error set (ERROR_ACCESS_DENIED for a folder that fails the check).
bool GetSessionRuntimeFolder(std::string& nativePath);

// The machine folder; false with the last error set.
bool GetGlobalRuntimeFolder(std::string& nativePath);

// A kernel object name as one file name: ASCII letters, digits, '.', '_'
// and '-' stay, every other UTF-8 byte becomes %XX (so '/', '\' and ".."
// cannot leave the folder, and distinct names stay distinct); a form longer
// than 160 bytes is cut and ends in '~' and a 64-bit hash of the whole name.
std::string EscapeObjectName(std::u16string_view name);

}  // namespace win32
