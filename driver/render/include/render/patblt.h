// Realised brushes and the driver's pattern blits on the 1-bit band.
#pragma once

#include "render/ddi.h"

// The brush as the driver realises it: its pattern rows (4 bytes a row for 32 pixels,
// 12 for 96; top row first, most significant bit leftmost, 1 white) and the source rows.
struct RealizedBrush {
  ULONG kind;
  SIZEL size;
  ULONG format;
  ULONG flags;
  LONG delta;
  ULONG iHatch;
  LONG cx, cy;
  BYTE srcRows[8];
  BYTE bits[96 * 12];
};

int DetectHatchPattern(const BYTE rows[8]);
void MakeHalftoneCell16(int level, BYTE cell[32 * 4]);
void MakeHalftoneCell96(int level, BYTE cell[96 * 12]);
BOOL RealizeDitherBrush(DrvPDEV* pdev, RealizedBrush* rb, const ULONG palette[2], int figure);

// The clip list cached in the device state.
struct ClipList {
  ULONG iUniq;
  ULONG count;
  RECTL rects[1];
};
ClipList* EnumClipLine(CLIPOBJ* pco);

// Whether the driver's own blit handles this ROP4.
bool Pat_HandlesRop(ROP4 rop4);
BOOL Pat_DoPatBlt(SURFOBJ* psoTrg, CLIPOBJ* pco, RECTL* prclTrg, const RealizedBrush* brush,
                  POINTL brushOrg, ROP4 rop4);
POINTL GetBrushOrgOffsetEx(const DrvPDEV* pdev, const POINTL* given, const RealizedBrush* brush);
bool Pat_IntersectRect(RECTL* out, const RECTL& a, const RECTL& b);
ULONG CalcBmfScanBytes(ULONG format, ULONG width);

// Blits from a source that is not 1 bit per pixel under a raster operation other than a
// source copy: halftoned strip by strip into a small 1-bit surface, then blitted by the
// engine. The strip height for a destination `width` dots wide.
LONG Pat_StripRows(LONG width, LONG height);
SURFOBJ* CreateBmpSurfObj(DrvPDEV* pdev, HSURF* hsurf, LONG width, LONG height, ULONG format,
                          PVOID bits);
BOOL Pat_BitBltSrc24Bits(DrvPDEV* pdev, SURFOBJ* target, SURFOBJ* psoSrc, SURFOBJ* psoMask,
                         CLIPOBJ* pco, XLATEOBJ* pxlo, const RECTL* destRect, const RECTL* srcRect,
                         POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4);
