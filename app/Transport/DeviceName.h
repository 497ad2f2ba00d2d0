// File names the frame's FAT drive can hold.
#pragma once

#include <ZuString.h>

// The name with every character FAT refuses (controls, \ / : * ? " < > |)
// turned into '_', trailing dots and spaces dropped (FAT drops them itself,
// which would make two names one), and cut to 255 UTF-16 units keeping the
// extension. A name left empty becomes "_".
ZuString MakeDeviceFileName(const ZuString& name);
