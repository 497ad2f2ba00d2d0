/*
 * Acts as the OLE drop target of one window and turns an accepted drop into a single message
 * carrying the dropped text. DragEnter asks whether the data offers the registered stream format
 * and keeps the answer in dataAcceptable_ for the DragOver and Drop calls that follow; DragLeave
 * clears it. Permission is tested apart from the format: DropAllowed looks at the owner and the
 * enabled flag afresh, so a drop can be refused although the drag began as acceptable. Attach has
 * to come first, since it supplies the window and the owner.
 */
#include "CPEDropTarget.h"

#include "MainDialog.h"

#include <com/classtable.h>
#include <win32ui/clipboard.h>
#include <win32ui/messages.h>
#include <win32ui/window_pos.h>

#include <vector>

CPEDropTarget::CPEDropTarget(UINT dropMessage) : dropMessage_(dropMessage) {
  oleReady_ = SUCCEEDED(OleInitialize(nullptr));
  void* helper = nullptr;
  if (SUCCEEDED(
          CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IDropTargetHelper, &helper))) {
    helper_ = static_cast<IDropTargetHelper*>(helper);
  }
  // Programs that register the same name get the same format number, so sender and target need to
  // agree on the name alone.
  format_.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(u"ContentInfoXML"));
  format_.ptd = nullptr;
  format_.dwAspect = DVASPECT_CONTENT;
  format_.lindex = -1;
  format_.tymed = TYMED_ISTREAM;
}

CPEDropTarget::~CPEDropTarget() {
  if (window_ != nullptr) (void)RevokeDragDrop(window_);
  if (oleReady_) OleUninitialize();
  if (helper_ != nullptr) helper_->Release();
}

bool CPEDropTarget::Attach(HWND window, MainAppState* owner) {
  if (window == nullptr || owner == nullptr) return false;
  window_ = window;
  owner_ = owner;
  return SUCCEEDED(RegisterDragDrop(window, this));
}

HRESULT CPEDropTarget::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
    *object = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

bool CPEDropTarget::DropAllowed() const { return owner_ != nullptr && owner_->DropAccepted() && enabled_; }

HRESULT CPEDropTarget::DragEnter(IDataObject* data, DWORD, POINTL point, DWORD* effect) {
  if (data == nullptr || effect == nullptr) return E_INVALIDARG;
  POINT p{point.x, point.y};
  if (helper_ != nullptr && DropAllowed()) helper_->DragEnter(window_, data, &p, *effect);
  if (data->QueryGetData(&format_) == S_OK) {
    *effect = DROPEFFECT_COPY;
    dataAcceptable_ = true;
  }
  return S_OK;
}

HRESULT CPEDropTarget::DragOver(DWORD, POINTL point, DWORD* effect) {
  if (helper_ == nullptr) return S_OK;
  if (effect == nullptr) return E_INVALIDARG;
  *effect = dataAcceptable_ && DropAllowed() ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  POINT p{point.x, point.y};
  helper_->DragOver(&p, *effect);
  return S_OK;
}

HRESULT CPEDropTarget::DragLeave() {
  if (helper_ != nullptr) helper_->DragLeave();
  dataAcceptable_ = false;
  return S_OK;
}

HRESULT CPEDropTarget::Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) {
  if (effect == nullptr) return E_INVALIDARG;
  const bool take = data != nullptr && dataAcceptable_ && DropAllowed();
  POINT p{point.x, point.y};
  if (helper_ != nullptr && take) helper_->Drop(data, &p, *effect);
  // A successful GetData leaves the medium with this object, so it is released whether or not its
  // stream was used, and SendStream must not keep the pointer.
  if (take && data->GetData(&format_, &medium_) == S_OK) {
    if (medium_.tymed == TYMED_ISTREAM && medium_.pstm != nullptr) SendStream(medium_.pstm);
    ReleaseStgMedium(&medium_);
  }
  *effect = DROPEFFECT_NONE;
  dataAcceptable_ = false;
  return S_OK;
}

// The whole stream or nothing. The text is handed on with a NUL after the
// data, so the reader stops at the data's end even when the sender wrote no
// NUL (an odd last byte is not part of any unit and is dropped).
void CPEDropTarget::SendStream(IStream* stream) {
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return;
  if (stat.cbSize.QuadPart > kMaxDropBytes) return;
  const ULONG size = static_cast<ULONG>(stat.cbSize.QuadPart);
  // The spare units leave room for an odd byte and the NUL: 5 bytes give 5 / 2 + 2 = 4 units, and
  // text[2] is then zeroed, which wipes the fifth byte.
  std::vector<char16_t> text(size / sizeof(char16_t) + 2, u'\0');
  ULONG read = 0;
  if (size > 0 && (FAILED(stream->Read(text.data(), size, &read)) || read != size)) return;
  text[size / sizeof(char16_t)] = u'\0';
  SetForegroundWindow(window_);
  // Sending waits until the window has handled the message; posting would let the vector die
  // before the text is read.
  SendMessageW(window_, dropMessage_, reinterpret_cast<WPARAM>(text.data()), 0);
}
