// Task memory: the one allocator that every module of the process shares, so
// that memory one library hands out (strings returned through out-pointers)
// is freed by its caller with CoTaskMemFree.
#pragma once

#include <com/unknown.h>

// A block of cb bytes (a valid block also for cb 0), or NULL.
LPVOID CoTaskMemAlloc(SIZE_T cb);

// Resizes a block, keeping its contents; NULL pv allocates, cb 0 frees and
// returns NULL. On failure the old block stays valid and NULL is returned.
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);

// Frees a block; NULL is accepted.
void CoTaskMemFree(LPVOID pv);
