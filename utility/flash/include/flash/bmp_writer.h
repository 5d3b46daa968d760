// BMP files of the watermark conversion: 14-byte file header, 40-byte information header,
// palette, then bottom-up rows padded to 4 bytes.
//   palettes: 1 bit black, white; 4 bits grey i * 16 (15: 255); 8 bits grey i; 24 bits none.
//   pixels per metre: dpi * 10000 / 254 in both directions.
#pragma once

#include <cstdint>
#include <string>

#include "win/types.h"

namespace flash {

#pragma pack(push, 1)
struct BmpFileHeader {
  char type[2];  // "BM"
  DWORD fileSize;
  WORD reserved1;
  WORD reserved2;
  DWORD pixelOffset;
};
struct BmpInfoHeader {
  DWORD size;  // 40
  LONG width;
  LONG height;
  WORD planes;
  WORD bitCount;
  DWORD compression;
  DWORD imageSize;
  LONG xPelsPerMeter;
  LONG yPelsPerMeter;
  DWORD colorsUsed;
  DWORD colorsImportant;
};
struct BmpPaletteEntry {
  BYTE blue;
  BYTE green;
  BYTE red;
  BYTE reserved;
};
#pragma pack(pop)
MFP_ASSERT_SIZE(BmpFileHeader, 14);
MFP_ASSERT_OFFSET(BmpFileHeader, pixelOffset, 10);
MFP_ASSERT_SIZE(BmpInfoHeader, 40);
MFP_ASSERT_OFFSET(BmpInfoHeader, bitCount, 14);
MFP_ASSERT_OFFSET(BmpInfoHeader, imageSize, 20);
MFP_ASSERT_OFFSET(BmpInfoHeader, colorsUsed, 32);
MFP_ASSERT_SIZE(BmpPaletteEntry, 4);

// Codes of the BMP writers and the halftone converter.
inline constexpr int kBmpOk = 1;
inline constexpr int kBmpNoMemory = -1;
inline constexpr int kBmpLockFailed = -2;
inline constexpr int kBmpBadSource = -3;
inline constexpr int kBmpOpenFailed = -4;
inline constexpr int kBmpShortIo = -5;
inline constexpr int kBmpBadArguments = -7;

// Row length of a depth (1, 4, 8 or 24 bits) rounded down to 4 bytes after adding 3, kept within
// 16 bits; 0 for any other depth.
DWORD BmpStride(int bitsPerPixel, LONG width);
// Entries of a depth's palette (2, 16, 256, or 0 for 24 bits); -1 for an unsupported depth.
int BmpPaletteSize(int bitsPerPixel);

void FillBmpFileHeader(BmpFileHeader* header, int bitsPerPixel, LONG width, LONG height);
void FillBmpInfoHeader(BmpInfoHeader* info, int bitsPerPixel, int dpi, LONG width, LONG height);
// Fills BmpPaletteSize(bitsPerPixel) entries.
void FillBmpPalette(BmpPaletteEntry* palette, int bitsPerPixel);

// Writes headers and palette, then the rows from `pixels` (bottom-up, BmpStride bytes each) when
// given, else extends the file to its full size. 1, or -3 unsupported depth, -4 create failed,
// -5 short write, -7 bad arguments. The file is created without following a symbolic link.
int WriteBmpFile(const std::string& path, int bitsPerPixel, int dpi, LONG width, LONG height,
                 const BYTE* pixels);

inline constexpr int kBmpGetDIBitsFailed = -8;
// The same, where the pixels may also come from a device-dependent bitmap: from `pixels` when
// given, else from `bitmap` through GetDIBits on `dc` when both are given (-8 when it fails or
// answers fewer rows), else the file is only extended.
int WriteBmpFile(const std::string& path, int bitsPerPixel, int dpi, LONG width, LONG height,
                 HDC dc, HBITMAP bitmap, const BYTE* pixels);

}  // namespace flash
