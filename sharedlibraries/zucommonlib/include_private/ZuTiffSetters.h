// Helpers that put typed values into an IFD. Each builds one value object and
// adds it with AddOrReplace (a tag of the same number is replaced in place).
#pragma once

#include <ZuGPSInfo.h>
#include <ZuResult.h>
#include <ZuStringA.h>

#include <cstdint>

class ZuTiffTagIFD;

void ZuTiffSetRational(ZuTiffTagIFD& ifd, uint16_t tag, uint32_t numerator, uint32_t denominator);
void ZuTiffSetLong(ZuTiffTagIFD& ifd, uint16_t tag, uint32_t value);
void ZuTiffSetShort(ZuTiffTagIFD& ifd, uint16_t tag, uint16_t value);
// ASCII of count length (-1: the text's length + 1). A shorter text is padded
// with zeros; a longer one is cut so that the last byte stays a NUL.
void ZuTiffSetAscii(ZuTiffTagIFD& ifd, uint16_t tag, const char* text, int32_t length);
void ZuTiffSetUndefined(ZuTiffTagIFD& ifd, uint16_t tag, const void* data, uint32_t size);
void ZuTiffSetGpsAltitudeRef(ZuTiffTagIFD& ifd, uint8_t value);
// Nothing when *error is set or the element is absent; ZU_E_OUT_OF_MEMORY in
// *error when the tag cannot be allocated.
void ZuTiffSetGpsTriplet(ZuTiffTagIFD& ifd, uint16_t tag, const ZuGPSTriplet& element, ZuResult* error);
// The text of an ASCII tag found by FindTag; empty otherwise.
ZuStringA ZuTiffGetAscii(const ZuTiffTagIFD& ifd, uint16_t tag, bool bRecursive);
