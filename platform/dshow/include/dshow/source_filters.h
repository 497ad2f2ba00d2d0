// Class identifiers of the layer's source-side stock filters: the file
// splitter that RenderFile picks for movie files, and the video and audio
// decoders that intelligent connect puts after it. The renderers and the
// Windows Media writer placeholder use the identifiers in dshow/guids.h.
#pragma once

#include <com/unknown.h>

RAVELIN_DEFINE_GUID(CLSID_MovieFileSplitter, 0xAC3F353F, 0x190D, 0x4C28, 0x8D, 0x3F, 0xE0, 0xF7, 0x80, 0x2B, 0xF7,
                    0xCF);
RAVELIN_DEFINE_GUID(CLSID_MovieVideoDecoder, 0x8965EDF2, 0x2BAA, 0x476D, 0x99, 0x18, 0x9D, 0x7A, 0xD6, 0xD4, 0x1F,
                    0x3A);
RAVELIN_DEFINE_GUID(CLSID_MovieAudioDecoder, 0xB08658CF, 0x2AF3, 0x44B7, 0x92, 0xEA, 0x9E, 0x28, 0xC8, 0x98, 0x69,
                    0x23);
