// Device contexts: printer, page-surface and memory; their state, capabilities and the
// fills and stretches drawn through them.
#include <algorithm>
#include <cstring>

#include "internal.h"
#include "platform/display_list.h"
#include "platform/gdi.h"
#include "win/base.h"

namespace gdi {
namespace {

// A memory device context reports a screen of 1024 x 768 dots on 299 x 224 mm: near
// 87 dots per inch (25.4 x HORZRES / HORZSIZE).
constexpr int kScreenW = 1024, kScreenH = 768, kScreenWmm = 299, kScreenHmm = 224;

// Win32-style device contexts over engine surfaces. A printer context draws into the band last
// given by SetPrinterDCBand, a surface context into a fixed SURFOBJ, and a memory context into its
// selected bitmap, while a document context records fills and pictures instead of drawing.
// TargetOf resolves a context to the surface, band offset, clip and device a call draws on.
// ToDevice maps logical points through the window and viewport origins, and drawing then subtracts
// the band offset. Fills and stretches go through the device driver's hook when one is registered,
// else through the engine's routine, and SaveDC and RestoreDC keep a stack of copied states.
template <class F>
F Hook(HDEV hdev, ULONG index, F fallback) {
  if (!hdev) return fallback;
  PFN p = platform::EngineDeviceHook(hdev, index);
  return p ? reinterpret_cast<F>(reinterpret_cast<void*>(p)) : fallback;
}

// out is written even when empty: {0,0,10,10} and {5,5,20,20} give {5,5,10,10} and true.
bool Intersect(RECTL& out, const RECTL& a, const RECTL& b) {
  out = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return out.left < out.right && out.top < out.bottom;
}

}  // namespace

// Offset only, no scaling: window origin (100, 0) and viewport origin (10, 10) take (150, 20) to
// (60, 30).
POINT ToDevice(const DcState& s, int x, int y) {
  return POINT{x - s.windowOrg.x + s.viewportOrg.x, y - s.windowOrg.y + s.viewportOrg.y};
}

// Only the printer case sets offset and hdev, and only the memory case sets mono; the other fields
// keep what the Target already held.
bool TargetOf(Dc& dc, Target* t) {
  switch (dc.type) {
    case Dc::kPrinter:
      // Between ClearPrinterDCBand and the next band, every drawing call fails here.
      if (!dc.band) return false;
      t->so = dc.band;
      // Callers subtract the band origin from device points, turning page coordinates into band
      // coordinates; the clip is the band's own size.
      t->offset = dc.bandOrigin;
      t->clip = {0, 0, dc.bandSize.cx, dc.bandSize.cy};
      t->hdev = dc.hdev;
      return true;
    case Dc::kSurface:
      t->so = dc.surface;
      t->clip = {0, 0, dc.surface->sizlBitmap.cx, dc.surface->sizlBitmap.cy};
      return true;
    case Dc::kMemory: {
      auto b = std::static_pointer_cast<Bitmap>(Find(dc.bitmap, Object::kBitmap));
      if (!b) return false;
      t->so = b->so;
      t->clip = {0, 0, b->width, b->height};
      t->mono = b->bits == 1;
      return true;
    }
    // FillRect and StretchDIBits test for this type before calling TargetOf and record instead.
    case Dc::kDocument:
      return false;  // recorded, not drawn
  }
  return false;
}

// The COLORREF's top byte is dropped; a 1-bit target gets white only for exact white, so 0xFEFFFF
// draws black.
BRUSHOBJ* ColorBrush(const Target& t, COLORREF color) {
  if (t.mono)
    return platform::CreateColorBrush(t.so, (color & 0xFFFFFF) == 0xFFFFFF ? 0xFFFFFF : 0);
  return platform::CreateColorBrush(t.so, color & 0xFFFFFF);
}

}  // namespace gdi

using namespace gdi;

namespace platform {

// The context cannot draw until SetPrinterDCBand gives it a band; gdiInfo is copied for
// GetDeviceCaps.
HDC CreatePrinterDC(HDEV hdev, const GDIINFO& gdiInfo) {
  auto dc = std::make_shared<Dc>();
  dc->type = Dc::kPrinter;
  dc->hdev = hdev;
  dc->gdi = gdiInfo;
  return static_cast<HDC>(Add(dc));
}

// Calls on any other kind of context are ignored; the surface is kept only as a pointer.
void SetPrinterDCBand(HDC hdc, SURFOBJ* deviceSurface, POINTL bandOrigin, SIZEL bandSize) {
  if (auto dc = DcOf(hdc); dc && dc->type == Dc::kPrinter) {
    dc->band = deviceSurface;
    dc->bandOrigin = bandOrigin;
    dc->bandSize = bandSize;
  }
}

void ClearPrinterDCBand(HDC hdc) {
  if (auto dc = DcOf(hdc); dc && dc->type == Dc::kPrinter) dc->band = nullptr;
}

void SetPrinterDCEscape(HDC hdc, DCEscape escape) {
  if (auto dc = DcOf(hdc); dc && dc->type == Dc::kPrinter) dc->escape = std::move(escape);
}

HDC CreateSurfaceDC(SURFOBJ* surface, const GDIINFO& gdiInfo) {
  if (!surface) return nullptr;
  auto dc = std::make_shared<Dc>();
  dc->type = Dc::kSurface;
  dc->surface = surface;
  dc->gdi = gdiInfo;
  return static_cast<HDC>(Add(dc));
}

}  // namespace platform

// Returns 0 unless this is a printer context with an escape callable, neither size is negative and
// each nonzero size has a buffer; otherwise returns the callable's result.
int ExtEscape(HDC hdc, int escape, int cbInput, LPCSTR input, int cbOutput, LPSTR output) {
  auto dc = DcOf(hdc);
  if (!dc || dc->type != Dc::kPrinter || !dc->escape || cbInput < 0 || cbOutput < 0 ||
      (cbInput && !input) || (cbOutput && !output))
    return 0;
  return dc->escape(escape, cbInput, input, cbOutput, output);
}

HDC CreateCompatibleDC(HDC hdc) {
  // The argument is only checked to be a context or null; the new memory context does not depend
  // on it.
  if (hdc && !DcOf(hdc)) return nullptr;
  auto dc = std::make_shared<Dc>();
  dc->type = Dc::kMemory;
  // A memory device context starts with a 1 x 1 monochrome bitmap selected.
  dc->bitmap = CreateBitmap(1, 1, 1, 1, nullptr);
  dc->saved.clear();
  HDC handle = static_cast<HDC>(Add(dc));
  return handle;
}

BOOL DeleteDC(HDC hdc) {
  if (!DcOf(hdc) || !Remove(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// The handle is tried as font, brush, pen, then bitmap. A null brush or pen comes back as the
// stock white brush or black pen so the caller can select it back, and a bitmap is taken only by a
// memory context.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  auto dc = DcOf(hdc);
  if (!dc || !object) return nullptr;
  if (Find(object, Object::kFont)) {
    HGDIOBJ old = dc->state.font;
    dc->state.font = static_cast<HFONT>(object);
    return old;
  }
  if (Find(object, Object::kBrush)) {
    HGDIOBJ old = dc->state.brush ? dc->state.brush : GetStockObject(WHITE_BRUSH);
    dc->state.brush = static_cast<HBRUSH>(object);
    return old;
  }
  if (Find(object, Object::kPen)) {
    HGDIOBJ old = dc->state.pen ? dc->state.pen : GetStockObject(BLACK_PEN);
    dc->state.pen = static_cast<HPEN>(object);
    return old;
  }
  if (Find(object, Object::kBitmap) && dc->type == Dc::kMemory) {
    HGDIOBJ old = dc->bitmap;
    dc->bitmap = static_cast<HBITMAP>(object);
    return old;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

int GetDeviceCaps(HDC hdc, int index) {
  auto dc = DcOf(hdc);
  if (!dc) return 0;
  // Memory contexts answer with the fixed screen above and others read the GDIINFO given at
  // creation; every context reports one bit and one plane, and unknown indexes give 0.
  if (dc->type == Dc::kMemory) {
    switch (index) {
      case HORZRES:
        return kScreenW;
      case VERTRES:
        return kScreenH;
      case HORZSIZE:
        return kScreenWmm;
      case VERTSIZE:
        return kScreenHmm;
      case LOGPIXELSX:
      case LOGPIXELSY:
        return 96;
      case BITSPIXEL:
        return 1;
      case PLANES:
        return 1;
      default:
        return 0;
    }
  }
  const GDIINFO& g = dc->gdi;
  switch (index) {
    case HORZRES:
      return static_cast<int>(g.ulHorzRes);
    case VERTRES:
      return static_cast<int>(g.ulVertRes);
    case HORZSIZE:
      return static_cast<int>(g.ulHorzSize);
    case VERTSIZE:
      return static_cast<int>(g.ulVertSize);
    case LOGPIXELSX:
      return static_cast<int>(g.ulLogPixelsX);
    case LOGPIXELSY:
      return static_cast<int>(g.ulLogPixelsY);
    case BITSPIXEL:
      return 1;
    case PLANES:
      return 1;
    case PHYSICALWIDTH:
      return g.szlPhysSize.cx;
    case PHYSICALHEIGHT:
      return g.szlPhysSize.cy;
    case PHYSICALOFFSETX:
      return g.ptlPhysOffset.x;
    case PHYSICALOFFSETY:
      return g.ptlPhysOffset.y;
    default:
      return 0;
  }
}

int SaveDC(HDC hdc) {
  auto dc = DcOf(hdc);
  if (!dc) return 0;
  // Returns the new depth, 1 for the first save, which RestoreDC accepts as a level.
  dc->saved.push_back(dc->state);
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
  auto dc = DcOf(hdc);
  if (!dc) return FALSE;
  const int depth = static_cast<int>(dc->saved.size());
  // A negative value counts back from the top: with three saves, -1 is level 3 and -3 is level 1,
  // while 0 or anything outside 1 to depth fails. That level is restored and it and all later
  // saves are dropped, so RestoreDC(2) with three saves leaves one.
  const int level = saved < 0 ? depth + saved + 1 : saved;
  if (level < 1 || level > depth) return FALSE;
  dc->state = dc->saved[static_cast<size_t>(level - 1)];
  dc->saved.resize(static_cast<size_t>(level - 1));
  return TRUE;
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* previous) {
  auto dc = DcOf(hdc);
  if (!dc) return FALSE;
  if (previous) *previous = dc->state.viewportOrg;
  dc->state.viewportOrg = POINT{x, y};
  return TRUE;
}

BOOL SetWindowOrgEx(HDC hdc, int x, int y, POINT* previous) {
  auto dc = DcOf(hdc);
  if (!dc) return FALSE;
  if (previous) *previous = dc->state.windowOrg;
  dc->state.windowOrg = POINT{x, y};
  return TRUE;
}

BOOL DPtoLP(HDC hdc, POINT* points, int count) {
  auto dc = DcOf(hdc);
  // The inverse of ToDevice; a null array is accepted only when count is 0 or less, which changes
  // nothing.
  if (!dc || (!points && count > 0)) return FALSE;
  for (int i = 0; i < count; ++i) {
    points[i].x += dc->state.windowOrg.x - dc->state.viewportOrg.x;
    points[i].y += dc->state.windowOrg.y - dc->state.viewportOrg.y;
  }
  return TRUE;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  auto dc = DcOf(hdc);
  if (!dc) return 0xFFFFFFFFu;
  const COLORREF old = dc->state.textColor;
  dc->state.textColor = color;
  return old;
}

int SetBkMode(HDC hdc, int mode) {
  auto dc = DcOf(hdc);
  // An unknown mode leaves the state alone and returns 0.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  const int old = dc->state.bkMode;
  dc->state.bkMode = mode;
  return old;
}

UINT SetTextAlign(HDC hdc, UINT align) {
  auto dc = DcOf(hdc);
  if (!dc) return GDI_ERROR;
  const UINT old = dc->state.align;
  dc->state.align = align;
  return old;
}

int SetStretchBltMode(HDC hdc, int mode) {
  auto dc = DcOf(hdc);
  // Kept for the stretch calls, which receive it as their mode.
  if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  const int old = dc->state.stretchMode;
  dc->state.stretchMode = mode;
  return old;
}

BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* previous) {
  auto dc = DcOf(hdc);
  if (!dc) return FALSE;
  if (previous) *previous = dc->state.brushOrg;
  dc->state.brushOrg = POINT{x, y};
  return TRUE;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  auto dc = DcOf(hdc);
  auto b = std::static_pointer_cast<Brush>(Find(brush, Object::kBrush));
  Target t;
  // A document context records the fill in device coordinates, with no band offset and even for a
  // hollow brush.
  if (dc && rect && b && dc->type == Dc::kDocument) {
    const POINT a = ToDevice(dc->state, rect->left, rect->top);
    const POINT z = ToDevice(dc->state, rect->right, rect->bottom);
    return RecordRect(*dc, RECTL{a.x, a.y, z.x, z.y}, b->color) ? 1 : 0;
  }
  if (!dc || !rect || !b || !TargetOf(*dc, &t)) return 0;
  // A hollow brush, or a rectangle wholly outside the target, counts as success without drawing.
  if (b->hollow) return 1;
  const POINT a = ToDevice(dc->state, rect->left, rect->top);
  const POINT z = ToDevice(dc->state, rect->right, rect->bottom);
  RECTL r{a.x - t.offset.x, a.y - t.offset.y, z.x - t.offset.x, z.y - t.offset.y};
  RECTL clipped;
  if (!Intersect(clipped, r, t.clip)) return 1;
  BRUSHOBJ* bo = ColorBrush(t, b->color);
  CLIPOBJ* pco = EngCreateClip();
  platform::SetClipRects(pco, &t.clip, 1);
  POINTL org{0, 0};
  // When the target has a device whose driver hooks DrvBitBlt, the hook draws; otherwise EngBitBlt
  // does.
  auto blt = Hook<platform::PFN_PageBitBlt>(t.hdev, INDEX_DrvBitBlt, EngBitBlt);
  const BOOL ok =
      bo && blt(t.so, nullptr, nullptr, pco, nullptr, &clipped, nullptr, nullptr, bo, &org, 0xF0F0);
  EngDeleteClip(pco);
  platform::DeleteBrush(bo);
  return ok ? 1 : 0;
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                  int hSrc, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  auto dc = DcOf(hdc);
  Target t;
  if (!dc || !bits || !info || usage != DIB_RGB_COLORS || rop != SRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (dc->type != Dc::kDocument && !TargetOf(*dc, &t)) return 0;
  // The header may lie at any address (a BMP file image in memory): copied, not cast.
  BITMAPINFOHEADER h;
  std::memcpy(&h, info, sizeof h);
  // The colour table starts biSize bytes in, so a longer header is stepped over.
  const BYTE* colours = reinterpret_cast<const BYTE*>(info) + h.biSize;
  // Only uncompressed 1-, 8- and 24-bit pictures with a positive width pass; a zero destination
  // size or a non-positive source size fails.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB || h.biWidth <= 0 ||
      h.biHeight == 0 || (h.biBitCount != 1 && h.biBitCount != 8 && h.biBitCount != 24) ||
      wDest == 0 || hDest == 0 || wSrc <= 0 || hSrc <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // Rows are padded to 4 bytes: 13 pixels at 1 bit give 4 bytes, and 5 pixels at 24 bits give 16.
  const LONG stride = (h.biWidth * h.biBitCount + 31) / 32 * 4;
  if (dc->type == Dc::kDocument) {
    // Source rows counted from the top of the picture; the source inside the picture.
    const LONG top = h.biHeight > 0 ? height - ySrc - hSrc : ySrc;
    // For a bottom-up picture 100 rows high, ySrc 10 and hSrc 20 give top 70. The source must lie
    // inside the picture and both destination sizes must be positive for the picture to be
    // recorded.
    if (xSrc < 0 || top < 0 || wSrc > h.biWidth - xSrc || hSrc > height - top || wDest < 0 ||
        hDest < 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    const POINT a = ToDevice(dc->state, xDest, yDest);
    RECTL dest{a.x, a.y, a.x + wDest, a.y + hDest};
    // Success returns hSrc, on this path and on the drawing path below.
    return RecordDIB(*dc, dest, RECTL{xSrc, top, xSrc + wSrc, top + hSrc}, h, colours,
                     static_cast<const BYTE*>(bits))
               ? hSrc
               : 0;
  }
  const ULONG format = h.biBitCount == 1 ? BMF_1BPP : h.biBitCount == 8 ? BMF_8BPP : BMF_24BPP;
  HBITMAP hbm = EngCreateBitmap(SIZEL{h.biWidth, height}, stride, format,
                                h.biHeight < 0 ? BMF_TOPDOWN : 0, const_cast<void*>(bits));
  if (!hbm) return 0;
  SURFOBJ* src = EngLockSurface(reinterpret_cast<HSURF>(hbm));
  HPALETTE pal = nullptr;
  // 1- and 8-bit pictures get an indexed palette from the colour table, with biClrUsed limiting
  // how many entries are read and the rest left 0; 24-bit pictures get none.
  if (h.biBitCount <= 8) {
    const ULONG n = 1u << h.biBitCount;
    const ULONG used = h.biClrUsed && h.biClrUsed < n ? h.biClrUsed : n;
    std::vector<ULONG> entries(n, 0);
    for (ULONG i = 0; i < used; ++i) {
      const BYTE* q = colours + size_t{i} * 4;  // blue, green, red, reserved
      // Each RGBQUAD is stored with red in the low byte and blue in the third.
      entries[i] = q[2] | q[1] << 8 | ULONG{q[0]} << 16;
    }
    pal = EngCreatePalette(PAL_INDEXED, n, entries.data(), 0, 0, 0);
  }
  XLATEOBJ* xlo = platform::CreateXlate(pal, platform::SurfacePalette(t.so->hsurf));
  // Source rows counted from the top of the picture.
  const LONG srcTop = h.biHeight > 0 ? height - ySrc - hSrc : ySrc;
  RECTL srcRect{xSrc, srcTop, xSrc + wSrc, srcTop + hSrc};
  const POINT a = ToDevice(dc->state, xDest, yDest);
  // In band coordinates; the clip is the whole target and the stretch mode comes from the context.
  RECTL dst{a.x - t.offset.x, a.y - t.offset.y, a.x - t.offset.x + wDest, a.y - t.offset.y + hDest};
  CLIPOBJ* pco = EngCreateClip();
  platform::SetClipRects(pco, &t.clip, 1);
  POINTL org{0, 0};
  // A DrvStretchBlt hook registered for the device draws when present, else EngStretchBlt does.
  auto stretch = Hook<platform::PFN_PageStretchBlt>(t.hdev, INDEX_DrvStretchBlt, EngStretchBlt);
  const BOOL ok = stretch(t.so, src, nullptr, pco, xlo, nullptr, &org, &dst, &srcRect, nullptr,
                          static_cast<ULONG>(dc->state.stretchMode));
  EngDeleteClip(pco);
  platform::DeleteXlate(xlo);
  // The wrapping surface is unlocked before it is deleted, and both happen only after the stretch
  // has read it.
  if (pal) EngDeletePalette(pal);
  EngUnlockSurface(src);
  EngDeleteSurface(reinterpret_cast<HSURF>(hbm));
  return ok ? hSrc : 0;
}
