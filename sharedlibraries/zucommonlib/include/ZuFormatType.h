// ZuFormatType: the media type code of a file. The top nibble is the class:
// 0x1 still picture, 0x2 movie, 0x8 a file of the photo suite that is
// neither; FormatType_Unknown means unknown or unsupported. The same values
// travel in the suite's content lists and the engine's input record.
#pragma once

#include <cstdint>

typedef uint32_t ZuFormatType;

enum : ZuFormatType {
  FormatType_Unknown = 0x01000000,
  FormatType_UnknownMovie = 0x02000000,
  FormatType_Jpeg = 0x10000100,
  FormatType_JpegPlain = 0x10000101,
  FormatType_JpegMakerNote1000 = 0x10000102,
  FormatType_Thm = 0x10000105,
  FormatType_JpegMakerNote1003 = 0x10000106,
  FormatType_MpoAsJpeg = 0x10000107,
  FormatType_Tiff = 0x10000201,
  FormatType_Gif = 0x10000301,
  FormatType_Mpo = 0x10010100,
  FormatType_MpoVariant02 = 0x10010102,
  FormatType_MpoVariant03 = 0x10010103,
  FormatType_MpoVariant04 = 0x10010104,
  FormatType_Qlt = 0x10010401,
  FormatType_Qlw = 0x10010402,
  FormatType_Dnv = 0x10030400,
  FormatType_DnvModel100 = 0x10030401,
  FormatType_DnvModel300 = 0x10030402,
  FormatType_DnvModel301 = 0x10030403,
  FormatType_GifAnimated = 0x20000301,
  FormatType_Mpeg = 0x20001100,
  FormatType_Avi = 0x20001200,
  FormatType_AviDv = 0x20001202,
  FormatType_AviMotionJpeg = 0x20001203,
  FormatType_Wmv = 0x20001301,
  FormatType_Mpeg1Ps = 0x20011101,
  FormatType_Mpeg2 = 0x20021100,
  FormatType_Mpeg2Ps = 0x20021101,
  FormatType_Mpeg2TsTshv = 0x20021102,
  FormatType_Mmv = 0x20021103,
  FormatType_Mpeg2TsHdmv = 0x20021104,
  FormatType_Mp4 = 0x20031100,
  FormatType_Mp4Type1 = 0x20031101,
  FormatType_Mp4Type2 = 0x20031102,
  FormatType_Folder = 0x80000001,
  FormatType_Modd = 0x80000002,
  FormatType_Moff = 0x80000003,
  FormatType_Vmlp = 0x80000004,
  FormatType_Vmlt = 0x80003101,
  FormatType_Vmlf = 0x80003102,
};
