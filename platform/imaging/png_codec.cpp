// PNG files through libpng: 1-bit line art and 8-bit grey as grey, other palettes as a palette,
// 24 bits as RGB; read back as 1 bit (1-bit grey), 8-bit grey or 24 bits.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "codec.h"

namespace imaging {

namespace {

void Collect(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<BYTE>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// The output lives in memory, so there is nothing to flush.
void NoFlush(png_structp) {}

// A read cursor over the caller's bytes; `position` counts the bytes already handed to libpng.
struct Input {
  const BYTE* data;
  std::size_t size, position;
};
void Feed(png_structp png, png_bytep data, png_size_t length) {
  auto* in = static_cast<Input*>(png_get_io_ptr(png));
  // Comparing against the bytes left, rather than adding `position` and `length`, cannot overflow.
  // Short input goes through `png_error` to `Fail` and ends at DecodePng's setjmp as a format
  // error.
  if (length > in->size - in->position) png_error(png, "truncated");
  std::memcpy(data, in->data + in->position, length);
  in->position += length;
}

void Quiet(png_structp, png_const_charp) {}
// libpng's error handler must not return; it jumps to the setjmp of whichever call is running.
[[noreturn]] void Fail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

// Dots per inch to dots per metre, rounded to nearest (127 is half of 254). For example, 300 dpi
// gives 3000127 / 254 = 11811. The 64-bit product keeps large resolutions from overflowing.
LONG PerMetre(LONG dpi) {
  return LONG((std::int64_t(dpi) * 10000 + 127) / 254);
}

// The coding itself, apart from anything with a destructor (libpng's errors jump out of it).
INT WritePng(const IMGBITMAP& b, const RowReader& rows, std::vector<BYTE>& out, BYTE* line) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
  if (!png) return IMG_ERROR_NO_MEMORY;
  png_infop info = png_create_info_struct(png);
  // Line art means a 1-bit palette of exactly white at index 0 and black at index 1.
  const bool lineArt = b.BitsPerPixel == 1 && b.Palette[0].rgbRed == 255 &&
                       b.Palette[1].rgbRed == 0 && b.Palette[0].rgbGreen == 255 &&
                       b.Palette[0].rgbBlue == 255 && b.Palette[1].rgbGreen == 0 &&
                       b.Palette[1].rgbBlue == 0;
  const bool grey = b.BitsPerPixel == 8 && GreyPalette(b);
  const std::size_t used = RowBytes(b.Width, b.BitsPerPixel);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return IMG_ERROR_NO_MEMORY;
  }
  // Set before each jump: what the jump answers.
  static thread_local INT jumpResult;
  // The variable is static so its value survives the longjmp (a non-volatile local changed after
  // setjmp would be indeterminate), and thread_local so encodes on different threads do not share
  // it. It is reset on each call because an earlier call may have left it at the user-abort value.
  jumpResult = IMG_ERROR_FILE_WRITE;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return jumpResult;
  }
  png_set_write_fn(png, &out, Collect, NoFlush);
  png_set_compression_level(png, 6);
  // 24 bits becomes RGB, grey or line art becomes grey, and every other 1- or 8-bit picture
  // becomes a palette image at its own depth.
  int type = PNG_COLOR_TYPE_PALETTE;
  if (b.BitsPerPixel == 24)
    type = PNG_COLOR_TYPE_RGB;
  else if (grey || lineArt)
    type = PNG_COLOR_TYPE_GRAY;
  png_set_IHDR(png, info, png_uint_32(b.Width), png_uint_32(b.Height),
               b.BitsPerPixel == 24 ? 8 : b.BitsPerPixel, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (type == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[256];
    // The palette holds 2 entries for 1 bit and 256 for 8 bits.
    const int count = 1 << b.BitsPerPixel;
    for (int i = 0; i < count; ++i)
      palette[i] = {b.Palette[i].rgbRed, b.Palette[i].rgbGreen, b.Palette[i].rgbBlue};
    png_set_PLTE(png, info, palette, count);
  }
  // pHYs is written only when both resolutions are known. PNG has only a metre unit, so each value
  // is converted.
  if (b.XResolution > 0 && b.YResolution > 0)
    png_set_pHYs(png, info, png_uint_32(PerMetre(b.XResolution)),
                 png_uint_32(PerMetre(b.YResolution)), PNG_RESOLUTION_METER);
  png_write_info(png, info);
  // The bitmap's rows are blue, green, red; libpng swaps each pixel to RGB as it writes.
  if (b.BitsPerPixel == 24) png_set_bgr(png);
  for (LONG y = 0; y < b.Height; ++y) {
    const BYTE* row = rows(y);
    if (!row) {
      jumpResult = IMG_ERROR_USER_ABORT;
      png_longjmp(png, 1);
    }
    // The row is copied because the inversion below must not touch the caller's row.
    std::memcpy(line, row, used);
    // Grey line art is coded 1 = white.
    if (lineArt)
      for (std::size_t i = 0; i < used; ++i) line[i] = BYTE(~line[i]);
    png_write_row(png, line);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return IMG_SUCCESS;
}

}  // namespace

// The row buffer is owned here, outside the function that can longjmp, so its destructor always
// runs. A failed encode leaves `out` empty rather than holding a partial file.
INT EncodePng(const IMGBITMAP& b, const RowReader& rows, std::vector<BYTE>& out) {
  out.clear();
  std::vector<BYTE> line(RowBytes(b.Width, b.BitsPerPixel));
  const INT r = WritePng(b, rows, out, line.data());
  if (r != IMG_SUCCESS) out.clear();
  return r;
}

INT DecodePng(const BYTE* data, std::size_t size, IMGBITMAP* out, IMGFILEINFO* fileInfo) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
  if (!png) return IMG_ERROR_NO_MEMORY;
  png_infop info = png_create_info_struct(png);
  Input input{data, size, 0};
  IMGBITMAP made{};
  volatile INT result = IMG_ERROR_FILE_FORMAT;
  // A missing info struct and every later error share one teardown.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    ImgFreeBitmap(&made);
    return result;
  }
  png_set_read_fn(png, &input, Feed);
  // The side limits make libpng refuse oversized headers itself. The chunk limit caps what any
  // single chunk may allocate, at 8 MiB.
  png_set_user_limits(png, png_uint_32(kMaxSide), png_uint_32(kMaxSide));
  png_set_chunk_malloc_max(png, 8u << 20);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info),
                    height = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
  if (!ValidFileSize(width, height)) png_longjmp(png, 1);
  LONG bits = 24;
  // 1-bit grey stays 1 bit. Any other grey, with or without alpha, becomes 8-bit grey (2- and
  // 4-bit grey are widened). Everything else becomes 24-bit blue, green, red, with alpha dropped.
  if (type == PNG_COLOR_TYPE_GRAY && depth == 1) {
    bits = 1;
  } else if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    bits = 8;
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_strip_alpha(png);
  } else {
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    png_set_bgr(png);
  }
  if (depth == 16) png_set_strip_16(png);
  // Transparency is turned into alpha and then stripped, so it is dropped altogether.
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png), png_set_strip_alpha(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != RowBytes(LONG(width), bits)) png_longjmp(png, 1);
  result = ImgCreateBitmap(&made, IMG_MEMORY_CONVENTIONAL, LONG(width), LONG(height), bits,
                           IMG_ORDER_BGR, nullptr, 0, 0);
  if (result != IMG_SUCCESS) png_longjmp(png, 1);
  result = IMG_ERROR_FILE_FORMAT;
  // PNG's 1-bit grey codes 0 as black, so the palette follows it.
  if (bits == 1) {
    made.Palette[0] = {0, 0, 0, 0};
    made.Palette[1] = {255, 255, 255, 0};
  }
  png_uint_32 xPerMetre = 0, yPerMetre = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &xPerMetre, &yPerMetre, &unit) && unit == PNG_RESOLUTION_METER) {
    // Dots per metre back to dots per inch, rounded. For example, (11811 × 254 + 5000) / 10000
    // gives 300. A pHYs chunk without the metre unit is only an aspect ratio, so it is ignored.
    made.XResolution = LONG((std::uint64_t(xPerMetre) * 254 + 5000) / 10000);
    made.YResolution = LONG((std::uint64_t(yPerMetre) * 254 + 5000) / 10000);
  }
  // The pass count is 1, or 7 for interlaced files. Each pass visits every row again, and libpng
  // merges that pass's pixels into the same bitmap row.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass)
    for (LONG y = 0; y < made.Height; ++y) png_read_row(png, Row(made, y), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  if (fileInfo) {
    fileInfo->Format = IMG_FILE_PNG;
    fileInfo->Width = made.Width;
    fileInfo->Height = made.Height;
    fileInfo->BitsPerPixel = bits;
    fileInfo->XResolution = made.XResolution;
    fileInfo->YResolution = made.YResolution;
  }
  // The caller's bitmap is released and replaced only on success, so a failed decode leaves it as
  // it was.
  ImgFreeBitmap(out);
  *out = made;
  return IMG_SUCCESS;
}

}  // namespace imaging
