/*
 * Keeps the table of windows that accept drops, starts drags and reads the data they carry.
 * RegisterDragDrop and DoDragDrop need an earlier OleInitialize on the same thread, which a
 * per-thread count records. A registered target is held by one reference in the table until it is
 * revoked or its window is forgotten. DoDragDrop copies the data object's formats into plain bytes
 * first, so the backend runs the drag on a snapshot.
 */
#include <com/apartment.h>
#include <com/globalmem.h>
#include <com/object.h>
#include <win32/error.h>
#include <win32/ids.h>
#include <win32ui/ole_dragdrop.h>

#include "ui_backend.h"
#include "window_table.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace win32ui {

namespace {

// Guards g_targets. It is not recursive, so no Release that could run a target's own code is made
// under it.
std::mutex g_lock;
std::map<HWND, IDropTarget*> g_targets;  // each holds a reference
thread_local int t_oleCount = 0;

// The drag images are the toolkit's: the helper has nothing to do.
class DropTargetHelper final : public ComObject<DropTargetHelper, IDropTargetHelper> {
 public:
  STDMETHODIMP DragEnter(HWND, IDataObject*, POINT*, DWORD) override { return S_OK; }
  STDMETHODIMP DragLeave() override { return S_OK; }
  STDMETHODIMP DragOver(POINT*, DWORD) override { return S_OK; }
  STDMETHODIMP Drop(IDataObject*, POINT*, DWORD) override { return S_OK; }
  STDMETHODIMP Show(BOOL) override { return S_OK; }
};

const ComClassRegistration g_helperClass(CLSID_DragDropHelper, ComCreateObject<DropTargetHelper>,
                                         u"Drag and drop helper");

// What a medium holds, whole: a block's bytes or a stream's from its start.
bool MediumBytes(const STGMEDIUM& medium, std::vector<unsigned char>* out) {
  // A block that cannot be locked fails only if it has a size; an empty one yields no bytes and
  // still succeeds.
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal != nullptr) {
    const SIZE_T size = GlobalSize(medium.hGlobal);
    const void* p = GlobalLock(medium.hGlobal);
    if (p == nullptr && size != 0) return false;
    out->assign(static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + size);
    GlobalUnlock(medium.hGlobal);
    return true;
  }
  if (medium.tymed != TYMED_ISTREAM || medium.pstm == nullptr) return false;
  STATSTG stat{};
  LARGE_INTEGER start{};
  // The size cap keeps the length within the ULONG that Read takes. The seek is needed because a
  // stream may be handed over with its position at the end.
  if (FAILED(medium.pstm->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart > 0x7FFFFFFFu ||
      FAILED(medium.pstm->Seek(start, STREAM_SEEK_SET, nullptr))) {
    return false;
  }
  out->resize(static_cast<size_t>(stat.cbSize.QuadPart));
  ULONG read = 0;
  // A short read counts as failure, so a caller does not get a tail of zero bytes as data.
  if (!out->empty() &&
      (FAILED(medium.pstm->Read(out->data(), static_cast<ULONG>(out->size()), &read)) || read != out->size())) {
    return false;
  }
  return true;
}

}  // namespace

IDropTarget* DropTargetOf(HWND hwnd) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_targets.find(hwnd);
  if (it == g_targets.end()) return nullptr;
  // The reference is taken under the lock, so a revoke on another thread cannot drop the last one
  // first. The caller must release it.
  it->second->AddRef();
  return it->second;
}

// A destroyed window's target goes with it.
void ForgetDropTarget(HWND hwnd) {
  IDropTarget* target = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_targets.find(hwnd);
    if (it == g_targets.end()) return;
    target = it->second;
    g_targets.erase(it);
  }
  // Released after the lock is gone: the target's destructor may call back into this table.
  target->Release();
}

}  // namespace win32ui

HRESULT OleInitialize(LPVOID) {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE, for an apartment already set up, is a success too: it is counted and needs its own
  // OleUninitialize.
  if (FAILED(hr)) return hr;
  ++win32ui::t_oleCount;
  return hr;
}

void OleUninitialize() {
  // A surplus call is ignored, so it cannot undo a CoInitializeEx made elsewhere on the thread.
  if (win32ui::t_oleCount == 0) return;
  --win32ui::t_oleCount;
  CoUninitialize();
}

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* pDropTarget) {
  if (pDropTarget == nullptr) return E_INVALIDARG;
  if (win32ui::t_oleCount == 0) return CO_E_NOTINITIALIZED;
  auto window = win32ui::LookupWindow(hwnd);
  // Only the thread that owns a local window may register a target for it.
  if (!window || window->remote || window->threadId != GetCurrentThreadId()) return DRAGDROP_E_INVALIDHWND;
  {
    std::lock_guard<std::mutex> guard(win32ui::g_lock);
    if (win32ui::g_targets.count(hwnd) != 0) return DRAGDROP_E_ALREADYREGISTERED;
    pDropTarget->AddRef();
    win32ui::g_targets[hwnd] = pDropTarget;
  }
  win32ui::NotifyWindowChanged(hwnd, win32ui::kChangeDropTarget);
  return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd) {
  IDropTarget* target = nullptr;
  {
    std::lock_guard<std::mutex> guard(win32ui::g_lock);
    auto it = win32ui::g_targets.find(hwnd);
    if (it == win32ui::g_targets.end()) return DRAGDROP_E_NOTREGISTERED;
    target = it->second;
    win32ui::g_targets.erase(it);
  }
  target->Release();
  win32ui::NotifyWindowChanged(hwnd, win32ui::kChangeDropTarget);
  return S_OK;
}

HRESULT DoDragDrop(IDataObject* pDataObj, IDropSource* pDropSource, DWORD dwOKEffects, DWORD* pdwEffect) {
  if (pDataObj == nullptr || pDropSource == nullptr || pdwEffect == nullptr) return E_INVALIDARG;
  *pdwEffect = DROPEFFECT_NONE;
  if (win32ui::t_oleCount == 0) return CO_E_NOTINITIALIZED;
  std::map<UINT, std::vector<unsigned char>> formats;
  CComPtr<IEnumFORMATETC> list;
  if (FAILED(pDataObj->EnumFormatEtc(DATADIR_GET, &list)) || !list) return E_UNEXPECTED;
  FORMATETC format{};
  while (list->Next(1, &format, nullptr) == S_OK) {
    // Changed in a copy that asks only for the storage kinds MediumBytes can read. The first entry
    // that yields data for a format wins; after a failure a later entry of the same format is
    // still tried.
    FORMATETC wanted = format;
    wanted.tymed &= TYMED_HGLOBAL | TYMED_ISTREAM;
    if (wanted.tymed == 0 || formats.count(wanted.cfFormat) != 0) continue;
    STGMEDIUM medium{};
    if (FAILED(pDataObj->GetData(&wanted, &medium))) continue;
    std::vector<unsigned char> bytes;
    if (win32ui::MediumBytes(medium, &bytes)) formats[wanted.cfFormat] = std::move(bytes);
    ReleaseStgMedium(&medium);
  }
  win32ui::UiBackend* backend = win32ui::Backend();
  // Nothing to carry or no GUI thread ends as a cancelled drag, with the effect still
  // DROPEFFECT_NONE.
  if (formats.empty() || backend == nullptr || !backend->IsGuiThread()) return DRAGDROP_S_CANCEL;
  *pdwEffect = backend->RunDrag(formats, dwOKEffects, pDropSource);
  return *pdwEffect != DROPEFFECT_NONE ? DRAGDROP_S_DROP : DRAGDROP_S_CANCEL;
}

void ReleaseStgMedium(LPSTGMEDIUM pmedium) {
  if (pmedium == nullptr) return;
  if (pmedium->pUnkForRelease != nullptr) {
    pmedium->pUnkForRelease->Release();
  } else if (pmedium->tymed == TYMED_HGLOBAL && pmedium->hGlobal != nullptr) {
    GlobalFree(pmedium->hGlobal);
  } else if (pmedium->tymed == TYMED_ISTREAM && pmedium->pstm != nullptr) {
    pmedium->pstm->Release();
  }
  // Clears the kind and the pointers, so releasing the same medium again does nothing.
  std::memset(pmedium, 0, sizeof *pmedium);
}

// Has three uses: iFile 0xFFFFFFFF returns the number of paths, no buffer returns the length of
// one path without its NUL, and a buffer receives that path. Anything not found gives 0.
UINT DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch) {
  const SIZE_T size = GlobalSize(hDrop);
  if (size < sizeof(DROPFILES)) return 0;
  const auto* base = static_cast<const unsigned char*>(GlobalLock(hDrop));
  if (base == nullptr) return 0;
  DROPFILES header;
  std::memcpy(&header, base, sizeof header);
  UINT result = 0;
  // Only wide lists are read, and the list must start behind the header and inside the block.
  if (header.fWide && header.pFiles >= sizeof header && header.pFiles < size) {
    // Walks the NUL-ended paths within the block only.
    const size_t units = (size - header.pFiles) / sizeof(char16_t);
    const unsigned char* p = base + header.pFiles;
    // Copied bytewise because pFiles may be odd, which would misalign a char16_t pointer.
    auto unit = [&](size_t i) {
      char16_t c;
      std::memcpy(&c, p + i * sizeof c, sizeof c);
      return c;
    };
    UINT index = 0;
    size_t i = 0;
    while (i < units && unit(i) != 0) {
      size_t end = i;
      while (end < units && unit(end) != 0) ++end;
      if (end == units) break;  // a path without its NUL
      if (index == iFile) {
        const UINT length = static_cast<UINT>(end - i);
        if (lpszFile != nullptr && cch > 0) {
          // cch counts the NUL: a 9-unit path with cch 5 gives 4 units and a NUL, and returns 4.
          const UINT n = std::min<UINT>(length, cch - 1);
          for (UINT k = 0; k < n; ++k) lpszFile[k] = unit(i + k);
          lpszFile[n] = 0;
          result = n;
        } else {
          result = length;
        }
        GlobalUnlock(hDrop);
        return result;
      }
      ++index;
      i = end + 1;
    }
    // For the list "a", "bc" and the closing empty string, index has reached 2 here.
    if (iFile == 0xFFFFFFFFu) result = index;
  }
  GlobalUnlock(hDrop);
  return result;
}
