// What the toolkit's calls share: checks of a bitmap record, row arithmetic, the percent
// callback, and the pixel buffers that operations fill before they replace a bitmap's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "win/imagekit.h"

namespace imaging {

// The largest side of a bitmap the toolkit makes. A bitmap a caller asks for (a scanned page, a
// copy of one) is bounded by its sides and by the memory it takes: a page at 1200 dpi has 2^27
// pixels and more.
constexpr std::int64_t kMaxSide = 65535;
// The most pixels of a picture decoded from a file, so that no file can make a decoder allocate
// without bound: every page the suite saves reads back, the largest the scanner gives (legal,
// 8.5 x 14 in, at 1200 dpi: 10,200 x 16,800, 2^27.35) among them. At most 3 bytes a pixel
// (805 MB) in a bitmap, 4 in libtiff's RGBA reader: every byte count stays below 2^31.
constexpr std::int64_t kMaxFilePixels = std::int64_t{1} << 28;
// The bound in force: kMaxFilePixels, or lower where the program asked
// (platform::imaging::LimitFilePixels).
std::int64_t FilePixelLimit();

inline bool ValidDepth(LONG bits) {
  return bits == 1 || bits == 8 || bits == 24;
}
inline bool ValidSize(std::int64_t width, std::int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide;
}
// The size of a picture a decoder may make from a file.
inline bool ValidFileSize(std::int64_t width, std::int64_t height) {
  return ValidSize(width, height) && width * height <= FilePixelLimit();
}
// Bytes the pixels of one row need, and the row length of a packed DIB (a multiple of 4).
inline std::size_t RowBytes(LONG width, LONG bits) {
  return (std::size_t(width) * std::size_t(bits) + 7) / 8;
}
inline std::size_t AlignedRow(LONG width, LONG bits) {
  return (RowBytes(width, bits) + 3) & ~std::size_t{3};
}

// Whether the record holds pixels that every call may read: depth, sides, row length and size.
bool Usable(const IMGBITMAP* bitmap);

inline BYTE* Row(IMGBITMAP& b, LONG y) {
  return b.Data + std::size_t(y) * std::size_t(b.BytesPerLine);
}
inline const BYTE* Row(const IMGBITMAP& b, LONG y) {
  return b.Data + std::size_t(y) * std::size_t(b.BytesPerLine);
}

// Pixels made by an operation before they become a bitmap's: `Adopt` frees the bitmap's old
// pixels and takes these, so a failed or stopped operation leaves the bitmap as it was.
struct Pixels {
  LONG width = 0, height = 0, bits = 0, bytesPerLine = 0;
  std::size_t size = 0;
  BYTE* data = nullptr;  // calloc'ed; handed to the bitmap by Adopt
  Pixels() = default;
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;
  ~Pixels() { std::free(data); }
  // Allocates zero-filled rows (natural length when bytesPerLine is 0); false on no memory.
  bool Make(LONG w, LONG h, LONG b, LONG rowLength = 0);
  BYTE* Row(LONG y) { return data + std::size_t(y) * std::size_t(bytesPerLine); }
};
// Gives `bitmap` the pixels (palette, resolution and the rest of the record kept).
INT Adopt(IMGBITMAP* bitmap, Pixels&& pixels);

// The default palettes: 1 bit white then black, 8 bits grey levels.
void DefaultPalette(IMGBITMAP* bitmap);
// Whether an 8-bit bitmap's palette is grey levels in order (entry i = i, i, i).
bool GreyPalette(const IMGBITMAP& bitmap);
// Brightness 0..255 of a palette entry.
BYTE Luminance(const RGBQUAD& entry);
BYTE Luminance(BYTE blue, BYTE green, BYTE red);
// Palette entry nearest to a colour.
BYTE NearestEntry(const IMGBITMAP& bitmap, BYTE blue, BYTE green, BYTE red);

// `out` becomes `in` at another depth (1, 8, 24): palettes expand, colours turn grey by
// brightness, grey turns to line art at 128 (1 = black, entry 0 white). Same depth: a copy.
INT ConvertDepth(const IMGBITMAP& in, LONG bits, IMGBITMAP* out);

// `out` becomes `in` as line art (1 = black, entry 0 white) by Floyd–Steinberg error diffusion
// of its grey levels (ImgGreyBitmap's).
INT Diffuse(const IMGBITMAP& in, IMGBITMAP* out);

// The percent callback of the calling thread, reported by long operations. `Report` answers
// false when the callback asked to stop.
class Progress {
 public:
  explicit Progress(LONG total) : total_(total > 0 ? total : 1) {}
  bool Report(LONG done);
  bool Finish() { return Report(total_); }

 private:
  LONG total_;
  INT last_ = -1;
};

}  // namespace imaging
