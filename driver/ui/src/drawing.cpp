// The previews' drawing: the bitmap cache, bitmap blits with masks, the collate picture,
// the page preview with its cells, and the overlay in a cell (see ui/preview.h).
#include <algorithm>
#include <array>

#include "drvcommon/debug.h"
#include "drvcommon/nup.h"
#include "drvcommon/tables.h"
#include "drvcommon/watermark_text.h"
#include "ui/context.h"
#include "ui/marklist.h"
#include "ui/preview.h"
#include "ui/ui.h"

namespace {

// Cache of resource bitmaps 1000 to 1023 in slot id - 1000, each loaded on first use and owned by
// the cache, so callers must not delete what UI_GetCachedBitmap returns.
constexpr int kFirstBitmap = 1000;
constexpr int kBitmapSlots = 24;
std::array<HBITMAP, kBitmapSlots> g_bitmaps{};

// One row of the sheet pictures' cell table.
struct CellLayout {
  // Counts of columns and rows, then the first cell's corner, one cell's size and the gaps between
  // cells, all in units of the unscaled sheet picture.
  int columns, rows;
  int left, top;
  int width, height;
  int gapX, gapY;
};

// Only 1, 2, 4, 9 and 16 pages per sheet have a layout; any other count returns false and leaves
// cells untouched. Two pages sit side by side on a portrait sheet and one above the other on a
// landscape one.
bool CellsOf(int pagesPerSheet, bool landscape, CellLayout* cells) {
  switch (pagesPerSheet) {
    case 1:
      *cells =
          landscape ? CellLayout{1, 1, 4, 4, 95, 64, 0, 0} : CellLayout{1, 1, 3, 4, 66, 95, 0, 0};
      return true;
    case 2:
      *cells =
          landscape ? CellLayout{1, 2, 3, 2, 66, 48, 0, 2} : CellLayout{2, 1, 2, 3, 47, 65, 3, 0};
      return true;
    case 4:
      *cells =
          landscape ? CellLayout{2, 2, 2, 3, 48, 32, 2, 2} : CellLayout{2, 2, 2, 2, 33, 48, 2, 2};
      return true;
    case 9:
      *cells =
          landscape ? CellLayout{3, 3, 2, 4, 32, 21, 1, 1} : CellLayout{3, 3, 2, 2, 22, 32, 1, 1};
      return true;
    case 16:
      *cells =
          landscape ? CellLayout{4, 4, 3, 3, 23, 16, 1, 1} : CellLayout{4, 4, 3, 4, 16, 23, 1, 1};
      return true;
    default:
      return false;
  }
}

bool IsLandscapeSheet(int id) {
  return id == 1004 || id == 1006 || id == 1007 || id == 1008 || id == 1010;
}

BOOL Blit(HDC target, int x, int y, int width, int height, HDC source, int xSrc, int ySrc, int wSrc,
          int hSrc, DWORD rop) {
  if (width == wSrc && height == hSrc)
    return BitBlt(target, x, y, width, height, source, xSrc, ySrc, rop);
  return StretchBlt(target, x, y, width, height, source, xSrc, ySrc, wSrc, hSrc, rop);
}

// A line from (x0, y0) to (x1, y1), both ends included, in a pen of the style.
void Edge(HDC dc, int style, int x0, int y0, int x1, int y1) {
  HPEN pen = CreatePen(style, 1, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  // LineTo leaves out its end point, so a rising coordinate is carried one further: (5,5) to
  // (10,5) ends at 11 and draws x 5 to 10.
  LineTo(dc, x1 + (x1 > x0 ? 1 : 0), y1 + (y1 > y0 ? 1 : 0));
  SelectObject(dc, old);
  DeleteObject(pen);
}

}  // namespace

// An id outside the slots gives null. A load that fails leaves the slot empty, so the next call
// tries again.
HBITMAP UI_GetCachedBitmap(const UiContext* /*context*/, int id) {
  if (id < kFirstBitmap || id >= kFirstBitmap + kBitmapSlots) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(UI_SharedListsLock());
  HBITMAP& slot = g_bitmaps[static_cast<size_t>(id - kFirstBitmap)];
  if (!slot) slot = LoadBitmapW(UI_ModuleInstance(), MAKEINTRESOURCEW(id));
  return slot;
}

// Forgets every handle without deleting the bitmaps; the next request loads each one again.
void UI_ClearBitmapCache() {
  std::lock_guard<std::recursive_mutex> lock(UI_SharedListsLock());
  g_bitmaps.fill(nullptr);
}

void UI_FreeBitmapCache() {
  std::lock_guard<std::recursive_mutex> lock(UI_SharedListsLock());
  for (HBITMAP& slot : g_bitmaps) {
    if (slot) DeleteObject(slot);
    slot = nullptr;
  }
}

// Copies from source, or from a temporary DC when source is null, into target. With bitmapId the
// cached bitmap is drawn at 100 percent; with 0, whatever source already holds is copied. Scale
// below 100 shrinks the destination, and scale above 100 copies a smaller source area: 72 wide at
// 50 draws 36, while at 200 a 36-wide source is stretched to 72.
void UI_DrawBitmap(const UiContext* context, HDC source, int xSrc, int ySrc, int width, int height,
                   int bitmapId, HDC target, int x, int y, int maskId, DWORD rop, int scale,
                   UINT flags) {
  if (!context || !target) return;
  HBITMAP bitmap = nullptr;
  if (bitmapId) {
    bitmap = UI_GetCachedBitmap(context, bitmapId);
    if (!bitmap) return;
    // Resource bitmaps are copied at their own size; a smaller one may be centred.
    BITMAP info{};
    if (!GetObjectW(bitmap, sizeof info, &info)) return;
    // A bitmap 40 high in a 60-high area moves down 10 and keeps its height of 40.
    if ((flags & UI_CENTER_Y) && info.bmHeight < height) {
      y += (height - info.bmHeight) / 2;
      height = info.bmHeight;
    }
    if ((flags & UI_CENTER_X) && info.bmWidth < width) {
      x += (width - info.bmWidth) / 2;
      width = info.bmWidth;
    }
    scale = 100;
  }
  int wSrc = width, hSrc = height, wDst = width, hDst = height;
  if (scale < 100) {
    wDst = width * scale / 100;
    hDst = height * scale / 100;
  } else if (scale > 100) {
    wSrc = width * 100 / scale;
    hSrc = height * 100 / scale;
  }
  HBITMAP mask = nullptr;
  // With a mask, the target is first ANDed with the mask and then XORed with the picture unless
  // rop is given. Only ids 1000 to 1023 yield a mask from the cache.
  if (maskId >= 1 && maskId <= 8999 && maskId != bitmapId)
    mask = UI_GetCachedBitmap(context, maskId);
  HDC dc = source ? source : CreateCompatibleDC(target);
  if (!dc) return;
  // kept is the object the DC held before this call, restored at the end whichever of mask and
  // bitmap was selected first.
  HGDIOBJ kept = nullptr;
  if (mask) {
    kept = SelectObject(dc, mask);
    Blit(target, x, y, wDst, hDst, dc, xSrc, ySrc, wSrc, hSrc, SRCAND);
  }
  if (bitmap) {
    HGDIOBJ previous = SelectObject(dc, bitmap);
    if (!kept) kept = previous;
  }
  Blit(target, x, y, wDst, hDst, dc, xSrc, ySrc, wSrc, hSrc,
       rop    ? rop
       : mask ? SRCINVERT
              : SRCCOPY);
  if (kept) SelectObject(dc, kept);
  if (!source) DeleteDC(dc);
}

// Draws only on ODA_DRAWENTIRE, filling the item's rectangle at full scale.
void UI_DrawItemBitmap(const UiContext* context, const DRAWITEMSTRUCT* item, int bitmapId,
                       int maskId, UINT flags) {
  if (!item || !(item->itemAction & ODA_DRAWENTIRE)) return;
  const RECT& r = item->rcItem;
  UI_DrawBitmap(context, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, bitmapId, item->hDC,
                r.left, r.top, maskId, 0, 100, flags);
}

void Basic_DrawCollatePicture(const UiContext* context, const DRAWITEMSTRUCT* item) {
  if (!context || !item || !(item->itemAction & ODA_DRAWENTIRE)) return;
  const PrinterDevMode& w = context->working;
  // Collate set to 1 in either field picks base 1017, else 1014. Reverse order draws base + 1, and
  // base + 2 masks both pictures.
  const int base = w.dm.dmCollate == 1 || w.priv.Collate == 1 ? 1017 : 1014;
  const int picture = w.priv.ReverseOrder == 1 ? base + 1 : base;
  UI_DrawItemBitmap(context, item, picture, base + 2, 0);
}

// Draws each cell's watermark or overlay and its border onto the sheet picture in dc, with the
// cell table scaled by xScale and yScale percent.
void kzDrawNupWatermarkAndBorder(const UiContext* context, HDC dc, WaterMarkBlock* record,
                                 BOOL isText, int orientation, int pagesPerSheet, int border,
                                 int quality, int /*width*/, int /*height*/, int xScale,
                                 int yScale) {
  Dbg_Printf(1, "kzDrawNupWatermarkAndBorder in");
  CellLayout cells{};
  if (!context || !dc || !CellsOf(pagesPerSheet, orientation == 2, &cells)) return;
  const PrinterDevMode& w = context->working;
  // Rounds to the nearest unit: 95 at 150 percent is (14250 + 50) / 100 = 143.
  auto scaled = [](int v, int s) { return (v * s + 50) / 100; };
  const int cellW = scaled(cells.width, xScale), cellH = scaled(cells.height, yScale);
  const int gapX = scaled(cells.gapX, xScale), gapY = scaled(cells.gapY, yScale);
  // A single page gets no border. Border 1 is solid and any larger value dotted, with a hollow
  // brush so Rectangle draws only the outline.
  if (pagesPerSheet == 1) border = 0;
  // Two-up layouts depend on orientation; all others are fetched with orientation 1.
  const LONG* layout = pagesPerSheet > 1
                           ? Lib_GetNUPLayout(pagesPerSheet == 2 ? orientation : 1,
                                              w.dm.dmPaperSize, pagesPerSheet, w.priv.NUpOrder)
                           : nullptr;
  HPEN pen = nullptr;
  HGDIOBJ oldPen = nullptr, oldBrush = nullptr;
  if (border > 0) {
    pen = CreatePen(border == 1 ? PS_SOLID : PS_DOT, 1, RGB(0, 0, 0));
    oldPen = SelectObject(dc, pen);
    oldBrush = SelectObject(dc, GetStockObject(HOLLOW_BRUSH));
  }
  bool stopped = false;
  for (int row = 0; row < cells.rows && !stopped; ++row) {
    for (int column = 0; column < cells.columns; ++column) {
      const int left = cells.left + column * (cellW + gapX);
      const int top = cells.top + row * (cellH + gapY);
      RECT cell{left, top, left + cellW, top + cellH};
      bool marked = record != nullptr;
      // With applySel 2, only the cell whose layout entry is 0 carries the mark. The 2-up table is
      // read at row + column, where one of the two is always 0. The others are read at row * rows
      // + column, which equals row * columns + column since those grids are square.
      if (record && pagesPerSheet > 1 && w.priv.applySel == 2 && layout) {
        const LONG index =
            pagesPerSheet == 2 ? layout[row + column] : layout[row * cells.rows + column];
        Dbg_Printf(1, "kzDrawNupWatermarkAndBorder, layout_ndx = %d", static_cast<int>(index));
        marked = index == 0;
      }
      if (marked && isText) {
        WaterMark_DrawText(dc, cell, *record, 18, 1, 0, pagesPerSheet);
      } else if (marked && !Effects_DrawOverlayPreview(dc, &cell, quality, record)) {
        // An overlay that cannot be drawn ends the sheet: no further cell, no further border.
        stopped = true;
        break;
      }
      if (border > 0) Rectangle(dc, cell.left, cell.top, cell.right, cell.bottom);
    }
  }
  if (pen) {
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
  }
}

// Copies the sheet bitmap into a 102 by 72 or 72 by 102 memory picture and draws the mark and
// borders there at 100 percent. That picture then goes to the control centred, at the device image
// scale, inverted when Negative is set, and framed.
void kzDrawNupParer(const UiContext* context, HWND control, WaterMarkBlock* record) {
  if (!context) return;
  const PrinterDevMode& w = context->working;
  const int scale = kzGetDeviceImageScale(2, w.priv.NUp, w.dm.dmScale, w.priv.ImageScale);
  const int id = UI_GetNupBitmapId(w.dm.dmOrientation, w.priv.NUp);
  if (id < 0) return;
  const bool landscape = IsLandscapeSheet(id);
  const int pictureW = landscape ? 102 : 72, pictureH = landscape ? 72 : 102;
  Dbg_Printf(4, landscape ? "kzDrawNupParer::landscape" : "kzDrawNupParer::portarit");
  Dbg_Printf(4, "kzDrawNupParer::SrcW = %d", pictureW);
  Dbg_Printf(4, "kzDrawNupParer::SrcH = %d", pictureH);
  Dbg_Printf(1, " 1 DstW=%d DstH=%d", pictureW, pictureH);
  Dbg_Printf(1, "Xscale=%d Yscale=%d ", 100, 100);

  RECT area{};
  HDC controlDc = GetClientRect(control, &area) ? GetDC(control) : nullptr;
  if (!controlDc) return;
  HDC pictureDc = CreateCompatibleDC(controlDc);
  HDC sourceDc = CreateCompatibleDC(controlDc);
  HBITMAP picture =
      pictureDc && sourceDc ? CreateCompatibleBitmap(controlDc, pictureW, pictureH) : nullptr;
  if (picture) {
    HGDIOBJ oldPicture = SelectObject(pictureDc, picture);
    UI_DrawBitmap(context, sourceDc, 0, 0, pictureW, pictureH, id, pictureDc, 0, 0, 0, 0, 100, 0);

    // Without a record, the page's selected entry is shown: a text mark when WMType is 0,
    // otherwise an overlay. Slot 0 and an out-of-range index give none.
    if (!record) {
      if (w.priv.WMType == 0 && SelectedTextMark > 0 && SelectedTextMark < kTextMarkSlots)
        record = &TextMarkList[SelectedTextMark];
      else if (w.priv.WMType != 0 && SelectedOverlay > 0 && SelectedOverlay < kOverlaySlots)
        record = &OverlayList[SelectedOverlay];
    }
    kzDrawNupWatermarkAndBorder(context, pictureDc, record, w.priv.WMType == 0, w.dm.dmOrientation,
                                w.priv.NUp, w.priv.Border, w.dm.dmPrintQuality, pictureW, pictureH,
                                100, 100);

    const int areaW = area.right - area.left, areaH = area.bottom - area.top;
    const int shownW = std::min(pictureW, areaW), shownH = std::min(pictureH, areaH);
    // An area 120 wide with a picture 102 wide gives x = 9.
    const int x = (areaW - shownW) / 2, y = (areaH - shownH) / 2;
    // Below 100 percent the sheet covers only part of its full-size place, so that place and the
    // frame's pixels around it are whitened first.
    if (scale < 100) {
      const RECT clear{x - 2, y - 2, x + shownW + 4, y + shownH + 4};
      FillRect(controlDc, &clear, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    UI_DrawBitmap(context, pictureDc, 0, 0, shownW, shownH, 0, controlDc, x, y, 0,
                  w.priv.Negative ? NOTSRCCOPY : SRCCOPY, scale, 0);
    // The frame is drawn only with a margin on the left or top, one pixel outside the drawn sheet:
    // 72 wide at scale 50 is drawn 36 wide and framed from x - 1 to x + 36.
    if (x > 0 || y > 0) {
      // The frame around the drawn sheet; where the sheet goes on beyond the area (scale
      // above 100) its right and bottom edges are dashed.
      const int drawnW = scale < 100 ? shownW * scale / 100 : shownW;
      const int drawnH = scale < 100 ? shownH * scale / 100 : shownH;
      const int l = x - 1, t = y - 1, r = x + drawnW, b = y + drawnH;
      const int far = scale > 100 ? PS_DASH : PS_SOLID;
      Edge(controlDc, PS_SOLID, l, t, r, t);
      Edge(controlDc, PS_SOLID, l, t, l, b);
      Edge(controlDc, far, r, t, r, b);
      Edge(controlDc, far, l, b, r, b);
    }
    SelectObject(pictureDc, oldPicture);
    DeleteObject(picture);
  }
  if (sourceDc) DeleteDC(sourceDc);
  if (pictureDc) DeleteDC(pictureDc);
  ReleaseDC(control, controlDc);
}

// Draws the overlay picture named by record->Text into cell with SRCAND, so it only darkens what
// is there, and returns 1. It returns 0 for missing input, empty text, an empty cell, no bitmap,
// an unusable proportion or a failed DC, which ends the caller's sheet. The bitmap is deleted on
// every path once made.
int Effects_DrawOverlayPreview(HDC dc, const RECT* cell, int quality, WaterMarkBlock* record) {
  if (!dc || !cell || !record || !record->Text[0]) return 0;
  const int cellW = cell->right - cell->left, cellH = cell->bottom - cell->top;
  if (cellW <= 0 || cellH <= 0) return 0;
  HBITMAP bitmap = Effects_GetOverlayBitmap(cell, quality, record, 0.1);
  if (!bitmap) return 0;
  BITMAP info{};
  GetObjectW(bitmap, sizeof info, &info);
  int targetW = 0, targetH = 0;
  bool drawable = true;
  switch (record->Size) {
    case 1:  // tiled
    case 3:  // stretched
      targetW = cellW;
      targetH = cellH;
      break;
    case 2: {  // fitted, keeping the picture's proportion
      const double a = info.bmHeight ? static_cast<double>(info.bmWidth) / info.bmHeight : 0;
      // Proportions outside 0.01..100 are not drawn. A 200 by 100 picture in a 40 by 60 cell has a
      // = 2, above 0.67, so it is drawn 40 by 20.
      if (!(a > 0) || a > 100 || a < 0.01) {
        drawable = false;
      } else if (a > static_cast<double>(cellW) / cellH) {
        targetW = cellW;
        targetH = static_cast<int>(cellW / a);
      } else {
        targetH = cellH;
        targetW = static_cast<int>(cellH * a);
      }
      break;
    }
    default:  // the picture's own size, a quarter of the preview file's
      targetW = info.bmWidth / 4;
      targetH = info.bmHeight / 4;
      break;
  }
  int drawn = 0;
  if (drawable && targetW > 0 && targetH > 0) {
    // Style picks one of nine places, column Style % 3 and row Style / 3: 5 gives the right edge,
    // centred vertically.
    const int column = record->Style % 3, row = record->Style / 3;
    const int x = cell->left + (column == 0   ? 0
                                : column == 1 ? (cellW - targetW) / 2
                                              : cellW - targetW);
    const int y = cell->top + (row == 0 ? 0 : row == 1 ? (cellH - targetH) / 2 : cellH - targetH);
    HDC memory = CreateCompatibleDC(dc);
    if (memory) {
      HGDIOBJ old = SelectObject(memory, bitmap);
      StretchBlt(dc, x, y, targetW, targetH, memory, 0, 0, info.bmWidth, info.bmHeight, SRCAND);
      SelectObject(memory, old);
      DeleteDC(memory);
      drawn = 1;
    }
  }
  DeleteObject(bitmap);
  return drawn;
}
