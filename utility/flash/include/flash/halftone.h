// The watermark's halftone: a placed page (BMP of 1, 4, 8 or 24 bits) becomes a 1-bit BMP at
// 600 dpi through a fixed 16 x 16 threshold matrix, the same matrix the printer driver uses.
//
// ConvertBmpToHalftone reads the source in blocks of up to 16 rows in file order (bottom row
// first), turns each block into 8-bit grey (ConvertLineToGray), resamples it when the target size
// differs (BandResampler, bilinear), and compares every grey value with the threshold of its
// matrix cell: at or above it the bit is 1 (white), below it 0 (black). The first output row
// uses matrix row 0. Thresholds: matrix value * s truncated, s = (level - 1) * 0.6 / (levels - 1)
// + 0.4 in single precision, at most 1.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "flash/bmp_writer.h"
#include "platform/halftone_matrix.h"
#include "win/types.h"

namespace flash {

inline constexpr const auto& kWatermarkThreshold = platform::kThreshold16;

// The 256 thresholds of a level of `levels`.
std::array<std::array<BYTE, 16>, 16> HalftoneThresholds(int level, int levels);

// One source row of `width` pixels at `bitsPerPixel` to 8-bit grey: 1 bit a set bit 255, a clear
// bit 0; 4 bits the high nibble first, each palette entry (30 R + 53 G + 17 B) / 100; 8 bits
// unchanged; 24 bits (17 B + 53 G + 30 R) / 100. False for other depths.
bool ConvertLineToGray(const BYTE* row, int bitsPerPixel, LONG width,
                       const BmpPaletteEntry* palette, BYTE* grey);

// Bilinear resampling of 8-bit rows fed in consecutive blocks, top to bottom of the resampled
// grid in the order the rows are fed.
class BandResampler {
 public:
  BandResampler(LONG sourceWidth, LONG sourceHeight, LONG targetWidth, LONG targetHeight);
  // Takes `count` source rows (sourceWidth bytes each); appends the target rows they complete.
  void Feed(const BYTE* rows, LONG count, std::vector<BYTE>* out);

 private:
  void Emit(LONG y0, LONG y1, float fy, std::vector<BYTE>* out);
  LONG sw_, sh_, tw_, th_;
  LONG fed_ = 0;   // source rows taken so far
  LONG next_ = 0;  // next target row
  std::vector<BYTE> previous_, window_;
  std::vector<LONG> x0_, x1_;
  std::vector<float> fx_;
};

// 1, or -1 allocation, -3 unusable source (not an uncompressed bottom-up BMP of 1, 4, 8 or 24
// bits, or a side below 16), -4 a file failed to open, -5 short read or write, -7 bad arguments
// (a missing name or a resolution other than 600).
int ConvertBmpToHalftone(const std::string& source, const std::string& target, LONG targetWidth,
                         LONG targetHeight, int resolution, int level, int levels);

}  // namespace flash
