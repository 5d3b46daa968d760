// Pattern fills with a realised brush, done by the driver's own row operations straight
// on the 1-bit band in whole 32-bit words, edge words only through masks.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drvcommon/debug.h"
#include "platform/engine_host.h"
#include "render/patblt.h"

namespace {

enum class Op { kCopy, kOr, kNand, kXor, kNor, kAnd, kXnor };

// Maps a 16-bit ROP code to an operation, plus whether the pattern bits are inverted first;
// 0x0F0F, for example, is a copy of the inverted pattern.
struct RopRow {
  ROP4 rop;
  bool invert;
  Op op;
};
// Only the twelve codes listed here are handled; Pat_HandlesRop and Pat_DoPatBlt reject any other
// code.
constexpr RopRow kRops[] = {
    {0xF0F0, false, Op::kCopy}, {0x0F0F, true, Op::kCopy},  {0xFAFA, false, Op::kOr},
    {0xAFAF, true, Op::kOr},    {0x5F5F, false, Op::kNand}, {0xF5F5, true, Op::kNand},
    {0x5A5A, false, Op::kXor},  {0x0505, false, Op::kNor},  {0x5050, true, Op::kNor},
    {0xA0A0, false, Op::kAnd},  {0x0A0A, true, Op::kAnd},   {0xA5A5, false, Op::kXnor},
};

// Only the low 16 bits of the ROP4 are compared, so codes that differ only in the high word find
// the same entry.
const RopRow* FindRop(ROP4 rop4) {
  for (const RopRow& r : kRops)
    if (r.rop == (rop4 & 0xFFFF)) return &r;
  return nullptr;
}

// Masks in memory byte order: pixel i of a word is bit 7 - i % 8 of byte i / 8.
std::uint32_t PixelMask(int from, int to) {  // pixels from..to inclusive
  // The mask is built byte by byte and copied into a word, so it matches the memory layout of the
  // surface words on any byte order. For example, PixelMask(0, 9) has the bytes 0xFF, 0xC0, 0, 0.
  BYTE b[4] = {};
  for (int i = from; i <= to; ++i) b[i / 8] |= static_cast<BYTE>(0x80 >> (i % 8));
  std::uint32_t w;
  std::memcpy(&w, b, 4);
  return w;
}
// LeftMask(k) covers the pixels before k in a word, and RightMask(k) covers those after k. These
// are the pixels to keep; k=0 and k=31 respectively give no mask.
std::uint32_t LeftMask(int k) {
  return k == 0 ? 0 : PixelMask(0, k - 1);
}
std::uint32_t RightMask(int k) {
  return k == 31 ? 0 : PixelMask(k + 1, 31);
}

// Any op not listed returns the destination unchanged.
std::uint32_t Combine(Op op, std::uint32_t d, std::uint32_t p) {
  switch (op) {
    case Op::kCopy:
      return p;
    case Op::kOr:
      return d | p;
    case Op::kNand:
      return ~(d & p);
    case Op::kXor:
      return d ^ p;
    case Op::kNor:
      return ~(d | p);
    case Op::kAnd:
      return d & p;
    case Op::kXnor:
      return d ^ ~p;
  }
  return d;
}

// Always returns a value in [0, m): PosMod(-3, 8) is 5. A non-positive m gives 0.
LONG PosMod(LONG a, LONG m) {
  return m > 0 ? ((a % m) + m) % m : 0;
}

void RowOperation(SURFOBJ* pso, const RECTL& target, const std::vector<RECTL>& list, Op op,
                  POINTL org, const BYTE* pattern, LONG patW, LONG patH) {
  // Pattern rows are padded to whole 32-bit words, the same layout that Pat_DoPatBlt copies from
  // the brush.
  const LONG wordsPerRow = (patW + 31) / 32;
  const RECTL surface = {0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
  for (const RECTL& clip : list) {
    RECTL r;
    // Each clip rectangle is cut to the target and to the surface; empty results are skipped.
    if (!Pat_IntersectRect(&r, target, clip) || !Pat_IntersectRect(&r, r, surface)) continue;
    // `l` protects pixels left of r.left in the first word, and `e` protects pixels right of
    // r.right-1 in the last word. With left=40, 40%32=8, so pixels 0..7 of word 1 are kept.
    const std::uint32_t l = LeftMask(r.left % 32), e = RightMask((r.right - 1) % 32);
    for (LONG y = r.top; y < r.bottom; ++y) {
      BYTE* row = static_cast<BYTE*>(pso->pvScan0) + static_cast<ptrdiff_t>(y) * pso->lDelta;
      // The pattern row wraps vertically with the brush origin. The starting pattern word then
      // advances one word per destination word and wraps around.
      const BYTE* prow = pattern + PosMod(y + org.y, patH) * wordsPerRow * 4;
      LONG pw = PosMod((org.x + r.left) / 32, wordsPerRow);
      auto patWord = [&]() {
        std::uint32_t p;
        std::memcpy(&p, prow + pw * 4, 4);
        pw = (pw + 1) % wordsPerRow;
        return p;
      };
      auto apply = [&](LONG word, std::uint32_t keep) {
        std::uint32_t d;
        std::memcpy(&d, row + word * 4, 4);
        // Pixels under `keep` retain their destination value; only the others take the combined
        // result.
        const std::uint32_t v = (Combine(op, d, patWord()) & ~keep) | (d & keep);
        std::memcpy(row + word * 4, &v, 4);
      };
      LONG first = r.left / 32;
      const LONG last = (r.right - 1) / 32;
      // A span inside a single word needs both masks at once.
      if (first == last) {
        apply(first, l | e);
        continue;
      }
      // With left 40 and right 96: first=1, last=2, and e is 0 because the span ends on a word
      // boundary, so the loop writes word 2 whole.
      if (l) apply(first++, l);
      for (; first < last || (first == last && !e); ++first) apply(first, 0);
      if (e && first == last) apply(first, e);
    }
  }
}

}  // namespace

// Each output field reads only the same field of a and b, so `out` may alias either input. When
// the intersection is empty, `out` is still written and false is returned.
bool Pat_IntersectRect(RECTL* out, const RECTL& a, const RECTL& b) {
  out->left = a.left > b.left ? a.left : b.left;
  out->top = a.top > b.top ? a.top : b.top;
  out->right = a.right < b.right ? a.right : b.right;
  out->bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
  return out->left < out->right && out->top < out->bottom;
}

// Row bytes are padded to 4. For example, 1 bpp with width 100 gives 13 bytes, padded to 16. 32
// bpp returns width*4 directly, and unknown formats count as 1 bit per pixel.
ULONG CalcBmfScanBytes(ULONG format, ULONG width) {
  ULONG bits;
  switch (format) {
    case BMF_4BPP:
      bits = 4;
      break;
    case BMF_8BPP:
      bits = 8;
      break;
    case BMF_16BPP:
      bits = 16;
      break;
    case BMF_24BPP:
      bits = 24;
      break;
    case BMF_32BPP:
      return width * 4;
    default:
      bits = 1;
      break;
  }
  return ((width * bits + 7) / 8 + 3) / 4 * 4;
}

bool Pat_HandlesRop(ROP4 rop4) {
  return FindRop(rop4) != nullptr;
}

// The page offsets are added to the given origin, then reduced modulo the brush size. A zero-sized
// brush dimension gives 0.
POINTL GetBrushOrgOffsetEx(const DrvPDEV* pdev, const POINTL* given, const RealizedBrush* brush) {
  LONG x = pdev->epXOffset, y = pdev->epYOffset;
  if (given) {
    x += given->x;
    y += given->y;
  }
  return {brush->cx ? x % brush->cx : 0, brush->cy ? y % brush->cy : 0};
}

// Enumerates one rectangle per call into a vector. The allocation adds count-1 RECTLs beyond
// sizeof(ClipList). The result is tagged with the clip's iUniq, and the caller releases it with
// std::free.
ClipList* EnumClipLine(CLIPOBJ* pco) {
  std::vector<RECTL> rects;
  CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_ANY, 0);
  struct {
    ULONG c;
    RECTL r[1];
  } one;
  BOOL more;
  do {
    more = CLIPOBJ_bEnum(pco, sizeof one, reinterpret_cast<ULONG*>(&one));
    for (ULONG i = 0; i < one.c && i < 1; ++i) rects.push_back(one.r[i]);
  } while (more);
  auto* list = static_cast<ClipList*>(
      std::malloc(sizeof(ClipList) + sizeof(RECTL) * (rects.empty() ? 0 : rects.size() - 1)));
  if (!list) {
    Dbg_Printf(1, "Pat_DoPatBlt: Alloc memory fail in EnumClipLine");
    return nullptr;
  }
  list->iUniq = pco->iUniq;
  list->count = static_cast<ULONG>(rects.size());
  if (!rects.empty()) std::memcpy(list->rects, rects.data(), sizeof(RECTL) * rects.size());
  return list;
}

BOOL Pat_DoPatBlt(SURFOBJ* psoTrg, CLIPOBJ* pco, RECTL* prclTrg, const RealizedBrush* brush,
                  POINTL brushOrg, ROP4 rop4) {
  Dbg_Printf(3, "Pat_DoPatBlt");
  // The fill goes into pdev->psoBand, not into psoTrg, which is used only to find the device.
  DrvPDEV* pdev = ValidatePDEV(psoTrg);
  if (!pdev || !prclTrg || !brush || !pdev->psoBand) return FALSE;
  const RopRow* rop = FindRop(rop4);
  if (!rop) return FALSE;
  std::vector<RECTL> list;
  ClipList* fresh = nullptr;
  if (!pco || pco->iDComplexity == DC_TRIVIAL) {
    list.push_back(*prclTrg);
  } else if (pco->iDComplexity == DC_RECT) {
    list.push_back(pco->rclBounds);
  } else {
    // A complex clip is cached in pdev->clipList under its iUniq. A clip with iUniq 0 is never
    // cached; its list lives in `fresh` and is freed at the end.
    auto* cached = static_cast<ClipList*>(pdev->clipList);
    if (!cached || cached->iUniq != pco->iUniq || pco->iUniq == 0) {
      fresh = EnumClipLine(pco);
      if (!fresh) return FALSE;
      if (pco->iUniq != 0) {
        std::free(pdev->clipList);
        pdev->clipList = fresh;
        fresh = nullptr;
        cached = static_cast<ClipList*>(pdev->clipList);
      } else {
        cached = fresh;
      }
    }
    list.assign(cached->rects, cached->rects + cached->count);
  }
  // The pattern rows, inverted where the operation asks for it.
  const size_t bytes = static_cast<size_t>((brush->cx + 31) / 32 * 4) * brush->cy;
  std::vector<BYTE> pattern(brush->bits, brush->bits + bytes);
  if (rop->invert)
    for (BYTE& b : pattern) b = static_cast<BYTE>(~b);
  RowOperation(pdev->psoBand, *prclTrg, list, rop->op, brushOrg, pattern.data(), brush->cx,
               brush->cy);
  std::free(fresh);
  return TRUE;
}

LONG Pat_StripRows(LONG width, LONG height) {
  const ULONG row = CalcBmfScanBytes(BMF_1BPP, static_cast<ULONG>(width));
  // Chooses a strip height so a 1-bpp strip takes about 1 MiB, rounded up to a multiple of 8 and
  // capped at the height. For example, width 4800 gives 600-byte rows, so 1747 rows rounds up to
  // 1752.
  LONG s = row ? static_cast<LONG>(0x100000 / row) : 8;
  if (s % 8) s += 8 - s % 8;
  if (s == 0) s = 8;
  return s < height ? s : height;
}

SURFOBJ* CreateBmpSurfObj(DrvPDEV* pdev, HSURF* hsurf, LONG width, LONG height, ULONG format,
                          PVOID bits) {
  *hsurf = reinterpret_cast<HSURF>(EngCreateBitmap(
      {width, height}, static_cast<LONG>(CalcBmfScanBytes(format, static_cast<ULONG>(width))),
      format, BMF_TOPDOWN | BMF_NOZEROINIT, bits));
  if (!*hsurf) {
    Dbg_Printf(1, "CreateBMPSurfObj: FAILED to create Bitmap Format");
    return nullptr;
  }
  // The bitmap is top-down and not zero-filled. On any failure the surface is deleted and *hsurf
  // is set to null; on success the caller must unlock and delete it.
  if (!EngAssociateSurface(*hsurf, pdev->hdev, 0)) {
    Dbg_Printf(1, "CreateBmpSurfObj: EngAssociateSurface() failed!");
    EngDeleteSurface(*hsurf);
    *hsurf = nullptr;
    return nullptr;
  }
  SURFOBJ* so = EngLockSurface(*hsurf);
  if (!so) {
    Dbg_Printf(1, "CreateBmpSurfObj: EngLockSruface(hBmp) failed!");
    EngDeleteSurface(*hsurf);
    *hsurf = nullptr;
  }
  return so;
}

BOOL Pat_BitBltSrc24Bits(DrvPDEV* pdev, SURFOBJ* target, SURFOBJ* psoSrc, SURFOBJ* psoMask,
                         CLIPOBJ* pco, XLATEOBJ* pxlo, const RECTL* destRect, const RECTL* srcRect,
                         POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
  Dbg_Printf(3, "Pat_BitBltSrc24Bits");
  // The caller's clip as rectangles; a missing or trivial clip is the destination.
  std::vector<RECTL> clipRects;
  if (!pco || pco->iDComplexity == DC_TRIVIAL) {
    clipRects.push_back(*destRect);
  } else if (pco->iDComplexity == DC_RECT) {
    clipRects.push_back(pco->rclBounds);
  } else {
    ClipList* list = EnumClipLine(pco);
    if (!list) return FALSE;
    clipRects.assign(list->rects, list->rects + list->count);
    std::free(list);
  }
  const RECTL surface = {0, 0, target->sizlBitmap.cx, target->sizlBitmap.cy};
  // When no clip rectangle touches the target surface there is nothing to draw, which counts as
  // success.
  bool meets = false;
  for (const RECTL& c : clipRects) {
    RECTL r;
    meets = meets || Pat_IntersectRect(&r, c, surface);
  }
  if (!meets) return TRUE;
  const LONG w = destRect->right - destRect->left, h = destRect->bottom - destRect->top;
  if (w <= 0 || h <= 0) return TRUE;
  // The source is halftoned into a 1-bpp temporary surface strip by strip, and each strip is
  // blitted with a clip limited to that strip.
  const LONG s = Pat_StripRows(w, h);
  HSURF hTemp = nullptr;
  SURFOBJ* temp = CreateBmpSurfObj(pdev, &hTemp, w, s, BMF_1BPP, nullptr);
  if (!temp) {
    Dbg_Printf(1, "CreateBitMapSurfObj Fail");
    return FALSE;
  }
  CLIPOBJ* stripClip = EngCreateClip();
  if (!stripClip) {
    Dbg_Printf(1, "CreateClip Fail");
    EngDeleteSurface(hTemp);
    return FALSE;
  }
  BOOL ok = TRUE;
  POINTL zero = {0, 0};
  LONG srcTop = srcRect->top, dstTop = destRect->top;
  while (ok && srcTop < srcRect->bottom && dstTop < destRect->bottom) {
    // Each strip takes at most s rows and no more than remain in either rectangle, so source and
    // destination advance by the same row count.
    LONG n = srcRect->bottom - srcTop < s ? srcRect->bottom - srcTop : s;
    if (destRect->bottom - dstTop < n) n = destRect->bottom - dstTop;
    RECTL stripDest = {destRect->left, dstTop, destRect->right, dstTop + n};
    std::vector<RECTL> parts;
    for (const RECTL& c : clipRects) {
      RECTL r;
      // Strips that no clip rectangle touches are skipped without drawing.
      if (Pat_IntersectRect(&r, c, stripDest)) parts.push_back(r);
    }
    if (!parts.empty()) {
      platform::SetClipRects(stripClip, parts.data(), parts.size());
      RECTL tempRect = {0, 0, w, n};
      RECTL srcStrip = {srcRect->left, srcTop, srcRect->right, srcTop + n};
      POINTL corner = {stripDest.left, stripDest.top};
      // The halftone origin comes from the strip's corner, so the halftone pattern continues
      // seamlessly from one strip to the next.
      POINTL htOrg = GetBrushOrgOffset(pdev, &corner);
      if (EngStretchBlt(temp, psoSrc, nullptr, nullptr, pxlo, nullptr, &htOrg, &tempRect, &srcStrip,
                        nullptr, HALFTONE))
        ok = EngBitBlt(target, temp, psoMask, stripClip, nullptr, &stripDest, &zero, pptlMask, pbo,
                       pptlBrush ? pptlBrush : &zero, rop4);
    }
    srcTop += n;
    dstTop += n;
  }
  // The clip, the lock and the temporary surface are released on every path that reaches the loop.
  EngDeleteClip(stripClip);
  EngUnlockSurface(temp);
  EngDeleteSurface(hTemp);
  return ok;
}
