// Code pages: conversion between UTF-16 and narrow text.
//
// The "ANSI" code page of this layer is UTF-8 whatever the locale says, so
// CP_ACP, CP_OEMCP, CP_THREAD_ACP and CP_UTF8 all convert UTF-8. Without
// MB_ERR_INVALID_CHARS a malformed byte becomes U+FFFD; a lone surrogate
// becomes U+FFFD on the way to UTF-8 unless WC_ERR_INVALID_CHARS is given.
#pragma once

#include <win32/error.h>
#include <win32/types.h>

#include <cstddef>

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u

#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u

// Both return the units (bytes) written, or needed when the output size is 0;
// a length of -1 converts up to and including the terminator. Failures give
// 0 with the last error set: ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS,
// ERROR_INSUFFICIENT_BUFFER or ERROR_NO_UNICODE_TRANSLATION.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteStr, int multiByteCount, LPWSTR wideCharStr,
                        int wideCharCount);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideCharStr, int wideCharCount, LPSTR multiByteStr,
                        int multiByteCount, LPCSTR defaultChar, LPBOOL usedDefaultChar);

// The ANSI and OEM code pages: both CP_UTF8.
UINT GetACP();
UINT GetOEMCP();

// UTF-8 has no double-byte lead bytes.
BOOL IsDBCSLeadByte(BYTE testChar);

namespace win32 {

// Bytes of the UTF-8 sequence that starts with lead (1 to 4), or 0 when lead
// cannot start one.
int Utf8SequenceLength(unsigned char lead);

// The largest cut not above n in text[0..length) that does not split a
// well-formed UTF-8 sequence.
size_t Utf8CutBefore(const char* text, size_t length, size_t n);

}  // namespace win32
