// What the device is (GDIINFO, DEVINFO), the surfaces the engine draws on, and the band
// geometry: band size, banding direction, band count and where each band lies.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "drvcommon/debug.h"
#include "platform/export_guard.h"
#include "render/ddi.h"
#include "render/special_app.h"
#include "win/base.h"

// The 32 x 32 matrix: the 16 x 16 cell at twice the period, its four quadrants offset
// by a quarter so that the finer dots interleave.
BYTE Threshold32(int row, int col) {
  // Example: row 20, col 5 lies in quadrant 2, so rows shift by kShift[2] = 12 and columns by
  // kShift[3] = 4, which reads kThreshold16[0][9].
  const int quadrant = (row / 16) * 2 + (col / 16);
  static constexpr int kShift[4] = {0, 8, 12, 4};
  return kThreshold16[(row + kShift[quadrant]) % 16][(col + kShift[(quadrant + 1) % 4]) % 16];
}

namespace {

// The band, turned-block and watermark buffers of the last jobs (about 5 MB each at A4
// 600 dpi), given back when the module unloads.
platform::BufferShelf& SurfaceShelf() {
  // One shelf serves every device in the module; it is created on the first call.
  static platform::BufferShelf shelf(4, 4 * size_t{ROTATE_BUF_SIZE});
  return shelf;
}

// Bytes per row rounded up to whole 32-bit words: 4961 dots take 156 words, or 624 bytes.
DWORD RowBytes32(DWORD dots) {
  return (dots + 31) / 32 * 4;
}

LONG GammaFor(LONG density, bool tonerSave, bool hiRes) {
  static constexpr LONG kHi[7] = {11000, 13200, 17500, 22000, 27000, 36000, 44000};
  static constexpr LONG kLo[7] = {5000, 7000, 9000, 12000, 15000, 20000, 25000};
  // Toner saving overrides density; a density outside 1 to 7 uses the fourth entry.
  if (tonerSave) return hiRes ? 9600 : 5000;
  const int i = (density >= 1 && density <= 7) ? density - 1 : 3;
  return hiRes ? kHi[i] : kLo[i];
}

}  // namespace

// Both branches keep w:h at x:y, up to integer division. When y * y < 2 * x * x the width becomes
// y / 2; otherwise the height becomes x. Example: 100 by 100 gives 50 by 50, and 100 by 200 gives
// 50 by 100. A zero divisor gives 0.
void Calc2UpPaperSize(DWORD x, DWORD y, DWORD* w, DWORD* h) {
  const DWORD W = x, H = y;
  if (H * H < 2 * W * W) {
    *w = H / 2;
    *h = W ? H * H / (2 * W) : 0;
  } else {
    *h = W;
    *w = H ? W * W / H : 0;
  }
}

// 2 is not among these, so portrait 2-up takes vertical banding in Enable_MONO1BPP_CalBandSzInfo.
bool IsValidNupValue(int n) {
  return n == 1 || n == 4 || n == 9 || n == 16;
}

// Scales the physical size, margins and paper dots in place, rounding down. 2-up uses the larger
// ratio of the Calc2UpPaperSize result to the old size, and 4, 9 or 16 use 1/2, 1/3 or 1/4; any
// other nup leaves the paper unchanged. Example: 4-up turns 4961 into 2480.
void Enable_ResetPaperFormat(int, PaperFormat* paper, int nup) {
  double f = 1.0;
  if (nup == 2) {
    DWORD w = 0, h = 0;
    Calc2UpPaperSize(static_cast<DWORD>(paper->XPhys), static_cast<DWORD>(paper->YPhys), &w, &h);
    Dbg_Printf(3, "Enable_ResetPaperFormat, nup = %d", nup);
    Dbg_Printf(3, "Enable_ResetPaperFormat, newW = %u", w);
    Dbg_Printf(3, "Enable_ResetPaperFormat, newH = %u", h);
    // With a zero size, the factor stays 1.
    if (paper->XPhys > 0 && paper->YPhys > 0)
      f = std::max(static_cast<double>(w) / paper->XPhys, static_cast<double>(h) / paper->YPhys);
  } else if (nup == 4 || nup == 9 || nup == 16) {
    f = 1.0 / (nup == 4 ? 2 : nup == 9 ? 3 : 4);
  } else {
    return;
  }
  auto scale = [f](LONG& v) { v = static_cast<LONG>(std::floor(v * f)); };
  scale(paper->XPhys);
  scale(paper->YPhys);
  scale(paper->xMargin);
  scale(paper->yMargin);
  scale(paper->paperXDots);
  scale(paper->paperYDots);
}

// Builds the whole GDIINFO locally and copies at most cj bytes of it to out when out is given. It
// stores the band resolutions and scaled dpi in pdev either way.
void FillGdiInfo(DrvPDEV* pdev, ULONG cj, GDIINFO* out) {
  GDIINFO g = {};
  g.ulVersion = 0x500;
  g.ulTechnology = DT_RASPRINTER;
  g.cBitsPixel = 8;
  g.cPlanes = 1;
  g.ulNumColors = 2;
  g.ulNumPalReg = 2;
  g.ulHTOutputFormat = HT_FORMAT_1BPP;
  g.flHTFlags = HT_FLAG_HAS_BLACK_DYE;
  g.xStyleStep = 1;
  g.yStyleStep = 1;
  const LONG dpi = pdev->dpi;
  g.denStyleStep = dpi / 25;
  g.ulDevicePelsDPI = static_cast<ULONG>(dpi);
  ULONG logical = 0, aspect = 0;
  // Unlisted resolutions leave logical and aspect at 0; the size divisions below guard against
  // that.
  switch (dpi) {
    case 300:
      logical = aspect = 300;
      break;
    case 360:
      logical = aspect = 360;
      break;
    case 600:
      logical = aspect = 600;
      break;
    // 1200 dpi reports 600 as its aspect.
    case 1200:
      logical = 1200;
      aspect = 600;
      break;
    default:
      break;
  }
  g.ulAspectX = g.ulAspectY = aspect;
  // About √2 times the aspect: 600 gives 848.
  g.ulAspectXY = aspect * 1414 / 1000;

  COLORINFO& c = g.ciDevice;
  c.Red = {6400, 3300, 0};
  c.Green = {3000, 6000, 0};
  c.Blue = {1500, 600, 0};
  c.Cyan = {0, 0, 65534};
  c.AlignmentWhite = {3127, 3290, 10000};
  c.MagentaInCyanDye = 712;
  c.YellowInCyanDye = 121;
  c.CyanInMagentaDye = 86;
  c.YellowInMagentaDye = 260;
  c.CyanInYellowDye = 21;
  c.MagentaInYellowDye = 35;
  c.RedGamma = c.GreenGamma = c.BlueGamma =
      GammaFor(pdev->density, pdev->tonerSave != 0, dpi == 1200);

  // 600 and 1200 dpi supply their own 16 x 16 or 32 x 32 pattern, stored inverted as 255 - t in
  // pdev->htPattern. The 1200 dpi landscape pattern reads Threshold32(31 - j, i), which is the 32
  // x 32 matrix turned by a quarter.
  if (dpi == 600 || dpi == 1200) {
    const int n = dpi == 600 ? 16 : 32;
    const bool turn = dpi == 1200 && pdev->orientation == DMORIENT_LANDSCAPE;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        BYTE t = n == 16 ? kThreshold16[i][j] : turn ? Threshold32(31 - j, i) : Threshold32(i, j);
        pdev->htPattern[i * n + j] = static_cast<BYTE>(255 - t);
      }
    g.ulHTPatternSize = HT_PATSIZE_USER;
    g.cxHTPat = g.cyHTPat = static_cast<ULONG>(n);
    g.pHTPatA = g.pHTPatB = g.pHTPatC = pdev->htPattern;
  } else {
    // 300 dpi uses the 6 x 6 size and other resolutions 8 x 8, matching the dither sizes in
    // FillPsDevInfo.
    g.ulHTPatternSize = dpi == 300 ? HT_PATSIZE_6x6_M : HT_PATSIZE_8x8_M;
  }

  // imgScale is a percentage, so 600 dpi at 150 reports 900.
  g.ulLogPixelsX = g.ulLogPixelsY = static_cast<ULONG>(logical * pdev->imgScale / 100);

  const PaperFormat& p = pdev->scratchPaper;
  g.ulHorzRes = static_cast<ULONG>(p.XPhys);
  g.ulVertRes = static_cast<ULONG>(p.YPhys);
  g.ptlPhysOffset = {p.xMargin, p.yMargin};
  g.szlPhysSize = {p.paperXDots, p.paperYDots};

  // 2-up scales the logical pixels by the new-to-old size ratio, rounds to nearest through (2a +
  // 1) / 2 and keeps the larger axis. Example: 600 with w 2480 and XPhys 4961 gives 2 * 600 * 2480
  // / 4961 = 599, then adding 1 and halving gives 300.
  if (pdev->nup == 2 && p.XPhys > 0 && p.YPhys > 0) {
    DWORD w = 0, h = 0;
    Calc2UpPaperSize(static_cast<DWORD>(p.XPhys), static_cast<DWORD>(p.YPhys), &w, &h);
    const ULONG lx = static_cast<ULONG>((2ull * g.ulLogPixelsX * w / p.XPhys + 1) / 2);
    const ULONG ly = static_cast<ULONG>((2ull * g.ulLogPixelsY * h / p.YPhys + 1) / 2);
    g.ulLogPixelsX = g.ulLogPixelsY = std::max(lx, ly);
    g.ulHorzRes = w;
    g.ulVertRes = h;
    const double f = std::max(static_cast<double>(w) / p.XPhys, static_cast<double>(h) / p.YPhys);
    auto sc = [f](LONG v) { return static_cast<LONG>(std::floor(v * f + 0.5)); };
    g.ptlPhysOffset = {sc(p.xMargin), sc(p.yMargin)};
    g.szlPhysSize = {sc(p.paperXDots), sc(p.paperYDots)};
  } else if (pdev->nup == 4 || pdev->nup == 9 || pdev->nup == 16) {
    const LONG d = pdev->nup == 4 ? 2 : pdev->nup == 9 ? 3 : 4;
    g.ulLogPixelsX /= d;
    g.ulLogPixelsY /= d;
    g.ulHorzRes /= d;
    g.ulVertRes /= d;
    g.ptlPhysOffset.x /= d;
    g.ptlPhysOffset.y /= d;
    g.szlPhysSize.cx /= d;
    g.szlPhysSize.cy /= d;
  }
  // Sizes in millimetres: 4961 dots at 600 per inch give 210.
  if (g.ulLogPixelsX)
    g.ulHorzSize = static_cast<ULONG>(std::floor(g.ulHorzRes * 25.4 / g.ulLogPixelsX));
  if (g.ulLogPixelsY)
    g.ulVertSize = static_cast<ULONG>(std::floor(g.ulVertRes * 25.4 / g.ulLogPixelsY));

  // Landscape swaps every x/y pair after all scaling is done.
  if (pdev->orientation == DMORIENT_LANDSCAPE) {
    std::swap(g.ptlPhysOffset.x, g.ptlPhysOffset.y);
    std::swap(g.szlPhysSize.cx, g.szlPhysSize.cy);
    std::swap(g.ulHorzSize, g.ulVertSize);
    std::swap(g.ulHorzRes, g.ulVertRes);
    std::swap(g.ulLogPixelsX, g.ulLogPixelsY);
    std::swap(g.ulAspectX, g.ulAspectY);
  }
  if (out) std::memcpy(out, &g, std::min<ULONG>(cj, sizeof(GDIINFO)));
  // Stored even when out is null.
  pdev->bandHorzRes = g.ulHorzRes;
  pdev->bandVertRes = g.ulVertRes;
  pdev->scaledDPI = g.ulLogPixelsY;
}

BOOL FillPsDevInfo(DrvPDEV* pdev, ULONG cj, DEVINFO* out) {
  DEVINFO d = {};
  // Detects the calling application type and records it in both the special-app state and pdev.
  const int type = Enable_CheckSpecialApp(pdev);
  Enable_SetSpecialApp(type);
  pdev->appType = type;
  d.flGraphicsCaps = 0x70008430u;
  if (CheckPrintableArea(pdev)) d.flGraphicsCaps |= 0x2000u;
  d.cFonts = 0;
  d.iDitherFormat = BMF_1BPP;
  // Dither cell sizes match the halftone patterns FillGdiInfo reports at each resolution.
  switch (pdev->dpi) {
    case 1200:
      d.cxDither = d.cyDither = 32;
      break;
    case 600:
      d.cxDither = d.cyDither = 16;
      break;
    case 300:
      d.cxDither = d.cyDither = 6;
      break;
    default:
      d.cxDither = d.cyDither = 8;
      break;
  }
  pdev->ditherCx = d.cxDither;
  pdev->ditherCy = d.cyDither;
  // Replaces any earlier palette with a two-entry black and white one. On failure hpal is null and
  // FALSE is returned.
  if (pdev->hpal) EngDeletePalette(pdev->hpal);
  ULONG colours[2] = {0x000000, 0xFFFFFF};
  pdev->hpal = EngCreatePalette(PAL_INDEXED, 2, colours, 0, 0, 0);
  if (!pdev->hpal) return FALSE;
  d.hpalDefault = pdev->hpal;
  // At most cj bytes are copied.
  if (out) std::memcpy(out, &d, std::min<ULONG>(cj, sizeof(DEVINFO)));
  return TRUE;
}

// Picks the banding direction and a band size within BAND_BUDGET bytes. It also turns curPaper to
// landscape in place when needed and sets the whole-sheet output size for n-up.
void Enable_MONO1BPP_CalBandSzInfo(DrvPDEV* pdev) {
  PaperFormat& p = pdev->curPaper;
  DWORD x, y;
  if (pdev->flags & PDEV_SCALE_UP) {
    x = static_cast<DWORD>(p.outXPhys);
    y = static_cast<DWORD>(p.outYPhys);
  } else {
    x = static_cast<DWORD>(p.XPhys);
    y = static_cast<DWORD>(p.YPhys);
  }
  Dbg_Printf(3, "Enable_MONO1BPP_CalBandSzInfo::xSize = %u, ySize = %u", x, y);
  const bool landscape = pdev->orientation == DMORIENT_LANDSCAPE;
  Dbg_Printf(3, "Enable_MONO1BPP_CalBandSzInfo::orientation = %s",
             landscape ? "DMORIENT_LANDSCAPE" : "DMORIENT_PORTRAIT");
  DWORD bandW, bandH;
  pdev->noBanding = 0;
  pdev->surfaceKind &= ~(SURFACE_BAND_MASK | SURFACE_ORIENT_MASK);
  // Horizontal bands cover portrait 1, 4, 9 or 16-up and landscape 2-up; every other case bands
  // vertically.
  if ((!landscape && IsValidNupValue(pdev->nup)) || (landscape && pdev->nup == 2)) {
    Dbg_Printf(3, "Enable_MONO1BPP_CalBandSzInfo::DEV_BANDING_HORIZONTAL");
    if (landscape) std::swap(x, y);
    bandW = x;
    // Rows per band come from the budget; when they cover the page, one band holds it all and
    // noBanding is set.
    bandH = BAND_BUDGET / RowBytes32(x);
    if (bandH >= y) {
      bandH = y;
      pdev->noBanding = 1;
    }
    pdev->hInJBIGBuf = BAND_BUDGET / RowBytes32(x);
    pdev->surfaceKind |= SURFACE_HORIZONTAL_BANDS;
  } else {
    Dbg_Printf(3, "Enable_MONO1BPP_CalBandSzInfo::DEV_BANDING_VERTICAL");
    if (pdev->nup == 2) std::swap(x, y);
    bandW = BAND_BUDGET / RowBytes32(y);
    if (bandW >= y) {
      bandW = y;
      pdev->noBanding = 1;
    }
    bandH = x;
    // Vertical banding rounds hInJBIGBuf down to a multiple of 8.
    pdev->hInJBIGBuf = BAND_BUDGET / RowBytes32(x) / 8 * 8;
    pdev->surfaceKind |= SURFACE_VERTICAL_BANDS;
  }
  // Swaps curPaper's fields in place, so anything that reads curPaper later sees the turned
  // dimensions.
  if (landscape) {
    std::swap(p.XPhys, p.YPhys);
    std::swap(p.outXPhys, p.outYPhys);
    std::swap(p.xMargin, p.yMargin);
    std::swap(p.paperXDots, p.paperYDots);
    pdev->surfaceKind |= SURFACE_LANDSCAPE;
  } else {
    pdev->surfaceKind |= SURFACE_PORTRAIT;
  }
  pdev->bandStride = RowBytes32(bandW);
  pdev->bandBufH = bandH;
  pdev->bandBufW = bandW;
  pdev->bandBufSize = pdev->bandStride * pdev->bandBufH + (pdev->dpi == 1200 ? 8000 : 0);
  pdev->epXOffset = pdev->epYOffset = 0;
  pdev->flags |= PDEV_BAND_GEOMETRY;
  // The output size becomes the whole sheet. 2-up doubles one axis (height in landscape, width in
  // portrait), and 4, 9 and 16-up multiply both axes by 2, 3 or 4.
  if (pdev->nup == 2) {
    if (landscape) {
      p.outYPhys = 2 * p.YPhys;
      p.outXPhys = p.XPhys;
    } else {
      p.outYPhys = p.YPhys;
      p.outXPhys = 2 * p.XPhys;
    }
  } else if (pdev->nup == 4 || pdev->nup == 9 || pdev->nup == 16) {
    const LONG m = pdev->nup == 4 ? 2 : pdev->nup == 9 ? 3 : 4;
    p.outXPhys = p.XPhys * m;
    p.outYPhys = p.YPhys * m;
  }
  Dbg_Printf(3, "Enable_MONO1BPP_CalBandSzInfo::bandBufW = %u, bandBufH = %u", bandW, bandH);
  Dbg_Printf(3, "Enable_MONO1BPP_CalBandSzInfo out");
}

// Also serves as DrvEnableSurface's failure cleanup, so every step accepts a null field. Surfaces
// are unlocked before they are deleted.
VOID DrvDisableSurface(DHPDEV dhpdev) {
  platform::Guarded([&] {
    Dbg_Printf(3, "DrvDisableSurface");
    auto* pdev = reinterpret_cast<DrvPDEV*>(dhpdev);
    if (!Enable_bValidatePDEV(pdev)) return;
    if (pdev->psoBand) EngUnlockSurface(pdev->psoBand);
    pdev->psoBand = nullptr;
    if (pdev->hsurfBand) EngDeleteSurface(pdev->hsurfBand);
    pdev->hsurfBand = nullptr;
    if (pdev->hsurfDevice) EngDeleteSurface(pdev->hsurfDevice);
    pdev->hsurfDevice = nullptr;
    if (pdev->psoWM) EngUnlockSurface(pdev->psoWM);
    pdev->psoWM = nullptr;
    if (pdev->hWMBMP) EngDeleteSurface(pdev->hWMBMP);
    pdev->hWMBMP = nullptr;
    // The surfaces that drew into them are gone: the buffers go back on the shelf.
    pdev->rotateBuf = nullptr;
    pdev->pBandBufMem = nullptr;
    SurfaceShelf().Give(std::move(pdev->rotateKept));
    SurfaceShelf().Give(std::move(pdev->bandKept));
    SurfaceShelf().Give(std::move(pdev->wmKept));
  });
}

// Builds the band surface over a buffer from the shelf, then the rotation buffer and watermark
// surface when needed, then the device surface the engine draws on. Any failure calls
// DrvDisableSurface to release what was made and returns null.
HSURF DrvEnableSurface(DHPDEV dhpdev) {
  return platform::Guarded<HSURF>(nullptr, [&]() -> HSURF {
    Dbg_Printf(3, "DrvEnableSurface in");
    auto* pdev = reinterpret_cast<DrvPDEV*>(dhpdev);
    if (!Enable_bValidatePDEV(pdev)) {
      Dbg_Printf(1, "DrvEnableSurface::Enable_bValidatePDEV fail!");
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto fail = [&](const char* text) -> HSURF {
      Dbg_Printf(1, "%s", text);
      DrvDisableSurface(dhpdev);
      return nullptr;
    };
    // The geometry comes first because every size below is taken from it.
    Enable_MONO1BPP_CalBandSzInfo(pdev);
    const SIZEL size = {static_cast<LONG>(pdev->bandBufW), static_cast<LONG>(pdev->bandBufH)};
    if (size.cx <= 0 || size.cy <= 0)
      return fail("DrvEnableSurface::MEMALLOC for pBandBufMem Fail!");
    pdev->bandKept = SurfaceShelf().Take(pdev->bandBufSize);
    pdev->pBandBufMem = pdev->bandKept.data();
    if (!pdev->pBandBufMem) return fail("DrvEnableSurface::MEMALLOC for pBandBufMem Fail!");
    std::memset(pdev->pBandBufMem, 0xFF, pdev->bandBufSize);
    pdev->hsurfBand = reinterpret_cast<HSURF>(EngCreateBitmap(
        size, static_cast<LONG>(pdev->bandStride), BMF_1BPP, BMF_TOPDOWN, pdev->pBandBufMem));
    if (!pdev->hsurfBand) return fail("DrvEnableSurface::EngCreateBitmap for hsurf Fail!");
    // Only vertical banding needs the rotation buffer.
    if ((pdev->surfaceKind & SURFACE_BAND_MASK) == SURFACE_VERTICAL_BANDS) {
      pdev->rotateKept = SurfaceShelf().Take(ROTATE_BUF_SIZE);
      pdev->rotateBuf = pdev->rotateKept.data();
      if (!pdev->rotateBuf) return fail("DrvEnableSurface::MEMALLOC for rotateBuf Fail!");
    }
    pdev->psoBand = EngLockSurface(pdev->hsurfBand);
    if (!pdev->psoBand) return fail("DrvEnableSurface::EngLockSurface for psurf Fail!");
    if (!EngAssociateSurface(pdev->hsurfBand, pdev->hdev, 0))
      return fail("DrvEnableSurface::EngAssociateSurface for hsurf Fail!");
    // Needed only for a text watermark or a named background.
    if ((pdev->flags & PDEV_TEXT_WATERMARK) || pdev->BG.name[0]) {
      // Each band fills it white before drawing on it.
      pdev->wmKept = SurfaceShelf().Take(size_t{pdev->bandStride} * pdev->bandBufH);
      if (!pdev->wmKept) return fail("DrvEnableSurface::EngCreateBitmap for hWMBMP Fail!");
      pdev->hWMBMP = reinterpret_cast<HSURF>(
          EngCreateBitmap(size, static_cast<LONG>(pdev->bandStride), BMF_1BPP,
                          BMF_TOPDOWN | BMF_NOZEROINIT, pdev->wmKept.data()));
      if (!pdev->hWMBMP) return fail("DrvEnableSurface::EngCreateBitmap for hWMBMP Fail!");
      if (!EngAssociateSurface(pdev->hWMBMP, pdev->hdev, 0))
        return fail("DrvEnableSurface::EngAssociateSurface for hWMBMP Fail!");
      pdev->psoWM = EngLockSurface(pdev->hWMBMP);
      if (!pdev->psoWM) return fail("DrvEnableSurface::EngLockSurface for hWMBMP Fail!");
    }
    pdev->hsurfDevice = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(pdev), size, BMF_1BPP);
    if (!pdev->hsurfDevice)
      return fail("DrvEnableSurface::EngCreateDeviceSurface for hsurf1 Fail!");
    // Scaling above 100 percent always bands, whatever the geometry chose.
    if (pdev->imgScale > 100) pdev->noBanding = 0;
    if (pdev->noBanding) {
      Dbg_Printf(3, "No Banding");
    } else {
      Dbg_Printf(3, "Banding");
      EngMarkBandingSurface(pdev->hsurfDevice);
    }
    if (!EngAssociateSurface(pdev->hsurfDevice, pdev->hdev, DEVICE_SURFACE_HOOKS))
      return fail("DrvEnableSurface::EngAssociateSurface for hsurf1 Fail!");
    Dbg_Printf(3, "DrvEnableSurface out, rc = %d", 1);
    return pdev->hsurfDevice;
  });
}

// The band count is the extent divided by the band step, rounded up; the last band gets the
// remainder or a full step. Example: 7016 lines at 1000 per band give 8 bands, the last 16 lines
// high. A zero step counts as 1.
void Band_CalcBandCount(DrvPDEV* pdev) {
  const PaperFormat& p = pdev->curPaper;
  const bool up = (pdev->flags & PDEV_SCALE_UP) != 0;
  DWORD extent, step;
  if ((pdev->surfaceKind & SURFACE_BAND_MASK) == SURFACE_VERTICAL_BANDS) {
    extent = static_cast<DWORD>(up ? p.outXPhys : p.XPhys);
    step = pdev->bandBufW;
  } else {
    extent = static_cast<DWORD>(up ? p.outYPhys : p.YPhys);
    step = pdev->bandBufH;
  }
  if (step == 0) step = 1;
  pdev->bandCount = (extent + step - 1) / step;
  pdev->lastBandExtent = extent % step ? extent % step : step;
  // Also clears the band buffer to 0xFF bytes.
  if (pdev->pBandBufMem) std::memset(pdev->pBandBufMem, 0xFF, pdev->bandBufSize);
}

// Steps through the bands of a page. Index 0 returns origin 0,0 with the full band size, and each
// later call moves one band along the banding direction. Once bandIndex reaches bandCount, the
// origin is -1,-1 and the index returns to 0 for the next page.
void Band_UpdateBandCoord(DrvPDEV* pdev, POINTL* origin, DWORD banding) {
  Dbg_Printf(3, "Band_UpdateBandCoord in");
  const PaperFormat& p = pdev->curPaper;
  const bool up = (pdev->flags & PDEV_SCALE_UP) != 0;
  const LONG pageW = up ? p.outXPhys : p.XPhys;
  const LONG pageL = up ? p.outYPhys : p.YPhys;
  if (pdev->bandIndex == 0) {
    origin->x = origin->y = 0;
    pdev->nextBandSz = {static_cast<LONG>(pdev->bandBufW), static_cast<LONG>(pdev->bandBufH)};
    pdev->epXOffset = pdev->epYOffset = 0;
    pdev->bandIndex = 1;
  } else if (pdev->bandIndex >= pdev->bandCount) {
    origin->x = origin->y = -1;
    pdev->bandIndex = 0;
  } else {
    ++pdev->bandIndex;
    if (banding == SURFACE_HORIZONTAL_BANDS) {
      origin->x = pdev->epXOffset;
      origin->y = pdev->epYOffset + static_cast<LONG>(pdev->bandBufH);
      pdev->nextBandSz.cx = static_cast<LONG>(pdev->bandBufW);
      // The last band is cut to the page: with a 7016-line page and 1000-line bands, the band at
      // 7000 gets 16 lines.
      if (pageL < origin->y + static_cast<LONG>(pdev->bandBufH))
        pdev->nextBandSz.cy = pageL - origin->y;
    } else {
      origin->x = pdev->epXOffset + static_cast<LONG>(pdev->bandBufW);
      origin->y = pdev->epYOffset;
      if (pageW < origin->x + static_cast<LONG>(pdev->bandBufW))
        pdev->nextBandSz.cx = pageW - origin->x;
    }
    pdev->epXOffset = origin->x;
    pdev->epYOffset = origin->y;
    // Each band starts from 0xFF bytes.
    if (pdev->pBandBufMem) std::memset(pdev->pBandBufMem, 0xFF, pdev->bandBufSize);
  }
  Dbg_Printf(3, "Band_UpdateBandCoord, x= %d,y = %d", origin->x, origin->y);
  Dbg_Printf(3, "Band_UpdateBandCoord out");
}
