// The private link between the "Avi Muxer" output pin and the "File Writer"
// input pin: the muxer writes its file at byte offsets of its choosing
// (headers are completed at the end) without passing samples.
#pragma once

#include <com/unknown.h>

RAVELIN_DEFINE_GUID(IID_IPositionedWrite, 0x3C1D6E52, 0x84A0, 0x4F1B, 0x9E, 0x27, 0x5B, 0x61, 0xD0, 0x0A, 0x7C, 0x13);
struct IPositionedWrite : IUnknown {
  // Writes every byte at the offset, or fails (the writer also reports the
  // failure to the graph). VFW_E_WRONG_STATE while the writer is stopped.
  STDMETHOD(WriteAt)(ULONGLONG offset, const BYTE* data, ULONG size) = 0;

 protected:
  ~IPositionedWrite() = default;
};
RAVELIN_COM_INTERFACE(IPositionedWrite, IUnknown, IID_IPositionedWrite);
