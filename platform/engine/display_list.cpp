// The page display list and its replay.
#include "platform/display_list.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "internal.h"
#include "win/base.h"

namespace platform {

// One recorded drawing call; all kinds share this struct, and each kind uses only its own fields.
struct PageList::Op {
  enum Kind { kRect, kHatch, kLine, kFill, kText, kImage } kind;
  RECTL rect{};
  ULONG color = 0, back = 0, hatch = 0;
  // Line coordinates, the text position (x0, y0) and the pen width, which starts at 1.
  LONG x0 = 0, y0 = 0, x1 = 0, y1 = 0, width = 1;
  std::vector<LONG> style;
  PathBuilder path;
  bool winding = false;
  std::string font;
  LONG pixelHeight = 0;
  std::u16string text;
  LONG imgW = 0, imgH = 0;
  int bpp = 0;
  std::vector<BYTE> rows;
  // The stretch mode for images, HALFTONE unless the recorder gives another.
  ULONG mode = HALFTONE;
};

// Every recording call appends one shared Op; Replay plays them in recording order, so later calls
// draw over earlier ones.
void PageList::Rect(const RECTL& r, ULONG color) {
  auto op = std::make_shared<Op>();
  op->kind = Op::kRect;
  op->rect = r;
  op->color = color;
  ops_.push_back(op);
}

void PageList::HatchRect(const RECTL& r, ULONG hatch, ULONG fore, ULONG back) {
  auto op = std::make_shared<Op>();
  op->kind = Op::kHatch;
  op->rect = r;
  op->hatch = hatch;
  op->color = fore;
  op->back = back;
  ops_.push_back(op);
}

void PageList::Line(LONG x0, LONG y0, LONG x1, LONG y1, ULONG color, LONG width,
                    std::vector<LONG> style) {
  auto op = std::make_shared<Op>();
  op->kind = Op::kLine;
  op->x0 = x0;
  op->y0 = y0;
  op->x1 = x1;
  op->y1 = y1;
  op->color = color;
  // A width of zero or less becomes 1, which Replay draws as a cosmetic line.
  op->width = std::max<LONG>(1, width);
  op->style = std::move(style);
  ops_.push_back(op);
}

void PageList::FillPath(const PathBuilder& path, ULONG color, bool winding) {
  auto op = std::make_shared<Op>();
  op->kind = Op::kFill;
  // The path is copied, so the caller's builder can be reused or dropped after the call.
  op->path = path;
  op->color = color;
  op->winding = winding;
  ops_.push_back(op);
}

void PageList::Text(const std::string& fontFile, LONG pixelHeight, const std::u16string& text,
                    LONG x, LONG y, ULONG color) {
  auto op = std::make_shared<Op>();
  op->kind = Op::kText;
  op->font = fontFile;
  op->pixelHeight = pixelHeight;
  op->text = text;
  op->x0 = x;
  op->y0 = y;
  op->color = color;
  ops_.push_back(op);
}

void PageList::Image(const RECTL& dest, LONG width, LONG height, int bitsPerPixel,
                     std::vector<BYTE> rows, ULONG mode) {
  auto op = std::make_shared<Op>();
  op->kind = Op::kImage;
  op->rect = dest;
  op->imgW = width;
  op->imgH = height;
  op->bpp = bitsPerPixel;
  op->rows = std::move(rows);
  op->mode = mode;
  ops_.push_back(op);
}

// Fonts opened by replays, kept while the list lives so that replaying band after band
// does not open them again.
struct PageList::FontCache {
  // Guards the map, since the const Replay can reach the same cache from several callers at once.
  std::mutex lock;
  // Keyed by font file and pixel height; a failed creation is not stored, so the next replay tries
  // again.
  std::map<std::pair<std::string, LONG>, FONTOBJ*> fonts;
  ~FontCache() {
    // The cache owns every font it made; Replay never deletes the fonts it gets.
    for (auto& [key, fo] : fonts) DeleteFontObj(fo);
  }
  FONTOBJ* Get(const std::string& file, LONG height) {
    std::lock_guard<std::mutex> guard(lock);
    auto key = std::make_pair(file, height);
    auto it = fonts.find(key);
    if (it != fonts.end()) return it->second;
    FONTOBJ* fo = CreateFontObj(file, height);
    if (fo) fonts[key] = fo;
    return fo;
  }
};

// The cache is held by a shared pointer made once for the list's lifetime.
PageList::PageList() : fonts_(std::make_shared<FontCache>()) {}

namespace {

// Path points are 28.4 fixed point (16 units per pixel), so the origin is scaled before it is
// subtracted: with origin.x 100, a point at 1600 (pixel 100) lands on 0.
PATHOBJ* Translated(const PathBuilder& src, POINTL origin) {
  PATHOBJ* po = src.Create();
  if (auto* p = engine::PathOf(po))
    for (auto& r : p->records)
      for (auto& pt : r.points) {
        pt.x -= origin.x * 16;
        pt.y -= origin.y * 16;
      }
  return po;
}

}  // namespace

// Plays every op into target, moved by origin and clipped to clip intersected with the surface; it
// goes on after a failing op and answers FALSE if any failed.
BOOL PageList::Replay(SURFOBJ* target, POINTL origin, const RECTL* clip,
                      const PageCalls& calls) const {
  if (!target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CLIPOBJ* pco = EngCreateClip();
  RECTL whole{0, 0, target->sizlBitmap.cx, target->sizlBitmap.cy};
  RECTL c = whole;
  // When clip misses the surface, an empty rectangle is used.
  if (clip && !engine::Intersect(c, *clip, whole)) c = RECTL{0, 0, 0, 0};
  SetClipRects(pco, &c, 1);
  // An empty clip is given as no rectangles at all rather than one zero-size rectangle.
  if (c.left >= c.right) SetClipRects(pco, nullptr, 0);
  // With page alignment, hatches line up across bands: a band at origin (0, 500) gets brush origin
  // (0, -500).
  POINTL brushOrg = calls.alignBrushToPage ? POINTL{-origin.x, -origin.y} : POINTL{0, 0};
  // The same mix for foreground and background: plain copy of the pen.
  const MIX copy = R2_COPYPEN | (R2_COPYPEN << 8);
  BOOL ok = TRUE;
  for (const auto& op : ops_) {
    BOOL r = TRUE;
    switch (op->kind) {
      case Op::kRect:
      case Op::kHatch: {
        BRUSHOBJ* bo = op->kind == Op::kRect
                           ? CreateColorBrush(target, op->color)
                           : CreateHatchBrush(target, op->hatch, op->color, op->back);
        if (!bo) {
          r = FALSE;
          break;
        }
        RECTL rc{op->rect.left - origin.x, op->rect.top - origin.y, op->rect.right - origin.x,
                 op->rect.bottom - origin.y};
        r = calls.BitBlt(target, nullptr, nullptr, pco, nullptr, &rc, nullptr, nullptr, bo,
                         &brushOrg, 0xF0F0);
        DeleteBrush(bo);
        break;
      }
      case Op::kLine: {
        BRUSHOBJ* bo = CreateColorBrush(target, op->color);
        PathBuilder pb;
        // Recorded endpoints are whole pixels, scaled here to the path's fixed-point units.
        pb.MoveTo(op->x0 * 16, op->y0 * 16);
        pb.LineTo(op->x1 * 16, op->y1 * 16);
        PATHOBJ* po = Translated(pb, origin);
        LINEATTRS la{};
        std::vector<FLOAT_LONG> style;
        // A wide line is geometric with float style values; a width-1 line is cosmetic with
        // integer style values.
        if (op->width > 1) {
          la.fl = LA_GEOMETRIC;
          la.elWidth.e = static_cast<FLOATL>(op->width);
          la.iJoin = JOIN_ROUND;
          la.iEndCap = ENDCAP_ROUND;
          // A wide line's style is in device units: its dashes are wide segments.
          if (!op->style.empty()) {
            for (LONG v : op->style) {
              FLOAT_LONG f;
              f.e = static_cast<FLOATL>(v);
              style.push_back(f);
            }
            la.fl |= LA_STYLED;
            la.cstyle = static_cast<ULONG>(style.size());
            la.pstyle = style.data();
          }
        } else {
          la.elWidth.l = 1;
          if (!op->style.empty()) {
            for (LONG v : op->style) {
              FLOAT_LONG f;
              f.l = v;
              style.push_back(f);
            }
            la.fl = LA_STYLED;
            la.cstyle = static_cast<ULONG>(style.size());
            la.pstyle = style.data();
          }
        }
        // When the brush could not be made, the op fails but the path is still deleted.
        r = bo ? calls.StrokePath(target, po, pco, nullptr, bo, &brushOrg, &la, copy) : FALSE;
        EngDeletePath(po);
        DeleteBrush(bo);
        break;
      }
      case Op::kFill: {
        BRUSHOBJ* bo = CreateColorBrush(target, op->color);
        PATHOBJ* po = Translated(op->path, origin);
        r = bo ? calls.FillPath(target, po, pco, bo, &brushOrg, copy,
                                op->winding ? FP_WINDINGMODE : FP_ALTERNATEMODE)
               : FALSE;
        EngDeletePath(po);
        DeleteBrush(bo);
        break;
      }
      case Op::kText: {
        FONTOBJ* fo = fonts_->Get(op->font, op->pixelHeight);
        if (!fo) {
          r = FALSE;
          break;
        }
        // The text's origin is moved from page to band coordinates like every other op.
        STROBJ* so = CreateStrObj(fo, op->text, op->x0 - origin.x, op->y0 - origin.y);
        BRUSHOBJ* bo = CreateColorBrush(target, op->color);
        r = (so && bo)
                ? calls.TextOut(target, so, fo, pco, nullptr, nullptr, bo, nullptr, &brushOrg, copy)
                : FALSE;
        DeleteBrush(bo);
        DeleteStrObj(so);
        break;
      }
      case Op::kImage: {
        // Only 1, 8 and 24 bits per pixel are accepted.
        if (op->bpp != 1 && op->bpp != 8 && op->bpp != 24) {
          r = FALSE;
          break;
        }
        // Rows are padded to 4 bytes: 10 pixels at 24 bpp give (240 + 31) / 32 * 4 = 32 bytes, not
        // 30.
        LONG stride = ((op->imgW * op->bpp + 31) / 32) * 4;
        if (op->imgW <= 0 || op->imgH <= 0 ||
            op->rows.size() < static_cast<size_t>(stride) * static_cast<size_t>(op->imgH)) {
          r = FALSE;
          break;
        }
        const ULONG format = op->bpp == 1 ? BMF_1BPP : op->bpp == 8 ? BMF_8BPP : BMF_24BPP;
        // The bitmap is laid over the op's own bytes, top row first; const_cast only because the
        // engine call takes a non-const pointer.
        HBITMAP hbm = EngCreateBitmap(SIZEL{op->imgW, op->imgH}, stride, format, BMF_TOPDOWN,
                                      const_cast<BYTE*>(op->rows.data()));
        if (!hbm) {
          r = FALSE;
          break;
        }
        SURFOBJ* src = EngLockSurface(reinterpret_cast<HSURF>(hbm));
        HPALETTE grey = nullptr;
        if (op->bpp == 8) {
          ULONG cols[256];
          // A grey ramp: index i gives i in all three channels, so 0x80 maps to 0x808080.
          for (ULONG i = 0; i < 256; ++i) cols[i] = i | (i << 8) | (i << 16);
          grey = EngCreatePalette(PAL_INDEXED, 256, cols, 0, 0, 0);
        } else if (op->bpp == 1) {
          // For 1 bpp, bit 0 is black and bit 1 is white; 24 bpp gets no palette.
          ULONG cols[2] = {0x000000, 0xFFFFFF};
          grey = EngCreatePalette(PAL_INDEXED, 2, cols, 0, 0, 0);
        }
        XLATEOBJ* xlo = CreateXlate(grey, SurfacePalette(target->hsurf));
        RECTL dst{op->rect.left - origin.x, op->rect.top - origin.y, op->rect.right - origin.x,
                  op->rect.bottom - origin.y};
        RECTL srcRect{0, 0, op->imgW, op->imgH};
        r = calls.StretchBlt(target, src, nullptr, pco, xlo, nullptr, &brushOrg, &dst, &srcRect,
                             nullptr, op->mode);
        // Teardown runs in reverse order of creation: translation, palette, surface lock, then the
        // bitmap.
        DeleteXlate(xlo);
        if (grey) EngDeletePalette(grey);
        EngUnlockSurface(src);
        EngDeleteSurface(reinterpret_cast<HSURF>(hbm));
        break;
      }
    }
    // A failing op marks the replay failed, but the remaining ops are still drawn.
    if (!r) ok = FALSE;
  }
  EngDeleteClip(pco);
  return ok;
}

}  // namespace platform
