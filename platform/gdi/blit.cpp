// Blits between device contexts with raster operations, and the pen's lines and rectangles.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "internal.h"
#include "win/base.h"

namespace gdi {
namespace {

// A ternary raster operation (the middle byte of a Windows rop) as the engine's ROP4: the
// same operation where the mask is set and where it is not.
ROP4 Rop4Of(DWORD rop) {
  const unsigned rop3 = (rop >> 16) & 0xFF;
  return rop3 | rop3 << 8;
}

bool UsesSource(DWORD rop) {
  const unsigned rop3 = (rop >> 16) & 0xFF;
  return ((rop3 >> 2) ^ rop3) & 0x33;
}

// A clip of the target's drawable area, deleted with this object.
struct Clip {
  CLIPOBJ* pco;
  explicit Clip(const RECTL& area) : pco(EngCreateClip()) { platform::SetClipRects(pco, &area, 1); }
  ~Clip() { EngDeleteClip(pco); }
};

// A 1-bit engine surface of its own with a given palette (a stretched source's copy).
struct Scratch {
  HSURF surface = nullptr;
  SURFOBJ* so = nullptr;
  Scratch(LONG w, LONG h, HPALETTE palette) {
    HBITMAP hbm = EngCreateBitmap(SIZEL{w, h}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
    if (!hbm) return;
    surface = reinterpret_cast<HSURF>(hbm);
    so = EngLockSurface(surface);
    if (palette) platform::SetSurfacePalette(surface, palette);
  }
  ~Scratch() {
    if (so) EngUnlockSurface(so);
    if (surface) EngDeleteSurface(surface);
  }
};

std::shared_ptr<Pen> PenOf(const Dc& dc) {
  HGDIOBJ handle = dc.state.pen ? static_cast<HGDIOBJ>(dc.state.pen) : GetStockObject(BLACK_PEN);
  return std::static_pointer_cast<Pen>(Find(handle, Object::kPen));
}

// Runs of one pixel's thickness along a line from (x0, y0) up to, not including, (x1, y1)
// in device coordinates, where the pen's style is on; `phase` carries the style on.
void StyledRuns(const Pen& pen, int x0, int y0, int x1, int y1, int& phase,
                std::vector<RECTL>& runs) {
  int on = 0, period = 0;
  switch (pen.style) {
    case PS_DASH:
      on = 18, period = 24;
      break;
    case PS_DOT:
      on = 3, period = 6;
      break;
    default:
      on = 1, period = 1;
      break;
  }
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy, x = x0, y = y0;
  while (x != x1 || y != y1) {
    if (phase % period < on) {
      // Joins a pixel to the run before it when it extends it along a row or a column.
      RECTL* last = runs.empty() ? nullptr : &runs.back();
      if (last && last->top == y && last->bottom == y + 1 && last->right == x)
        last->right = x + 1;
      else if (last && last->top == y && last->bottom == y + 1 && last->left == x + 1)
        last->left = x;
      else if (last && last->left == x && last->right == x + 1 && last->bottom == y)
        last->bottom = y + 1;
      else if (last && last->left == x && last->right == x + 1 && last->top == y + 1)
        last->top = y;
      else
        runs.push_back(RECTL{x, y, x + 1, y + 1});
    }
    ++phase;
    const int e2 = 2 * err;
    if (e2 >= dy) err += dy, x += sx;
    if (e2 <= dx) err += dx, y += sy;
  }
}

}  // namespace

// Paints rectangles given in device coordinates in one colour, inside `clip` (target
// coordinates) when given, else inside the whole target.
bool PaintRuns(Dc& dc, const std::vector<RECTL>& runs, COLORREF color, const RECTL* clip) {
  if (runs.empty()) return true;
  Target t;
  if (!TargetOf(dc, &t)) return false;
  BRUSHOBJ* bo = ColorBrush(t, color);
  if (!bo) return false;
  Clip area(clip ? *clip : t.clip);
  POINTL org{0, 0};
  // A printer's band goes through its driver's hook, as every fill does.
  auto blt = EngBitBlt;
  if (t.hdev)
    if (PFN p = platform::EngineDeviceHook(t.hdev, INDEX_DrvBitBlt))
      blt = reinterpret_cast<decltype(blt)>(reinterpret_cast<void*>(p));
  bool ok = true;
  for (RECTL r : runs) {
    r.left -= t.offset.x;
    r.right -= t.offset.x;
    r.top -= t.offset.y;
    r.bottom -= t.offset.y;
    ok = blt(t.so, nullptr, nullptr, area.pco, nullptr, &r, nullptr, nullptr, bo, &org, 0xF0F0) &&
         ok;
  }
  platform::DeleteBrush(bo);
  return ok;
}

bool PaintBar(Dc& dc, const RECTL& clip, POINT from, POINT to, int thickness, COLORREF color) {
  Pen solid;
  std::vector<RECTL> runs;
  // Lines side by side across the bar's direction: down a mostly level bar, right of a
  // mostly upright one, so that no pixel between them is left out.
  const bool upright = std::abs(to.y - from.y) > std::abs(to.x - from.x);
  for (int i = 0; i < thickness; ++i) {
    const int dx = upright ? i : 0, dy = upright ? 0 : i;
    int phase = 0;
    StyledRuns(solid, from.x + dx, from.y + dy, to.x + dx, to.y + dy, phase, runs);
  }
  return PaintRuns(dc, runs, color, &clip);
}

namespace {}  // namespace
}  // namespace gdi

using namespace gdi;

BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int xSrc, int ySrc,
            DWORD rop) {
  return StretchBlt(target, x, y, width, height, source, xSrc, ySrc, width, height, rop);
}

BOOL StretchBlt(HDC target, int x, int y, int width, int height, HDC source, int xSrc, int ySrc,
                int wSrc, int hSrc, DWORD rop) {
  auto dc = DcOf(target);
  Target t;
  if (!dc || !TargetOf(*dc, &t)) return FALSE;
  if (width < 0 || height < 0 || wSrc < 0 || hSrc < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (width == 0 || height == 0) return TRUE;
  const POINT a = ToDevice(dc->state, x, y);
  RECTL dst{a.x - t.offset.x, a.y - t.offset.y, a.x - t.offset.x + width,
            a.y - t.offset.y + height};
  const ROP4 rop4 = Rop4Of(rop);
  auto brush = std::static_pointer_cast<Brush>(
      Find(dc->state.brush ? static_cast<HGDIOBJ>(dc->state.brush) : GetStockObject(WHITE_BRUSH),
           Object::kBrush));
  BRUSHOBJ* bo = ColorBrush(t, brush && !brush->hollow ? brush->color : 0xFFFFFF);
  Clip clip(t.clip);
  POINTL org{0, 0};
  BOOL ok = FALSE;
  if (!UsesSource(rop)) {
    ok = EngBitBlt(t.so, nullptr, nullptr, clip.pco, nullptr, &dst, nullptr, nullptr, bo, &org,
                   rop4);
  } else if (auto sdc = DcOf(source); sdc) {
    Target s;
    const bool hasSource = TargetOf(*sdc, &s);
    const POINT sa = ToDevice(sdc->state, xSrc, ySrc);
    POINTL sp{sa.x - s.offset.x, sa.y - s.offset.y};
    // A plain blit keeps to the part of the source inside its bitmap; a stretched source
    // must lie inside it.
    const bool stretched = wSrc != width || hSrc != height;
    if (!hasSource || wSrc == 0 || hSrc == 0 ||
        (stretched && (sp.x < 0 || sp.y < 0 || sp.x + wSrc > s.so->sizlBitmap.cx ||
                       sp.y + hSrc > s.so->sizlBitmap.cy))) {
      SetLastError(ERROR_INVALID_PARAMETER);
    } else {
      XLATEOBJ* xlo = platform::CreateXlate(platform::SurfacePalette(s.so->hsurf),
                                            platform::SurfacePalette(t.so->hsurf));
      if (!stretched) {
        ok = EngBitBlt(t.so, s.so, nullptr, clip.pco, xlo, &dst, &sp, nullptr, bo, &org, rop4);
      } else {
        // Stretched into the target's colours first, then combined with the target; only
        // the part of the target that can be drawn on is made.
        const RECTL shown{std::max(dst.left, t.clip.left), std::max(dst.top, t.clip.top),
                          std::min(dst.right, t.clip.right), std::min(dst.bottom, t.clip.bottom)};
        if (shown.left >= shown.right || shown.top >= shown.bottom) {
          ok = TRUE;
        } else {
          Scratch scaled(shown.right - shown.left, shown.bottom - shown.top,
                         platform::SurfacePalette(t.so->hsurf));
          RECTL to{dst.left - shown.left, dst.top - shown.top, dst.right - shown.left,
                   dst.bottom - shown.top};
          RECTL from{sp.x, sp.y, sp.x + wSrc, sp.y + hSrc};
          RECTL into = shown;
          POINTL zero{0, 0};
          ok = scaled.so &&
               EngStretchBlt(scaled.so, s.so, nullptr, nullptr, xlo, nullptr, &zero, &to, &from,
                             nullptr, static_cast<ULONG>(dc->state.stretchMode)) &&
               EngBitBlt(t.so, scaled.so, nullptr, clip.pco, nullptr, &into, &zero, nullptr, bo,
                         &org, rop4);
        }
      }
      platform::DeleteXlate(xlo);
    }
  }
  if (bo) platform::DeleteBrush(bo);
  return ok;
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous) {
  auto dc = DcOf(hdc);
  if (!dc) return FALSE;
  if (previous) *previous = dc->state.position;
  dc->state.position = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  auto dc = DcOf(hdc);
  if (!dc) return FALSE;
  auto pen = PenOf(*dc);
  const POINT from = ToDevice(dc->state, dc->state.position.x, dc->state.position.y);
  const POINT to = ToDevice(dc->state, x, y);
  dc->state.position = POINT{x, y};
  if (!pen || pen->style == PS_NULL) return TRUE;
  std::vector<RECTL> runs;
  int phase = 0;
  StyledRuns(*pen, from.x, from.y, to.x, to.y, phase, runs);
  return PaintRuns(*dc, runs, pen->color, nullptr);
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  auto dc = DcOf(hdc);
  if (!dc) return FALSE;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  if (right - left < 1 || bottom - top < 1) return TRUE;
  const RECT inside{left + 1, top + 1, right - 1, bottom - 1};
  HBRUSH brush =
      dc->state.brush ? dc->state.brush : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  if (inside.left < inside.right && inside.top < inside.bottom && !FillRect(hdc, &inside, brush))
    return FALSE;
  auto pen = PenOf(*dc);
  if (!pen || pen->style == PS_NULL) return TRUE;
  const POINT a = ToDevice(dc->state, left, top);
  const POINT z = ToDevice(dc->state, right - 1, bottom - 1);
  // Clockwise from the top-left corner; the style runs on around the corners.
  std::vector<RECTL> runs;
  int phase = 0;
  if (a.x == z.x) {
    StyledRuns(*pen, a.x, a.y, a.x, z.y + 1, phase, runs);
  } else if (a.y == z.y) {
    StyledRuns(*pen, a.x, a.y, z.x + 1, a.y, phase, runs);
  } else {
    StyledRuns(*pen, a.x, a.y, z.x, a.y, phase, runs);
    StyledRuns(*pen, z.x, a.y, z.x, z.y, phase, runs);
    StyledRuns(*pen, z.x, z.y, a.x, z.y, phase, runs);
    StyledRuns(*pen, a.x, z.y, a.x, a.y, phase, runs);
  }
  return PaintRuns(*dc, runs, pen->color, nullptr);
}
