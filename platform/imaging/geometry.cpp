// Pixel operations of the copy job's layouts: resize, quarter turns, fill, combine and the copy
// of a rectangle. Each works into new pixels and replaces the bitmap's only when it finished,
// so an error or a stop by the percent callback leaves the bitmap as it was.
#include <algorithm>
#include <cstring>
#include <vector>

#include "bitmap_core.h"
#include "platform/imaging.h"

namespace imaging {

namespace {

// Box filter weights along one axis: target pixel i covers source [i·s/d, (i+1)·s/d); each
// source pixel it overlaps weighs by the overlap, in 1/256 so the weights of a target sum to 256.
// The source pixels of a target are consecutive: `first` of them, `count` in all, their weights
// at `taps` × i in `weight` (`taps` the most any target has, the rest zero).
struct Axis {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::uint16_t> weight;
  std::uint32_t taps = 1;

  Axis(LONG source, LONG target) {
    const std::int64_t s = source, d = target;
    // A target covers s/d source pixels, so at most ⌈s/d⌉ + 1 of them.
    taps = std::uint32_t((s + d - 1) / d + 1);
    first.resize(std::size_t(d));
    count.resize(std::size_t(d));
    weight.assign(std::size_t(d) * taps, 0);
    for (std::int64_t i = 0; i < d; ++i) {
      // In units of 1/d source pixels the target covers [i·s, (i+1)·s), pixel j [j·d, (j+1)·d).
      const std::int64_t begin = i * s, end = (i + 1) * s;
      std::uint16_t* w = &weight[std::size_t(i) * taps];
      first[std::size_t(i)] = std::uint32_t(begin / d);
      std::uint32_t n = 0, heaviest = 0;
      std::int64_t sum = 0;
      for (std::int64_t j = begin / d; j * d < end && j < s; ++j, ++n) {
        const std::int64_t overlap = std::min(end, (j + 1) * d) - std::max(begin, j * d);
        w[n] = std::uint16_t((overlap * 256 + s / 2) / s);
        if (w[n] > w[heaviest]) heaviest = n;
        sum += w[n];
      }
      w[heaviest] = std::uint16_t(w[heaviest] + (256 - sum));
      count[std::size_t(i)] = n;
    }
  }
};

// One source row filtered across into 16-bit sums (at most 255 × 256), `channels` interleaved.
template <int channels>
void FilterAcross(const Axis& across, const BYTE* src, LONG width, std::uint16_t* to) {
  for (LONG x = 0; x < width; ++x) {
    const BYTE* p = src + std::size_t(across.first[std::size_t(x)]) * channels;
    const std::uint16_t* w = &across.weight[std::size_t(x) * across.taps];
    const std::uint32_t n = across.count[std::size_t(x)];
    std::uint32_t v[channels] = {};
    for (std::uint32_t t = 0; t < n; ++t, p += channels)
      for (int c = 0; c < channels; ++c) v[c] += std::uint32_t(p[c]) * w[t];
    for (int c = 0; c < channels; ++c)
      to[std::size_t(x) * channels + std::size_t(c)] = std::uint16_t(v[c]);
  }
}

// Box filter of 8-bit samples, `channels` interleaved (1 grey, 3 blue-green-red).
template <int channels>
bool BoxResize(const IMGBITMAP& in, Pixels& out) {
  const Axis across(in.Width, out.width), down(in.Height, out.height);
  const std::size_t samples = std::size_t(out.width) * std::size_t(channels);
  std::vector<std::uint32_t> sums(samples);
  // The filtered source rows a target row needs, kept in a ring of down.taps rows.
  const std::size_t ring = down.taps;
  std::vector<std::uint16_t> cache(ring * samples);
  LONG next = 0;  // the next source row to filter
  Progress progress(out.height);
  for (LONG y = 0; y < out.height; ++y) {
    const LONG top = LONG(down.first[std::size_t(y)]);
    const std::uint32_t n = down.count[std::size_t(y)];
    next = std::max(next, top);
    for (; next < top + LONG(n); ++next)
      FilterAcross<channels>(across, Row(in, next), out.width,
                             &cache[std::size_t(next) % ring * samples]);
    const std::uint16_t* w = &down.weight[std::size_t(y) * down.taps];
    const std::uint16_t* rowSums = &cache[std::size_t(top) % ring * samples];
    for (std::size_t i = 0; i < samples; ++i) sums[i] = std::uint32_t(rowSums[i]) * w[0];
    for (std::uint32_t t = 1; t < n; ++t) {
      rowSums = &cache[std::size_t(top + LONG(t)) % ring * samples];
      const std::uint32_t wt = w[t];
      for (std::size_t i = 0; i < samples; ++i) sums[i] += std::uint32_t(rowSums[i]) * wt;
    }
    BYTE* dst = out.Row(y);
    for (std::size_t i = 0; i < samples; ++i) dst[i] = BYTE((sums[i] + 32768u) >> 16);
    if ((y & 63) == 0 && !progress.Report(y)) return false;
  }
  return progress.Finish();
}

// Nearest pixel (1 bit, and 8 bits with a palette that is not grey levels).
bool NearestResize(const IMGBITMAP& in, Pixels& out) {
  std::vector<LONG> column(std::size_t(out.width));
  for (LONG x = 0; x < out.width; ++x)
    column[std::size_t(x)] =
        LONG((2 * std::int64_t(x) + 1) * in.Width / (2 * std::int64_t(out.width)));
  Progress progress(out.height);
  for (LONG y = 0; y < out.height; ++y) {
    const LONG sy = LONG((2 * std::int64_t(y) + 1) * in.Height / (2 * std::int64_t(out.height)));
    const BYTE* src = Row(in, sy);
    BYTE* dst = out.Row(y);
    if (in.BitsPerPixel == 1) {
      for (LONG x = 0; x < out.width; ++x) {
        const LONG sx = column[std::size_t(x)];
        if (src[sx >> 3] & (0x80u >> (sx & 7))) dst[x >> 3] |= BYTE(0x80u >> (x & 7));
      }
    } else {
      for (LONG x = 0; x < out.width; ++x) dst[x] = src[column[std::size_t(x)]];
    }
    if ((y & 63) == 0 && !progress.Report(y)) return false;
  }
  return progress.Finish();
}

inline bool Bit(const BYTE* row, LONG x) {
  return (row[x >> 3] >> (7 - (x & 7))) & 1u;
}
inline void SetBit(BYTE* row, LONG x, bool on) {
  const BYTE mask = BYTE(0x80u >> (x & 7));
  row[x >> 3] = on ? BYTE(row[x >> 3] | mask) : BYTE(row[x >> 3] & ~mask);
}

// Copies `width` pixels of a row from source pixel sx to destination pixel dx.
void CopyPixels(BYTE* dst, LONG dx, const BYTE* src, LONG sx, LONG width, LONG bits) {
  if (bits != 1) {
    const std::size_t bytes = std::size_t(bits / 8);
    std::memcpy(dst + std::size_t(dx) * bytes, src + std::size_t(sx) * bytes,
                std::size_t(width) * bytes);
    return;
  }
  LONG i = 0;
  for (; i < width && ((dx + i) & 7) != 0; ++i) SetBit(dst, dx + i, Bit(src, sx + i));
  // Whole destination bytes, each from the source's next 8 bits (which lie in the row).
  const int shift = int((sx + i) & 7);
  if (shift == 0) {
    const LONG whole = (width - i) / 8;
    std::memcpy(dst + (dx + i) / 8, src + (sx + i) / 8, std::size_t(whole));
    i += whole * 8;
  } else {
    for (; i + 8 <= width; i += 8) {
      const BYTE* p = src + ((sx + i) >> 3);
      dst[(dx + i) >> 3] = BYTE(p[0] << shift | p[1] >> (8 - shift));
    }
  }
  for (; i < width; ++i) SetBit(dst, dx + i, Bit(src, sx + i));
}

// Turns one block of target pixels: each takes its source pixel, for a clockwise quarter
// (x, y) ← (y, h−1−x), a half (x, y) ← (w−1−x, h−1−y), an anticlockwise quarter
// (x, y) ← (w−1−y, x). `bytes` 0 is 1 bit per pixel.
template <int bytes>
void TurnBlock(const IMGBITMAP& in, Pixels& out, int quarter, LONG x0, LONG x1, LONG y0, LONG y1) {
  const LONG w = in.Width, h = in.Height;
  for (LONG y = y0; y < y1; ++y) {
    BYTE* dst = out.Row(y);
    for (LONG x = x0; x < x1; ++x) {
      LONG sx, sy;
      if (quarter == 1) {
        sx = y;
        sy = h - 1 - x;
      } else if (quarter == 2) {
        sx = w - 1 - x;
        sy = h - 1 - y;
      } else {
        sx = w - 1 - y;
        sy = x;
      }
      const BYTE* src = Row(in, sy);
      if constexpr (bytes == 0) {
        if ((src[sx >> 3] >> (7 - (sx & 7))) & 1u) dst[x >> 3] |= BYTE(0x80u >> (x & 7));
      } else {
        for (int i = 0; i < bytes; ++i)
          dst[std::size_t(x) * bytes + i] = src[std::size_t(sx) * bytes + i];
      }
    }
  }
}

// `out` becomes `in` resized: a box filter for grey levels and colours, the nearest pixel for
// line art and other palettes. IMG_ERROR_USER_ABORT when the percent callback stopped it.
INT Resize(const IMGBITMAP& in, LONG width, LONG height, Pixels& out) {
  if (!ValidSize(width, height)) return IMG_ERROR_INV_PARAMETER;
  if (!out.Make(width, height, in.BitsPerPixel)) return IMG_ERROR_NO_MEMORY;
  bool finished;
  if (in.BitsPerPixel == 24)
    finished = BoxResize<3>(in, out);
  else if (in.BitsPerPixel == 8 && GreyPalette(in))
    finished = BoxResize<1>(in, out);
  else
    finished = NearestResize(in, out);
  return finished ? IMG_SUCCESS : IMG_ERROR_USER_ABORT;
}

}  // namespace

}  // namespace imaging

using namespace imaging;

INT platform::imaging::ResizedCopy(IMGBITMAP* copy, const IMGBITMAP* bitmap, LONG width,
                                   LONG height) {
  if (!copy || !Usable(bitmap)) return IMG_ERROR_NO_BITMAP;
  if (copy == bitmap) return ImgResizeBitmap(copy, width, height, 0);
  Pixels out;
  if (INT r = Resize(*bitmap, width, height, out); r != IMG_SUCCESS) return r;
  ImgFreeBitmap(copy);
  *copy = *bitmap;  // palette, resolution and the rest of the record
  copy->Data = nullptr;
  copy->Flags = 0;
  return Adopt(copy, std::move(out));
}

extern "C" {

INT ImgResizeBitmap(IMGBITMAP* bitmap, LONG width, LONG height, UINT) {
  if (!Usable(bitmap)) return IMG_ERROR_NO_BITMAP;
  Pixels out;
  if (INT r = Resize(*bitmap, width, height, out); r != IMG_SUCCESS) return r;
  return Adopt(bitmap, std::move(out));
}

INT ImgRotateBitmap(IMGBITMAP* bitmap, LONG angle, UINT, COLORREF) {
  if (!Usable(bitmap)) return IMG_ERROR_NO_BITMAP;
  if (angle % 9000 != 0) return IMG_ERROR_NOT_SUPPORTED;
  const int quarter = int(((angle / 9000) % 4 + 4) % 4);
  if (quarter == 0) return IMG_SUCCESS;
  const LONG w = bitmap->Width, h = bitmap->Height, bits = bitmap->BitsPerPixel;
  const LONG outW = quarter == 2 ? w : h, outH = quarter == 2 ? h : w;
  Pixels out;
  if (!out.Make(outW, outH, bits)) return IMG_ERROR_NO_MEMORY;
  Progress progress(outH);
  // Blocks of kTile × kTile target pixels, so the source rows a block reads stay in the cache.
  constexpr LONG kTile = 64;
  for (LONG by = 0; by < outH; by += kTile) {
    const LONG yEnd = std::min(outH, by + kTile);
    for (LONG bx = 0; bx < outW; bx += kTile) {
      const LONG xEnd = std::min(outW, bx + kTile);
      if (bits == 1)
        TurnBlock<0>(*bitmap, out, quarter, bx, xEnd, by, yEnd);
      else if (bits == 8)
        TurnBlock<1>(*bitmap, out, quarter, bx, xEnd, by, yEnd);
      else
        TurnBlock<3>(*bitmap, out, quarter, bx, xEnd, by, yEnd);
    }
    if (!progress.Report(by)) return IMG_ERROR_USER_ABORT;
  }
  if (!progress.Finish()) return IMG_ERROR_USER_ABORT;
  return Adopt(bitmap, std::move(out));
}

INT ImgFillBitmap(IMGBITMAP* bitmap, COLORREF colour) {
  if (!Usable(bitmap)) return IMG_ERROR_NO_BITMAP;
  const BYTE red = BYTE(colour & 0xFF), green = BYTE((colour >> 8) & 0xFF),
             blue = BYTE((colour >> 16) & 0xFF);
  const LONG w = bitmap->Width;
  if (bitmap->BitsPerPixel == 24) {
    BYTE* first = Row(*bitmap, 0);
    for (LONG x = 0; x < w; ++x) {
      first[3 * x] = blue;
      first[3 * x + 1] = green;
      first[3 * x + 2] = red;
    }
  } else {
    const BYTE index = NearestEntry(*bitmap, blue, green, red);
    std::memset(Row(*bitmap, 0), bitmap->BitsPerPixel == 8 ? index : (index ? 0xFF : 0x00),
                RowBytes(w, bitmap->BitsPerPixel));
  }
  for (LONG y = 1; y < bitmap->Height; ++y)
    std::memcpy(Row(*bitmap, y), Row(*bitmap, 0), RowBytes(w, bitmap->BitsPerPixel));
  return IMG_SUCCESS;
}

INT ImgCombineBitmap(IMGBITMAP* dst, LONG x, LONG y, LONG width, LONG height, const IMGBITMAP* src,
                     LONG srcX, LONG srcY, UINT flags) {
  if (!Usable(dst) || !Usable(src)) return IMG_ERROR_NO_BITMAP;
  if (flags != IMG_COMBINE_REPLACE || width < 0 || height < 0) return IMG_ERROR_INV_PARAMETER;
  IMGBITMAP converted{};
  const IMGBITMAP* from = src;
  // A source of another depth is brought to the destination's first; a bitmap combined into
  // itself is read from a copy, so no row is read after it was written.
  if (src->BitsPerPixel != dst->BitsPerPixel || src == dst) {
    if (INT r = ConvertDepth(*src, dst->BitsPerPixel, &converted); r != IMG_SUCCESS) return r;
    from = &converted;
  }
  // Clip the rectangle to the source and to the destination, in 64 bits.
  std::int64_t sx = srcX, sy = srcY, dx = x, dy = y, w = width, h = height;
  auto clip = [&](std::int64_t& a, std::int64_t& b, std::int64_t& length) {
    if (a < 0) {
      b -= a;
      length += a;
      a = 0;
    }
  };
  clip(sx, dx, w);
  clip(sy, dy, h);
  clip(dx, sx, w);
  clip(dy, sy, h);
  w = std::min({w, std::int64_t(from->Width) - sx, std::int64_t(dst->Width) - dx});
  h = std::min({h, std::int64_t(from->Height) - sy, std::int64_t(dst->Height) - dy});
  Progress progress(LONG(std::max<std::int64_t>(h, 1)));
  bool stopped = false;
  if (w > 0 && h > 0) {
    // Rows are written in place, so the callback may stop the call only before the first.
    stopped = !progress.Report(0);
    for (std::int64_t r = 0; !stopped && r < h; ++r)
      CopyPixels(Row(*dst, LONG(dy + r)), LONG(dx), Row(*from, LONG(sy + r)), LONG(sx), LONG(w),
                 dst->BitsPerPixel);
  }
  if (!stopped) progress.Finish();  // the rows are placed: too late to stop
  ImgFreeBitmap(&converted);
  return stopped ? IMG_ERROR_USER_ABORT : IMG_SUCCESS;
}

INT ImgCopyBitmapRect(IMGBITMAP* dst, const IMGBITMAP* src, LONG x, LONG y, LONG width,
                      LONG height) {
  if (!dst || !Usable(src)) return IMG_ERROR_NO_BITMAP;
  if (!ValidSize(width, height)) return IMG_ERROR_INV_PARAMETER;
  IMGBITMAP made;
  ImgInitBitmap(&made, width, height, src->BitsPerPixel);
  std::memcpy(made.Palette, src->Palette, sizeof made.Palette);
  made.ColorCount = src->ColorCount;
  made.XResolution = src->XResolution;
  made.YResolution = src->YResolution;
  Pixels pixels;
  if (!pixels.Make(width, height, src->BitsPerPixel)) return IMG_ERROR_NO_MEMORY;
  if (INT r = Adopt(&made, std::move(pixels)); r != IMG_SUCCESS) return r;
  ImgFillBitmap(&made, 0xFFFFFF);
  INT r = ImgCombineBitmap(&made, 0, 0, width, height, src, x, y, IMG_COMBINE_REPLACE);
  if (r != IMG_SUCCESS) {
    ImgFreeBitmap(&made);
    return r;
  }
  ImgFreeBitmap(dst);  // may be the source: its pixels are no longer needed
  *dst = made;
  return IMG_SUCCESS;
}

}  // extern "C"
