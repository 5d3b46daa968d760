// The three copy layouts and the bitmap operations they use.
#include "copy_compose.h"

#include <algorithm>
#include <cstring>

namespace mervo {
namespace {

size_t Stride(LONG width, int bpp) {
  return size_t((width * bpp + 31) / 32 * 4);
}

bool Bit(const BYTE* row, LONG x) {
  return (row[x / 8] >> (7 - x % 8)) & 1;
}

void SetBit(BYTE* row, LONG x, bool white) {
  const BYTE mask = static_cast<BYTE>(0x80 >> (x % 8));
  row[x / 8] = white ? static_cast<BYTE>(row[x / 8] | mask) : static_cast<BYTE>(row[x / 8] & ~mask);
}

// Copies `count` dots of one row from dot sx of src to dot dx of dst.
void CopyDots(const BYTE* src, LONG sx, BYTE* dst, LONG dx, LONG count, int bpp) {
  if (count <= 0) return;
  if (bpp == 1) {
    for (LONG i = 0; i < count; ++i) SetBit(dst, dx + i, Bit(src, sx + i));
  } else {
    const size_t n = size_t(bpp / 8);
    std::memcpy(dst + size_t(dx) * n, src + size_t(sx) * n, size_t(count) * n);
  }
}

LONG Trunc(double v) {
  return static_cast<LONG>(v);
}

}  // namespace

CopyBitmap MakeWhite(LONG width, LONG height, int bitsPerPixel) {
  CopyBitmap b;
  b.width = std::max<LONG>(width, 0);
  b.height = std::max<LONG>(height, 0);
  b.bitsPerPixel = bitsPerPixel;
  b.rows.assign(Stride(b.width, bitsPerPixel) * size_t(b.height), 0xFF);
  return b;
}

void FillWhite(CopyBitmap* bitmap) {
  std::fill(bitmap->rows.begin(), bitmap->rows.end(), 0xFF);
}

CopyBitmap Resize(const CopyBitmap& src, LONG width, LONG height) {
  CopyBitmap out = MakeWhite(width, height, src.bitsPerPixel);
  if (out.width == 0 || out.height == 0 || src.width == 0 || src.height == 0) return out;
  const size_t sStride = Stride(src.width, src.bitsPerPixel);
  const size_t dStride = Stride(out.width, out.bitsPerPixel);
  if (src.bitsPerPixel == 1) {
    // Nearest dot: the source dot under each target dot's centre.
    std::vector<LONG> xs(size_t(out.width));
    for (LONG x = 0; x < out.width; ++x)
      xs[size_t(x)] = LONG((2 * static_cast<long long>(x) + 1) * src.width / (2 * out.width));
    for (LONG y = 0; y < out.height; ++y) {
      const LONG sy = LONG((2 * static_cast<long long>(y) + 1) * src.height / (2 * out.height));
      const BYTE* s = src.rows.data() + sStride * size_t(sy);
      BYTE* d = out.rows.data() + dStride * size_t(y);
      for (LONG x = 0; x < out.width; ++x) SetBit(d, x, Bit(s, xs[size_t(x)]));
    }
    return out;
  }
  // Box filter: each target dot is the mean of the source dots its area covers (at least
  // the nearest one when enlarging).
  const int channels = src.bitsPerPixel / 8;
  auto span = [](LONG i, LONG from, LONG to) {
    LONG a = LONG(static_cast<long long>(i) * from / to);
    LONG b = LONG((static_cast<long long>(i) + 1) * from / to);
    return std::pair<LONG, LONG>{a, std::max(b, a + 1)};
  };
  std::vector<std::pair<LONG, LONG>> xs(size_t(out.width));
  for (LONG x = 0; x < out.width; ++x) xs[size_t(x)] = span(x, src.width, out.width);
  std::vector<unsigned> sums(size_t(out.width) * size_t(channels));
  for (LONG y = 0; y < out.height; ++y) {
    const auto [y0, y1] = span(y, src.height, out.height);
    std::fill(sums.begin(), sums.end(), 0u);
    for (LONG sy = y0; sy < y1; ++sy) {
      const BYTE* s = src.rows.data() + sStride * size_t(sy);
      for (LONG x = 0; x < out.width; ++x) {
        const auto [x0, x1] = xs[size_t(x)];
        unsigned* acc = sums.data() + size_t(x) * size_t(channels);
        for (LONG sx = x0; sx < x1; ++sx)
          for (int c = 0; c < channels; ++c) acc[c] += s[size_t(sx) * size_t(channels) + size_t(c)];
      }
    }
    BYTE* d = out.rows.data() + dStride * size_t(y);
    for (LONG x = 0; x < out.width; ++x) {
      const unsigned area =
          unsigned(xs[size_t(x)].second - xs[size_t(x)].first) * unsigned(y1 - y0);
      for (int c = 0; c < channels; ++c) {
        const size_t at = size_t(x) * size_t(channels) + size_t(c);
        d[at] = static_cast<BYTE>((sums[at] + area / 2) / area);
      }
    }
  }
  return out;
}

CopyBitmap TurnClockwise(const CopyBitmap& src) {
  // Source dot (x, y) lands at (H - 1 - y, x).
  CopyBitmap out = MakeWhite(src.height, src.width, src.bitsPerPixel);
  const size_t sStride = Stride(src.width, src.bitsPerPixel);
  const size_t dStride = Stride(out.width, out.bitsPerPixel);
  const size_t n = size_t(src.bitsPerPixel / 8);
  for (LONG y = 0; y < src.height; ++y) {
    const BYTE* s = src.rows.data() + sStride * size_t(y);
    const LONG dx = src.height - 1 - y;
    for (LONG x = 0; x < src.width; ++x) {
      BYTE* d = out.rows.data() + dStride * size_t(x);
      if (src.bitsPerPixel == 1)
        SetBit(d, dx, Bit(s, x));
      else
        std::memcpy(d + size_t(dx) * n, s + size_t(x) * n, n);
    }
  }
  return out;
}

bool Combine(CopyBitmap* dst, const CopyBitmap& src, LONG x, LONG y) {
  if (dst->bitsPerPixel != src.bitsPerPixel) return false;
  const LONG sx = std::max<LONG>(0, -x), sy = std::max<LONG>(0, -y);
  const LONG dx = std::max<LONG>(0, x), dy = std::max<LONG>(0, y);
  const LONG w = std::min(src.width - sx, dst->width - dx);
  const LONG h = std::min(src.height - sy, dst->height - dy);
  const size_t sStride = Stride(src.width, src.bitsPerPixel);
  const size_t dStride = Stride(dst->width, dst->bitsPerPixel);
  for (LONG row = 0; row < h; ++row)
    CopyDots(src.rows.data() + sStride * size_t(sy + row), sx,
             dst->rows.data() + dStride * size_t(dy + row), dx, w, src.bitsPerPixel);
  return true;
}

CopyBitmap CopyRect(const CopyBitmap& src, LONG x, LONG y, LONG width, LONG height) {
  CopyBitmap out = MakeWhite(width, height, src.bitsPerPixel);
  Combine(&out, src, -x, -y);
  return out;
}

void ComposeTwoInOne(CopySheet* s, CopyBitmap* page) {
  if (s->placed != 0 && s->placed != 1) return;
  const LONG w = page->width, h = page->height;
  if (s->placed == 0) s->sheet = MakeWhite(w, h, page->bitsPerPixel);
  const LONG half = s->sheet.height / 2;
  // The first page's ratio uses its own height, the second the sheet's (the same when the
  // pages are of one size).
  const float ratio = static_cast<float>(s->placed == 0 ? h / 2 : half) / static_cast<float>(w);
  const CopyBitmap turned =
      TurnClockwise(Resize(*page, Trunc(half * kShrink), Trunc(h * double(ratio) * kShrink)));
  const LONG x = (s->sheet.width - turned.width) / 2;
  const LONG y = (s->placed == 0 ? 0 : half) + (half - turned.height) / 2;
  Combine(&s->sheet, turned, x, y);
  ++s->placed;
  *page = s->sheet;
}

void ComposeFourInOne(CopySheet* s, CopyBitmap* page) {
  if (s->placed < 0 || s->placed > 3) return;
  if (s->placed == 0) s->sheet = MakeWhite(page->width, page->height, page->bitsPerPixel);
  CopyBitmap work =
      Resize(*page, Trunc((page->width / 2) * kShrink), Trunc((page->height / 2) * kShrink));
  const LONG hw = s->sheet.width / 2, hh = s->sheet.height / 2, m = kFourInOneMargin;
  const LONG xs[4] = {m, hw + m, m, hw + m}, ys[4] = {m, m, hh + m, hh + m};
  Combine(&s->sheet, work, xs[s->placed], ys[s->placed]);
  if (s->placed == 2) {
    // The bottom-right quarter stays white until a fourth page comes.
    FillWhite(&work);
    Combine(&s->sheet, work, hw, hh);
  }
  ++s->placed;
  *page = s->sheet;
}

void ComposeCardSheet(CopySheet* s, CopyBitmap* page) {
  if (s->placed < 0 || s->placed > 3) return;
  const LONG w = page->width, h = page->height;
  // Cards are scaled by 0.9 both ways so that each fits its 0.95W x 0.9H cell.
  const CopyBitmap card = Resize(*page, Trunc(w * kCardScale), Trunc(h * kCardScale));
  if (s->placed == 0) {
    // A 2W x 2H sheet cut to 0.95 of its width and 0.9 of its height: cells of 0.95W x 0.9H.
    s->sheet = MakeWhite(Trunc(2 * w * 0.95), Trunc(2 * h * 0.9), page->bitsPerPixel);
    Combine(&s->sheet, card, 0, 0);
    s->placed = 1;
    *page = CopyRect(s->sheet, 0, 0, s->sheet.width / 2, s->sheet.height / 2);
    return;
  }
  const LONG hw = s->sheet.width / 2, hh = s->sheet.height / 2;
  const LONG xs[4] = {0, hw, 0, hw}, ys[4] = {0, 0, hh, hh};
  Combine(&s->sheet, card, xs[s->placed], ys[s->placed]);
  if (s->placed == 2) {
    CopyBitmap blank = MakeWhite(card.width, card.height, card.bitsPerPixel);
    Combine(&s->sheet, blank, hw, hh);
  }
  ++s->placed;
  *page = s->placed == 2 ? CopyRect(s->sheet, 0, 0, s->sheet.width, hh) : s->sheet;
}

}  // namespace mervo
