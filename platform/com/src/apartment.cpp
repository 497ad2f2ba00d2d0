/*
 * Keeps for each thread the apartment kind chosen by its first successful CoInitializeEx and a
 * count of successes, S_FALSE included, each of which CoUninitialize must undo before the thread
 * can take the other kind.
 */
#include <com/apartment.h>

namespace {

enum class Apartment { kNone, kSingleThreaded, kMultiThreaded };

struct ThreadApartment {
  Apartment kind = Apartment::kNone;
  unsigned count = 0;
};

thread_local ThreadApartment t_apartment;

constexpr DWORD kKnownFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

}  // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved != nullptr || (dwCoInit & ~kKnownFlags) != 0) return E_INVALIDARG;
  const Apartment wanted =
      (dwCoInit & COINIT_APARTMENTTHREADED) != 0 ? Apartment::kSingleThreaded : Apartment::kMultiThreaded;
  ThreadApartment& a = t_apartment;
  if (a.count == 0) {
    a.kind = wanted;
    a.count = 1;
    return S_OK;
  }
  // A refused call leaves the count alone, so the caller must not balance it with CoUninitialize.
  if (a.kind != wanted) return RPC_E_CHANGED_MODE;
  ++a.count;
  return S_FALSE;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  ThreadApartment& a = t_apartment;
  if (a.count == 0) return;
  if (--a.count == 0) a.kind = Apartment::kNone;
}
