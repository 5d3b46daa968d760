// The conversions of a block of scanned lines: bilinear resampling to the requested pixel and
// line counts, and 8-bit grey to 1-bit lines by threshold, ordered dither or error diffusion.
// 1-bit lines are packed most significant bit first; a set bit is a dark pixel.
#pragma once

#include <memory>
#include <vector>

#include "win/types.h"

namespace scanconv {

// Bilinear resampling with state across the blocks of one scan: the last source lines of a
// block stay in a history so that output lines between two blocks are interpolated too.
class LineResampler {
 public:
  // Forgets the history; the next block starts a scan.
  void Reset();

  // Output lines that the next block of `lines` source lines gives at vertical ratio `vr`.
  DWORD OutputCount(DWORD lines, double vr) const;

  // Resamples `lines` source lines of `srcPixels` pixels into `target`, which must hold
  // `OutputCount(lines, vr)` lines of `dstPixels` pixels. Answers the lines written; 0 when the
  // history cannot be had. A null `src` forgets the history. Reads only the block's lines and the
  // history, never past a line's last pixel.
  DWORD ResampleLines(const BYTE* src, DWORD srcPixels, DWORD lines, BYTE* target, DWORD dstPixels,
                      double hr, double vr, DWORD bits);

  // The first output line not yet produced (O) and the source lines received (S).
  DWORD OutputLines() const { return O_; }
  DWORD SourceLines() const { return S_; }

 private:
  bool PrepareColumns(DWORD srcPixels, DWORD dstPixels, double hr, DWORD b);

  bool started_ = false;
  ULONGLONG S_ = 0;
  ULONGLONG O_ = 0;
  std::vector<BYTE> history_;
  DWORD historyLines_ = 0;
  // Per target column: byte offsets of the left and right samples and their weights.
  std::vector<DWORD> left_;
  std::vector<DWORD> right_;
  std::vector<double> fx_;
  DWORD colSrc_ = 0;
  DWORD colDst_ = 0;
  DWORD colB_ = 0;
  double colHr_ = 0;
};

// Grey below the threshold becomes a set bit. Converts `lines` lines of `pixels` bytes at the
// start of `block` into lines of `lineBytes` bytes written over the start of the block
// (`lineBytes` at most `pixels`). Pixels beyond the target line are dropped; the bits after the
// last pixel are 0.
void ThresholdLineart(BYTE* block, DWORD lineBytes, BYTE threshold, DWORD pixels, DWORD lines);

// Ordered dither with the 8 x 8 matrix; `linesDone` (lines converted so far in this scan) sets
// the phase of the rows.
void DitherLines(BYTE* block, DWORD lineBytes, DWORD linesDone, DWORD pixels, DWORD lines);

// Error diffusion over the whole page; the errors of the last line carry to the next block.
class ErrorDiffuser {
 public:
  // Errors back to 0 (start of a scan).
  void Reset();
  // Same arguments as `DitherLines`. False when the error rows cannot be had.
  bool DiffuseLines(BYTE* block, DWORD lineBytes, DWORD linesDone, DWORD pixels, DWORD lines);

 private:
  std::vector<SHORT> up_;      // errors of the line above the lines in flight
  std::vector<SHORT> rows_;    // the lines in flight: grey values and edge tests (see the source)
  std::vector<SHORT> errors_;  // their errors, step by step
  std::vector<BYTE> dark_;     // their dark bits, a byte a step for each eight lines
  DWORD pixels_ = 0;
};

// The threshold of line-art requests.
inline constexpr BYTE kLineartThreshold = 127;

// The ordered-dither matrix, rows top to bottom.
extern const BYTE kDitherMatrix[8][8];

}  // namespace scanconv
