// Making the value sets and collections directly (CoCreateInstance with
// their class ids gives the same objects).
#pragma once

#include <wpd/portabledevice.h>

[[nodiscard]] HRESULT WpdCreateValues(IPortableDeviceValues** ppValues);
[[nodiscard]] HRESULT WpdCreateKeyCollection(IPortableDeviceKeyCollection** ppKeys);
[[nodiscard]] HRESULT WpdCreatePropVariantCollection(IPortableDevicePropVariantCollection** ppCollection);
