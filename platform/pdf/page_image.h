// Reading a PDFIMAGE: its checks and its rows.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "win/pdf.h"

namespace platform::pdf {

// The largest side of a page in pixels: what a JPEG frame can hold, and more than any scan.
constexpr LONG kMaxSide = 65500;

// The bytes a row of the image needs.
inline std::size_t RowBytes(const PDFIMAGE& image) {
  return (std::size_t(image.width) * image.bitsPerPixel + 7) / 8;
}

// Whether the image is one the coders can read: a known depth and order, sides from 1 to
// kMaxSide, rows long enough for their pixels.
inline bool CheckImage(const PDFIMAGE& image) {
  const UINT bits = image.bitsPerPixel;
  if (!image.bits || image.width < 1 || image.height < 1 || image.width > kMaxSide ||
      image.height > kMaxSide)
    return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
  if (bits == 24 && image.order != PDFIMAGE_BGR && image.order != PDFIMAGE_RGB) return false;
  return std::size_t(std::abs(std::int64_t(image.stride))) >= RowBytes(image);
}

inline const BYTE* RowAt(const PDFIMAGE& image, LONG y) {
  return image.bits + std::ptrdiff_t(y) * image.stride;
}

// Whether a JPEG of the image has three components: 24 bits, or a palette with colours in it.
inline bool HasColours(const PDFIMAGE& image) {
  if (image.bitsPerPixel == 24) return true;
  if (!image.palette || image.bitsPerPixel > 8) return false;
  for (unsigned i = 0; i < (1u << image.bitsPerPixel); ++i) {
    const BYTE* e = image.palette + 4 * i;
    if (e[0] != e[1] || e[1] != e[2]) return true;
  }
  return false;
}

// Brightness of a palette entry (blue, green, red, reserved), weighted as the eye weighs them.
inline unsigned Luminance(const BYTE* palette, unsigned index) {
  const BYTE* e = palette + 4 * index;
  return 114u * e[0] + 587u * e[1] + 299u * e[2];
}

}  // namespace platform::pdf
