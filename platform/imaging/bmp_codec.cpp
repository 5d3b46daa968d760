// BMP files: our own coder. Written: 1, 8 or 24 bits, bottom row first, palette of 2^bits
// entries. Read: uncompressed 1, 4, 8, 24 and 32 bits, either row order (4 bits become 8, 32
// bits become 24).
#include <cstring>

#include "codec.h"
#include "platform/byte_order.h"

namespace imaging {

namespace {

// Turns dots per inch into pixels per metre, rounded to nearest. An inch is 0.0254 m, so the
// result is dpi × 10000 / 254, and adding 127 (half of 254) rounds it. For example, 300 dpi gives
// (3,000,000 + 127) / 254 = 11811.
LONG PerMetre(LONG dpi) {
  return LONG((std::int64_t(dpi) * 10000 + 127) / 254);
}
// The inverse of PerMetre, rounded to nearest (5000 is half of 10000). A zero or negative field
// gives 0, meaning no resolution. For example, 11811 gives (2,999,994 + 5000) / 10000 = 300.
LONG PerInch(std::int32_t perMetre) {
  return perMetre <= 0 ? 0 : LONG((std::int64_t(perMetre) * 254 + 5000) / 10000);
}

}  // namespace

// Builds the whole file in `out`: a 14-byte file header, a 40-byte info header, then 2^bits
// palette entries (2 or 256, none at 24 bits), then the rows. Each row is padded to a multiple of
// 4 bytes, and the bottom row comes first. `rows` is asked top row first, so row y lands in slot
// Height-1-y.
INT EncodeBmp(const IMGBITMAP& b, const RowReader& rows, std::vector<BYTE>& out) {
  const LONG bits = b.BitsPerPixel;
  const std::size_t colours = bits <= 8 ? (std::size_t{1} << bits) : 0;
  const std::size_t stride = AlignedRow(b.Width, bits), used = RowBytes(b.Width, bits);
  // For example, at 8 bits the pixels start at 14 + 40 + 1024 = 1078.
  const std::size_t offset = 14 + 40 + 4 * colours;
  const std::size_t size = offset + stride * std::size_t(b.Height);
  // The BMP size field holds 32 bits, so a larger file is refused before anything is allocated.
  if (size > 0xFFFFFFFFu) return IMG_ERROR_INV_PARAMETER;
  // Zero-filling leaves the row padding and the unset header fields at 0, so the compression at
  // offset 30 stays uncompressed.
  out.assign(size, 0);
  BYTE* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  platform::StoreLe32(p + 2, std::uint32_t(size));
  platform::StoreLe32(p + 10, std::uint32_t(offset));
  platform::StoreLe32(p + 14, 40);
  platform::StoreLe32(p + 18, std::uint32_t(b.Width));
  platform::StoreLe32(p + 22, std::uint32_t(b.Height));
  platform::StoreLe16(p + 26, 1);
  platform::StoreLe16(p + 28, unsigned(bits));
  platform::StoreLe32(p + 34, std::uint32_t(stride * std::size_t(b.Height)));
  platform::StoreLe32(p + 38, std::uint32_t(PerMetre(b.XResolution)));
  platform::StoreLe32(p + 42, std::uint32_t(PerMetre(b.YResolution)));
  platform::StoreLe32(p + 46, std::uint32_t(colours));
  std::memcpy(p + 54, b.Palette, 4 * colours);
  for (LONG y = 0; y < b.Height; ++y) {
    const BYTE* row = rows(y);
    // A null row stops the save, and `out` is left only partly filled.
    if (!row) return IMG_ERROR_USER_ABORT;
    // Only the pixel bytes are copied; the padding stays zero. For example, 10 pixels at 24 bits
    // use 30 bytes of a 32-byte stride.
    std::memcpy(p + offset + std::size_t(b.Height - 1 - y) * stride, row, used);
  }
  return IMG_SUCCESS;
}

// Every size read from the header is checked against `size` before the bitmap is made. `out` is
// replaced only once the bitmap is whole.
INT DecodeBmp(const BYTE* data, std::size_t size, IMGBITMAP* out, IMGFILEINFO* info) {
  if (size < 54 || data[0] != 'B' || data[1] != 'M') return IMG_ERROR_FILE_FORMAT;
  const std::uint32_t offBits = platform::LoadLe32(data + 10),
                      infoSize = platform::LoadLe32(data + 14);
  const auto width = std::int32_t(platform::LoadLe32(data + 18));
  const auto rawHeight = std::int32_t(platform::LoadLe32(data + 22));
  const unsigned bits = platform::LoadLe16(data + 28);
  const std::uint32_t compression = platform::LoadLe32(data + 30),
                      used = platform::LoadLe32(data + 46);
  // A negative height marks rows stored top row first. The magnitude is taken in 64 bits.
  const std::int64_t height = rawHeight < 0 ? -std::int64_t(rawHeight) : rawHeight;
  // Because size is at least 54, `size - 14` cannot wrap. ValidFileSize also refuses a width below
  // 1 and a height of 0.
  if (infoSize < 40 || infoSize > size - 14 || platform::LoadLe16(data + 26) != 1 ||
      compression != 0 || !ValidFileSize(width, height))
    return IMG_ERROR_FILE_FORMAT;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return IMG_ERROR_FILE_FORMAT;
  // A count of 0 means the full 2^bits palette; a count above 2^bits is refused.
  const std::size_t colours = bits <= 8 ? (used ? used : (std::size_t{1} << bits)) : 0;
  if (bits <= 8 && colours > (std::size_t{1} << bits)) return IMG_ERROR_FILE_FORMAT;
  const std::size_t paletteAt = 14 + std::size_t(infoSize);
  // File rows are padded to 32 bits. For example, 10 pixels at 4 bits give (40 + 31) / 32 × 4 = 8
  // bytes.
  const std::size_t stride = ((std::size_t(width) * bits + 31) / 32) * 4;
  // Short-circuit order matters here: `offBits > size` is tested before `size - offBits` is
  // computed, so the subtraction cannot wrap.
  if (size - paletteAt < 4 * colours || offBits > size ||
      size - offBits < stride * std::size_t(height))
    return IMG_ERROR_FILE_FORMAT;
  // Four bits are widened to one index per byte, and 32 bits narrowed to 24.
  const LONG depth = bits == 1 ? 1 : bits <= 8 ? 8 : 24;
  IMGBITMAP made;
  const auto* palette = reinterpret_cast<const RGBQUAD*>(data + paletteAt);
  if (INT r = ImgCreateBitmap(&made, IMG_MEMORY_CONVENTIONAL, width, LONG(height), depth,
                              IMG_ORDER_BGR, colours ? palette : nullptr, UINT(colours), 0);
      r != IMG_SUCCESS)
    return r;
  if (depth == 8 && colours == 0) DefaultPalette(&made);
  made.XResolution = PerInch(std::int32_t(platform::LoadLe32(data + 38)));
  made.YResolution = PerInch(std::int32_t(platform::LoadLe32(data + 42)));
  for (LONG y = 0; y < made.Height; ++y) {
    // In a bottom-up file, bitmap row y is file row Height-1-y.
    const LONG from = rawHeight < 0 ? y : made.Height - 1 - y;
    const BYTE* src = data + offBits + std::size_t(from) * stride;
    BYTE* dst = Row(made, y);
    if (bits == 4) {
      // The high nibble holds the left pixel: even x shifts by 4, odd x by 0.
      for (LONG x = 0; x < width; ++x) dst[x] = BYTE((src[x / 2] >> (x & 1 ? 0 : 4)) & 0x0F);
    } else if (bits == 32) {
      // The first three bytes (B, G, R) of each 4-byte pixel are kept.
      for (LONG x = 0; x < width; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 3);
    } else {
      std::memcpy(dst, src, RowBytes(width, depth));
    }
  }
  if (info) {
    info->Format = IMG_FILE_BMP;
    info->Width = made.Width;
    info->Height = made.Height;
    // `info` reports the file's own depth (4 or 32), not the bitmap's.
    info->BitsPerPixel = LONG(bits);
    info->XResolution = made.XResolution;
    info->YResolution = made.YResolution;
  }
  // The old pixels of `out` are freed only now, so a refused file leaves `out` as it was.
  ImgFreeBitmap(out);
  *out = made;
  return IMG_SUCCESS;
}

// Each test checks the length first, so a buffer too short for every signature answers 0. The JPEG
// test takes the start-of-image marker followed by the next marker's 0xFF.
int Sniff(const BYTE* data, std::size_t size) {
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return IMG_FILE_BMP;
  if (size >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                    (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42)))
    return IMG_FILE_TIF;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return IMG_FILE_JPEG;
  static const BYTE png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 8 && std::memcmp(data, png, 8) == 0) return IMG_FILE_PNG;
  return 0;
}

}  // namespace imaging
