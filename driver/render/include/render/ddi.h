// The graphics driver's DDI side: the device state the hooks work on, the driver's
// entry points and hooks, and the band geometry behind them.
#pragma once

#include <string>
#include <vector>

#include "drvcommon/debug.h"
#include "platform/buffer_shelf.h"
#include "platform/halftone_matrix.h"
#include "render/nup_compose.h"
#include "render/pdev.h"
#include "win/engine.h"
#include "win/winddi.h"

#ifndef ERROR_BAD_DRIVER_LEVEL
#define ERROR_BAD_DRIVER_LEVEL 119L
#endif

// Further flags of the device state.
#define PDEV_NUP_2UP_SHORT_EDGE 0x1000u
#define PDEV_BAND_GEOMETRY 0x2000u
#define PDEV_NUP_SHEET_SIZED 0x4000u

#define SURFACE_1BPP_PAGE 0x01010000u
#define SURFACE_PORTRAIT 0x1u
#define SURFACE_HORIZONTAL_BANDS 0x10u

#define BAND_BUDGET 0x4C8000u
#define ROTATE_BUF_SIZE (BAND_BUDGET + 8000u)
#define DDI_HOOK_COUNT 31
#define DEVICE_SURFACE_HOOKS 0x385FFu
#define SAVE_HDC_ESCAPE 6001
#ifndef QUERYESCAPESUPPORT
#define QUERYESCAPESUPPORT 8
#endif
#ifndef SETCOPYCOUNT
#define SETCOPYCOUNT 17
#endif
#ifndef PASSTHROUGH
#define PASSTHROUGH 19
#endif

// The device state as the hooks see it: the stream writer's part (PDEV) and what the
// entry, surface, drawing and band hooks keep.
struct DrvPDEV : PDEV {
  HDEV hdev = nullptr;
  HSURF hsurfBand = nullptr;
  HSURF hsurfDevice = nullptr;
  SURFOBJ* psoBand = nullptr;
  SURFOBJ* psoLast = nullptr;
  HPALETTE hpal = nullptr;
  void* clipList = nullptr;
  DWORD ditherCx = 0, ditherCy = 0;
  DWORD bandHorzRes = 0, bandVertRes = 0;
  DWORD noBanding = 0;
  DWORD bandStride = 0, bandBufH = 0, bandBufW = 0;
  SIZEL nextBandSz = {};
  LONG pageOriginX = 0, pageOriginY = 0;
  LONG epXOffset = 0, epYOffset = 0;
  DWORD bandCount = 0, bandIndex = 0, lastBandExtent = 0;
  BYTE* rotateBuf = nullptr;
  // The surface's band, turned-block and watermark buffers, from the module's shelf: kept
  // between jobs (each job writes every byte it sends).
  platform::BufferShelf::Buffer bandKept, rotateKept, wmKept;
  HSURF hWMBMP = nullptr;
  SURFOBJ* psoWM = nullptr;
  int drawToWM = 0;
  int appType = 0;     // the special-application type the state was enabled with
  DWORD softPage = 0;  // the logical page whose soft-path bitmap wmFileName holds
  int softKind = 0;
  std::vector<std::string> softNames;  // every soft-path bitmap name of the job
  HGLOBAL overlayPicture = nullptr;    // the GDI path's overlay picture
  HDC hdcApp = nullptr;
  DWORD scaledDPI = 0;
  char wmFileName[260] = {};
  DWORD epPageCount = 0;
  SHORT orientation = 1;
  SHORT imgScale = 100;
  PaperFormat scratchPaper = {};
  int negativeOutput = 0;
  int saveBmp = 0;
  PageDump dump;  // the page dump of [Debug] SaveBmp
  int nupBorder = 0;
  int nupOrder = 1;
  NupState nupState;
  DWORD wmApplySel = 1;
  alignas(8) WaterMarkBlock WaterMark = {};
  alignas(8) PrinterDevMode devmode = {};
  BYTE htPattern[32 * 32] = {};
};

// ---- Entry points (exported by the module) ------------------------------------
extern "C" {
MFP_EXPORT BOOL DrvQueryDriverInfo(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded);
MFP_EXPORT BOOL DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);
MFP_EXPORT VOID DrvDisableDriver();
}

// ---- Device state ---------------------------------------------------------------
DHPDEV DrvEnablePDEV(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns,
                     ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev,
                     LPWSTR pwszDeviceName, HANDLE hDriver);
VOID DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev);
VOID DrvDisablePDEV(DHPDEV dhpdev);
BOOL DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
DrvPDEV* ValidatePDEV(SURFOBJ* pso);
bool Enable_bValidatePDEV(const DrvPDEV* pdev);
void Enable_FillDevData(DrvPDEV* pdev, const DEVMODEW* pdm, LPCWSTR deviceName);
DrvPDEV* Enable_GetCachedMem();
void Enable_FeedbackCachedMem(DrvPDEV* pdev);
bool Enable_InitCachedMem();
void Enable_DestroyCachedMem();
// The special-application type (9: the stress-test tool). Only the plain type is kept.
int Enable_GetSpecialApp();
void Enable_SetSpecialApp(int type);

// ---- Device information, surfaces and bands ---------------------------------------
void FillGdiInfo(DrvPDEV* pdev, ULONG cj, GDIINFO* gdiInfo);
BOOL FillPsDevInfo(DrvPDEV* pdev, ULONG cj, DEVINFO* devInfo);
HSURF DrvEnableSurface(DHPDEV dhpdev);
VOID DrvDisableSurface(DHPDEV dhpdev);
void Enable_MONO1BPP_CalBandSzInfo(DrvPDEV* pdev);
void Calc2UpPaperSize(DWORD x, DWORD y, DWORD* w, DWORD* h);
void Enable_ResetPaperFormat(int dpi, PaperFormat* paper, int nup);
bool IsValidNupValue(int n);
void Band_CalcBandCount(DrvPDEV* pdev);
void Band_UpdateBandCoord(DrvPDEV* pdev, POINTL* origin, DWORD banding);
// The 16 x 16 and 32 x 32 threshold matrices (1..255) of the device's halftone.
using platform::kThreshold16;
BYTE Threshold32(int row, int col);

// ---- Drawing hooks and brushes ----------------------------------------------------
BOOL DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
               RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
               ROP4 rop4);
BOOL DrvCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                 POINTL* pptlSrc);
BOOL DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                   XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest,
                   RECTL* prclSrc, POINTL* pptlMask, ULONG iMode);
BOOL DrvPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix);
BOOL DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                 MIX mix, FLONG flOptions);
BOOL DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                   POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
BOOL DrvStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo,
                          BRUSHOBJ* pboStroke, LINEATTRS* plineattrs, BRUSHOBJ* pboFill,
                          POINTL* pptlBrushOrg, MIX mixFill, FLONG flOptions);
BOOL DrvLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2,
               RECTL* prclBounds, MIX mix);
BOOL DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                MIX mix);
BOOL DrvPlgBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMsk, CLIPOBJ* pco, XLATEOBJ* pxlo,
               COLORADJUSTMENT* pca, POINTL* pptlBrushOrg, POINTFIX* pptfx, RECTL* prcl,
               POINTL* pptl, ULONG iMode);
BOOL DrvGradientFill(SURFOBJ* psoDest, CLIPOBJ* pco, XLATEOBJ* pxlo, TRIVERTEX* pVertex,
                     ULONG nVertex, PVOID pMesh, ULONG nMesh, RECTL* prclExtents,
                     POINTL* pptlDitherOrg, ULONG ulMode);
BOOL DrvAlphaBlend(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                   RECTL* prclSrc, BLENDOBJ* pBlendObj);
BOOL DrvTransparentBlt(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                       RECTL* prclDst, RECTL* prclSrc, ULONG iTransColor, ULONG ulReserved);
ULONG DrvDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul);
ULONG DrvGetGlyphMode(DHPDEV dhpdev, FONTOBJ* pfo);
BOOL DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask,
                     XLATEOBJ* pxlo, ULONG iHatch);
POINTL GetBrushOrgOffset(const DrvPDEV* pdev, const POINTL* given);

// ---- Document, page and band hooks ----------------------------------------------
BOOL DrvStartDoc(SURFOBJ* pso, LPWSTR docName, DWORD jobId);
BOOL DrvEndDoc(SURFOBJ* pso, FLONG fl);
BOOL DrvStartPage(SURFOBJ* pso);
BOOL DrvSendPage(SURFOBJ* pso);
BOOL DrvStartBanding(SURFOBJ* pso, POINTL* pptl);
BOOL DrvNextBand(SURFOBJ* pso, POINTL* pptl);
BOOL DrvQueryPerBandInfo(SURFOBJ* pso, PERBANDINFO* pbi);
ULONG DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
BOOL Band_PrintOneBand(DrvPDEV* pdev, FM* fm);
BOOL Band_PrintPortraitBand(DrvPDEV* pdev);
BOOL Band_PrintLandscapeBand(DrvPDEV* pdev);
BOOL Band_PostPageEnd(DrvPDEV* pdev);
