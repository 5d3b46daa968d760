// The GDI path of watermarks and overlays: drawing through the application's device
// context while the driver's drawing hooks target the watermark surface, then ANDing
// that surface into the band.
#include <algorithm>
#include <cstring>

#include "drvcommon/debug.h"
#include "drvcommon/watermark_text.h"
#include "render/ddi.h"
#include "render/watermark.h"
#include "win/base.h"
#include "win/wingdi.h"

namespace {

// The text watermark over the whole page of the application's device context.
void PasteWaterMark(DrvPDEV* pdev) {
  Dbg_Printf(3, "Paste WaterMark");
  HDC hdc = pdev->hdcApp;
  RECT rect = {0, 0, GetDeviceCaps(hdc, HORZRES), GetDeviceCaps(hdc, VERTRES)};
  WaterMark_DrawText(hdc, rect, pdev->WaterMark, 0, 0, 0, 1);
  Dbg_Printf(3, "Paste WaterMark - Exit");
}

// The overlay picture (a whole BMP file image) stretched onto the application's page.
void BG_PasteBMP(DrvPDEV* pdev) {
  Dbg_Printf(3, "BG_PasteBMP in");
  HGLOBAL picture = pdev->overlayPicture;
  HDC hdc = pdev->hdcApp;
  if (!picture) return;
  const BYTE* file = static_cast<const BYTE*>(GlobalLock(picture));
  const size_t size = GlobalSize(picture);
  if (!file || size < sizeof(BITMAPFILEHEADER) + sizeof(BITMAPCOREHEADER)) {
    if (file) GlobalUnlock(picture);
    return;
  }
  BITMAPFILEHEADER fh;
  std::memcpy(&fh, file, sizeof fh);
  const BYTE* info = file + sizeof fh;
  DWORD headerSize;
  std::memcpy(&headerSize, info, 4);
  LONG srcW = 0, srcH = 0;
  if (headerSize == sizeof(BITMAPCOREHEADER)) {
    BITMAPCOREHEADER core;
    std::memcpy(&core, info, sizeof core);
    srcW = core.bcWidth;
    srcH = core.bcHeight;
  } else if (size >= sizeof fh + sizeof(BITMAPINFOHEADER)) {
    BITMAPINFOHEADER ih;
    std::memcpy(&ih, info, sizeof ih);
    srcW = ih.biWidth;
    srcH = ih.biHeight < 0 ? -ih.biHeight : ih.biHeight;
  }
  const LONG dstW = GetDeviceCaps(hdc, HORZRES), dstH = GetDeviceCaps(hdc, VERTRES);
  Dbg_Printf(3, "BG_PasteBMP:: DstW=%d, DstH=%d", dstW, dstH);
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0 || fh.bfOffBits >= size) {
    GlobalUnlock(picture);
    return;
  }
  LONG newW = srcW, newH = srcH, x = 0, y = 0;
#ifdef MFP_SHORT_DEVMODE
  if (static_cast<LONG>(pdev->BG.scale) == -1) {
    newW = dstW;
    newH = dstH;
  } else {
    // Fitted keeping the aspect ratio, centred; a negative margin counts as 0.
    if (srcW > srcH) {
      newW = dstW;
      newH = static_cast<LONG>(static_cast<long long>(srcH) * dstW / srcW);
    } else {
      newH = dstH;
      newW = static_cast<LONG>(static_cast<long long>(srcW) * dstH / srcH);
    }
    x = std::max<LONG>(0, (dstW - newW) / 2);
    y = std::max<LONG>(0, (dstH - newH) / 2);
  }
#else
  if (pdev->BG.wResize == 2) {
    const float e = static_cast<float>(srcW) / static_cast<float>(srcH);
    const float f = static_cast<float>(dstW) / static_cast<float>(dstH);
    if (e <= 0 || f <= 0 || e > 100 || e < 0.01f) {
      GlobalUnlock(picture);
      return;
    }
    if (e > f) {
      newW = dstW;
      newH = static_cast<LONG>(static_cast<float>(dstW) / e);
    } else {
      newW = static_cast<LONG>(static_cast<float>(dstH) * e);
      newH = dstH;
    }
  } else if (pdev->BG.wResize == 3) {
    newW = dstW;
    newH = dstH;
  }
  const int column = pdev->BG.wPosition % 3, row = (pdev->BG.wPosition / 3) % 3;
  x = column == 0 ? 0 : column == 1 ? (dstW - newW) / 2 : dstW - newW;
  y = row == 0 ? 0 : row == 1 ? (dstH - newH) / 2 : dstH - newH;
#endif
  Dbg_Printf(3, "BG_PasteBMP:: DstX = %d", x);
  Dbg_Printf(3, "BG_PasteBMP:: DstY = %d", y);
  Dbg_Printf(3, "BG_PasteBMP:: NewSrcW = %d", newW);
  Dbg_Printf(3, "BG_PasteBMP:: NewSrcH = %d", newH);
  HGDIOBJ oldBrush = SelectObject(hdc, GetStockObject(WHITE_BRUSH));
  const int oldMode = SetStretchBltMode(hdc, HALFTONE);
  POINT oldOrigin = {};
  SetBrushOrgEx(hdc, 0, 0, &oldOrigin);
  StretchDIBits(hdc, x, y, newW, newH, 0, 0, srcW, srcH, file + fh.bfOffBits,
                reinterpret_cast<const BITMAPINFO*>(info), DIB_RGB_COLORS, SRCCOPY);
  SetBrushOrgEx(hdc, oldOrigin.x, oldOrigin.y, nullptr);
  if (oldMode) SetStretchBltMode(hdc, oldMode);
  if (oldBrush) SelectObject(hdc, oldBrush);
  GlobalUnlock(picture);
  Dbg_Printf(3, "BG_PasteBMP out");
}

}  // namespace

void Band_PasteWMOrBG(DrvPDEV* pdev, int kind) {
  if (!pdev->psoWM) return;
  std::memset(pdev->psoWM->pvBits, 0xFF, static_cast<size_t>(pdev->psoWM->cjBits));
  pdev->drawToWM = 1;
  // Drawing through the application's device context reaches the driver's own hooks,
  // which draw on the watermark surface while drawToWM is set.
  if (kind == WM_KIND_TEXT)
    PasteWaterMark(pdev);
  else
    BG_PasteBMP(pdev);
  pdev->drawToWM = 0;
  RECTL all = {0, 0, pdev->psoWM->sizlBitmap.cx, pdev->psoWM->sizlBitmap.cy};
  POINTL origin = {0, 0};
  EngBitBlt(pdev->psoBand, pdev->psoWM, nullptr, nullptr, nullptr, &all, &origin, nullptr, nullptr,
            nullptr, 0x8888);
}
