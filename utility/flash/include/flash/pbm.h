// Portable bitmaps of the watermark conversion.
//
// ReadPbm takes the types the JBIG conversion accepts: P1 and P4 (bi-level, packed eight pixels
// to a byte from the most significant bit, rows padded to whole bytes, 1 = black) and P2 and P5
// (grey, kept as values of one or two bytes, most significant byte first). The header: white
// space and "#" comment lines, "P" and the type, then width, height and for grey the maximum
// value, each read by ReadPbmInteger (every non-digit skipped, after "#" the rest of the line),
// then one separator character. Sizes are bounded before anything is allocated.
// WritePbm writes a 1-bit P4 file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

namespace flash {

struct PbmImage {
  char type = 0;  // '1', '2', '4' or '5'
  unsigned long width = 0;
  unsigned long height = 0;
  int bitsPerPixel = 1;         // significant bits of the maximum value (1 for P1 and P4)
  std::vector<BYTE> pixels;     // bi-level: packed rows; grey: (bits + 7) / 8 bytes a value
  bool paddingNotZero = false;  // a P4 row had non-zero padding bits
  unsigned long firstBadRow = 0;
  BYTE firstBadByte = 0;
};

// Largest image the reader accepts, in bytes of its pixels.
inline constexpr std::size_t kMaxPbmPixels = 64u << 20;

// False with a message ("does not look like a PBM file", "Unsupported PBM type P%c", an early
// end, a size beyond the limit) in *error.
bool ReadPbm(const BYTE* data, std::size_t size, PbmImage* image, std::string* error);

// Writes a P4 file of packed rows ((width + 7) / 8 bytes each, 1 = black); false on failure. The
// file is created without following a symbolic link.
bool WritePbm(const std::string& path, unsigned long width, unsigned long height, const BYTE* rows);

}  // namespace flash
