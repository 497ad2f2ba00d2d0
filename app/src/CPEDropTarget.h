// The main window's drop target: takes a content list dropped in the
// "ContentInfoXML" format (a stream of UTF-16 XML) and sends it to the
// window as one message, while the owner accepts drops.
#pragma once

#include <com/unknown.h>
#include <win32/types.h>
#include <win32ui/ole_dragdrop.h>

class MainAppState;

class CPEDropTarget final : public IDropTarget {
 public:
  // dropMessage is sent to the window with the text (NUL-terminated, valid
  // during the call) as wParam.
  explicit CPEDropTarget(UINT dropMessage);
  virtual ~CPEDropTarget();
  CPEDropTarget(const CPEDropTarget&) = delete;
  CPEDropTarget& operator=(const CPEDropTarget&) = delete;

  // Registers for window; false when either is missing or the registration
  // fails (a window registered already stays as it is).
  bool Attach(HWND window, MainAppState* owner);
  void SetEnabled(bool enabled) { enabled_ = enabled; }

  // The object lives as long as its owner: the count never deletes it.
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override { return refs_ > 0 ? --refs_ : 0; }

  STDMETHODIMP DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;
  STDMETHODIMP DragOver(DWORD keyState, POINTL point, DWORD* effect) override;
  STDMETHODIMP DragLeave() override;
  STDMETHODIMP Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;

  // A dropped stream larger than this is not read (it comes from another
  // program).
  static constexpr ULONG kMaxDropBytes = 16u << 20;

 private:
  bool DropAllowed() const;
  void SendStream(IStream* stream);

  bool oleReady_ = false;
  IDropTargetHelper* helper_ = nullptr;
  FORMATETC format_{};
  STGMEDIUM medium_{};
  HWND window_ = nullptr;
  MainAppState* owner_ = nullptr;
  bool enabled_ = false;
  UINT dropMessage_;
  bool dataAcceptable_ = false;
  ULONG refs_ = 0;
};
