// Raster operations on 1-bit engine bitmaps: the ROP4 core, blits, stretching,
// painting, and the brushes the engine draws with.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal.h"
#include "platform/byte_order.h"
#include "win/base.h"

namespace engine {
namespace {

// The first n bytes (at most 8) at p, big-endian, from the top of a 64-bit word.
inline std::uint64_t LoadBE(const BYTE* p, int n) {
  // For n of 8 or more only the first 8 bytes are read. A shorter load puts byte i at bits 56 - 8i
  // and leaves the low bytes 0, so n = 2 with bytes AB CD gives 0xABCD000000000000. The edge words
  // at the end of a row depend on this, because it means no byte past the row is read.
  if (n >= 8) return platform::LoadBe64(p);
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (56 - 8 * i);
  return v;
}

// This is the inverse of LoadBE: only the top n bytes of v are written, so for n < 8 the bytes
// past the end of a destination row are never touched.
inline void StoreBE(BYTE* p, int n, std::uint64_t v) {
  if (n >= 8) return platform::StoreBe64(p, v);
  for (int i = 0; i < n; ++i) p[i] = static_cast<BYTE>(v >> (56 - 8 * i));
}

// 64 bits of a 1-bit row starting at bit position pos (pixels outside the row read 0).
inline std::uint64_t Fetch64(const BYTE* row, LONG rowBytes, long long pos) {
  // pos may be negative when the source starts left of the row. The shift and the mask still give
  // the floor byte and a bit offset in 0..7, so pos = -3 gives b = -1 and sh = 5.
  long long b = pos >> 3;
  int sh = static_cast<int>(pos & 7);
  // The fast path needs a ninth byte, because a non-zero bit offset pulls the top sh bits of byte
  // b + 8 into the low end of the word.
  if (b >= 0 && b + 9 <= rowBytes) {
    std::uint64_t v = LoadBE(row + b, 8);
    if (sh) v = (v << sh) | (row[b + 8] >> (8 - sh));
    return v;
  }
  std::uint64_t v = 0;
  // This bytewise path handles words that cross either end of the row. Each of the nine bytes is
  // placed at shift 56 - 8i + sh, and bytes outside [0, rowBytes) read as 0. The ninth byte lands
  // at a negative shift and adds only its top sh bits; for example sh = 3 keeps its top 3 bits.
  for (int i = 0; i < 9; ++i) {
    long long bi = b + i;
    std::uint64_t byte = (bi >= 0 && bi < rowBytes) ? row[bi] : 0;
    int shift = 56 - 8 * i + sh;
    if (shift >= 0 && shift < 64)
      v |= byte << shift;
    else if (shift >= 64)
      continue;
    else
      v |= byte >> (-shift);
  }
  return v;
}

// Bit i of r is the result where the pattern bit equals bit 2 of i, the source bit equals bit 1
// and the destination bit equals bit 0. The switch handles common codes as one expression, and
// every other code is built by the loop below.
inline std::uint64_t Rop3(unsigned r, std::uint64_t p, std::uint64_t s, std::uint64_t d) {
  switch (r) {
    case 0x00:
      return 0;
    case 0xFF:
      return ~0ULL;
    case 0xCC:
      return s;
    case 0x33:
      return ~s;
    case 0xAA:
      return d;
    case 0x55:
      return ~d;
    case 0xF0:
      return p;
    case 0x0F:
      return ~p;
    case 0x88:
      return s & d;
    case 0xEE:
      return s | d;
    case 0x66:
      return s ^ d;
    case 0x5A:
      return p ^ d;
    case 0xA0:
      return p & d;
    case 0xFA:
      return p | d;
    case 0xC0:
      return p & s;
    default:
      break;
  }
  // The general case ORs one minterm for each set bit of r, each the AND of p, s and d or their
  // complements. For 0xC0 bits 6 and 7 are set, giving p&s&~d | p&s&d = p&s, the same as the table
  // case.
  std::uint64_t res = 0;
  for (int i = 0; i < 8; ++i)
    if ((r >> i) & 1) res |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return res;
}

inline bool UsesSource(unsigned r) {
  // Each truth-table bit is compared with the bit whose source input differs, index i against i +
  // 2. Any difference means the result depends on the source: 0xCC gives 0x33 (true) and 0xAA
  // gives 0 (false).
  return ((r >> 2) ^ r) & 0x33;
}
inline bool UsesPattern(unsigned r) {
  // This is the same test for the pattern input, index i against i + 4: 0xF0 gives 0x0F, while
  // 0xCC and 0xAA give 0.
  return ((r >> 4) ^ r) & 0x0F;
}

// Pattern bits of a destination row, expanded to words starting at pixel x0.
void PatternRow(const Pattern& pat, LONG y, LONG x0, int n, std::uint64_t* out) {
  // A solid pattern fills every word with all ones or all zeros, and y and x0 play no part. That
  // is why RopRect expands it only once, with y = 0.
  if (pat.solid) {
    std::uint64_t v = pat.value ? ~0ULL : 0;
    for (int k = 0; k < n; ++k) out[k] = v;
    return;
  }
  // Adding h before the second modulo keeps the row in [0, h) when y lies above the origin. With h
  // = 8 and y - orgY = -3, -3 % 8 is -3, and (-3 + 8) % 8 is 5.
  LONG py = ((y - pat.orgY) % pat.h + pat.h) % pat.h;
  const BYTE* row = pat.bits + static_cast<size_t>(py) * pat.stride;
  LONG px = ((x0 - pat.orgX) % pat.w + pat.w) % pat.w;
  // Each word is filled from its most significant bit, one pixel per bit. px carries on across
  // words and wraps at the pattern width, so the n words hold pixels x0 to x0 + 64n - 1 in order.
  for (int k = 0; k < n; ++k) {
    std::uint64_t v = 0;
    for (int b = 63; b >= 0; --b) {
      v |= static_cast<std::uint64_t>((row[px >> 3] >> (7 - (px & 7))) & 1) << b;
      if (++px == pat.w) px = 0;
    }
    out[k] = v;
  }
}

}  // namespace

// Looks up one pixel the same way PatternRow does: the same wrapped origin and the same order,
// most significant bit first within each byte.
bool Pattern::Bit(LONG x, LONG y) const {
  if (solid) return value;
  LONG px = ((x - orgX) % w + w) % w;
  LONG py = ((y - orgY) % h + h) % h;
  return (bits[static_cast<size_t>(py) * stride + (px >> 3)] >> (7 - (px & 7))) & 1;
}

// Fills n words with the source bits for destination row y, starting at destination pixel x0. dx
// and dy translate destination coordinates into source coordinates.
void BitsSource::Row(LONG y, LONG x0, int n, std::uint64_t* words) {
  if (constant) {
    std::uint64_t v = constValue ? ~0ULL : 0;
    for (int k = 0; k < n; ++k) words[k] = v;
    return;
  }
  long long sy = y + dy;
  // Rows above or below the source bitmap read as all zeros.
  if (sy < 0 || sy >= height) {
    for (int k = 0; k < n; ++k) words[k] = 0;
    return;
  }
  const BYTE* row = scan0 + static_cast<long long>(sy) * delta;
  // The bounds checks use the pixel width rounded up to whole bytes, not the stride lDelta.
  LONG rowBytes = (width + 7) / 8;
  long long pos = static_cast<long long>(x0) + dx;
  const long long first = pos >> 3;
  // Whole 64-bit words can be loaded directly only when x0 + dx falls on a byte boundary and all
  // 8n bytes lie in the row. invert is then applied as an XOR with all ones.
  if ((pos & 7) == 0 && first >= 0 && first + 8LL * n <= rowBytes) {
    // Whole bytes inside the row: plain loads.
    const BYTE* p = row + first;
    const std::uint64_t flip = invert ? ~0ULL : 0;
    for (int k = 0; k < n; ++k) words[k] = platform::LoadBe64(p + 8 * k) ^ flip;
    return;
  }
  // Every other case reads word by word through Fetch64, which zero-fills pixels outside the row
  // before invert is applied to the word.
  for (int k = 0; k < n; ++k, pos += 64) {
    std::uint64_t v = Fetch64(row, rowBytes, pos);
    words[k] = invert ? ~v : v;
  }
}

namespace {

// The operations Rop1 runs most, each a plain expression of the pattern, source, destination
// and mask words; any other pair of raster operations goes through Rop3 word by word.
struct AnyRop {
  // fore is the raster operation used where the mask is 1, and back the one used where it is 0.
  // When masked is false only fore is evaluated and m is ignored.
  unsigned fore, back;
  bool masked;
  std::uint64_t operator()(std::uint64_t p, std::uint64_t s, std::uint64_t d,
                           std::uint64_t m) const {
    std::uint64_t res = Rop3(fore, p, s, d);
    // Takes the foreground result where the mask bit is 1 and the background result where it is 0,
    // bit by bit.
    if (masked) res = (res & m) | (Rop3(back, p, s, d) & ~m);
    return res;
  }
};
struct CopyRop {  // 0xCC
  std::uint64_t operator()(std::uint64_t, std::uint64_t s, std::uint64_t, std::uint64_t) const {
    return s;
  }
};
struct AndRop {  // 0x88
  std::uint64_t operator()(std::uint64_t, std::uint64_t s, std::uint64_t d, std::uint64_t) const {
    return s & d;
  }
};
struct MaskedCopyRop {  // 0xCC where the mask is 1, 0xAA where it is 0
  // Gives the same result as AnyRop with fore 0xCC and back 0xAA, written as a single select.
  std::uint64_t operator()(std::uint64_t, std::uint64_t s, std::uint64_t d, std::uint64_t m) const {
    return (s & m) | (d & ~m);
  }
};
struct PatternRop {  // 0xF0
  std::uint64_t operator()(std::uint64_t p, std::uint64_t, std::uint64_t, std::uint64_t) const {
    return p;
  }
};

// The rows of one rectangle: the words that lie whole inside it and inside the row are run
// without edges; the one or two partial words at its ends keep the destination's other dots.
template <typename Op>
void RopRect(SURFOBJ* dst, const RECTL& r, SourceFn* src, const Pattern* pat, SourceFn* mask,
             bool masked, bool bottomUp, LONG rowBytes, Op op, std::vector<std::uint64_t>& s,
             std::vector<std::uint64_t>& p, std::vector<std::uint64_t>& m,
             std::vector<std::uint64_t>& patRows, std::vector<bool>& patBuilt) {
  // Words start at r.left rounded down to a multiple of 64. Word k covers pixels ax + 64k to ax +
  // 64k + 63 and starts at destination byte ax/8 + 8k. For left = 70 and right = 200, ax is 64 and
  // n is 3, covering pixels 64 to 255.
  LONG ax = r.left & ~63;
  int n = static_cast<int>((r.right - ax + 63) / 64);
  s.assign(n, 0);
  p.assign(n, 0);
  // With no mask source the mask stays all ones, so the foreground operation applies everywhere.
  m.assign(n, ~0ULL);
  // Pattern rows expanded once per rectangle, on first use.
  bool tiled = pat && !pat->solid;
  // A solid pattern gives the same words on every row, so it is expanded once here. Tiled patterns
  // are cached per pattern row instead, which works because ax, and so each row's words, stays
  // fixed within one rectangle.
  if (pat && !tiled) PatternRow(*pat, 0, ax, n, p.data());
  if (tiled) {
    // The cache holds pat->h rows of n words each. It is rebuilt for every rectangle because ax
    // changes between rectangles.
    patRows.assign(static_cast<size_t>(pat->h) * n, 0);
    patBuilt.assign(static_cast<size_t>(pat->h), false);
  }
  // Whole words: [kFull, kEnd).
  int kFull = r.left == ax ? 0 : 1;
  int kEnd = static_cast<int>((r.right - ax) / 64);
  // Limits the whole words to the complete 8-byte words left in the destination row from byte
  // ax/8, so a direct 64-bit store never runs past the row. The words beyond go through the
  // byte-limited edge path.
  kEnd = std::min<int>(kEnd, static_cast<int>((rowBytes - ax / 8) / 8));
  // When every word is an edge, kEnd is raised to kFull. The middle loop is then empty and the
  // trailing loop starts right after the leading edge.
  if (kEnd < kFull) kEnd = kFull;
  auto edgeWord = [&](BYTE* row, int k, const std::uint64_t* pw) {
    LONG wx = ax + 64 * k;
    LONG lo = std::max(wx, r.left), hi = std::min(wx + 64, r.right);
    if (lo >= hi) return;
    // edge has a 1 for each pixel in [lo, hi), with pixel wx as the most significant bit. With wx
    // = 64, lo = 70 and hi = 128 it is the low 58 bits; with wx = 192, lo = 192 and hi = 200 it is
    // the top 8 bits.
    std::uint64_t edge = (hi - lo == 64) ? ~0ULL : (((1ULL << (hi - lo)) - 1) << (64 - (hi - wx)));
    LONG byte = wx / 8;
    // Only the bytes left in the row are loaded and stored, so the last word of a row may be
    // shorter than 8 bytes.
    int nb = static_cast<int>(std::min<LONG>(8, rowBytes - byte));
    std::uint64_t dv = LoadBE(row + byte, nb);
    std::uint64_t res = op(pw[k], s[k], dv, m[k]);
    // Destination bits outside the edge are written back unchanged.
    StoreBE(row + byte, nb, (dv & ~edge) | (res & edge));
  };
  for (LONG i = 0; i < r.bottom - r.top; ++i) {
    // When source and destination share bits and the source lies above, bottomUp visits rows from
    // the bottom. Each source row is then read before it is overwritten.
    LONG y = bottomUp ? r.bottom - 1 - i : r.top + i;
    BYTE* row = static_cast<BYTE*>(dst->pvScan0) + static_cast<long long>(y) * dst->lDelta;
    // The source and mask rows are fetched in destination coordinates. StretchMask reads what the
    // source produced for the row, so src->Row must run before mask->Row on each row.
    if (src) src->Row(y, ax, n, s.data());
    const std::uint64_t* pw = p.data();
    if (tiled) {
      LONG py = ((y - pat->orgY) % pat->h + pat->h) % pat->h;
      std::uint64_t* cached = patRows.data() + static_cast<size_t>(py) * n;
      // Pattern row py is expanded on the first destination row that needs it, then reused for
      // every later row with the same py.
      if (!patBuilt[py]) {
        PatternRow(*pat, y, ax, n, cached);
        patBuilt[py] = true;
      }
      pw = cached;
    }
    if (masked && mask) mask->Row(y, ax, n, m.data());
    for (int k = 0; k < kFull; ++k) edgeWord(row, k, pw);
    BYTE* at = row + ax / 8;
    const std::uint64_t* sw = s.data();
    const std::uint64_t* mw = m.data();
    // Each whole word in the middle is one 64-bit load, one operation and one store, with no edge
    // masking.
    for (int k = kFull; k < kEnd; ++k) {
      BYTE* q = at + 8 * k;
      platform::StoreBe64(q, op(pw[k], sw[k], platform::LoadBe64(q), mw[k]));
    }
    for (int k = kEnd; k < n; ++k) edgeWord(row, k, pw);
  }
}

}  // namespace

// Applies rop4 to every part of rect that lies in the region, one region rectangle at a time. The
// low byte is the foreground operation and the next byte is the background operation, chosen pixel
// by pixel by the mask.
bool Rop1(SURFOBJ* dst, const Region& region, const RECTL& rect, SourceFn* src, const Pattern* pat,
          SourceFn* mask, ROP4 rop4, bool bottomUp) {
  unsigned fore = rop4 & 0xFF;
  unsigned back = (rop4 >> 8) & 0xFF;
  // When the two operations are equal the mask cannot change the result, so it is neither read nor
  // applied.
  bool masked = fore != back;
  LONG rowBytes = (dst->sizlBitmap.cx + 7) / 8;
  // These scratch rows are shared by every rectangle of the call.
  std::vector<std::uint64_t> s, p, m, patRows;
  std::vector<bool> patBuilt;
  std::vector<RECTL> parts;
  for (const RECTL& rr : region.rects) {
    RECTL r;
    if (Intersect(r, rr, rect)) parts.push_back(r);
  }
  // For a bottom-up copy the rectangles are also taken in order of descending top, starting with
  // the one lowest on the bitmap, to match RopRect's row order.
  if (bottomUp)
    std::sort(parts.begin(), parts.end(),
              [](const RECTL& a, const RECTL& b) { return a.top > b.top; });
  for (const RECTL& r : parts) {
    auto run = [&](auto op) {
      RopRect(dst, r, src, pat, mask, masked, bottomUp, rowBytes, op, s, p, m, patRows, patBuilt);
    };
    // The first three functors need no mask. The masked copy is picked only when a mask source
    // exists, and every other pair goes through AnyRop.
    if (!masked && fore == 0xCC)
      run(CopyRop{});
    else if (!masked && fore == 0x88)
      run(AndRop{});
    else if (!masked && fore == 0xF0)
      run(PatternRop{});
    else if (fore == 0xCC && back == 0xAA && mask)
      run(MaskedCopyRop{});
    else
      run(AnyRop{fore, back, masked});
  }
  // Returns true in every case.
  return true;
}

// ---- Pixel access ------------------------------------------------------------------
std::vector<ULONG> DestPalette(SURFOBJ* dst, XLATEOBJ* pxlo) {
  // The destination colours come from the translation object when there is one. Otherwise they
  // come from the surface's palette, and failing that from a two-entry black-and-white palette.
  if (Xlate* x = XlateOf(pxlo)) return x->dstColors;
  if (Palette* p = PaletteOf(platform::SurfacePalette(dst ? dst->hsurf : nullptr)))
    return p->colors;
  return {0x000000, 0xFFFFFF};
}

PixelReader::PixelReader(SURFOBJ* src, XLATEOBJ* pxlo) : so(src), xlo(pxlo) {
  bpp = BitsPerPixel(src->iBitmapFormat);
  Xlate* x = XlateOf(pxlo);
  // Source colours come from the translation object's source list when it is non-empty, then from
  // the surface palette. If neither exists, an indexed source gets an even gray ramp: at 4 bits
  // per pixel the levels are i * 255 / 15, so index 1 is 17 and index 15 is 255.
  if (x && !x->srcColors.empty()) {
    srcPalette = x->srcColors;
  } else if (Palette* p = PaletteOf(platform::SurfacePalette(src->hsurf))) {
    srcPalette = p->colors;
  } else if (bpp <= 8) {
    int n = 1 << bpp;
    for (int i = 0; i < n; ++i) {
      BYTE g = static_cast<BYTE>(i * 255 / (n - 1));
      srcPalette.push_back(Rgb(g, g, g));
    }
  }
  // Without a translation object, index 0 is taken as black and index 1 as white.
  dstPalette = x ? x->dstColors : std::vector<ULONG>{0x000000, 0xFFFFFF};
  // For indexed sources every possible raw index is mapped to a destination index in advance. A
  // translation table wins, with indices past its end mapping to 0. Otherwise the nearest
  // destination colour is used, and indices past the source palette map to 0.
  if (bpp <= 8) {
    int n = 1 << bpp;
    indexMap.resize(n);
    for (int i = 0; i < n; ++i) {
      if (x && (x->xo.flXlate & XO_TABLE))
        indexMap[i] = static_cast<BYTE>(static_cast<size_t>(i) < x->table.size() ? x->table[i] : 0);
      else if (i < static_cast<int>(srcPalette.size()))
        indexMap[i] = static_cast<BYTE>(NearestIndex(dstPalette, srcPalette[i]));
      else
        indexMap[i] = 0;
    }
  }
}

// Returns the stored pixel value without any colour translation. x and y must lie inside the
// bitmap.
ULONG PixelReader::Raw(LONG x, LONG y) const {
  const BYTE* row = static_cast<const BYTE*>(so->pvScan0) + static_cast<long long>(y) * so->lDelta;
  switch (bpp) {
    case 1:
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
      // In 4-bit rows the even pixel is the high nibble.
      return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    case 8:
      return row[x];
    case 16:
      // Multi-byte pixels are read little-endian. For 24 and 32 bits this puts the first byte
      // (blue) in the low byte, and the fourth byte of a 32-bit pixel is ignored.
      return row[2 * x] | (row[2 * x + 1] << 8);
    case 24:
      return row[3 * x] | (row[3 * x + 1] << 8) | (static_cast<ULONG>(row[3 * x + 2]) << 16);
    case 32:
      return row[4 * x] | (row[4 * x + 1] << 8) | (static_cast<ULONG>(row[4 * x + 2]) << 16);
    default:
      return 0;
  }
}

ULONG PixelReader::Color(LONG x, LONG y) const {
  ULONG raw = Raw(x, y);
  // Indices outside the source palette read as black.
  if (bpp <= 8) return raw < srcPalette.size() ? srcPalette[raw] : 0;
  if (bpp == 16) {
    // 16-bit pixels are read as 5-5-5 fields with red highest, each scaled from 0..31 to 0..255,
    // so 0x7FFF gives white.
    BYTE r = static_cast<BYTE>(((raw >> 10) & 31) * 255 / 31);
    BYTE g = static_cast<BYTE>(((raw >> 5) & 31) * 255 / 31);
    BYTE b = static_cast<BYTE>((raw & 31) * 255 / 31);
    return Rgb(r, g, b);
  }
  // BGR in memory: raw = B | G << 8 | R << 16.
  return Rgb(static_cast<BYTE>(raw >> 16), static_cast<BYTE>(raw >> 8), static_cast<BYTE>(raw));
}

// Indexed sources use the precomputed map, and 24- and 32-bit sources with a translation object go
// through that object. 16-bit sources, and deeper sources without a translation object, take the
// nearest destination colour.
ULONG PixelReader::Index(LONG x, LONG y) const {
  if (bpp <= 8) return indexMap[Raw(x, y)];
  if (xlo && bpp >= 24) return XLATEOBJ_iXlate(xlo, Raw(x, y));
  return NearestIndex(dstPalette, Color(x, y));
}

Halftone HalftoneFor(SURFOBJ* dst) {
  Halftone h;
  Device* d = dst ? DeviceOf(dst->hdev) : nullptr;
  // The device's halftone cells are used only when the list holds exactly htCx * htCy entries.
  // Each cell value c becomes the threshold 255 - c.
  if (d && d->htCx && d->htCy && d->htCells.size() == static_cast<size_t>(d->htCx) * d->htCy) {
    h.cx = d->htCx;
    h.cy = d->htCy;
    for (BYTE c : d->htCells) h.thresholds.push_back(static_cast<BYTE>(255 - c));
    return h;
  }
  static const BYTE bayer[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
      {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
      {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  // Otherwise the built-in 8 by 8 table is spread over 0..255 as 4v + 2, so an entry of 10 gives
  // the threshold 42.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) h.thresholds.push_back(static_cast<BYTE>(bayer[y][x] * 4 + 2));
  return h;
}

bool PatternOf(BRUSHOBJ* pbo, POINTL* org, Pattern& out) {
  if (!pbo) return false;
  out = Pattern{};
  // The value 0xFFFFFFFF marks a patterned brush. Any other value is a solid index, and its low
  // bit is the 1-bit destination value.
  if (pbo->iSolidColor != 0xFFFFFFFF) {
    out.solid = true;
    out.value = pbo->iSolidColor & 1;
    return true;
  }
  Brush* b = BrushOf(pbo);
  // A patterned brush must carry a non-empty bit pattern; otherwise this fails, and callers report
  // an invalid parameter.
  if (!b || b->patW <= 0 || b->patH <= 0) return false;
  out.solid = false;
  out.w = b->patW;
  out.h = b->patH;
  out.bits = b->pat.data();
  // Pattern rows hold one bit per pixel, most significant bit first, padded to whole bytes. This
  // is the layout CreatePatternBrush builds.
  out.stride = (b->patW + 7) / 8;
  out.orgX = org ? org->x : 0;
  out.orgY = org ? org->y : 0;
  return true;
}

ROP4 MixToRop4(MIX mix) {
  // Mix codes 1 to 16 become a 4-bit table r2 indexed by pen bit * 2 + destination bit. Each of
  // the 8 entries of the 3-input table copies the r2 bit for its pattern and destination bits and
  // ignores the source. R2_COPYPEN (13) gives r2 = 12, set where the pen is 1, so entries 4 to 7
  // are set and the result is 0xF0.
  auto r2to3 = [](unsigned m) {
    unsigned r2 = (m - 1) & 0xF;
    unsigned r3 = 0;
    for (int i = 0; i < 8; ++i) {
      int p = (i >> 2) & 1, dd = i & 1;
      if ((r2 >> (p * 2 + dd)) & 1) r3 |= 1u << i;
    }
    return r3;
  };
  unsigned fore = mix & 0xFF;
  unsigned back = (mix >> 8) & 0xFF;
  // A foreground outside 1..16 becomes copy-pen. A background outside that range repeats the
  // foreground, so both bytes are then equal.
  if (fore < 1 || fore > 16) fore = R2_COPYPEN;
  if (back < 1 || back > 16) back = fore;
  return r2to3(fore) | (r2to3(back) << 8);
}

namespace {

// A source computed pixel by pixel; value < 0 means "leave the pixel alone" (mask 0).
struct PixelSource : SourceFn {
  // fn returns -1 to leave a pixel alone; otherwise its value is the destination bit, with any
  // non-zero value counting as 1.
  std::function<int(LONG, LONG)> fn;
  // Only pixels of these columns are computed; the words' other bits stay 0.
  LONG left = 0, right = 0;
  // These record the row last computed. Compute returns at once when asked for the same row, start
  // and length again, so the bits and the mask come from one call of fn per pixel.
  LONG lastY = -1, lastX0 = -1;
  std::vector<std::uint64_t> bits, mask;
  // Bits and mask are built most significant bit first: pixel x0 + 64k + b is bit 63 - b of word
  // k. Columns outside [left, right), and pixels where fn returns a negative value, get mask 0.
  void Compute(LONG y, LONG x0, int n) {
    if (y == lastY && x0 == lastX0 && static_cast<int>(bits.size()) == n) return;
    bits.assign(n, 0);
    mask.assign(n, 0);
    for (int k = 0; k < n; ++k)
      for (int b = 0; b < 64; ++b) {
        LONG x = x0 + 64 * k + b;
        if (x < left || x >= right) continue;
        int v = fn(x, y);
        if (v < 0) continue;
        mask[k] |= 1ULL << (63 - b);
        if (v) bits[k] |= 1ULL << (63 - b);
      }
    lastY = y;
    lastX0 = x0;
  }
  void Row(LONG y, LONG x0, int n, std::uint64_t* words) override {
    Compute(y, x0, n);
    std::copy(bits.begin(), bits.end(), words);
  }
};
// Holds no state of its own. It hands out the mask that its PixelSource computed for the same row,
// recomputing only when that row is not the current one.
struct PixelMask : SourceFn {
  PixelSource* src;
  void Row(LONG y, LONG x0, int n, std::uint64_t* words) override {
    src->Compute(y, x0, n);
    std::copy(src->mask.begin(), src->mask.end(), words);
  }
};

// Runs a per-pixel source onto a 1-bit destination: pixels with a value are copied,
// the others left alone.
bool DrawPixels(SURFOBJ* dst, const Region& region, const RECTL& rect,
                std::function<int(LONG, LONG)> fn) {
  // The source and its mask share one PixelSource. 0xAACC copies the source where the mask is 1
  // and keeps the destination where it is 0, which Rop1 runs as MaskedCopyRop. fn is called once
  // for each pixel of each row of the region inside rect.
  PixelSource ps;
  ps.fn = std::move(fn);
  ps.left = rect.left;
  ps.right = rect.right;
  PixelMask pm;
  pm.src = &ps;
  return Rop1(dst, region, rect, &ps, nullptr, &pm, 0xAACC, false);
}

// The Eng entry points below call this first, so they handle only 1-bit destinations. Other
// formats fail with ERROR_NOT_SUPPORTED, and unusable surfaces fail with ERROR_INVALID_PARAMETER.
bool CheckDest(SURFOBJ* dst) {
  if (!SurfaceOk(dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (dst->iBitmapFormat != BMF_1BPP) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return true;
}

RECTL Ordered(const RECTL& r) {
  RECTL o = r;
  if (o.left > o.right) std::swap(o.left, o.right);
  if (o.top > o.bottom) std::swap(o.top, o.bottom);
  return o;
}

// Scales a destination pixel to its source pixel (nearest, at pixel centres).
struct Mapper {
  // d0 and s0 are the starting edges and dn and sn the signed extents; opposite signs mirror the
  // mapping.
  long long d0, dn, s0, sn;  // dn, sn may be negative (mirroring)
  // Map takes the centre of destination pixel v to a source pixel by floor division in 128-bit
  // arithmetic, then clamps to the LONG range. With d0 = 0, dn = 4, s0 = 0 and sn = 8, pixel 1
  // gives 3 * 8 / 8 = 3. Mirrored, with s0 = 8 and sn = -8, pixel 0 gives floor(-8 / 8) = -1,
  // which is source pixel 7.
  LONG Map(LONG v) const {
    // Centre of destination pixel v relative to d0, in units of 1/2 pixel.
    __int128 num = (static_cast<__int128>(2) * (v - d0) + 1) * sn;
    __int128 den = static_cast<__int128>(2) * dn;
    __int128 q = num / den;
    // Integer division truncates toward zero. Lowering the quotient by one when there is a
    // remainder and the signs differ turns it into a floor.
    if ((num % den != 0) && ((num < 0) != (den < 0))) --q;
    __int128 r = s0 + q;
    if (r < INT32_MIN) return INT32_MIN;
    if (r > INT32_MAX) return INT32_MAX;
    return static_cast<LONG>(r);
  }
  // Source pixels [lo, hi) that destination pixel v covers.
  void Span(LONG v, long long& lo, long long& hi) const {
    auto floorDiv = [](__int128 a, __int128 b) {
      __int128 q = a / b;
      if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
      return q;
    };
    // Destination pixel [v, v + 1) maps to the real source interval between a0 / dn and a1 / dn.
    // lo is its floor, and hi is its ceiling, found as minus the floor of the negated end. With d0
    // = s0 = 0, dn = 2 and sn = 5, pixel 0 covers [0, 3) and pixel 1 covers [2, 5), so
    // neighbouring pixels can share a column.
    __int128 a0 = static_cast<__int128>(v - d0) * sn, a1 = static_cast<__int128>(v + 1 - d0) * sn;
    __int128 mn = std::min(a0, a1), mx = std::max(a0, a1);
    __int128 den = dn < 0 ? -static_cast<__int128>(dn) : static_cast<__int128>(dn);
    // Dividing by a negative dn is done as dividing the negated values by |dn|, which also swaps
    // which end is lower.
    if (dn < 0) {
      mn = -mn;
      mx = -mx;
      std::swap(mn, mx);
    }
    lo = static_cast<long long>(s0 + floorDiv(mn, den));
    hi = static_cast<long long>(s0 - floorDiv(-mx, den));
    // Span always returns at least one source pixel.
    if (hi <= lo) hi = lo + 1;
  }
};

// Destination to source across and down, from the rectangles as given (mirrored when their
// edges run opposite ways).
Mapper MapperX(const RECTL& d, const RECTL& s) {
  // Uses the edges in the order the caller gave them, so a rectangle with right < left gives a
  // negative extent.
  return {d.left, static_cast<long long>(d.right) - d.left, s.left,
          static_cast<long long>(s.right) - s.left};
}
Mapper MapperY(const RECTL& d, const RECTL& s) {
  return {d.top, static_cast<long long>(d.bottom) - d.top, s.top,
          static_cast<long long>(s.bottom) - s.top};
}

// Stretched source rows: the nearest source pixel of each destination pixel, as a
// halftoned level or as a destination index. Pixels whose source lies outside the
// source bitmap are left alone (their mask bit is 0).
struct StretchSource : SourceFn {
  const PixelReader* reader = nullptr;
  // cols holds the source column of each destination column, counted from left, computed once per
  // call with Mapper::Map.
  const std::vector<LONG>* cols = nullptr;
  LONG left = 0, right = 0;
  Mapper my{};
  bool halftone = false;
  const Halftone* ht = nullptr;
  POINTL org{0, 0};
  // white is the destination bit that stands for white. HalftoneRow and DotRow treat white == 0 as
  // the signal to invert the threshold comparison.
  ULONG white = 1;
  std::vector<BYTE> lut;  // indexed sources: level (halftone) or destination bit
  // These are the mask bits of the last row produced, read back by StretchMask; a 1 means the
  // pixel is written.
  std::vector<std::uint64_t> maskBits;
  // Shrinking with HALFTONE averages the source pixels each destination pixel covers.
  bool box = false;
  // Source column spans of each destination column, filled only when box is set.
  std::vector<long long> colLo, colHi;
  // BLACKONWHITE and WHITEONBLACK shrinking: the destination bit of black (or white)
  // wins over the others in each destination pixel's box; -1 for averaging.
  int keep = -1;

  // Returns the destination bit of source pixel (sx, sy). Indexed pixels go through lut, which
  // outside halftone mode holds each index's destination bit; deeper pixels go through
  // PixelReader::Index.
  int IndexBit(const BYTE* srow, LONG sx, LONG sy) const {
    int bpp = reader->bpp;
    if (bpp <= 8) {
      unsigned raw = bpp == 8   ? srow[sx]
                     : bpp == 4 ? (srow[sx >> 1] >> ((sx & 1) ? 0 : 4)) & 0xF
                                : (srow[sx >> 3] >> (7 - (sx & 7))) & 1;
      return lut[raw];
    }
    return static_cast<int>(reader->Index(sx, sy) & 1);
  }

  // Returns the gray level of a source pixel. Indexed sources go through lut, which holds palette
  // lumas in halftone mode; 24- and 32-bit pixels use a weighted sum, and other pixels use Luma of
  // the decoded colour.
  int Level(const BYTE* srow, LONG sx, LONG sy) const {
    int bpp = reader->bpp;
    if (bpp <= 8) {
      unsigned raw = bpp == 8   ? srow[sx]
                     : bpp == 4 ? (srow[sx >> 1] >> ((sx & 1) ? 0 : 4)) & 0xF
                                : (srow[sx >> 3] >> (7 - (sx & 7))) & 1;
      return lut[raw];
    }
    if (bpp == 24 || bpp == 32) {
      const BYTE* px = srow + static_cast<size_t>(sx) * (bpp / 8);
      // The weights 77, 151 and 28 add up to 256, so the shift keeps the range 0..255: white gives
      // 255 * 256 >> 8 = 255. The bytes are read blue, green, red.
      return (77 * px[2] + 151 * px[1] + 28 * px[0]) >> 8;
    }
    return Luma(reader->Color(sx, sy));
  }

  // Shrinking: each destination pixel's source box is its row span from my times its cached column
  // span, both clipped to the source bitmap. Pixels whose box is empty keep mask 0 and are left
  // alone.
  void BoxRow(LONG y, LONG x0, int n, std::uint64_t* words, const BYTE* thr, LONG cx) {
    SURFOBJ* so = reader->so;
    long long rlo, rhi;
    my.Span(y, rlo, rhi);
    rlo = std::max<long long>(rlo, 0);
    rhi = std::min<long long>(rhi, so->sizlBitmap.cy);
    if (rlo >= rhi) return;
    LONG lo = std::max(x0, left), hi = std::min<LONG>(x0 + 64 * n, right);
    // tx is the threshold column of pixel lo. With cx of 1 it stays 0, and thr is not read in keep
    // mode.
    LONG tx = cx > 0 ? (((lo - org.x) % cx) + cx) % cx : 0;
    for (LONG x = lo; x < hi; ++x, tx = (tx + 1 >= cx) ? 0 : tx + 1) {
      long long clo = std::max<long long>(colLo[x - left], 0);
      long long chi = std::min<long long>(colHi[x - left], so->sizlBitmap.cx);
      if (clo >= chi) continue;
      int v;
      // Keep mode starts with the other bit and stops at the first source pixel whose destination
      // bit equals keep, so one such pixel anywhere in the box decides the result.
      if (keep >= 0) {
        v = keep ^ 1;
        for (long long r = rlo; r < rhi && v != keep; ++r) {
          const BYTE* srow = static_cast<const BYTE*>(so->pvScan0) + r * so->lDelta;
          for (long long c = clo; c < chi; ++c)
            if (IndexBit(srow, static_cast<LONG>(c), static_cast<LONG>(r)) == keep) {
              v = keep;
              break;
            }
        }
      } else {
        // Averaging compares the box's mean level with the threshold. For a 2 by 2 box with levels
        // 0, 0, 255 and 255 the mean is 510 / 4 = 127.
        long long sum = 0;
        for (long long r = rlo; r < rhi; ++r) {
          const BYTE* srow = static_cast<const BYTE*>(so->pvScan0) + r * so->lDelta;
          for (long long c = clo; c < chi; ++c)
            sum += Level(srow, static_cast<LONG>(c), static_cast<LONG>(r));
        }
        v = static_cast<int>(sum / ((rhi - rlo) * (chi - clo)));
        v = static_cast<int>(v >= thr[tx] ? white : white ^ 1);
      }
      // Pixel x is bit 63 - (x - x0) % 64 of word (x - x0) / 64. The caller has zeroed words and
      // maskBits, so only 1 bits are set here.
      int k = static_cast<int>((x - x0) >> 6), b = 63 - static_cast<int>((x - x0) & 63);
      maskBits[k] |= 1ULL << b;
      if (v) words[k] |= 1ULL << b;
    }
  }

  // Halftoning without shrinking, row by row: the levels of a source row are gathered to
  // the destination columns once for all the destination rows that show it, each
  // threshold row is laid out along the destination once, and whole words of 64 dots are
  // compared 16 at a time.
  LONG levelsY = -1;                             // the source row of `levels`
  std::vector<BYTE> levels;                      // level of each destination column's source pixel
  std::vector<BYTE> inside;                      // 0xFF where that source pixel is in the bitmap
  std::vector<BYTE> sourceLevels;                // levels of a whole source row
  std::vector<std::vector<BYTE>> thresholdRows;  // by halftone row, along the destination

  // inside is filled on the first call only, since cols is fixed for the whole call. levels and
  // inside are indexed by destination column minus left.
  void GatherLevels(LONG sy, const BYTE* srow) {
    const LONG sw = reader->so->sizlBitmap.cx;
    const size_t width = cols->size();
    if (inside.empty()) {
      inside.resize(width);
      levels.resize(width);
      for (size_t i = 0; i < width; ++i) inside[i] = (*cols)[i] >= 0 && (*cols)[i] < sw ? 0xFF : 0;
    }
    // When the source row is no wider than the destination, each source pixel's level is computed
    // once and shared by every destination column that shows it. Otherwise only the sampled
    // columns are read.
    if (static_cast<size_t>(sw) <= width) {
      // A source row no wider than the destination is read once, pixel by pixel.
      sourceLevels.resize(static_cast<size_t>(sw));
      for (LONG sx = 0; sx < sw; ++sx) sourceLevels[sx] = static_cast<BYTE>(Level(srow, sx, sy));
      for (size_t i = 0; i < width; ++i) levels[i] = inside[i] ? sourceLevels[(*cols)[i]] : 0;
    } else {
      for (size_t i = 0; i < width; ++i)
        levels[i] = inside[i] ? static_cast<BYTE>(Level(srow, (*cols)[i], sy)) : 0;
    }
    levelsY = sy;
  }

  // Builds halftone row ty on first use, laid out along the destination: entry i is the threshold
  // of column left + i, starting from left's halftone column relative to org.x.
  const BYTE* ThresholdRow(LONG ty) {
    if (thresholdRows.empty()) thresholdRows.resize(ht->cy);
    std::vector<BYTE>& row = thresholdRows[static_cast<size_t>(ty)];
    if (row.empty()) {
      const LONG cx = static_cast<LONG>(ht->cx);
      const BYTE* thr = ht->thresholds.data() + static_cast<size_t>(ty) * ht->cx;
      row.resize(cols->size());
      LONG tx = (((left - org.x) % cx) + cx) % cx;
      for (size_t i = 0; i < row.size(); ++i, tx = (tx + 1 == cx) ? 0 : tx + 1) row[i] = thr[tx];
    }
    return row.data();
  }

  // The first of 64 flags (0 or 0xFF) in the word's most significant bit.
  static std::uint64_t PackFlags(const BYTE* level, const BYTE* threshold, const BYTE* in,
                                 bool invert, std::uint64_t* mask) {
    // Reads 64 entries each from level, threshold and in. A flag is set where the pixel is inside
    // the bitmap and its level is at least its threshold, inverted when invert is true, and *mask
    // receives the inside flags. Entry 0 ends up in the most significant bit.
    std::uint64_t bits = 0, inBits = 0;
#if defined(__SSE2__)
    const __m128i flip = _mm_set1_epi8(invert ? -1 : 0);
    for (int i = 0; i < 4; ++i) {
      const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(level + 16 * i));
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(threshold + 16 * i));
      const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
      // max(l, t) equals l exactly when l >= t as unsigned bytes. The XOR with flip inverts that
      // test, and the AND with the inside flags clears pixels that have no source.
      const __m128i white = _mm_xor_si128(_mm_cmpeq_epi8(_mm_max_epu8(l, t), l), flip);
      // movemask takes the top bit of each byte, so entry j of a group lands in bit j. The four
      // groups make a word with entry 0 in bit 0, which ReverseBits then moves to bit 63.
      bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_and_si128(white, f)))}
              << (16 * i);
      inBits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(f))} << (16 * i);
    }
#else
    for (int i = 0; i < 64; ++i) {
      const bool white = (level[i] >= threshold[i]) != invert;
      if (in[i] && white) bits |= std::uint64_t{1} << i;
      if (in[i]) inBits |= std::uint64_t{1} << i;
    }
#endif
    *mask = ReverseBits(inBits);
    return ReverseBits(bits);
  }

  // Swaps neighbouring bits, then pairs, then nibbles, then bytes, which reverses all 64 bits: 1
  // becomes 1 << 63.
  static std::uint64_t ReverseBits(std::uint64_t v) {
    v = ((v >> 1) & 0x5555555555555555ULL) | ((v & 0x5555555555555555ULL) << 1);
    v = ((v >> 2) & 0x3333333333333333ULL) | ((v & 0x3333333333333333ULL) << 2);
    v = ((v >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((v & 0x0F0F0F0F0F0F0F0FULL) << 4);
    return __builtin_bswap64(v);
  }

  void HalftoneRow(LONG y, LONG sy, const BYTE* srow, LONG x0, int n, std::uint64_t* words) {
    // Levels are gathered again only when the source row changes, so destination rows that an
    // enlargement maps to the same source row reuse them.
    if (sy != levelsY) GatherLevels(sy, srow);
    const LONG cy = static_cast<LONG>(ht->cy);
    const BYTE* thr = ThresholdRow(((y - org.y) % cy + cy) % cy);
    const bool invert = white == 0;
    const LONG lo = std::max(x0, left), hi = std::min<LONG>(x0 + 64 * n, right);
    for (int k = 0; k < n; ++k) {
      const LONG xs = x0 + 64 * k;
      // Words lying entirely inside [left, right) go through PackFlags, which also sets the word's
      // mask. The words at the ends are done pixel by pixel.
      if (xs >= lo && xs + 64 <= hi) {
        const size_t i = static_cast<size_t>(xs - left);
        words[k] = PackFlags(&levels[i], thr + i, &inside[i], invert, &maskBits[k]);
        continue;
      }
      // In partial words, only pixels whose source lies inside the bitmap get a mask bit.
      for (LONG x = std::max(xs, lo); x < std::min(xs + 64, hi); ++x) {
        const size_t i = static_cast<size_t>(x - left);
        if (!inside[i]) continue;
        const int b = 63 - static_cast<int>(x - xs);
        maskBits[k] |= 1ULL << b;
        if ((levels[i] >= thr[i]) != invert) words[k] |= 1ULL << b;
      }
    }
  }

  // A 1-bit source, not averaged: each source row is stretched once as bits, a byte of the
  // destination at a time through a table of its dots' source columns, and each destination
  // word is then the source word choosing between the two words of dots that a source 0 and
  // a source 1 give there (the halftone row's, or all one or all zero). Everything that
  // depends on the columns is laid out once per call, in words counted from wordLeft.
  bool packed = false;
  LONG wordLeft = 0;
  std::vector<std::uint64_t> insideWords;  // 1 where the dot's source pixel is in the bitmap
  std::vector<std::uint32_t> byteSource;   // per destination byte: first source column
  std::vector<std::uint16_t> bytePattern;  // per destination byte: its table in `patterns`
  std::vector<BYTE> patterns;              // 256 entries per table: 8 source dots to 8 dots
  std::vector<BYTE> sourceRow;             // the source row's bytes, with zero bytes after
  std::vector<BYTE> stretched;             // the stretched row, as bytes
  std::vector<std::uint64_t> stretchedWords;
  LONG stretchedY = -1;
  std::vector<std::uint64_t> dotWords;  // per halftone row: 2 words per word, for source 0, 1
  std::vector<BYTE> dotRowBuilt;

  static constexpr std::uint32_t kNoDot = 8;

  // Lays out the packed path; false (the dot-by-dot path is taken) when a destination byte's
  // dots reach more than 8 source columns or the byte patterns are too many.
  bool PreparePacked() {
    SURFOBJ* so = reader->so;
    // The packed path needs a 1-bit source sampled without box averaging; lut then has two
    // entries, one per source value.
    if (reader->bpp != 1 || box || lut.size() != 2) return false;
    const LONG sw = so->sizlBitmap.cx;
    // Words are counted from left rounded down to a multiple of 64, the same alignment RopRect
    // uses, so a rectangle's first word is (ax - wordLeft) / 64.
    wordLeft = left & ~63;
    const size_t nWords = static_cast<size_t>((right - wordLeft + 63) / 64);
    const size_t nBytes = nWords * 8;
    insideWords.assign(nWords, 0);
    byteSource.assign(nBytes, 0);
    bytePattern.assign(nBytes, 0);
    patterns.assign(256, 0);  // table 0: no dot has a source pixel
    // keys pairs each distinct byte layout with its table index. Layout 0x88888888, eight dots
    // with no source (kNoDot), is table 0, whose 256 entries are all zero.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> keys{{0x88888888u, 0}};
    for (size_t b = 0; b < nBytes; ++b) {
      LONG sx[8];
      LONG lo = INT32_MAX, hi = INT32_MIN;
      for (int i = 0; i < 8; ++i) {
        // x is dot i of destination byte b. Dots outside [left, right), and dots whose source
        // column lies outside the bitmap, get no source and no inside bit.
        const LONG x = wordLeft + static_cast<LONG>(8 * b) + i;
        sx[i] = -1;
        if (x < left || x >= right) continue;
        const LONG c = (*cols)[x - left];
        if (c < 0 || c >= sw) continue;
        sx[i] = c;
        lo = std::min(lo, c);
        hi = std::max(hi, c);
        // Dot i of byte b is bit 63 - (8 * (b % 8) + i) of word b / 8.
        insideWords[b / 8] |= 1ULL << (63 - (8 * (b % 8) + i));
      }
      if (lo > hi) continue;
      // The 8 dots of one byte must draw on at most 8 consecutive source columns, so that one
      // source byte read from column lo covers them all. Shrinking by 2, for example, spreads them
      // over about 15 columns, and the dot-by-dot path is taken instead.
      if (hi - lo >= 8) return false;
      // The key packs one 4-bit field per dot, most significant first: the dot's column offset
      // from lo (0 to 7), or kNoDot.
      std::uint32_t key = 0;
      for (int i = 0; i < 8; ++i)
        key = (key << 4) | (sx[i] < 0 ? kNoDot : static_cast<std::uint32_t>(sx[i] - lo));
      auto it =
          std::find_if(keys.begin(), keys.end(), [key](const auto& k) { return k.first == key; });
      if (it == keys.end()) {
        // Table indices are limited to 256 layouts; a 257th distinct layout abandons the packed
        // path.
        if (keys.size() >= 256) return false;
        const std::uint16_t index = static_cast<std::uint16_t>(keys.size());
        keys.push_back({key, index});
        patterns.resize(patterns.size() + 256);
        BYTE* table = &patterns[size_t{index} * 256];
        // The table maps the 8 source bits read from column lo, with column lo in the top bit, to
        // the byte's 8 dots. For a 2x enlargement the offsets are 0, 0, 1, 1, 2, 2, 3, 3, and
        // source bits 1010 give dots 11001100, which is 0xCC.
        for (unsigned v = 0; v < 256; ++v) {
          BYTE out = 0;
          for (int i = 0; i < 8; ++i) {
            const std::uint32_t off = (key >> (28 - 4 * i)) & 0xF;
            if (off != kNoDot && ((v >> (7 - off)) & 1)) out |= static_cast<BYTE>(0x80 >> i);
          }
          table[v] = out;
        }
        it = keys.end() - 1;
      }
      byteSource[b] = static_cast<std::uint32_t>(lo);
      bytePattern[b] = it->second;
    }
    // Two zero bytes after the row let StretchBits read the byte after lo's byte even when lo lies
    // in the last byte.
    sourceRow.assign(static_cast<size_t>((sw + 7) / 8) + 2, 0);
    stretched.assign(nBytes, 0);
    stretchedWords.assign(nWords, 0);
    // Dot words are kept per halftone row, or as a single row without halftoning, with two words
    // per destination word.
    const size_t rows = halftone ? ht->cy : 1;
    dotWords.assign(rows * nWords * 2, 0);
    dotRowBuilt.assign(rows, 0);
    return true;
  }

  void StretchBits(LONG sy, const BYTE* srow) {
    const size_t rowBytes = sourceRow.size() - 2;
    std::memcpy(sourceRow.data(), srow, rowBytes);
    const LONG tail = reader->so->sizlBitmap.cx & 7;
    // The copied row is masked past the bitmap width. With a width of 13, tail is 5, and the last
    // byte keeps its top 5 bits: 0xFF00 >> 5 is 0x7F8, whose low byte is 0xF8.
    if (tail) sourceRow[rowBytes - 1] &= static_cast<BYTE>(0xFF00 >> tail);
    const BYTE* src = sourceRow.data();
    const BYTE* tables = patterns.data();
    for (size_t b = 0; b < stretched.size(); ++b) {
      const std::uint32_t p = byteSource[b];
      // Two source bytes are joined and shifted so that column p sits in the top bit of the byte
      // taken out. For p = 13 that means bytes 1 and 2 shifted left by 5, which gives columns 13
      // to 20.
      const std::uint32_t pair = (std::uint32_t{src[p >> 3]} << 8) | src[(p >> 3) + 1];
      const std::uint32_t v = ((pair << (p & 7)) >> 8) & 0xFF;
      stretched[b] = tables[size_t{bytePattern[b]} * 256 + v];
    }
    // The stretched bytes are gathered into big-endian words so their bit order matches the
    // destination words.
    for (size_t k = 0; k < stretchedWords.size(); ++k)
      stretchedWords[k] = platform::LoadBe64(&stretched[8 * k]);
    stretchedY = sy;
  }

  // The dots of destination row y where the source is 0 and where it is 1, two words per word.
  const std::uint64_t* DotRow(LONG y) {
    // Word 2w holds the dots of word w that come out 1 where the source bit is 0, and word 2w + 1
    // holds those where it is 1. With halftoning, each source value's level is compared with the
    // column's threshold; otherwise the value's destination bit is used directly.
    const size_t nWords = insideWords.size();
    size_t r = 0;
    if (halftone) {
      const LONG cy = static_cast<LONG>(ht->cy);
      r = static_cast<size_t>(((y - org.y) % cy + cy) % cy);
    }
    std::uint64_t* out = &dotWords[r * nWords * 2];
    // Each dot row is built once per call and reused for every destination row with the same
    // halftone row.
    if (dotRowBuilt[r]) return out;
    const bool invert = white == 0;
    const BYTE* thr = halftone ? ThresholdRow(static_cast<LONG>(r)) : nullptr;
    for (LONG x = left; x < right; ++x) {
      const size_t i = static_cast<size_t>(x - left), at = static_cast<size_t>(x - wordLeft);
      const std::uint64_t bit = 1ULL << (63 - (at & 63));
      for (int v = 0; v < 2; ++v) {
        const bool set = halftone ? (lut[v] >= thr[i]) != invert : lut[v] != 0;
        if (set) out[2 * (at / 64) + v] |= bit;
      }
    }
    dotRowBuilt[r] = 1;
    return out;
  }

  bool PackedRow(LONG y, LONG x0, int n, std::uint64_t* words) {
    // The packed layout serves only word-aligned requests inside the prepared words; anything else
    // falls back to the dot-by-dot path. RopRect passes x0 = r.left rounded down to 64, with r
    // inside [left, right), which meets both conditions.
    if ((x0 & 63) || x0 < wordLeft ||
        static_cast<size_t>((x0 - wordLeft) / 64 + n) > insideWords.size())
      return false;
    SURFOBJ* so = reader->so;
    const LONG sy = my.Map(y);
    const size_t first = static_cast<size_t>((x0 - wordLeft) / 64);
    // A destination row whose source row lies outside the bitmap is left alone by giving it a zero
    // mask.
    if (sy < 0 || sy >= so->sizlBitmap.cy) {
      std::fill_n(words, n, 0);
      std::fill_n(maskBits.data(), n, 0);
      return true;
    }
    // The stretched row is kept until the sampled source row changes.
    if (sy != stretchedY)
      StretchBits(sy,
                  static_cast<const BYTE*>(so->pvScan0) + static_cast<long long>(sy) * so->lDelta);
    const std::uint64_t* dots = DotRow(y) + 2 * first;
    const std::uint64_t* s = stretchedWords.data() + first;
    const std::uint64_t* in = insideWords.data() + first;
    std::uint64_t* mask = maskBits.data();
    for (int k = 0; k < n; ++k) {
      // For each dot, the source bit picks between the dots for source 1 and the dots for source
      // 0, and dots without a source are cleared. The mask is exactly the inside bits.
      words[k] = ((s[k] & dots[2 * k + 1]) | (~s[k] & dots[2 * k])) & in[k];
      mask[k] = in[k];
    }
    return true;
  }

  void Prepare() {
    // Must run after reader, cols, halftone, ht and box are set, and before the first Row. Sources
    // deeper than 8 bits need no lut and never take the packed path.
    if (reader->bpp > 8) return;
    size_t n = size_t{1} << reader->bpp;
    lut.resize(n);
    for (size_t i = 0; i < n; ++i) {
      // In halftone mode lut holds each palette entry's gray level, with 0 past the palette;
      // otherwise it holds each index's destination bit.
      if (halftone)
        lut[i] = static_cast<BYTE>(i < reader->srcPalette.size() ? Luma(reader->srcPalette[i]) : 0);
      else
        lut[i] = reader->indexMap[i] & 1;
    }
    packed = PreparePacked();
  }

  void Row(LONG y, LONG x0, int n, std::uint64_t* words) override {
    if (packed) {
      // PackedRow writes the first n mask words directly, so maskBits is only grown here, not
      // cleared.
      if (maskBits.size() < static_cast<size_t>(n)) maskBits.resize(static_cast<size_t>(n));
      if (PackedRow(y, x0, n, words)) return;
    }
    // The general path starts with all words and mask bits at zero and sets only 1 bits.
    maskBits.assign(n, 0);
    for (int k = 0; k < n; ++k) words[k] = 0;
    SURFOBJ* so = reader->so;
    const BYTE* thr = nullptr;
    // This raw row of the halftone table is what BoxRow indexes with its own tx. Halftoning
    // without box mode uses ThresholdRow instead.
    if (halftone) {
      LONG ty = ((y - org.y) % static_cast<LONG>(ht->cy) + static_cast<LONG>(ht->cy)) %
                static_cast<LONG>(ht->cy);
      thr = ht->thresholds.data() + static_cast<size_t>(ty) * ht->cx;
    }
    LONG cx = halftone ? static_cast<LONG>(ht->cx) : 1;
    // When shrinking with halftone or keep, boxes are averaged or searched instead of sampling a
    // single source pixel.
    if (box) {
      BoxRow(y, x0, n, words, thr, cx);
      return;
    }
    LONG sy = my.Map(y);
    // A destination row whose centre maps outside the source bitmap keeps mask 0 and is left
    // alone.
    if (sy < 0 || sy >= so->sizlBitmap.cy) return;
    const BYTE* srow =
        static_cast<const BYTE*>(so->pvScan0) + static_cast<long long>(sy) * so->lDelta;
    if (halftone) {
      HalftoneRow(y, sy, srow, x0, n, words);
      return;
    }
    // What remains is the case without halftoning: each destination column's source pixel comes
    // from cols, and its destination bit is written.
    LONG lo = std::max(x0, left), hi = std::min<LONG>(x0 + 64 * n, right);
    LONG sw = so->sizlBitmap.cx;
    int bpp = reader->bpp;
    LONG tx = halftone ? (((lo - org.x) % cx) + cx) % cx : 0;
    for (LONG x = lo; x < hi; ++x, tx = (tx + 1 == cx) ? 0 : tx + 1) {
      LONG sx = (*cols)[x - left];
      if (sx < 0 || sx >= sw) continue;
      int v;
      if (bpp <= 8) {
        unsigned raw = bpp == 8   ? srow[sx]
                       : bpp == 4 ? (srow[sx >> 1] >> ((sx & 1) ? 0 : 4)) & 0xF
                                  : (srow[sx >> 3] >> (7 - (sx & 7))) & 1;
        v = lut[raw];
      } else if (halftone && (bpp == 24 || bpp == 32)) {
        const BYTE* px = srow + static_cast<size_t>(sx) * (bpp / 8);
        v = (77 * px[2] + 151 * px[1] + 28 * px[0]) >> 8;
      } else if (halftone) {
        v = Luma(reader->Color(sx, sy));
      } else {
        v = static_cast<int>(reader->Index(sx, sy) & 1);
      }
      if (halftone) v = static_cast<int>(v >= thr[tx] ? white : white ^ 1);
      int k = static_cast<int>((x - x0) >> 6), b = 63 - static_cast<int>((x - x0) & 63);
      maskBits[k] |= 1ULL << b;
      if (v) words[k] |= 1ULL << b;
    }
  }
};

// Returns the mask that the StretchSource produced for the last row. It ignores its coordinates,
// so it relies on RopRect fetching each source row before its mask row.
struct StretchMask : SourceFn {
  StretchSource* src = nullptr;
  void Row(LONG, LONG, int n, std::uint64_t* words) override {
    for (int k = 0; k < n; ++k) words[k] = src->maskBits[k];
  }
};

}  // namespace

// spans[i] lists half-open runs [x0, x1) on row yTop + i; empty or reversed runs are skipped.
bool PaintSpans(SURFOBJ* dst, const Region& region,
                const std::vector<std::vector<std::pair<LONG, LONG>>>& spans, LONG yTop,
                const Pattern& pat, ROP4 rop) {
  for (size_t i = 0; i < spans.size(); ++i) {
    LONG y = yTop + static_cast<LONG>(i);
    for (auto [x0, x1] : spans[i]) {
      if (x0 >= x1) continue;
      RECTL r{x0, y, x1, y + 1};
      // Passing only the low byte leaves the background byte at 0, so Rop1 may run a masked
      // operation. With no mask source, the mask words stay all ones and the foreground applies to
      // every pixel of the span.
      Rop1(dst, region, r, nullptr, &pat, nullptr, rop & 0xFF, false);
    }
  }
  return true;
}

}  // namespace engine

using namespace engine;

// Blits through Rop1. The target rectangle is normalised and clipped to the target bitmap, then to
// the part whose source pixels exist, then to the clip object's region. Source and pattern are set
// up only when one of the two operations reads them.
BOOL EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
               RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
               ROP4 rop4) {
  // A missing target rectangle is reported as an invalid parameter; CheckDest sets its own error.
  if (!prclTrg || !CheckDest(psoTrg)) {
    if (!prclTrg) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  unsigned fore = rop4 & 0xFF, back = (rop4 >> 8) & 0xFF;
  bool needSrc = UsesSource(fore) || UsesSource(back);
  bool needPat = UsesPattern(fore) || UsesPattern(back);
  // A mask matters only when the foreground and background operations differ.
  bool needMask = fore != back;
  RECTL rect = Ordered(*prclTrg);
  Pattern pat;
  // A pattern is required only when an operation reads one, and then a missing or empty brush
  // fails the call.
  if (needPat && !PatternOf(pbo, pptlBrush, pat)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECTL bound{0, 0, psoTrg->sizlBitmap.cx, psoTrg->sizlBitmap.cy};
  // A rectangle wholly outside the target draws nothing but still succeeds.
  if (!Intersect(bound, bound, rect)) return TRUE;
  POINTL sp = pptlSrc ? *pptlSrc : POINTL{0, 0};
  BitsSource bits;
  PixelSource conv;
  SourceFn* src = nullptr;
  if (needSrc) {
    if (!SurfaceOk(psoSrc)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Keep to the part of the target whose source lies inside the source bitmap.
    long long offX = static_cast<long long>(sp.x) - rect.left;
    long long offY = static_cast<long long>(sp.y) - rect.top;
    auto clampL = [](long long v) {
      return static_cast<LONG>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
    };
    // srcArea is the range of target coordinates whose source pixel (x + offX, y + offY) lies in
    // the source bitmap. With rect.left = 10 and sp.x = -5, offX is -15 and srcArea starts at 15,
    // which reads source column 0. The values are clamped to the LONG range.
    RECTL srcArea{clampL(-offX), clampL(-offY), clampL(psoSrc->sizlBitmap.cx - offX),
                  clampL(psoSrc->sizlBitmap.cy - offY)};
    if (!Intersect(bound, bound, srcArea)) return TRUE;
    LONG dx = static_cast<LONG>(offX), dy = static_cast<LONG>(offY);
    // The reader gives each source pixel's destination index, and that decides between the direct
    // 1-bit path and per-pixel conversion.
    PixelReader reader(psoSrc, pxlo);
    if (reader.bpp == 1) {
      bits.scan0 = static_cast<const BYTE*>(psoSrc->pvScan0);
      bits.delta = psoSrc->lDelta;
      bits.width = psoSrc->sizlBitmap.cx;
      bits.height = psoSrc->sizlBitmap.cy;
      bits.dx = dx;
      bits.dy = dy;
      // For a 1-bit source, the two source indices map to destination bits. If both map to the
      // same bit the source is a constant, and if index 0 maps to 1 the bits are read inverted.
      BYTE i0 = reader.indexMap[0] & 1, i1 = reader.indexMap[1] & 1;
      if (i0 == i1) {
        bits.constant = true;
        bits.constValue = i0;
      } else {
        bits.invert = i0 == 1;
      }
      src = &bits;
    } else {
      conv.left = bound.left;
      conv.right = bound.right;
      // Deeper sources are converted pixel by pixel to destination bits. The reader is captured by
      // value because conv is used after this block ends.
      conv.fn = [reader, dx, dy](LONG x, LONG y) {
        return static_cast<int>(reader.Index(x + dx, y + dy) & 1);
      };
      src = &conv;
    }
  }
  BitsSource maskBits;
  SourceFn* mask = nullptr;
  // The mask must be a valid 1-bit surface. Its offsets are taken relative to the unclipped target
  // rectangle, like the source's.
  if (needMask && psoMask && SurfaceOk(psoMask) && psoMask->iBitmapFormat == BMF_1BPP) {
    POINTL mp = pptlMask ? *pptlMask : POINTL{0, 0};
    maskBits.scan0 = static_cast<const BYTE*>(psoMask->pvScan0);
    maskBits.delta = psoMask->lDelta;
    maskBits.width = psoMask->sizlBitmap.cx;
    maskBits.height = psoMask->sizlBitmap.cy;
    maskBits.dx = static_cast<long long>(mp.x) - rect.left;
    maskBits.dy = static_cast<long long>(mp.y) - rect.top;
    mask = &maskBits;
  }
  // Without a usable mask, both halves become the foreground operation.
  if (needMask && !mask) rop4 = (fore | (fore << 8));  // no mask: foreground everywhere
  Region region = MakeRegion(psoTrg, pco, &bound);
  // When source and target share bits and the source starts above the target, rows are processed
  // bottom up so that none is overwritten before it is read.
  bool bottomUp = needSrc && psoSrc->pvScan0 == psoTrg->pvScan0 && sp.y < rect.top;
  Rop1(psoTrg, region, bound, src, needPat ? &pat : nullptr, mask, rop4, bottomUp);
  return TRUE;
}

BOOL EngCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                 POINTL* pptlSrc) {
  // Source copy (0xCC) in both halves, so no mask, brush or pattern is involved.
  return EngBitBlt(psoDest, psoSrc, nullptr, pco, pxlo, prclDest, pptlSrc, nullptr, nullptr,
                   nullptr, 0xCCCC);
}

// Stretches a source of any supported depth onto the 1-bit target by nearest-pixel sampling, with
// halftoning, box averaging or box searching chosen by iMode.
BOOL EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                   XLATEOBJ* pxlo, COLORADJUSTMENT*, POINTL* pptlHTOrg, RECTL* prclDest,
                   RECTL* prclSrc, POINTL*, ULONG iMode) {
  (void)psoMask;
  if (!prclDest || !prclSrc || !CheckDest(psoDest) || !SurfaceOk(psoSrc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const RECTL& d = *prclDest;
  const RECTL& s = *prclSrc;
  // Zero-sized rectangles draw nothing; they would also make a Mapper divide by zero.
  if (d.left == d.right || d.top == d.bottom || s.left == s.right || s.top == s.bottom) return TRUE;
  // The mappers take the rectangles as given, so reversed edges mirror the image; only the
  // destination is normalised, for clipping.
  const Mapper mx = MapperX(d, s), my = MapperY(d, s);
  RECTL dest = Ordered(d);
  RECTL bound{0, 0, psoDest->sizlBitmap.cx, psoDest->sizlBitmap.cy};
  if (!Intersect(bound, bound, dest)) return TRUE;
  Region region = MakeRegion(psoDest, pco, &bound);
  if (region.Empty()) return TRUE;
  PixelReader reader(psoSrc, pxlo);
  // Column map once for the whole call.
  std::vector<LONG> cols(static_cast<size_t>(bound.right - bound.left));
  // Each destination column's source column is computed once and shared by every row.
  for (LONG x = bound.left; x < bound.right; ++x) cols[x - bound.left] = mx.Map(x);
  StretchSource ss;
  ss.reader = &reader;
  ss.cols = &cols;
  ss.left = bound.left;
  ss.right = bound.right;
  ss.my = my;
  Halftone ht;
  if (iMode == HALFTONE) {
    ht = HalftoneFor(psoDest);
    ss.halftone = true;
    ss.ht = &ht;
    ss.org = pptlHTOrg ? *pptlHTOrg : POINTL{0, 0};
    // This is the bit of the destination colour nearest to white, which halftoning writes where
    // the level reaches the threshold.
    ss.white = NearestIndex(DestPalette(psoDest, pxlo), 0xFFFFFF) & 1;
  } else if (iMode == BLACKONWHITE || iMode == WHITEONBLACK) {
    // The destination bit of the colour kept when shrinking: black for BLACKONWHITE, white for
    // WHITEONBLACK.
    ss.keep = static_cast<int>(
        NearestIndex(DestPalette(psoDest, pxlo), iMode == BLACKONWHITE ? 0x000000 : 0xFFFFFF) & 1);
  }
  auto absll = [](long long v) { return v < 0 ? -v : v; };
  // Shrinking in either direction, found by comparing absolute extents, turns on box mode when
  // halftoning or keeping; other modes only sample.
  bool shrinking = absll(mx.sn) > absll(mx.dn) || absll(my.sn) > absll(my.dn);
  ss.box = shrinking && (ss.halftone || ss.keep >= 0);
  if (ss.box) {
    ss.colLo.resize(cols.size());
    ss.colHi.resize(cols.size());
    for (LONG x = bound.left; x < bound.right; ++x)
      mx.Span(x, ss.colLo[x - bound.left], ss.colHi[x - bound.left]);
  }
  // Prepare is called only once every field it reads has been set.
  ss.Prepare();
  StretchMask sm;
  sm.src = &ss;
  // As in DrawPixels, 0xAACC writes the stretched bits where StretchMask is 1 and leaves the other
  // pixels alone.
  Rop1(psoDest, region, bound, &ss, nullptr, &sm, 0xAACC, false);
  return TRUE;
}

// Fills the clip region with the brush using the mix converted to a raster operation. Only the
// foreground mix takes effect, because only the low byte reaches Rop1.
BOOL EngPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix) {
  if (!CheckDest(pso)) return FALSE;
  ROP4 rop = MixToRop4(mix);
  Pattern pat;
  // A brush is needed only when the foreground operation reads the pattern; mixes such as black or
  // invert need none.
  if (UsesPattern(rop & 0xFF) && !PatternOf(pbo, pptlBrushOrg, pat)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Region region = MakeRegion(pso, pco, nullptr);
  if (region.Empty()) return TRUE;
  // The whole clip region is painted, with its bounds as the rectangle.
  Rop1(pso, region, region.bounds, nullptr, &pat, nullptr, rop & 0xFF, false);
  return TRUE;
}

// Maps the source rectangle onto the parallelogram given by three fixed-point points, inverting
// the affine map at each target pixel centre.
BOOL EngPlgBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ*, CLIPOBJ* pco, XLATEOBJ* pxlo,
               COLORADJUSTMENT*, POINTL* pptlBrushOrg, POINTFIX* pptfx, RECTL* prcl, POINTL*,
               ULONG iMode) {
  if (!pptfx || !prcl || !CheckDest(psoTrg) || !SurfaceOk(psoSrc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECTL s = Ordered(*prcl);
  if (s.left == s.right || s.top == s.bottom) return TRUE;
  // Affine map from source (u, v) in [0,1]^2 to the parallelogram A, B (top right), C.
  double ax = pptfx[0].x / 16.0, ay = pptfx[0].y / 16.0;
  // The points are 28.4 fixed point, hence the division by 16. u runs along A to B and v along A
  // to C.
  double ux = pptfx[1].x / 16.0 - ax, uy = pptfx[1].y / 16.0 - ay;
  double vx = pptfx[2].x / 16.0 - ax, vy = pptfx[2].y / 16.0 - ay;
  double det = ux * vy - uy * vx;
  // A near-zero determinant means a degenerate parallelogram, and nothing is drawn.
  if (std::fabs(det) < 1e-9) return TRUE;
  double minx = std::min({ax, ax + ux, ax + vx, ax + ux + vx});
  double maxx = std::max({ax, ax + ux, ax + vx, ax + ux + vx});
  double miny = std::min({ay, ay + uy, ay + vy, ay + uy + vy});
  double maxy = std::max({ay, ay + uy, ay + vy, ay + uy + vy});
  // The bounding box is clamped to plus or minus 1e9 before it is converted to LONG.
  RECTL box{static_cast<LONG>(std::floor(std::max(minx, -1e9))),
            static_cast<LONG>(std::floor(std::max(miny, -1e9))),
            static_cast<LONG>(std::ceil(std::min(maxx, 1e9))),
            static_cast<LONG>(std::ceil(std::min(maxy, 1e9)))};
  RECTL bound{0, 0, psoTrg->sizlBitmap.cx, psoTrg->sizlBitmap.cy};
  if (!Intersect(bound, bound, box)) return TRUE;
  Region region = MakeRegion(psoTrg, pco, &bound);
  PixelReader reader(psoSrc, pxlo);
  Halftone ht = HalftoneFor(psoTrg);
  POINTL org = pptlBrushOrg ? *pptlBrushOrg : POINTL{0, 0};
  ULONG white = NearestIndex(DestPalette(psoTrg, pxlo), 0xFFFFFF) & 1;
  double sw = s.right - s.left, shh = s.bottom - s.top;
  LONG srcW = psoSrc->sizlBitmap.cx, srcH = psoSrc->sizlBitmap.cy;
  DrawPixels(psoTrg, region, bound, [&](LONG x, LONG y) -> int {
    double px = x + 0.5 - ax, py = y + 0.5 - ay;
    // Solves (px, py) = u * (ux, uy) + v * (vx, vy) by Cramer's rule. With ux = 4, vy = 2 and uy =
    // vx = 0 (det 8), the centre offset (2, 1) gives u = 4 / 8 = 0.5 and v = 4 / 8 = 0.5.
    double u = (px * vy - py * vx) / det, v = (ux * py - uy * px) / det;
    if (u < 0 || v < 0 || u >= 1 || v >= 1) return -1;
    // The source pixel is the truncated fraction of the normalised source rectangle. Pixels whose
    // source falls outside the bitmap are left alone.
    LONG sx = s.left + static_cast<LONG>(u * sw), sy = s.top + static_cast<LONG>(v * shh);
    if (sx < 0 || sy < 0 || sx >= srcW || sy >= srcH) return -1;
    if (iMode == HALFTONE) {
      // The halftone is aligned with the brush origin.
      bool w = Luma(reader.Color(sx, sy)) >= ht.At(x - org.x, y - org.y);
      return static_cast<int>(w ? white : white ^ 1);
    }
    return static_cast<int>(reader.Index(sx, sy) & 1);
  });
  return TRUE;
}

// Draws each mesh element as halftoned gray levels on the 1-bit target. An element with a vertex
// index past nVertex is skipped, and each element is clipped separately to the target, prclExtents
// and the clip object.
BOOL EngGradientFill(SURFOBJ* psoDest, CLIPOBJ* pco, XLATEOBJ* pxlo, TRIVERTEX* pVertex,
                     ULONG nVertex, PVOID pMesh, ULONG nMesh, RECTL* prclExtents,
                     POINTL* pptlDitherOrg, ULONG ulMode) {
  if (!pVertex || !pMesh || !CheckDest(psoDest)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Halftone ht = HalftoneFor(psoDest);
  POINTL org = pptlDitherOrg ? *pptlDitherOrg : POINTL{0, 0};
  ULONG white = NearestIndex(DestPalette(psoDest, pxlo), 0xFFFFFF) & 1;
  // Uses the top byte of each 16-bit channel, with weights summing to 256, giving a level in
  // 0..255 as a double.
  auto level = [](const TRIVERTEX& v) {
    return (77.0 * (v.Red >> 8) + 151.0 * (v.Green >> 8) + 28.0 * (v.Blue >> 8)) / 256.0;
  };
  for (ULONG i = 0; i < nMesh; ++i) {
    if (ulMode == GRADIENT_FILL_TRIANGLE) {
      auto& t = static_cast<GRADIENT_TRIANGLE*>(pMesh)[i];
      if (t.Vertex1 >= nVertex || t.Vertex2 >= nVertex || t.Vertex3 >= nVertex) continue;
      const TRIVERTEX &a = pVertex[t.Vertex1], &b = pVertex[t.Vertex2], &c = pVertex[t.Vertex3];
      // det is twice the signed triangle area; a triangle with zero area is skipped.
      double det = static_cast<double>(b.x - a.x) * (c.y - a.y) -
                   static_cast<double>(c.x - a.x) * (b.y - a.y);
      if (det == 0) continue;
      // Adding 1 makes the box include the far vertices.
      RECTL box{std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::max({a.x, b.x, c.x}) + 1,
                std::max({a.y, b.y, c.y}) + 1};
      RECTL bound{0, 0, psoDest->sizlBitmap.cx, psoDest->sizlBitmap.cy};
      if (prclExtents) Intersect(bound, bound, *prclExtents);
      if (!Intersect(bound, bound, box)) continue;
      Region region = MakeRegion(psoDest, pco, &bound);
      double la = level(a), lb = level(b), lc = level(c);
      DrawPixels(psoDest, region, bound, [&](LONG x, LONG y) -> int {
        double px = x + 0.5 - a.x, py = y + 0.5 - a.y;
        // Barycentric weights measured at the pixel centre: u belongs to vertex b and v to vertex
        // c. Pixels with a negative weight, or with u + v above 1, lie outside and are left alone.
        double u = (px * (c.y - a.y) - py * (c.x - a.x)) / det;
        double v = ((b.x - a.x) * py - (b.y - a.y) * px) / det;
        if (u < 0 || v < 0 || u + v > 1) return -1;
        double l = la + u * (lb - la) + v * (lc - la);
        bool w = l >= ht.At(x - org.x, y - org.y);
        return static_cast<int>(w ? white : white ^ 1);
      });
    } else {
      auto& g = static_cast<GRADIENT_RECT*>(pMesh)[i];
      if (g.UpperLeft >= nVertex || g.LowerRight >= nVertex) continue;
      const TRIVERTEX &a = pVertex[g.UpperLeft], &b = pVertex[g.LowerRight];
      RECTL box = Ordered(RECTL{a.x, a.y, b.x, b.y});
      RECTL bound{0, 0, psoDest->sizlBitmap.cx, psoDest->sizlBitmap.cy};
      if (prclExtents) Intersect(bound, bound, *prclExtents);
      if (!Intersect(bound, bound, box)) continue;
      Region region = MakeRegion(psoDest, pco, &bound);
      double la = level(a), lb = level(b);
      bool horiz = ulMode == GRADIENT_FILL_RECT_H;
      double span = horiz ? static_cast<double>(b.x - a.x) : static_cast<double>(b.y - a.y);
      DrawPixels(psoDest, region, bound, [&](LONG x, LONG y) -> int {
        // t runs from 0 at the upper-left vertex to 1 at the lower-right one, along x or y,
        // sampled at pixel centres and clamped. With a.x = 0 and b.x = 10, column 4 gives t =
        // 0.45. A zero span uses the level of a throughout.
        double t = span == 0 ? 0 : ((horiz ? x - a.x : y - a.y) + 0.5) / span;
        double l = la + std::clamp(t, 0.0, 1.0) * (lb - la);
        bool w = l >= ht.At(x - org.x, y - org.y);
        return static_cast<int>(w ? white : white ^ 1);
      });
    }
  }
  return TRUE;
}

// Blends source gray levels with the levels of the target's current pixels and halftones the
// result. Both rectangles are normalised, so there is no mirroring.
BOOL EngAlphaBlend(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                   RECTL* prclSrc, BLENDOBJ* pBlendObj) {
  if (!prclDest || !prclSrc || !pBlendObj || !CheckDest(psoDest) || !SurfaceOk(psoSrc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECTL d = Ordered(*prclDest), s = Ordered(*prclSrc);
  if (d.left == d.right || d.top == d.bottom || s.left == s.right || s.top == s.bottom) return TRUE;
  const Mapper mx = MapperX(d, s), my = MapperY(d, s);
  RECTL bound{0, 0, psoDest->sizlBitmap.cx, psoDest->sizlBitmap.cy};
  if (!Intersect(bound, bound, d)) return TRUE;
  Region region = MakeRegion(psoDest, pco, &bound);
  PixelReader reader(psoSrc, pxlo);
  std::vector<ULONG> dp = DestPalette(psoDest, pxlo);
  Halftone ht = HalftoneFor(psoDest);
  ULONG white = NearestIndex(dp, 0xFFFFFF) & 1;
  BLENDFUNCTION bf = pBlendObj->BlendFunction;
  // Per-pixel alpha needs AC_SRC_ALPHA and a 32-bit source, whose fourth byte is the alpha.
  bool perPixel = (bf.AlphaFormat & AC_SRC_ALPHA) && reader.bpp == 32;
  LONG sw = psoSrc->sizlBitmap.cx, sh = psoSrc->sizlBitmap.cy;
  DrawPixels(psoDest, region, bound, [&](LONG x, LONG y) -> int {
    LONG sx = mx.Map(x), sy = my.Map(y);
    if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) return -1;
    int a = bf.SourceConstantAlpha;
    int srcLevel = Luma(reader.Color(sx, sy));
    if (perPixel) {
      const BYTE* row =
          static_cast<const BYTE*>(psoSrc->pvScan0) + static_cast<long long>(sy) * psoSrc->lDelta;
      int pa = row[4 * sx + 3];
      // Premultiplied source: level already scaled by its alpha.
      int dl = 0;
      const BYTE* drow =
          static_cast<const BYTE*>(psoDest->pvScan0) + static_cast<long long>(y) * psoDest->lDelta;
      // The target's current bit can be read here because each row's values are computed before
      // RopRect stores that row. The bit becomes a level through the destination palette.
      ULONG di = (drow[x >> 3] >> (7 - (x & 7))) & 1;
      dl = di < dp.size() ? Luma(dp[di]) : 0;
      // The source level is taken as already scaled by its alpha, so only the constant alpha is
      // applied to it. The destination keeps (255 * 255 - pa * a) / 255 of its level, so with pa =
      // a = 255 that weight is 0 and the result is the source level.
      int l = (srcLevel * a + dl * (255 * 255 - pa * a) / 255) / 255;
      return static_cast<int>(l >= ht.At(x, y) ? white : white ^ 1);
    }
    const BYTE* drow =
        static_cast<const BYTE*>(psoDest->pvScan0) + static_cast<long long>(y) * psoDest->lDelta;
    ULONG di = (drow[x >> 3] >> (7 - (x & 7))) & 1;
    int dl = di < dp.size() ? Luma(dp[di]) : 0;
    // With a constant alpha of a = 128, a white source (255) over a black target gives 255 * 128 /
    // 255 = 128.
    int l = (srcLevel * a + dl * (255 - a)) / 255;
    return static_cast<int>(l >= ht.At(x, y) ? white : white ^ 1);
  });
  return TRUE;
}

// Copies sampled source pixels, except those whose raw value before any colour translation equals
// iTransColor; those are left alone.
BOOL EngTransparentBlt(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                       RECTL* prclDst, RECTL* prclSrc, ULONG iTransColor, ULONG) {
  if (!prclDst || !prclSrc || !CheckDest(psoDst) || !SurfaceOk(psoSrc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECTL d = Ordered(*prclDst), s = Ordered(*prclSrc);
  if (d.left == d.right || d.top == d.bottom || s.left == s.right || s.top == s.bottom) return TRUE;
  const Mapper mx = MapperX(d, s), my = MapperY(d, s);
  RECTL bound{0, 0, psoDst->sizlBitmap.cx, psoDst->sizlBitmap.cy};
  if (!Intersect(bound, bound, d)) return TRUE;
  Region region = MakeRegion(psoDst, pco, &bound);
  PixelReader reader(psoSrc, pxlo);
  LONG sw = psoSrc->sizlBitmap.cx, sh = psoSrc->sizlBitmap.cy;
  DrawPixels(psoDst, region, bound, [&](LONG x, LONG y) -> int {
    LONG sx = mx.Map(x), sy = my.Map(y);
    if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) return -1;
    if (reader.Raw(sx, sy) == iTransColor) return -1;
    return static_cast<int>(reader.Index(sx, sy) & 1);
  });
  return TRUE;
}

// ---- Brushes ------------------------------------------------------------------------
namespace platform {

// Keeps the index as the solid colour, of which PatternOf later uses only the low bit. The brush
// is allocated here and released by DeleteBrush.
BRUSHOBJ* CreateSolidBrush(ULONG index) {
  auto* b = new Brush;
  b->bo.iSolidColor = index;
  return &b->bo;
}

BRUSHOBJ* CreatePatternBrush(SURFOBJ* target, SURFOBJ* pattern, XLATEOBJ* pxlo, ULONG iHatch) {
  // Patterns larger than 4096 in either dimension are refused.
  if (!SurfaceOk(pattern) || pattern->sizlBitmap.cx > 4096 || pattern->sizlBitmap.cy > 4096) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* b = new Brush;
  // 0xFFFFFFFF marks the brush as patterned, so PatternOf reads the converted bits.
  b->bo.iSolidColor = 0xFFFFFFFF;
  b->target = target;
  b->pattern = pattern;
  b->xlate = pxlo;
  b->hatch = iHatch;
  b->patW = pattern->sizlBitmap.cx;
  b->patH = pattern->sizlBitmap.cy;
  LONG stride = (b->patW + 7) / 8;
  // The pattern is converted once, here, to packed 1-bit rows, most significant bit first, with a
  // bit set where the source pixel's destination index is odd.
  b->pat.assign(static_cast<size_t>(stride) * b->patH, 0);
  PixelReader reader(pattern, pxlo);
  if (!pxlo && target) reader.dstPalette = DestPalette(target, nullptr);
  for (LONG y = 0; y < b->patH; ++y)
    for (LONG x = 0; x < b->patW; ++x)
      if (reader.Index(x, y) & 1)
        b->pat[static_cast<size_t>(y) * stride + (x >> 3)] |= 0x80 >> (x & 7);
  return &b->bo;
}

BRUSHOBJ* CreateHatchBrush(SURFOBJ* target, ULONG iHatch, ULONG fore, ULONG back) {
  static const BYTE hatches[6][8] = {{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF},
                                     {0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7},
                                     {0x7F, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0xFE},
                                     {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F},
                                     {0xF7, 0xF7, 0xF7, 0xF7, 0x00, 0xF7, 0xF7, 0xF7},
                                     {0x7E, 0xBD, 0xDB, 0xE7, 0xE7, 0xDB, 0xBD, 0x7E}};
  // Only hatch styles below HS_DDI_MAX have a row in the table.
  if (iHatch >= HS_DDI_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HBITMAP hbm = EngCreateBitmap(SIZEL{8, 8}, 4, BMF_1BPP, BMF_TOPDOWN, nullptr);
  if (!hbm) return nullptr;
  SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(hbm));
  // Each of the 8 rows of the 8 by 8 bitmap receives one table byte.
  for (int y = 0; y < 8; ++y) static_cast<BYTE*>(so->pvScan0)[y * so->lDelta] = hatches[iHatch][y];
  // Pattern bit 0 is the hatch line (foreground), bit 1 the background.
  ULONG cols[2] = {fore & 0xFFFFFF, back & 0xFFFFFF};
  HPALETTE pal = EngCreatePalette(PAL_INDEXED, 2, cols, 0, 0, 0);
  HPALETTE dst = target ? SurfacePalette(target->hsurf) : nullptr;
  // The hatch bitmap's two indices are translated through a two-colour palette to the target's
  // palette, so CreatePatternBrush can reduce them to destination bits.
  XLATEOBJ* x = CreateXlate(pal, dst);
  BRUSHOBJ* bo = CreatePatternBrush(target, so, x, iHatch);
  Brush* b = BrushOf(bo);
  // The brush takes ownership of the bitmap, translation object and palette created here, and
  // DeleteBrush frees them.
  b->ownPattern = SurfaceOf(so);
  b->ownXlate = x;
  b->ownPalette = pal;
  return bo;
}

// An RGB colour found exactly in the destination palette becomes a solid brush of that index. Any
// other colour becomes a pattern brush holding one halftone cell of its luma.
BRUSHOBJ* CreateColorBrush(SURFOBJ* target, ULONG rgb) {
  rgb &= 0xFFFFFF;
  std::vector<ULONG> dp = DestPalette(target, nullptr);
  for (size_t i = 0; i < dp.size(); ++i)
    if (dp[i] == rgb) return CreateSolidBrush(static_cast<ULONG>(i));
  Halftone ht = HalftoneFor(target);
  LONG w = static_cast<LONG>(ht.cx), h = static_cast<LONG>(ht.cy);
  HBITMAP hbm = EngCreateBitmap(SIZEL{w, h}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
  if (!hbm) return nullptr;
  SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(hbm));
  int level = Luma(rgb);
  // A bit is set where the colour's level reaches the cell's threshold; with the black-and-white
  // palette below, set bits are white.
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x)
      if (level >= ht.At(x, y))
        static_cast<BYTE*>(so->pvScan0)[y * so->lDelta + (x >> 3)] |= 0x80 >> (x & 7);
  ULONG cols[2] = {0x000000, 0xFFFFFF};
  HPALETTE pal = EngCreatePalette(PAL_INDEXED, 2, cols, 0, 0, 0);
  HPALETTE dst = target ? SurfacePalette(target->hsurf) : nullptr;
  XLATEOBJ* x = CreateXlate(pal, dst);
  BRUSHOBJ* bo = CreatePatternBrush(target, so, x, HS_DDI_MAX);
  Brush* b = BrushOf(bo);
  b->ownPattern = SurfaceOf(so);
  b->ownXlate = x;
  b->ownPalette = pal;
  return bo;
}

// A pointer that BrushOf does not resolve to a brush is ignored. Owned objects are released first,
// and magic is cleared before the brush itself is freed.
void DeleteBrush(BRUSHOBJ* pbo) {
  Brush* b = BrushOf(pbo);
  if (!b) return;
  std::free(b->rbrush);
  std::free(b->pending);
  if (b->ownPattern) EngDeleteSurface(reinterpret_cast<HSURF>(b->ownPattern));
  if (b->ownXlate) DeleteXlate(b->ownXlate);
  if (b->ownPalette) EngDeletePalette(b->ownPalette);
  b->magic = 0;
  delete b;
}

}  // namespace platform
