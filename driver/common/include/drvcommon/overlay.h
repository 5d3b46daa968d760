// The overlay bitmap pipeline: a picture file the user picked becomes a 1-bit BMP of a
// given size. kzCreateOverlayBMP runs the steps one after another, each reading one BMP
// file and writing the next, row block by row block, so that a picture of any size costs
// time rather than memory:
//   kzConvertToBmp (any picture to an 8-bit BMP through the imaging toolkit; the second
//   graphics build copies a BMP with kzCopyFile instead) -> kzConvertToGray ->
//   kzBMPApplyDensity (brightness, lightening, density) -> kzScaleBMP -> kzFillUpBMP
//   (tiling) -> kzGrayToHalftone or kzGrayToLineArt.
// Every step answers 1 or a negative code (-1 allocation, -3 bad header, -4 open,
// -5 read or write, -7 bad arguments); a failed move of an intermediate file answers 0.
#pragma once

#include <cstdint>
#include <vector>

#include "drvcommon/kzapi.h"
#include "drvcommon/paths.h"
#include "win/types.h"
#include "win/wingdi.h"

// A BMP file's headers as the steps accept them: a 40-byte information header,
// positive sizes of at most 16 bits, one plane, no compression, a palette that fits the
// depth and pixel rows that lie inside the file.
struct BmpHeader {
  std::int32_t width = 0, height = 0;
  std::uint16_t bits = 0;
  std::uint32_t colours = 0;  // palette entries
  std::uint32_t offBits = 0;
  std::uint32_t rowBytes = 0;
  std::vector<BYTE> palette;  // colours x 4 bytes (blue, green, red, 0)
};
// Reads and checks the headers of an open file of `fileSize` bytes: 1, -3 (bad header)
// or -5 (short read).
int MISC_ReadBmpHeader(int fd, std::uint64_t fileSize, BmpHeader* header);
DWORD MISC_CalcRowBytes(int bits, DWORD width);

#ifdef MFP_KZ_ANSI
KZ_API int kzCreateOverlayBMP(LPCSTR source, LPCSTR target, LONG width, LONG height,
                              LONG resolutionClass, LONG scale, LONG density, LONG applyDensity,
                              const BYTE* matrix, LONG matrixWidth, LONG matrixHeight,
                              LONG halftone, LONG brightness, LONG applyBrightness, LONG lighten,
                              LONG resizeMode, LONG tile);
#else
KZ_API int kzCreateOverlayBMP(LPCWSTR source, LPCSTR target, LONG width, LONG height,
                              LONG resolutionClass, LONG scale, LONG density, LONG applyDensity,
                              const BYTE* matrix, LONG matrixWidth, LONG matrixHeight,
                              LONG halftone, LONG brightness, LONG applyBrightness, LONG lighten,
                              LONG resizeMode, LONG tile);
#endif

int kzConvertToBmp(LPCSTR source, LPCSTR target);
int kzCopyFile(LPCSTR source, LPCSTR target);
int kzConvertToGray(LPCSTR source, LPCSTR target);
int kzBMPApplyDensity(LPCSTR source, LPCSTR target, LONG density, LONG applyDensity,
                      LONG brightness, LONG applyBrightness, LONG lighten);
int kzScaleBMP(LPCSTR source, LPCSTR target, LONG width, LONG height, float scale,
               LONG resolutionClass, LONG resizeMode);
int kzFillUpBMP(LPCSTR source, LPCSTR target, LONG width, LONG height);
int kzGrayToHalftone(LPCSTR source, LPCSTR target, const BYTE* matrix, LONG matrixWidth,
                     LONG matrixHeight);
int kzGrayToLineArt(LPCSTR source, LPCSTR target);

// Creates a BMP file of `bits` per pixel (headers, the grey palette for 1, 4 and 8 bits)
// whose pixels come from `rows` (bottom row first) when given, else from the bitmap
// through GetDIBits on the device context, else zero rows. 1; -1 allocation, -3 a depth
// without palette support (16, 32), -4 open, -5 write, -8 GetDIBits failed.
int kzCreateBMP(LPCSTR path, int bits, LONG dpi, LONG width, LONG height, HDC hdc, HBITMAP bitmap,
                const BYTE* rows);

// The grey LUTs (256 entries each, clamped to 0..255).
void MISC_ApplyBrightness(BYTE* lut, LONG level);
void MISC_ApplyLighten(BYTE* lut);
void MISC_ApplyDensityLut(BYTE* lut, LONG density);
