// Drawing hooks: the engine's own rendering on the 1-bit band, with brush origins kept
// aligned to the page across bands, colour sources halftoned, and the stroke clip
// widened where the engine would lose the right or bottom edge.
#include <algorithm>

#include "drvcommon/debug.h"
#include "platform/engine_host.h"
#include "platform/export_guard.h"
#include "render/ddi.h"
#include "render/patblt.h"
#include "win/base.h"

namespace {

// Every hook here gets its device state through ValidatePDEV, so an invalid or aborted state makes
// the hook return FALSE.
DrvPDEV* PdevOf(SURFOBJ* pso) {
  return ValidatePDEV(pso);
}

// Where redirectable hooks draw: the watermark surface while one is drawn, else the band.
SURFOBJ* Target(DrvPDEV* pdev) {
  // Only hooks that call Target can draw on the watermark surface. LineTo, PlgBlt, GradientFill,
  // AlphaBlend and TransparentBlt always draw on psoBand.
  return pdev->drawToWM && pdev->psoWM ? pdev->psoWM : pdev->psoBand;
}

// A zero modulus gives 0 instead of dividing by zero. Otherwise the C++ remainder keeps the sign
// of a, so Mod(-5, 16) is -5.
LONG Mod(LONG a, LONG m) {
  return m ? a % m : 0;
}

// Only the high 16 bits of surfaceKind are compared.
bool IsPage1Bpp(const DrvPDEV* pdev) {
  return (pdev->surfaceKind & 0xFFFF0000u) == SURFACE_1BPP_PAGE;
}

// Clips the source rectangle of a blit to its surface and shrinks the destination by the
// same amounts.
bool ClipSource(SURFOBJ* psoSrc, RECTL* dst, RECTL* src) {
  // For example, a source 100 wide asked for columns -3 to 110 moves the destination's left edge
  // in by 3 and its right edge in by 10, leaving source columns 0 to 100. When nothing is left it
  // returns false, and callers then report success without drawing.
  const LONG w = psoSrc->sizlBitmap.cx, h = psoSrc->sizlBitmap.cy;
  if (src->left < 0 || src->top < 0 || src->right > w || src->bottom > h)
    Dbg_Printf(3, "Engine passed SOURCE != DEST size, CLIP IT");
  if (src->left < 0) {
    dst->left -= src->left;
    src->left = 0;
  }
  if (src->top < 0) {
    dst->top -= src->top;
    src->top = 0;
  }
  if (src->right > w) {
    dst->right -= src->right - w;
    src->right = w;
  }
  if (src->bottom > h) {
    dst->bottom -= src->bottom - h;
    src->bottom = h;
  }
  return src->right > src->left && src->bottom > src->top;
}

}  // namespace

POINTL GetBrushOrgOffset(const DrvPDEV* pdev, const POINTL* given) {
  // The state's page offsets are added to the caller's origin, and the result is negated modulo
  // the dither cell. Offset 100 with origin 5 and a 16-pixel cell gives 105 % 16 = 9, so the
  // result is -9. A null origin counts as (0, 0), and a zero cell size gives 0.
  LONG x = pdev->epXOffset, y = pdev->epYOffset;
  if (given) {
    x += given->x;
    y += given->y;
  }
  return {-Mod(x, static_cast<LONG>(pdev->ditherCx)), -Mod(y, static_cast<LONG>(pdev->ditherCy))};
}

// The brush origin handed to the engine: shifted by the band's place while banded.
static POINTL* ShiftOrigin(const DrvPDEV* pdev, POINTL* given, POINTL* storage) {
  // Without banding, the caller's origin passes through unchanged and may be null. With banding,
  // the result is written to the caller's storage; each hook declares that storage locally, so it
  // lasts through the engine call.
  if (pdev->noBanding) return given;
  *storage = GetBrushOrgOffset(pdev, given);
  return storage;
}

BOOL DrvPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    DrvPDEV* pdev = PdevOf(pso);
    if (!pdev) return FALSE;
    // Paint passes the caller's origin on unshifted.
    return EngPaint(Target(pdev), pco, pbo, pptlBrushOrg, mix);
  });
}

BOOL DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                 MIX mix, FLONG flOptions) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    DrvPDEV* pdev = PdevOf(pso);
    if (!pdev) return FALSE;
    POINTL org;
    return EngFillPath(Target(pdev), ppo, pco, pbo, ShiftOrigin(pdev, pptlBrushOrg, &org), mix,
                       flOptions);
  });
}

BOOL DrvStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo,
                          BRUSHOBJ* pboStroke, LINEATTRS* plineattrs, BRUSHOBJ* pboFill,
                          POINTL* pptlBrushOrg, MIX mixFill, FLONG flOptions) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    DrvPDEV* pdev = PdevOf(pso);
    if (!pdev) return FALSE;
    POINTL org;
    return EngStrokeAndFillPath(Target(pdev), ppo, pco, pxo, pboStroke, plineattrs, pboFill,
                                ShiftOrigin(pdev, pptlBrushOrg, &org), mixFill, flOptions);
  });
}

BOOL DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                   POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Dbg_Printf(3, "DrvStrokePath");
    DrvPDEV* pdev = PdevOf(pso);
    if (!pdev) return FALSE;
    // Without a brush origin the stroke is drawn with origin (0, 0) rather than dropped.
    POINTL zero = {0, 0};
    POINTL org;
    POINTL* origin = ShiftOrigin(pdev, pptlBrushOrg ? pptlBrushOrg : &zero, &org);

    CLIPOBJ* clip = pco;
    CLIPOBJ* widened = nullptr;
    // Only a rectangular clip with a path is considered. The path bounds are in 28.4 fixed point,
    // so a shift by 4 gives whole pixels (0x640 becomes 100); left and top are clamped at 0.
    if (pco && pco->iDComplexity == DC_RECT && ppo) {
      RECTFX fx;
      PATHOBJ_vGetBounds(ppo, &fx);
      RECTL b = {std::max<LONG>(fx.xLeft >> 4, 0), std::max<LONG>(fx.yTop >> 4, 0), fx.xRight >> 4,
                 fx.yBottom >> 4};
      const RECTL& c = pco->rclBounds;
      const bool rightEq = c.right == b.right, bottomEq = c.bottom == b.bottom;
      // If the clip starts where the path starts and ends on the path's right or bottom edge, a
      // temporary clip one pixel wider on each such edge replaces it. If the temporary clip can't
      // be made, the caller's clip is used.
      if (c.left == b.left && c.top == b.top && (rightEq || bottomEq)) {
        widened = EngCreateClip();
        if (widened) {
          RECTL r = c;
          if (rightEq) ++r.right;
          if (bottomEq) ++r.bottom;
          platform::SetClipRects(widened, &r, 1);
          clip = widened;
        }
      }
    }
    const BOOL ok = EngStrokePath(Target(pdev), ppo, clip, pxo, pbo, origin, plineattrs, mix);
    // The temporary clip is deleted after the stroke, whatever the stroke returned.
    if (widened) EngDeleteClip(widened);
    return ok;
  });
}

BOOL DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                MIX mix) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    DrvPDEV* pdev = PdevOf(pso);
    if (!pdev) {
      Dbg_Printf(1, "DrvPaint: Invalid pPDev in pso");
      return FALSE;
    }
    POINTL org;
    return EngTextOut(Target(pdev), pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque,
                      ShiftOrigin(pdev, pptlOrg, &org), mix);
  });
}

BOOL DrvLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2,
               RECTL* prclBounds, MIX mix) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Dbg_Printf(3, "DrvLineTo");
    DrvPDEV* pdev = PdevOf(pso);
    if (!pdev) return FALSE;
    return EngLineTo(pdev->psoBand, pco, pbo, x1, y1, x2, y2, prclBounds, mix);
  });
}

BOOL DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                   XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest,
                   RECTL* prclSrc, POINTL* pptlMask, ULONG iMode) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    DrvPDEV* pdev = PdevOf(psoDest);
    if (!pdev) return FALSE;
    // A source that isn't 1-bit is always halftoned onto a 1-bit page, whatever mode the caller
    // asked for.
    if (psoSrc && psoSrc->iBitmapFormat != BMF_1BPP && IsPage1Bpp(pdev)) iMode = HALFTONE;
    POINTL org;
    return EngStretchBlt(Target(pdev), psoSrc, psoMask, pco, pxlo, pca,
                         ShiftOrigin(pdev, pptlHTOrg, &org), prclDest, prclSrc, pptlMask, iMode);
  });
}

BOOL DrvCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                 POINTL* pptlSrc) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    DrvPDEV* pdev = PdevOf(psoDest);
    if (!pdev) return FALSE;
    // The copy goes to the engine unchanged when the source is missing or 1-bit, when the page
    // isn't 1-bit, or when a rectangle is missing. Otherwise it becomes a same-size halftoning
    // stretch.
    if (!psoSrc || psoSrc->iBitmapFormat == BMF_1BPP || !IsPage1Bpp(pdev) || !prclDest || !pptlSrc)
      return EngCopyBits(Target(pdev), psoSrc, pco, pxlo, prclDest, pptlSrc);
    Dbg_Printf(3, "DrvCopyBits: do EngStretchBlt");
    RECTL dst = *prclDest;
    // The source rectangle starts at pptlSrc and has the destination's size.
    RECTL src = {pptlSrc->x, pptlSrc->y, pptlSrc->x + (dst.right - dst.left),
                 pptlSrc->y + (dst.bottom - dst.top)};
    if (!ClipSource(psoSrc, &dst, &src)) return TRUE;
    // The halftone origin here is (0, 0) and is not shifted for the band.
    POINTL htOrg = {0, 0};
    return EngStretchBlt(Target(pdev), psoSrc, nullptr, pco, pxlo, nullptr, &htOrg, &dst, &src,
                         nullptr, HALFTONE);
  });
}

BOOL DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
               RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
               ROP4 rop4) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    DrvPDEV* pdev = PdevOf(psoTrg);
    if (!pdev) return FALSE;
    POINTL org;
    // This branch handles a colour source with both rectangles given, and clips the source first
    // either way. The two listed raster operations in the low word become a halftoning stretch;
    // any other operation goes to Pat_BitBltSrc24Bits.
    if (psoSrc && psoSrc->iBitmapFormat != BMF_1BPP && prclTrg && pptlSrc) {
      const ULONG low = rop4 & 0xFFFF;
      if (low == 0xCCAA || low == 0xCCCC) {
        RECTL dst = *prclTrg;
        RECTL src = {pptlSrc->x, pptlSrc->y, pptlSrc->x + (dst.right - dst.left),
                     pptlSrc->y + (dst.bottom - dst.top)};
        if (!ClipSource(psoSrc, &dst, &src)) return TRUE;
        return EngStretchBlt(Target(pdev), psoSrc, nullptr, pco, pxlo, nullptr,
                             ShiftOrigin(pdev, pptlBrush, &org), &dst, &src, nullptr, HALFTONE);
      }
      RECTL dst = *prclTrg;
      RECTL src = {pptlSrc->x, pptlSrc->y, pptlSrc->x + (dst.right - dst.left),
                   pptlSrc->y + (dst.bottom - dst.top)};
      if (!ClipSource(psoSrc, &dst, &src)) return TRUE;
      return Pat_BitBltSrc24Bits(pdev, Target(pdev), psoSrc, psoMask, pco, pxlo, &dst, &src,
                                 pptlMask, pbo, pptlBrush, rop4);
    } else if (!psoMask && pbo && pbo->iSolidColor == 0xFFFFFFFF && prclTrg &&
               ((rop4 >> 4) & 0x0F) != (rop4 & 0x0F)) {
      // A pattern brush under a raster operation that uses the pattern: the driver's own
      // fill on the band, when it has the brush and handles the operation; else the engine.
      const auto* brush = static_cast<const RealizedBrush*>(BRUSHOBJ_pvGetRbrush(pbo));
      // Kind 2 is the mark DrvRealizeBrush sets. The fill draws on psoTrg rather than Target. A
      // null origin counts as (0, 0), and with banding the origin is shifted by
      // GetBrushOrgOffsetEx, which also takes the brush.
      if (brush && brush->kind == 2 && Pat_HandlesRop(rop4)) {
        POINTL given = pptlBrush ? *pptlBrush : POINTL{0, 0};
        POINTL shifted = given;
        if (!pdev->noBanding) shifted = GetBrushOrgOffsetEx(pdev, &given, brush);
        return Pat_DoPatBlt(psoTrg, pco, prclTrg, brush, shifted, rop4);
      }
    }
    // Every other case goes to the engine, including a pattern brush the driver's own fill doesn't
    // handle.
    return EngBitBlt(Target(pdev), psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo,
                     ShiftOrigin(pdev, pptlBrush, &org), rop4);
  });
}

BOOL DrvPlgBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMsk, CLIPOBJ* pco, XLATEOBJ* pxlo,
               COLORADJUSTMENT* pca, POINTL* pptlBrushOrg, POINTFIX* pptfx, RECTL* prcl,
               POINTL* pptl, ULONG iMode) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    DrvPDEV* pdev = PdevOf(psoTrg);
    if (!pdev) return FALSE;
    POINTL org;
    return EngPlgBlt(pdev->psoBand, psoSrc, psoMsk, pco, pxlo, pca,
                     ShiftOrigin(pdev, pptlBrushOrg, &org), pptfx, prcl, pptl, iMode);
  });
}

BOOL DrvGradientFill(SURFOBJ* psoDest, CLIPOBJ* pco, XLATEOBJ* pxlo, TRIVERTEX* pVertex,
                     ULONG nVertex, PVOID pMesh, ULONG nMesh, RECTL* prclExtents,
                     POINTL* pptlDitherOrg, ULONG ulMode) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    DrvPDEV* pdev = PdevOf(psoDest);
    if (!pdev) return FALSE;
    POINTL org;
    return EngGradientFill(pdev->psoBand, pco, pxlo, pVertex, nVertex, pMesh, nMesh, prclExtents,
                           ShiftOrigin(pdev, pptlDitherOrg, &org), ulMode);
  });
}

BOOL DrvAlphaBlend(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                   RECTL* prclSrc, BLENDOBJ* pBlendObj) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    DrvPDEV* pdev = PdevOf(psoDest);
    if (!pdev) return FALSE;
    return EngAlphaBlend(pdev->psoBand, psoSrc, pco, pxlo, prclDest, prclSrc, pBlendObj);
  });
}

BOOL DrvTransparentBlt(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                       RECTL* prclDst, RECTL* prclSrc, ULONG iTransColor, ULONG ulReserved) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    DrvPDEV* pdev = PdevOf(psoDst);
    if (!pdev) return FALSE;
    return EngTransparentBlt(pdev->psoBand, psoSrc, pco, pxlo, prclDst, prclSrc, iTransColor,
                             ulReserved);
  });
}

// Every solid colour is left to the engine's halftoning.
ULONG DrvDitherColor(DHPDEV, ULONG, ULONG, ULONG*) {
  return DCR_HALFTONE;
}

ULONG DrvGetGlyphMode(DHPDEV, FONTOBJ*) {
  // Glyphs are always requested as bitmaps, and FO_GLYPHBITS is also the guard's fallback value.
  return platform::Guarded<ULONG>(FO_GLYPHBITS, [&]() -> ULONG {
    Dbg_Printf(3, "DrvGetGlyphMode");
    return FO_GLYPHBITS;
  });
}
