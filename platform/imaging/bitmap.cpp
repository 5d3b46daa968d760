// Bitmap records: creation, data access, rows, row length, copies, depth changes and the
// percent callback.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "bitmap_core.h"
#include "platform/imaging.h"

namespace imaging {

namespace {

// Process-wide and shared by every thread; it starts at kMaxFilePixels and is changed only through
// LimitFilePixels.
std::atomic<std::int64_t> filePixelLimit{kMaxFilePixels};

// The callback and its user pointer are per thread, so ImgSetStatusCallback affects only the
// Progress reports of the calling thread.
thread_local pImgStatusCallback statusCallback = nullptr;
thread_local void* statusUser = nullptr;

// Overwrites any Data pointer without freeing it, so the record passed in should own no pixels.
void ClearRecord(IMGBITMAP* bitmap) {
  std::memset(bitmap, 0, sizeof *bitmap);
  bitmap->uStructSize = sizeof *bitmap;
  bitmap->Order = IMG_ORDER_BGR;
  bitmap->ViewPerspective = IMG_TOP_LEFT;
}

}  // namespace

std::int64_t FilePixelLimit() {
  return filePixelLimit.load(std::memory_order_relaxed);
}

bool Usable(const IMGBITMAP* b) {
  // A record passes only with allocated pixels, a valid depth and size, a row long enough for its
  // width, data covering every row and at most 256 colours. For example, 10 pixels at 24 bits need
  // BytesPerLine of at least 30 and DataSize of at least BytesPerLine * Height.
  return b && (b->Flags & IMG_ALLOCATED) && b->Data && ValidDepth(b->BitsPerPixel) &&
         ValidSize(b->Width, b->Height) && b->BytesPerLine > 0 &&
         std::size_t(b->BytesPerLine) >= RowBytes(b->Width, b->BitsPerPixel) &&
         b->DataSize >= std::size_t(b->BytesPerLine) * std::size_t(b->Height) &&
         b->ColorCount <= 256;
}

// A rowLength of 0 picks the aligned row length. The buffer is zero-filled, which the 1-bit
// conversion relies on when it only ORs bits in.
bool Pixels::Make(LONG w, LONG h, LONG b, LONG rowLength) {
  width = w;
  height = h;
  bits = b;
  bytesPerLine = rowLength ? rowLength : LONG(AlignedRow(w, b));
  std::free(data);
  size = std::size_t(bytesPerLine) * std::size_t(h);
  data = static_cast<BYTE*>(std::calloc(size, 1));
  return data != nullptr;
}

INT Adopt(IMGBITMAP* bitmap, Pixels&& pixels) {
  if (!pixels.data) return IMG_ERROR_NO_MEMORY;
  std::free(bitmap->Data);
  bitmap->Data = pixels.data;
  bitmap->DataSize = pixels.size;
  pixels.data = nullptr;
  bitmap->Width = pixels.width;
  bitmap->Height = pixels.height;
  bitmap->BitsPerPixel = pixels.bits;
  bitmap->BytesPerLine = pixels.bytesPerLine;
  bitmap->Flags |= IMG_ALLOCATED;
  return IMG_SUCCESS;
}

// At 1 bit, entry 0 is white and entry 1 stays zero (black) from the memset; at 8 bits the palette
// is a 0 to 255 grey ramp; deeper bitmaps get no palette.
void DefaultPalette(IMGBITMAP* bitmap) {
  std::memset(bitmap->Palette, 0, sizeof bitmap->Palette);
  if (bitmap->BitsPerPixel == 1) {
    bitmap->Palette[0] = {255, 255, 255, 0};
    bitmap->ColorCount = 2;
  } else if (bitmap->BitsPerPixel == 8) {
    for (int i = 0; i < 256; ++i) bitmap->Palette[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
    bitmap->ColorCount = 256;
  } else {
    bitmap->ColorCount = 0;
  }
}

// True only for an 8-bit palette whose entry i is (i, i, i); the reserved byte is not checked.
bool GreyPalette(const IMGBITMAP& b) {
  if (b.BitsPerPixel != 8) return false;
  for (int i = 0; i < 256; ++i) {
    const RGBQUAD& e = b.Palette[i];
    if (e.rgbBlue != i || e.rgbGreen != i || e.rgbRed != i) return false;
  }
  return true;
}

BYTE Luminance(BYTE blue, BYTE green, BYTE red) {
  // Weights are in thousandths, and the +500 rounds to nearest. Pure red 255 gives (299 * 255 +
  // 500) / 1000 = 76.
  return BYTE((114u * blue + 587u * green + 299u * red + 500u) / 1000u);
}
BYTE Luminance(const RGBQUAD& e) {
  return Luminance(e.rgbBlue, e.rgbGreen, e.rgbRed);
}

// Searches 2 or 256 entries by depth, not ColorCount, using squared RGB distance; on a tie the
// lower index wins. The largest distance, 3 * 255 * 255 = 195075, fits in unsigned.
BYTE NearestEntry(const IMGBITMAP& b, BYTE blue, BYTE green, BYTE red) {
  const unsigned count = b.BitsPerPixel == 1 ? 2u : 256u;
  unsigned best = 0, bestDistance = ~0u;
  for (unsigned i = 0; i < count; ++i) {
    const RGBQUAD& e = b.Palette[i];
    const int db = e.rgbBlue - blue, dg = e.rgbGreen - green, dr = e.rgbRed - red;
    const unsigned distance = unsigned(db * db + dg * dg + dr * dr);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return BYTE(best);
}

// Every source row passes through a 24-bit BGR row. Equal depths copy the bitmap instead, and out
// is replaced only once the new bitmap has been built.
INT ConvertDepth(const IMGBITMAP& in, LONG bits, IMGBITMAP* out) {
  if (!Usable(&in) || !ValidDepth(bits)) return IMG_ERROR_INV_PARAMETER;
  if (in.BitsPerPixel == bits) return ImgCopyBitmap(out, &in);
  Pixels pixels;
  if (!pixels.Make(in.Width, in.Height, bits)) return IMG_ERROR_NO_MEMORY;
  // Each source pixel as blue, green, red first; then stored at the new depth.
  std::vector<BYTE> bgr(std::size_t(in.Width) * 3);
  for (LONG y = 0; y < in.Height; ++y) {
    const BYTE* src = Row(in, y);
    if (in.BitsPerPixel == 24) {
      std::memcpy(bgr.data(), src, bgr.size());
    } else {
      for (LONG x = 0; x < in.Width; ++x) {
        // 1-bit rows are most significant bit first: x = 10 reads byte 1, shifted right by 7 - 2 =
        // 5.
        const unsigned index = in.BitsPerPixel == 8 ? src[x] : (src[x >> 3] >> (7 - (x & 7))) & 1u;
        const RGBQUAD& e = in.Palette[index];
        bgr[3 * x] = e.rgbBlue;
        bgr[3 * x + 1] = e.rgbGreen;
        bgr[3 * x + 2] = e.rgbRed;
      }
    }
    BYTE* dst = pixels.Row(y);
    if (bits == 24) {
      std::memcpy(dst, bgr.data(), bgr.size());
    } else if (bits == 8) {
      for (LONG x = 0; x < in.Width; ++x)
        dst[x] = Luminance(bgr[3 * x], bgr[3 * x + 1], bgr[3 * x + 2]);
    } else {
      // Pixels darker than 128 set their bit, which is index 1 (black) in the default palette; x =
      // 0 sets 0x80 of byte 0.
      for (LONG x = 0; x < in.Width; ++x)
        if (Luminance(bgr[3 * x], bgr[3 * x + 1], bgr[3 * x + 2]) < 128)
          dst[x >> 3] |= BYTE(0x80u >> (x & 7));
    }
  }
  IMGBITMAP made;
  // The result gets the default palette, so 8-bit output is read as grey levels through the grey
  // ramp.
  ImgInitBitmap(&made, in.Width, in.Height, bits);
  made.XResolution = in.XResolution;
  made.YResolution = in.YResolution;
  if (INT r = Adopt(&made, std::move(pixels)); r != IMG_SUCCESS) return r;
  ImgFreeBitmap(out);
  *out = made;
  return IMG_SUCCESS;
}

bool Progress::Report(LONG done) {
  if (!statusCallback) return true;
  // Done is clamped to the range 0 to total, and the product is taken in 64 bits. Total 300 with
  // done 150 gives 50. The callback runs only when the percent changes, and a zero return makes
  // Report return false.
  const INT percent = INT(std::int64_t(std::clamp<LONG>(done, 0, total_)) * 100 / total_);
  if (percent == last_) return true;
  last_ = percent;
  return statusCallback(percent, statusUser) != 0;
}

}  // namespace imaging

void platform::imaging::LimitFilePixels(std::int64_t pixels) {
  ::imaging::filePixelLimit.store(std::clamp<std::int64_t>(pixels, 1, ::imaging::kMaxFilePixels),
                                  std::memory_order_relaxed);
}

using namespace imaging;

extern "C" {

INT ImgInitBitmap(IMGBITMAP* bitmap, LONG width, LONG height, LONG bitsPerPixel) {
  if (!bitmap) return IMG_ERROR_INV_PARAMETER;
  // The record is cleared before validation, so even a failed call leaves it zeroed with defaults;
  // no pixels are allocated, and IMG_ALLOCATED stays clear.
  ClearRecord(bitmap);
  if (!ValidDepth(bitsPerPixel) || !ValidSize(width, height)) return IMG_ERROR_INV_PARAMETER;
  bitmap->Width = width;
  bitmap->Height = height;
  bitmap->BitsPerPixel = bitsPerPixel;
  bitmap->BytesPerLine = LONG(AlignedRow(width, bitsPerPixel));
  DefaultPalette(bitmap);
  return IMG_SUCCESS;
}

INT ImgCreateBitmap(IMGBITMAP* bitmap, UINT memoryKind, LONG width, LONG height, LONG bitsPerPixel,
                    LONG, const RGBQUAD* palette, UINT colours, LONG bytesPerLine) {
  // Both memory kinds are allocated the same way; the unnamed LONG argument is ignored.
  if (memoryKind != IMG_MEMORY_CONVENTIONAL && memoryKind != IMG_MEMORY_DISK)
    return IMG_ERROR_INV_PARAMETER;
  if (INT r = ImgInitBitmap(bitmap, width, height, bitsPerPixel); r != IMG_SUCCESS) return r;
  // A bytesPerLine of 0 selects the aligned default; a nonzero value must hold a whole row.
  if (bytesPerLine < 0 ||
      (bytesPerLine && std::size_t(bytesPerLine) < RowBytes(width, bitsPerPixel)))
    return IMG_ERROR_INV_PARAMETER;
  // A palette is taken only at 8 bits or fewer, with at most 2^bits entries (2 at 1 bit);
  // otherwise the default palette from ImgInitBitmap stays.
  if (palette && bitsPerPixel <= 8) {
    if (colours > (1u << bitsPerPixel)) return IMG_ERROR_INV_PARAMETER;
    std::memset(bitmap->Palette, 0, sizeof bitmap->Palette);
    std::memcpy(bitmap->Palette, palette, colours * sizeof(RGBQUAD));
    bitmap->ColorCount = colours;
  }
  Pixels pixels;
  if (!pixels.Make(width, height, bitsPerPixel, bytesPerLine)) return IMG_ERROR_NO_MEMORY;
  return Adopt(bitmap, std::move(pixels));
}

// Size, depth and palette stay in the record; only the pixels and the allocated and accessed flags
// go.
void ImgFreeBitmap(IMGBITMAP* bitmap) {
  if (!bitmap) return;
  std::free(bitmap->Data);
  bitmap->Data = nullptr;
  bitmap->DataSize = 0;
  bitmap->Flags &= ~(IMG_ALLOCATED | IMG_ACCESSED);
}

// The accessed flag is only recorded here; no access call checks it.
INT ImgAccessBitmap(IMGBITMAP* bitmap) {
  if (!Usable(bitmap)) return IMG_ERROR_NO_BITMAP;
  bitmap->Flags |= IMG_ACCESSED;
  return IMG_SUCCESS;
}

INT ImgReleaseBitmap(IMGBITMAP* bitmap) {
  if (!Usable(bitmap)) return IMG_ERROR_NO_BITMAP;
  bitmap->Flags &= ~IMG_ACCESSED;
  return IMG_SUCCESS;
}

LONG ImgGetBitmapRow(const IMGBITMAP* bitmap, BYTE* buffer, LONG row, LONG bytes) {
  if (!Usable(bitmap)) return IMG_ERROR_NO_BITMAP;
  if (!buffer || row < 0 || row >= bitmap->Height || bytes < 0) return IMG_ERROR_INV_PARAMETER;
  // At most one stored row is copied, and the count is returned: with BytesPerLine 32 and bytes
  // 100, 32 bytes move. Error codes come back as the same LONG.
  const LONG n = std::min(bytes, bitmap->BytesPerLine);
  std::memcpy(buffer, Row(*bitmap, row), std::size_t(n));
  return n;
}

LONG ImgPutBitmapRow(IMGBITMAP* bitmap, const BYTE* buffer, LONG row, LONG bytes) {
  if (!Usable(bitmap)) return IMG_ERROR_NO_BITMAP;
  if (!buffer || row < 0 || row >= bitmap->Height || bytes < 0) return IMG_ERROR_INV_PARAMETER;
  const LONG n = std::min(bytes, bitmap->BytesPerLine);
  std::memcpy(Row(*bitmap, row), buffer, std::size_t(n));
  return n;
}

// Rows are copied up to the shorter of the old and new lengths; the extra bytes of a widened row
// stay zero.
INT ImgSetRowLength(IMGBITMAP* bitmap, LONG bytesPerLine) {
  if (!Usable(bitmap)) return IMG_ERROR_NO_BITMAP;
  if (bytesPerLine <= 0 ||
      std::size_t(bytesPerLine) < RowBytes(bitmap->Width, bitmap->BitsPerPixel))
    return IMG_ERROR_INV_PARAMETER;
  // An unchanged length returns before any allocation.
  if (bytesPerLine == bitmap->BytesPerLine) return IMG_SUCCESS;
  Pixels pixels;
  if (!pixels.Make(bitmap->Width, bitmap->Height, bitmap->BitsPerPixel, bytesPerLine))
    return IMG_ERROR_NO_MEMORY;
  const std::size_t keep = std::size_t(std::min(bytesPerLine, bitmap->BytesPerLine));
  for (LONG y = 0; y < bitmap->Height; ++y) std::memcpy(pixels.Row(y), Row(*bitmap, y), keep);
  return Adopt(bitmap, std::move(pixels));
}

INT ImgSetResolution(IMGBITMAP* bitmap, LONG xResolution, LONG yResolution) {
  if (!bitmap || xResolution < 0 || yResolution < 0) return IMG_ERROR_INV_PARAMETER;
  bitmap->XResolution = xResolution;
  bitmap->YResolution = yResolution;
  return IMG_SUCCESS;
}

// Copying a bitmap to itself does nothing. The new buffer is sized BytesPerLine * Height, not
// DataSize, and dst's old pixels are freed only after that allocation succeeds.
INT ImgCopyBitmap(IMGBITMAP* dst, const IMGBITMAP* src) {
  if (!dst || !Usable(src)) return IMG_ERROR_NO_BITMAP;
  if (dst == src) return IMG_SUCCESS;
  const std::size_t size = std::size_t(src->BytesPerLine) * std::size_t(src->Height);
  auto* data = static_cast<BYTE*>(std::malloc(size));
  if (!data) return IMG_ERROR_NO_MEMORY;
  std::memcpy(data, src->Data, size);
  ImgFreeBitmap(dst);
  *dst = *src;
  dst->Data = data;
  dst->DataSize = size;
  // Only IMG_ALLOCATED is kept, so an accessed mark on the source is not copied.
  dst->Flags = IMG_ALLOCATED;
  return IMG_SUCCESS;
}

// Returns the previous callback so the caller can restore it; it applies to the calling thread
// only.
pImgStatusCallback ImgSetStatusCallback(pImgStatusCallback callback, void* user) {
  pImgStatusCallback previous = statusCallback;
  statusCallback = callback;
  statusUser = user;
  return previous;
}

}  // extern "C"
