// Per-thread COM initialisation.
//
// Each thread keeps its apartment kind and a count of successful
// initialisations. The layer's class table works on any thread; the counts
// keep the platform's return codes, which callers test.
#pragma once

#include <com/unknown.h>

#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0)

typedef enum tagCOINIT {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
} COINIT;

// S_OK for the thread's first initialisation, S_FALSE when it is already
// initialised in the same kind (the count goes up either way),
// RPC_E_CHANGED_MODE for the other kind (the count is unchanged).
// E_INVALIDARG for a non-NULL reserved pointer or unknown flags.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);

// CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED).
HRESULT CoInitialize(LPVOID pvReserved);

// Undoes one successful initialisation of the calling thread; the last one
// leaves the apartment. An unmatched call does nothing.
void CoUninitialize();
