// Packed device-independent bitmaps in global memory, and printing one on a device context.
#include <cstring>
#include <mutex>

#include "bitmap_core.h"
#include "platform/imaging.h"
#include "win/base.h"

namespace imaging {

namespace {

// Dots per inch ↔ pixels per metre, rounded.
LONG PerMetre(LONG dpi) {
  // The same rounding as the BMP coder's: 300 dpi gives 11811 pixels per metre.
  return LONG((std::int64_t(dpi) * 10000 + 127) / 254);
}
// A zero or negative field gives 0, meaning no resolution.
LONG PerInch(LONG perMetre) {
  return perMetre <= 0 ? 0 : LONG((std::int64_t(perMetre) * 254 + 5000) / 10000);
}

// Guards `printer`, which SetDIBPrinter may replace while ImgPrintBitmap copies it on another
// thread.
std::mutex printerLock;
// The print callback. While it is empty, ImgPrintBitmap prints nothing and answers null.
platform::imaging::DIBPrinter printer;

// The header and palette (2^bits entries, none at 24 bits) of a DIB of the bitmap's pixels;
// `height` negative for rows top first.
void DescribeDIB(const IMGBITMAP& bitmap, LONG height, BITMAPINFOHEADER* header, BYTE* palette) {
  const LONG bits = bitmap.BitsPerPixel;
  const std::size_t colours = bits <= 8 ? (std::size_t{1} << bits) : 0;
  std::memset(header, 0, sizeof *header);
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biWidth = bitmap.Width;
  header->biHeight = height;
  header->biPlanes = 1;
  header->biBitCount = WORD(bits);
  header->biCompression = BI_RGB;
  // Counts padded rows by their number alone, so it is the same for a negative (top-first) height.
  header->biSizeImage = DWORD(AlignedRow(bitmap.Width, bits) * std::size_t(bitmap.Height));
  header->biXPelsPerMeter = PerMetre(bitmap.XResolution);
  header->biYPelsPerMeter = PerMetre(bitmap.YResolution);
  // Always the full 2^bits entries, matching the palette bytes copied below.
  header->biClrUsed = DWORD(colours);
  std::memcpy(palette, bitmap.Palette, 4 * colours);
}

}  // namespace

}  // namespace imaging

using namespace imaging;

// Checks a packed DIB given as a header, its pixels and `available` bytes counted from the header.
// The answer points into the caller's block; nothing is copied.
INT platform::imaging::ReadDIBPixels(const BITMAPINFOHEADER* info, const BYTE* bits,
                                     std::size_t available, DIBPixels* pixels) {
  if (!pixels || !info || !bits || available < sizeof(BITMAPINFOHEADER))
    return IMG_ERROR_INV_PARAMETER;
  BITMAPINFOHEADER h;
  // The header is copied out so that its fields are read without relying on the block's alignment.
  std::memcpy(&h, info, sizeof h);
  // The magnitude is taken in 64 bits, so negating INT_MIN cannot overflow.
  const std::int64_t height = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
  if (h.biSize < sizeof h || h.biSize > available || h.biPlanes != 1 || h.biCompression != BI_RGB ||
      !ValidDepth(h.biBitCount) || !ValidSize(h.biWidth, height))
    return IMG_ERROR_FILE_FORMAT;
  const std::size_t colours = h.biBitCount <= 8 ? (std::size_t{1} << h.biBitCount) : 0;
  const auto* base = reinterpret_cast<const BYTE*>(info);
  const std::size_t stride = AlignedRow(h.biWidth, h.biBitCount);
  // The palette and every row lie inside the block handed in.
  if (h.biSize + 4 * colours > available || bits < base || std::size_t(bits - base) > available ||
      available - std::size_t(bits - base) < stride * std::size_t(height))
    return IMG_ERROR_FILE_FORMAT;
  pixels->width = h.biWidth;
  pixels->height = LONG(height);
  pixels->bitsPerPixel = h.biBitCount;
  pixels->palette = colours ? reinterpret_cast<const RGBQUAD*>(base + h.biSize) : nullptr;
  // A positive height means the rows are stored bottom first. `top` is then the last stored row
  // and `stride` is negative, so top + y × stride walks upward. For example, with height 3 and
  // stride 8, rows 0, 1 and 2 sit at offsets 16, 8 and 0.
  const bool bottomUp = h.biHeight > 0;
  pixels->top = bottomUp ? bits + std::size_t(height - 1) * stride : bits;
  pixels->stride = bottomUp ? -std::ptrdiff_t(stride) : std::ptrdiff_t(stride);
  return IMG_SUCCESS;
}

void platform::imaging::SetDIBPrinter(DIBPrinter next) {
  std::lock_guard lock(::imaging::printerLock);
  ::imaging::printer = std::move(next);
}

extern "C" {

// Makes one movable global block holding the header, 2^bits palette entries and the rows, bottom
// row first. The caller owns the block. Null is returned for an unusable bitmap or when memory is
// short.
HGLOBAL ImgConvertToDIB(const IMGBITMAP* bitmap) {
  if (!Usable(bitmap)) return nullptr;
  const LONG bits = bitmap->BitsPerPixel;
  const std::size_t colours = bits <= 8 ? (std::size_t{1} << bits) : 0;
  const std::size_t stride = AlignedRow(bitmap->Width, bits);
  const std::size_t rows = stride * std::size_t(bitmap->Height);
  HGLOBAL memory =
      GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(BITMAPINFOHEADER) + 4 * colours + rows);
  if (!memory) return nullptr;
  auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(memory));
  auto* palette = reinterpret_cast<BYTE*>(header + 1);
  DescribeDIB(*bitmap, bitmap->Height, header, palette);
  BYTE* pixels = palette + 4 * colours;
  const std::size_t used = RowBytes(bitmap->Width, bits);
  for (LONG y = 0; y < bitmap->Height; ++y)
    std::memcpy(pixels + std::size_t(bitmap->Height - 1 - y) * stride, Row(*bitmap, y), used);
  GlobalUnlock(memory);
  return memory;
}

// Copies the DIB into a fresh bitmap. `bitmap` is freed and replaced only after that copy is made.
INT ImgConvertFromDIB(IMGBITMAP* bitmap, const BITMAPINFOHEADER* info, const BYTE* bits,
                      std::size_t available) {
  if (!bitmap) return IMG_ERROR_INV_PARAMETER;
  platform::imaging::DIBPixels dib;
  if (INT r = platform::imaging::ReadDIBPixels(info, bits, available, &dib); r != IMG_SUCCESS)
    return r;
  IMGBITMAP made;
  if (INT r =
          ImgCreateBitmap(&made, IMG_MEMORY_CONVENTIONAL, dib.width, dib.height, dib.bitsPerPixel,
                          IMG_ORDER_BGR, dib.palette, dib.palette ? 1u << dib.bitsPerPixel : 0u, 0);
      r != IMG_SUCCESS)
    return r;
  // Read again for the resolution fields, which DIBPixels does not carry.
  BITMAPINFOHEADER h;
  std::memcpy(&h, info, sizeof h);
  made.XResolution = PerInch(h.biXPelsPerMeter);
  made.YResolution = PerInch(h.biYPelsPerMeter);
  const std::size_t used = RowBytes(made.Width, made.BitsPerPixel);
  for (LONG y = 0; y < made.Height; ++y)
    std::memcpy(Row(made, y), dib.top + std::ptrdiff_t(y) * dib.stride, used);
  ImgFreeBitmap(bitmap);
  *bitmap = made;
  return IMG_SUCCESS;
}

// Answers `dc` when the callback reported printing at least one line. Otherwise, and always when
// endDoc is set, it answers null.
HDC ImgPrintBitmap(HDC dc, IMGBITMAP* bitmap, LONG x, LONG y, LONG width, LONG height,
                   BOOL endDoc) {
  if (!dc || !Usable(bitmap) || width <= 0 || height <= 0 || endDoc) return nullptr;
  platform::imaging::DIBPrinter print;
  {
    std::lock_guard lock(printerLock);
    // The callback is copied under the lock and called outside it, so a SetDIBPrinter during a
    // print waits only for the copy.
    print = printer;
  }
  if (!print) return nullptr;
  // Rows of a DIB's length (the toolkit makes its bitmaps so) are printed where they lie, top row
  // first, so that a page is not held twice while it prints; other rows from a packed copy.
  if (bitmap->BytesPerLine == LONG(AlignedRow(bitmap->Width, bitmap->BitsPerPixel))) {
    // The same layout as BITMAPINFO, with room for the largest (256-entry) palette.
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD palette[256];
    } info;
    // A negative height declares the rows top first, so the bitmap's own Data is handed over
    // unchanged.
    DescribeDIB(*bitmap, -bitmap->Height, &info.header, reinterpret_cast<BYTE*>(info.palette));
    const int lines =
        print(dc, x, y, width, height, reinterpret_cast<const BITMAPINFO*>(&info), bitmap->Data);
    return lines > 0 ? dc : nullptr;
  }
  // The packed copy is freed again once printing returns.
  HGLOBAL dib = ImgConvertToDIB(bitmap);
  if (!dib) return nullptr;
  const auto* info = static_cast<const BITMAPINFO*>(GlobalLock(dib));
  const std::size_t colours =
      bitmap->BitsPerPixel <= 8 ? (std::size_t{1} << bitmap->BitsPerPixel) : 0;
  // The pixels follow the header and the 2^bits palette entries, matching ImgConvertToDIB's
  // layout.
  const BYTE* pixels = reinterpret_cast<const BYTE*>(info) + sizeof(BITMAPINFOHEADER) + 4 * colours;
  const int lines = print(dc, x, y, width, height, info, pixels);
  GlobalUnlock(dib);
  GlobalFree(dib);
  return lines > 0 ? dc : nullptr;
}

}  // extern "C"
