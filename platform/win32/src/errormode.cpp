/*
 * Holds one process-wide error mode; setting it atomically returns the old one.
 */
#include <win32/errormode.h>

#include <atomic>

namespace {
std::atomic<UINT> g_errorMode{0};
}

UINT SetErrorMode(UINT uMode) { return g_errorMode.exchange(uMode); }

UINT GetErrorMode() { return g_errorMode.load(); }
