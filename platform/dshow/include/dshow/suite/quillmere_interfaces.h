// The frame converter filter of the companion suite, "Quillmere.ax": its
// class and the two optional interfaces the conversion engine sets it up
// through. Only the methods named here do anything; the others hold their
// places in the method tables and answer E_NOTIMPL.
#pragma once

#include <com/unknown.h>

RAVELIN_DEFINE_GUID(CLSID_Quillmere, 0x7AA81CE1, 0xACED, 0x4453, 0xAB, 0x5A, 0x88, 0xD9, 0xB7, 0xD4, 0x40, 0x8E);

RAVELIN_DEFINE_GUID(IID_IQuillmereSettings, 0xAB99D1B8, 0x941A, 0x4F17, 0x81, 0xB0, 0x14, 0x44, 0xD9, 0x8F, 0xB9, 0xD8);
struct IQuillmereSettings : IUnknown {
  // The size every output picture is scaled to (whole picture, no borders).
  STDMETHOD(SetOutputSize)(int32_t width, int32_t height) = 0;
  STDMETHOD(Reserved4)() = 0;
  STDMETHOD(Reserved5)() = 0;
  STDMETHOD(Reserved6)() = 0;
  STDMETHOD(Reserved7)() = 0;
  STDMETHOD(Reserved8)() = 0;
  // The pixel aspect of the output (1:1 for square pixels).
  STDMETHOD(SetOutputPixelAspect)(int32_t x, int32_t y) = 0;
  STDMETHOD(Reserved10)() = 0;
  // How the picture fills the output: 2 stretches it to the whole box.
  STDMETHOD(SetScaleMode)(int32_t mode) = 0;
  STDMETHOD(Reserved12)() = 0;
  // The display aspect of the source; flags 1: given by the caller.
  STDMETHOD(SetSourceAspect)(int32_t x, int32_t y, int32_t flags) = 0;
  STDMETHOD(Reserved14)() = 0;
  // Scaling quality, 0 (fastest) to 3 (best).
  STDMETHOD(SetFilterQuality)(int32_t quality) = 0;

 protected:
  ~IQuillmereSettings() = default;
};
RAVELIN_COM_INTERFACE(IQuillmereSettings, IUnknown, IID_IQuillmereSettings);

RAVELIN_DEFINE_GUID(IID_IQuillmereFrameRate, 0x1117B497, 0xD80E, 0x4EF7, 0xA9, 0x63, 0x81, 0x97, 0x73, 0x18, 0x5E,
                    0x76);
struct IQuillmereFrameRate : IUnknown {
  // The constant output rate, numerator / denominator frames per second.
  STDMETHOD(SetOutputFrameRate)(int32_t numerator, int32_t denominator) = 0;
  // The input's nominal rate from its connection, or 0 / 0 when unknown.
  STDMETHOD(GetInputFrameRate)(int32_t* numerator, int32_t* denominator) = 0;

 protected:
  ~IQuillmereFrameRate() = default;
};
RAVELIN_COM_INTERFACE(IQuillmereFrameRate, IUnknown, IID_IQuillmereFrameRate);
