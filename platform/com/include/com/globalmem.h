// Global memory blocks: the HGLOBAL that clipboard data and memory streams
// are carried in.
//
// GMEM_FIXED blocks: the handle is the block's address. GMEM_MOVEABLE blocks:
// the handle is an id that GlobalLock turns into the address and counts; a
// locked block is never moved. Handles are checked: a freed or made-up handle
// fails with ERROR_INVALID_HANDLE instead of touching memory. Blocks are
// limited to 4 GiB - 1 bytes.
#pragma once

#include <win32/types.h>

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_MODIFY 0x0080u
#define GMEM_DDESHARE 0x2000u
#define GMEM_SHARE 0x2000u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

#define ERROR_NOT_LOCKED 158u

// A new block of dwBytes (zeroed with GMEM_ZEROINIT); NULL with
// ERROR_NOT_ENOUGH_MEMORY. Flags other than the ones above are ignored.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);

// Resizes a block, keeping its contents (new bytes zeroed with
// GMEM_ZEROINIT); returns the handle, which changes only for a fixed block
// that had to move. NULL on failure, the old block unchanged; a locked
// movable block that would have to move fails with ERROR_NOT_ENOUGH_MEMORY.
HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);

// The block's address; movable blocks count the lock.
LPVOID GlobalLock(HGLOBAL hMem);

// Undoes one GlobalLock. TRUE while still locked; FALSE with last error
// NO_ERROR when the count reaches 0, ERROR_NOT_LOCKED when it was not
// locked, ERROR_INVALID_HANDLE for a bad handle.
BOOL GlobalUnlock(HGLOBAL hMem);

// Frees a block (locked or not). NULL on success, the handle on failure.
HGLOBAL GlobalFree(HGLOBAL hMem);

// The block's size in bytes, 0 (with the last error) for a bad handle.
SIZE_T GlobalSize(HGLOBAL hMem);
