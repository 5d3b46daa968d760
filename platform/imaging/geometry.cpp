// Pixel operations of the copy job's layouts: resize, quarter turns, fill, combine and the copy
// of a rectangle. Each works into new pixels and replaces the bitmap's only when it finished,
// so an error or a stop by the percent callback leaves the bitmap as it was.
#include <algorithm>
#include <cstring>
#include <vector>

#include "bitmap_core.h"

namespace imaging {

namespace {

// Box filter weights along one axis: target pixel i covers source [i·s/d, (i+1)·s/d); each
// source pixel it overlaps weighs by the overlap, in 1/256 so the weights of a target sum to 256.
struct Axis {
  std::vector<std::uint32_t> first;  // per target: index into taps
  std::vector<std::uint32_t> count;  // per target: taps
  std::vector<std::uint32_t> index;  // source pixel
  std::vector<std::uint16_t> weight;

  Axis(LONG source, LONG target) {
    first.resize(std::size_t(target));
    count.resize(std::size_t(target));
    const std::int64_t s = source, d = target;
    for (std::int64_t i = 0; i < d; ++i) {
      // In units of 1/d source pixels the target covers [i·s, (i+1)·s), pixel j [j·d, (j+1)·d).
      const std::int64_t begin = i * s, end = (i + 1) * s;
      first[std::size_t(i)] = std::uint32_t(index.size());
      std::int64_t sum = 0;
      std::size_t heaviest = index.size();
      for (std::int64_t j = begin / d; j * d < end && j < s; ++j) {
        const std::int64_t overlap = std::min(end, (j + 1) * d) - std::max(begin, j * d);
        const auto w = std::uint16_t((overlap * 256 + s / 2) / s);
        index.push_back(std::uint32_t(j));
        weight.push_back(w);
        if (w > weight[heaviest]) heaviest = weight.size() - 1;
        sum += w;
      }
      weight[heaviest] = std::uint16_t(weight[heaviest] + (256 - sum));
      count[std::size_t(i)] = std::uint32_t(index.size() - first[std::size_t(i)]);
    }
  }
};

// Box filter of 8-bit samples, `channels` interleaved (1 grey, 3 blue-green-red).
bool BoxResize(const IMGBITMAP& in, Pixels& out, int channels) {
  const Axis across(in.Width, out.width), down(in.Height, out.height);
  const std::size_t samples = std::size_t(out.width) * std::size_t(channels);
  // Each source row is filtered across once, into 16-bit sums (at most 255·256).
  std::vector<std::uint32_t> sums(samples);
  std::vector<std::uint16_t> cache;  // filtered source rows from cacheFirst on
  LONG cacheFirst = 0, cacheRows = 0;
  Progress progress(out.height);
  auto filterRow = [&](LONG y, std::uint16_t* to) {
    const BYTE* src = Row(in, y);
    for (LONG x = 0; x < out.width; ++x) {
      const std::uint32_t f = across.first[std::size_t(x)], n = across.count[std::size_t(x)];
      for (int c = 0; c < channels; ++c) {
        std::uint32_t v = 0;
        for (std::uint32_t t = 0; t < n; ++t)
          v +=
              std::uint32_t(src[across.index[f + t] * std::uint32_t(channels) + std::uint32_t(c)]) *
              across.weight[f + t];
        to[std::size_t(x) * std::size_t(channels) + std::size_t(c)] = std::uint16_t(v);
      }
    }
  };
  for (LONG y = 0; y < out.height; ++y) {
    const std::uint32_t f = down.first[std::size_t(y)], n = down.count[std::size_t(y)];
    const LONG top = LONG(down.index[f]);
    // Rows are consumed in order: keep those this target row shares with the previous one.
    if (top >= cacheFirst + cacheRows || top < cacheFirst) {
      cacheFirst = top;
      cacheRows = 0;
    } else if (top > cacheFirst) {
      const LONG drop = top - cacheFirst;
      std::memmove(cache.data(), cache.data() + std::size_t(drop) * samples,
                   std::size_t(cacheRows - drop) * samples * sizeof(std::uint16_t));
      cacheRows -= drop;
      cacheFirst = top;
    }
    if (cache.size() < std::size_t(n) * samples) cache.resize(std::size_t(n) * samples);
    while (cacheRows < LONG(n)) {
      filterRow(cacheFirst + cacheRows, cache.data() + std::size_t(cacheRows) * samples);
      ++cacheRows;
    }
    std::fill(sums.begin(), sums.end(), 0u);
    for (std::uint32_t t = 0; t < n; ++t) {
      const std::uint16_t* rowSums = cache.data() + std::size_t(t) * samples;
      const std::uint32_t w = down.weight[f + t];
      for (std::size_t i = 0; i < samples; ++i) sums[i] += rowSums[i] * w;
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
  if ((dx & 7) == 0 && (sx & 7) == 0) {
    const LONG whole = width / 8;
    std::memcpy(dst + dx / 8, src + sx / 8, std::size_t(whole));
    for (LONG i = whole * 8; i < width; ++i) SetBit(dst, dx + i, Bit(src, sx + i));
    return;
  }
  for (LONG i = 0; i < width; ++i) SetBit(dst, dx + i, Bit(src, sx + i));
}

}  // namespace

}  // namespace imaging

using namespace imaging;

extern "C" {

INT ImgResizeBitmap(IMGBITMAP* bitmap, LONG width, LONG height, UINT) {
  if (!Usable(bitmap)) return IMG_ERROR_NO_BITMAP;
  if (!ValidSize(width, height)) return IMG_ERROR_INV_PARAMETER;
  Pixels out;
  if (!out.Make(width, height, bitmap->BitsPerPixel)) return IMG_ERROR_NO_MEMORY;
  bool finished;
  if (bitmap->BitsPerPixel == 24)
    finished = BoxResize(*bitmap, out, 3);
  else if (bitmap->BitsPerPixel == 8 && GreyPalette(*bitmap))
    finished = BoxResize(*bitmap, out, 1);
  else
    finished = NearestResize(*bitmap, out);
  if (!finished) return IMG_ERROR_USER_ABORT;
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
  const std::size_t bytes = bits == 1 ? 0 : std::size_t(bits / 8);
  Progress progress(outH);
  // For each target pixel (x, y) the source pixel: clockwise (x, y) ← (y, h−1−x); half
  // (x, y) ← (w−1−x, h−1−y); anticlockwise (x, y) ← (w−1−y, x).
  for (LONG y = 0; y < outH; ++y) {
    BYTE* dst = out.Row(y);
    for (LONG x = 0; x < outW; ++x) {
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
      const BYTE* src = Row(*bitmap, sy);
      if (bytes == 0) {
        if (Bit(src, sx)) dst[x >> 3] |= BYTE(0x80u >> (x & 7));
      } else {
        std::memcpy(dst + std::size_t(x) * bytes, src + std::size_t(sx) * bytes, bytes);
      }
    }
    if ((y & 63) == 0 && !progress.Report(y)) return IMG_ERROR_USER_ABORT;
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
  // A source of another depth is brought to the destination's first.
  IMGBITMAP converted{};
  const IMGBITMAP* from = src;
  if (src->BitsPerPixel != dst->BitsPerPixel) {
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
