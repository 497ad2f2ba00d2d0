// The toy class that ComTestModule serves, shared by the module and the tests.
#pragma once

#include <com/unknown.h>

// {6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}
RAVELIN_DEFINE_GUID(CLSID_ModuleToy, 0x6F1B2C3D, 0x4E5F, 0x4A6B, 0x8C, 0x7D, 0x9E, 0x0F, 0x1A, 0x2B, 0x3C, 0x4D);
// Registered in the class table while the module is loaded.
// {6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E}
RAVELIN_DEFINE_GUID(CLSID_ModuleToyRegistered, 0x6F1B2C3D, 0x4E5F, 0x4A6B, 0x8C, 0x7D, 0x9E, 0x0F, 0x1A, 0x2B, 0x3C,
                    0x4E);
// {1D2C3B4A-5F6E-4D7C-8B9A-0F1E2D3C4B5A}
RAVELIN_DEFINE_GUID(IID_IModuleToy, 0x1D2C3B4A, 0x5F6E, 0x4D7C, 0x8B, 0x9A, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A);

struct IModuleToy : IUnknown {
  STDMETHOD_(LONG, Twice)(LONG value) = 0;
  // A CoTaskMem copy of the text, for the caller to free.
  STDMETHOD(CopyText)(LPCOLESTR text, LPOLESTR* copy) = 0;

 protected:
  ~IModuleToy() = default;
};
RAVELIN_COM_INTERFACE(IModuleToy, IUnknown, IID_IModuleToy);
