// Deterministic bi-level test pages: rows of `rowBytes` bytes, 8 dots a byte, leftmost dot in
// the most significant bit, 1 = black. Dots at or beyond `width` stay white.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace jbig_pages {

struct Page {
  std::uint32_t width = 0;
  std::uint32_t rows = 0;
  std::uint32_t rowBytes = 0;
  std::vector<std::uint8_t> bits;

  // Dots outside width or rows are dropped rather than faulting, so generators may draw strokes
  // past the page edge. Padding dots at or beyond width also stay white. Example: x = 9 lands in
  // byte 1 of the row with mask 0x80 >> 1 = 0x40.
  void Set(std::uint32_t x, std::uint32_t y) {
    if (x < width && y < rows) bits[std::size_t{y} * rowBytes + x / 8] |= 0x80 >> (x % 8);
  }
  // No bounds check, unlike Set: callers must keep y below rows and x below rowBytes * 8.
  bool Get(std::uint32_t x, std::uint32_t y) const {
    return (bits[std::size_t{y} * rowBytes + x / 8] >> (7 - x % 8)) & 1;
  }
};

// Rows padded to a multiple of 4 bytes.
inline Page Blank(std::uint32_t width, std::uint32_t rows) {
  Page p;
  p.width = width;
  p.rows = rows;
  // Example: width 333 gives (364 / 32) * 4 = 44 bytes, and width 1003 gives 128 bytes, leaving 21
  // padding dots at the end of each row.
  p.rowBytes = ((width + 31) / 32) * 4;
  p.bits.assign(std::size_t{p.rowBytes} * rows, 0);
  return p;
}

inline Page Black(std::uint32_t width, std::uint32_t rows) {
  Page p = Blank(width, rows);
  for (std::uint32_t y = 0; y < rows; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) p.Set(x, y);
  }
  return p;
}

// Lines of glyph-like blobs of strokes on white, with margins and paragraph gaps.
inline Page Text(std::uint32_t width, std::uint32_t rows, std::uint32_t seed, std::uint32_t dpi) {
  Page p = Blank(width, rows);
  std::mt19937 rng(seed);
  // At 300 dpi this gives em 50, margin 150 and stroke 3.
  const std::uint32_t em = dpi / 6;  // roughly 12 pt
  const std::uint32_t margin = dpi / 2;
  const std::uint32_t stroke = std::max<std::uint32_t>(1, dpi / 100);
  // Baselines step by em + em / 3 (66 dots at 300 dpi). A line is drawn only while it plus half a
  // margin fits above the last row.
  for (std::uint32_t base = margin; base + em + margin / 2 < rows; base += em + em / 3) {
    if (rng() % 9 == 0) continue;  // paragraph gap
    std::uint32_t x = margin;
    // Guards the unsigned subtraction when the page is no wider than the margin; the glyph loop
    // then never runs.
    const std::uint32_t lineEnd = width > margin ? width - margin : 0;
    while (x + em < lineEnd) {
      // Glyph width ranges from em / 2 to em / 2 + em / 3.
      const std::uint32_t gw = em / 2 + rng() % (em / 3 + 1);
      if (rng() % 6 == 0) {  // word gap
        x += gw;
        continue;
      }
      const std::uint32_t top = base + (rng() % 3 == 0 ? 0 : em / 3);
      const std::uint32_t bottom = base + em - (rng() % 5 == 0 ? 0 : em / 6);
      // The low six bits of shape each switch on one part: left stem, right stem, diagonal, top
      // bar, middle bar, bottom bar.
      const std::uint32_t shape = rng();
      for (std::uint32_t y = top; y < bottom; ++y) {
        for (std::uint32_t s = 0; s < stroke; ++s) {
          if (shape & 1) p.Set(x + s, y);
          if (shape & 2) p.Set(x + gw - stroke - 1 + s, y);
          // The diagonal runs from the left edge at top to nearly gw at the bottom, scaled by the
          // row's distance from top.
          if (shape & 4) p.Set(x + (gw * (y - top)) / (bottom - top) + s, y);
        }
      }
      for (std::uint32_t xx = x; xx < x + gw; ++xx) {
        for (std::uint32_t s = 0; s < stroke; ++s) {
          if (shape & 8) p.Set(xx, top + s);
          if (shape & 16) p.Set(xx, (top + bottom) / 2 + s);
          if (shape & 32) p.Set(xx, bottom - 1 - s);
        }
      }
      // Glyphs are separated by twice the stroke width.
      x += gw + stroke * 2;
    }
  }
  return p;
}

// A photo-like picture (smooth shapes) through an 8x8 ordered dither.
inline Page Halftone(std::uint32_t width, std::uint32_t rows) {
  static constexpr std::uint8_t kBayer[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
      {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
      {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  Page p = Blank(width, rows);
  for (std::uint32_t y = 0; y < rows; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double u = double(x) / width;
      const double v = double(y) / rows;
      // The background grey stays between 0.2 and 0.8 since the product of sine and cosine lies in
      // [-1, 1].
      double g = 0.5 + 0.3 * std::sin(u * 9.0 + std::cos(v * 7.0)) * std::cos(v * 5.0 - u * 3.0);
      const double dx = u - 0.6;
      const double dy = v - 0.4;
      // Inside a disc of radius 0.2 around (0.6, 0.4) in page fractions, grey rises from 0.15 at
      // the centre to 0.65 at the rim.
      if (dx * dx + dy * dy < 0.04) g = 0.15 + 0.5 * (dx * dx + dy * dy) / 0.04;
      if (u < 0.2 && v > 0.8) g = 0.97;  // a deep shadow
      // A dot is black when g * 64 exceeds its cell's threshold plus 0.5. With the shadow's 0.97
      // this gives 62.08, so only cells with threshold 62 or 63 stay white.
      if (g * 64 > kBayer[y % 8][x % 8] + 0.5) p.Set(x, y);
    }
  }
  return p;
}

// Independent random dots of the given density.
inline Page Noise(std::uint32_t width, std::uint32_t rows, std::uint32_t seed, double density) {
  Page p = Blank(width, rows);
  std::mt19937 rng(seed);
  std::bernoulli_distribution dot(density);
  for (std::uint32_t y = 0; y < rows; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if (dot(rng)) p.Set(x, y);
    }
  }
  return p;
}

// Rows of white and black runs of random lengths, some rows repeating the row above.
inline Page Runs(std::uint32_t width, std::uint32_t rows, std::uint32_t seed) {
  Page p = Blank(width, rows);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < rows; ++y) {
    // About one row in four is a byte copy of the row above, padding included.
    if (y > 0 && rng() % 4 == 0) {
      std::copy_n(&p.bits[std::size_t{y - 1} * p.rowBytes], p.rowBytes,
                  &p.bits[std::size_t{y} * p.rowBytes]);
      continue;
    }
    bool black = rng() % 2 == 0;
    for (std::uint32_t x = 0; x < width;) {
      // Run lengths are 1 to 400 or 1 to 24, chosen by a second draw.
      const std::uint32_t run = 1 + rng() % (rng() % 3 == 0 ? 400 : 24);
      // The row end cuts the last run short, so runs end at any column.
      for (std::uint32_t i = 0; i < run && x < width; ++i, ++x) {
        if (black) p.Set(x, y);
      }
      black = !black;
    }
  }
  return p;
}

}  // namespace jbig_pages
