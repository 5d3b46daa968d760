// Grey levels, lightening and error diffusion to line art.
#include <algorithm>
#include <cstring>
#include <vector>

#include "bitmap_core.h"

namespace imaging {

INT Diffuse(const IMGBITMAP& in, IMGBITMAP* out) {
  if (!Usable(&in)) return IMG_ERROR_NO_BITMAP;
  IMGBITMAP grey{};
  const IMGBITMAP* source = &in;
  // A bitmap that is already 8-bit with a grey palette is read in place; any other is read through
  // a grey copy, which every exit below frees.
  if (in.BitsPerPixel != 8 || !GreyPalette(in)) {
    if (INT r = ImgCopyBitmap(&grey, &in); r != IMG_SUCCESS) return r;
    if (INT r = ImgGreyBitmap(&grey); r != IMG_SUCCESS) {
      ImgFreeBitmap(&grey);
      return r;
    }
    source = &grey;
  }
  const LONG w = in.Width;
  Pixels pixels;
  if (!pixels.Make(w, in.Height, 1)) {
    ImgFreeBitmap(&grey);
    return IMG_ERROR_NO_MEMORY;
  }
  // Errors in sixteenths of a level; one spare cell either side of the row.
  std::vector<int> current(std::size_t(w) + 2, 0), next(std::size_t(w) + 2, 0);
  for (LONG y = 0; y < in.Height; ++y) {
    const BYTE* src = Row(*source, y);
    BYTE* dst = pixels.Row(y);
    // Swapping hands the errors gathered while the previous row ran to this row, and the cleared
    // buffer starts collecting errors for the row below.
    std::swap(current, next);
    std::fill(next.begin(), next.end(), 0);
    for (LONG x = 0; x < w; ++x) {
      const std::size_t at = std::size_t(x) + 1;
      // Example: a level of 100 gives 1600, below the 2048 threshold, so the pixel goes black with
      // error 1600. That error is spread as 700 to the right and 300, 500 and 100 to the left,
      // middle and right cells of the next row. Integer division drops the remainders.
      const int value = src[x] * 16 + current[at];
      const bool white = value >= 128 * 16;
      const int error = value - (white ? 255 * 16 : 0);
      // Set bits mark dark pixels, with the most significant bit of each byte holding the leftmost
      // of its eight pixels.
      if (!white) dst[x >> 3] |= BYTE(0x80u >> (x & 7));
      // At x = w - 1 this lands in the spare cell past the row end, which is never read, so edge
      // errors are simply lost.
      current[at + 1] += error * 7 / 16;
      next[at - 1] += error * 3 / 16;
      next[at] += error * 5 / 16;
      next[at + 1] += error / 16;
    }
  }
  ImgFreeBitmap(&grey);
  IMGBITMAP made;
  ImgInitBitmap(&made, in.Width, in.Height, 1);
  made.XResolution = in.XResolution;
  made.YResolution = in.YResolution;
  if (INT r = Adopt(&made, std::move(pixels)); r != IMG_SUCCESS) return r;
  // The caller's bitmap is freed and replaced only once the new one holds its pixels, so a failure
  // leaves `out` as it was.
  ImgFreeBitmap(out);
  *out = made;
  return IMG_SUCCESS;
}

}  // namespace imaging

using namespace imaging;

extern "C" {

INT ImgGreyBitmap(IMGBITMAP* bitmap) {
  if (!Usable(bitmap)) return IMG_ERROR_NO_BITMAP;
  if (bitmap->BitsPerPixel == 8 && GreyPalette(*bitmap)) return IMG_SUCCESS;
  const LONG w = bitmap->Width;
  Pixels pixels;
  if (!pixels.Make(w, bitmap->Height, 8)) return IMG_ERROR_NO_MEMORY;
  auto grey = [](BYTE blue, BYTE green, BYTE red) {
    // The weights sum to 100, so white (255, 255, 255) stays 255. The arguments come in blue,
    // green, red order, the order the 24-bit rows store them.
    return BYTE((30u * red + 53u * green + 17u * blue) / 100u);
  };
  for (LONG y = 0; y < bitmap->Height; ++y) {
    const BYTE* src = Row(*bitmap, y);
    BYTE* dst = pixels.Row(y);
    for (LONG x = 0; x < w; ++x) {
      if (bitmap->BitsPerPixel == 24) {
        dst[x] = grey(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
      } else {
        const unsigned index =
            bitmap->BitsPerPixel == 8 ? src[x] : (src[x >> 3] >> (7 - (x & 7))) & 1u;
        const RGBQUAD& e = bitmap->Palette[index];
        dst[x] = grey(e.rgbBlue, e.rgbGreen, e.rgbRed);
      }
    }
  }
  // Header fields are copied, but every storage field is reset so that Adopt fills it from
  // `pixels`. Of the old flags, only IMG_ACCESSED carries over.
  IMGBITMAP made = *bitmap;
  made.BitsPerPixel = 8;
  made.BytesPerLine = 0;
  made.Flags = 0;
  made.Data = nullptr;
  made.DataSize = 0;
  made.Order = 0;
  DefaultPalette(&made);
  if (INT r = Adopt(&made, std::move(pixels)); r != IMG_SUCCESS) return r;
  made.Flags |= bitmap->Flags & IMG_ACCESSED;
  ImgFreeBitmap(bitmap);
  *bitmap = made;
  return IMG_SUCCESS;
}

INT ImgLightenBitmap(IMGBITMAP* bitmap, LONG value) {
  if (!Usable(bitmap)) return IMG_ERROR_NO_BITMAP;
  if (value < 0 || value > 1000) return IMG_ERROR_INV_PARAMETER;
  // Each level moves `value` thousandths of its distance to 255. Example: g = 100 at 500 gives 100
  // + 155 * 500 / 1000 = 177. A value of 0 keeps it, and 1000 makes it white.
  auto lighten = [value](BYTE g) { return BYTE(g + (255 - g) * value / 1000); };
  if (bitmap->BitsPerPixel == 1) {
    // Line art keeps its pixels: its two colours lighten.
    for (unsigned i = 0; i < 2; ++i) {
      RGBQUAD& e = bitmap->Palette[i];
      e.rgbBlue = lighten(e.rgbBlue);
      e.rgbGreen = lighten(e.rgbGreen);
      e.rgbRed = lighten(e.rgbRed);
    }
    return IMG_SUCCESS;
  }
  // A coloured 8-bit bitmap lightens through its palette. Grey 8-bit and 24-bit bitmaps lighten
  // every data byte of each row, so 24-bit lightens each channel on its own.
  if (bitmap->BitsPerPixel == 8 && !GreyPalette(*bitmap)) {
    for (unsigned i = 0; i < 256; ++i) {
      RGBQUAD& e = bitmap->Palette[i];
      e.rgbBlue = lighten(e.rgbBlue);
      e.rgbGreen = lighten(e.rgbGreen);
      e.rgbRed = lighten(e.rgbRed);
    }
    return IMG_SUCCESS;
  }
  const std::size_t bytes = RowBytes(bitmap->Width, bitmap->BitsPerPixel);
  for (LONG y = 0; y < bitmap->Height; ++y) {
    BYTE* row = Row(*bitmap, y);
    for (std::size_t i = 0; i < bytes; ++i) row[i] = lighten(row[i]);
  }
  return IMG_SUCCESS;
}

}  // extern "C"
