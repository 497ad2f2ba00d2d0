/*
 * Keeps the process-wide registry of window classes and serves the calls that register, unregister
 * and query them. Registration checks a descriptor, copies it into a shared WindowClass and
 * returns a fresh atom, and later lookups go by atom or by name through one helper that expects
 * the table lock to be held. The narrower RegisterClassW builds an extended descriptor and goes
 * through RegisterClassExW, so both share the same checks. Entries are shared pointers, so a class
 * object found earlier outlives its removal from the table.
 */
#include <win32/error.h>
#include <win32/wcrt.h>
#include <win32ui/window.h>

#include "window_table.h"

#include <vector>

namespace win32ui {

namespace {

struct ClassTable {
  std::mutex lock;
  std::vector<std::shared_ptr<WindowClass>> classes;
  // Counts up only, so an atom is not handed out again after its class is unregistered; the last
  // one given is 0xFFFE.
  ATOM nextAtom = 0xC000;
};

ClassTable& Classes() {
  // Allocated once and not deleted, so the table stays usable while other static objects are being
  // destroyed.
  static ClassTable* table = new ClassTable;
  return *table;
}

// Under the table lock.
std::vector<std::shared_ptr<WindowClass>>::iterator FindLocked(ClassTable& table, LPCWSTR nameOrAtom) {
  // A small integer passed as a pointer is an atom and must be told apart before it is read as
  // text.
  if (IS_INTRESOURCE(nameOrAtom)) {
    const ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(nameOrAtom));
    for (auto it = table.classes.begin(); it != table.classes.end(); ++it) {
      if ((*it)->atom == atom) return it;
    }
    return table.classes.end();
  }
  const std::u16string_view name(nameOrAtom);
  for (auto it = table.classes.begin(); it != table.classes.end(); ++it) {
    if (SameText((*it)->name, name)) return it;
  }
  return table.classes.end();
}

}  // namespace

std::shared_ptr<WindowClass> FindWindowClass(LPCWSTR nameOrAtom) {
  if (nameOrAtom == nullptr) return nullptr;
  auto& table = Classes();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = FindLocked(table, nameOrAtom);
  // The shared pointer is copied while the lock is still held; the iterator means nothing once
  // another thread can change the vector.
  return it == table.classes.end() ? nullptr : *it;
}

}  // namespace win32ui

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  // An atom is refused as a name, because the lookup below would take it for an existing class and
  // the name copy would read from a tiny address.
  if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW) || wc->lpfnWndProc == nullptr ||
      wc->lpszClassName == nullptr || IS_INTRESOURCE(wc->lpszClassName) || wc->lpszClassName[0] == u'\0' ||
      wc->cbClsExtra < 0 || wc->cbWndExtra < 0 || wc->cbWndExtra > 40000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& table = win32ui::Classes();
  std::lock_guard<std::mutex> guard(table.lock);
  // The search and the insertion happen under one lock, so two threads cannot both register a
  // name. Names differing only in case collide.
  if (win32ui::FindLocked(table, wc->lpszClassName) != table.classes.end()) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  if (table.nextAtom == 0xFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto cls = std::make_shared<win32ui::WindowClass>();
  cls->atom = table.nextAtom++;
  cls->name = wc->lpszClassName;
  cls->style = wc->style;
  cls->proc = wc->lpfnWndProc;
  cls->clsExtra = wc->cbClsExtra;
  cls->wndExtra = wc->cbWndExtra;
  cls->instance = wc->hInstance;
  cls->icon = wc->hIcon;
  cls->cursor = wc->hCursor;
  cls->background = wc->hbrBackground;
  cls->iconSmall = wc->hIconSm;
  table.classes.push_back(cls);
  return cls->atom;
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (wc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXW ex{};
  // RegisterClassExW refuses any other size. The small icon has no counterpart in WNDCLASSW and
  // stays null.
  ex.cbSize = sizeof ex;
  ex.style = wc->style;
  ex.lpfnWndProc = wc->lpfnWndProc;
  ex.cbClsExtra = wc->cbClsExtra;
  ex.cbWndExtra = wc->cbWndExtra;
  ex.hInstance = wc->hInstance;
  ex.hIcon = wc->hIcon;
  ex.hCursor = wc->hCursor;
  ex.hbrBackground = wc->hbrBackground;
  ex.lpszMenuName = wc->lpszMenuName;
  ex.lpszClassName = wc->lpszClassName;
  return RegisterClassExW(&ex);
}

BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
  if (lpClassName == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  auto& table = win32ui::Classes();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = win32ui::FindLocked(table, lpClassName);
  if (it == table.classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // Windows still using the class keep it registered.
  if ((*it)->windowCount.load() > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  table.classes.erase(it);
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR lpszClass, LPWNDCLASSEXW out) {
  auto cls = win32ui::FindWindowClass(lpszClass);
  if (!cls || out == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *out = WNDCLASSEXW{};
  out->cbSize = sizeof(WNDCLASSEXW);
  out->style = cls->style;
  out->lpfnWndProc = cls->proc;
  out->cbClsExtra = cls->clsExtra;
  out->cbWndExtra = cls->wndExtra;
  out->hInstance = cls->instance;
  out->hIcon = cls->icon;
  out->hCursor = cls->cursor;
  out->hbrBackground = cls->background;
  // Hands back the caller's own pointer, which may be an atom, rather than one into the table's
  // string, which could be freed by a later unregister.
  out->lpszClassName = lpszClass;
  out->hIconSm = cls->iconSmall;
  return TRUE;
}
