// The shell list operations and the trash.
#include <ZuFileOperation.h>

#include <win32/shell.h>

#include <cstdlib>
#include <cstring>

namespace ZuFileOperation {

// Builds the list form the shell expects: each path ends in a 0 unit and one more 0 ends the list.
// "a/b" and "c" give 4 units of text, plus 2 terminators, plus 1, so 7 units. The caller releases
// it with free. Null means no memory, but also an empty vector or paths without any text.
char16_t* BuildPathList(const std::vector<ZuString>& paths) {
  size_t text = 0;
  for (const auto& path : paths) text += static_cast<size_t>(path.GetLength());
  if (text == 0) return nullptr;
  auto* list = static_cast<char16_t*>(std::calloc(text + paths.size() + 1, sizeof(char16_t)));
  if (list == nullptr) return nullptr;
  char16_t* at = list;
  for (const auto& path : paths) {
    std::memcpy(at, path.GetString(), static_cast<size_t>(path.GetLength()) * sizeof(char16_t));
    // The block came zeroed from calloc, so stepping over one unit leaves the terminator in place.
    at += path.GetLength() + 1;
  }
  return list;
}

bool CheckShellResult(int result) { return result == 0 || result == 0x10000; }

ZuResult RecycleFile(const ZuString& path) {
  // The two extra units stay 0: one ends the path, the other ends the list of one.
  auto* list = static_cast<char16_t*>(std::calloc(static_cast<size_t>(path.GetLength()) + 2, sizeof(char16_t)));
  if (list == nullptr) return ZU_E_OUT_OF_MEMORY;
  std::memcpy(list, path.GetString(), static_cast<size_t>(path.GetLength()) * sizeof(char16_t));
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = list;
  // Runs without dialogs, so a failure shows only in the result. FOF_ALLOWUNDO is what asks for
  // the recycle bin instead of a final delete.
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
  const int result = SHFileOperationW(&op);
  std::free(list);
  return CheckShellResult(result) ? ZU_OK : ZU_E_DELETE_FAILED;
}

// Without the recycle bin the paths are deleted one at a time and the first failure stops the
// loop; those already deleted stay deleted. With it, the whole list goes to the shell in one call.
ZuResult ShellDeleteList(const std::vector<ZuString>& paths, bool toRecycleBin) {
  if (!toRecycleBin) {
    for (const auto& path : paths) {
      const ZuResult result = DeletePath(path, false, false, nullptr);
      if (result != ZU_OK) return result;
    }
    return ZU_OK;
  }
  char16_t* list = BuildPathList(paths);
  if (list == nullptr) return ZU_E_OUT_OF_MEMORY;
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = list;
  op.fFlags = FOF_ALLOWUNDO;
  const int result = SHFileOperationW(&op);
  std::free(list);
  return CheckShellResult(result) ? ZU_OK : ZU_E_DELETE_FAILED;
}

ZuResult ShellTransfer(const std::vector<ZuString>& paths, const ZuString& destinationFolder, UINT operation) {
  char16_t* list = BuildPathList(paths);
  if (list == nullptr) return ZU_E_OUT_OF_MEMORY;
  const std::vector<ZuString> destination{destinationFolder};
  char16_t* to = BuildPathList(destination);
  SHFILEOPSTRUCTW op{};
  op.wFunc = operation;
  op.pFrom = list;
  op.pTo = to;
  op.fFlags = FOF_ALLOWUNDO;
  // With no destination list the shell is not called; 1 is simply a value CheckShellResult
  // rejects, so the move or copy error is returned. Freeing the null pointer below has no effect.
  const int result = to ? SHFileOperationW(&op) : 1;
  std::free(list);
  std::free(to);
  if (CheckShellResult(result)) return ZU_OK;
  return operation == FO_MOVE ? ZU_E_MOVE_FAILED : ZU_E_COPY_FAILED;
}

ZuResult ShellCopyList(const std::vector<ZuString>& paths, const ZuString& destinationFolder) {
  return ShellTransfer(paths, destinationFolder, FO_COPY);
}

ZuResult ShellMoveList(const std::vector<ZuString>& paths, const ZuString& destinationFolder) {
  return ShellTransfer(paths, destinationFolder, FO_MOVE);
}

}  // namespace ZuFileOperation
