/*
 * Holds the process-wide backend pointer; its release store pairs with the acquire load, so a
 * reader sees the backend fully set up.
 */
#include "ui_backend.h"

#include <atomic>

namespace win32ui {

namespace {
std::atomic<UiBackend*> g_backend{nullptr};
}

UiBackend* Backend() { return g_backend.load(std::memory_order_acquire); }

void SetBackend(UiBackend* backend) { g_backend.store(backend, std::memory_order_release); }

void NotifyWindowChanged(HWND hwnd, unsigned changes) {
  if (UiBackend* backend = Backend()) backend->WindowChanged(hwnd, changes);
}

}  // namespace win32ui
