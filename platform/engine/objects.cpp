// Surfaces, palettes, devices and the clip, brush, path and translation objects.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "internal.h"
#include "win/base.h"

namespace engine {
namespace {
// Counter shared by every surface, clip, translation and device-side stamp made here. It starts at
// 1 so the first iUniq handed out is nonzero.
std::atomic<ULONG> g_uniq{1};
ULONG NextUniq() {
  // fetch_add returns the value before the increment. When the counter wraps and yields 0, the
  // value of a second fetch_add is returned instead. For example, at 0 the first call gives 0 and
  // the second gives 1.
  ULONG v = g_uniq.fetch_add(1);
  return v ? v : g_uniq.fetch_add(1);
}
}  // namespace

// A handle is the object's own address cast. It is accepted only when the magic field matches, so
// a null handle or a foreign pointer yields null. The delete functions clear magic before freeing.
Surface* SurfaceOf(HSURF h) {
  auto* s = reinterpret_cast<Surface*>(h);
  return (s && s->magic == kSurfaceMagic) ? s : nullptr;
}
// Goes through hsurf, which both surface constructors set to the Surface itself.
Surface* SurfaceOf(SURFOBJ* so) {
  if (!so) return nullptr;
  return SurfaceOf(so->hsurf);
}
Device* DeviceOf(HDEV h) {
  auto* d = reinterpret_cast<Device*>(h);
  return (d && d->magic == kDeviceMagic) ? d : nullptr;
}
// Treats the CLIPOBJ address as the Clip address, matching EngCreateClip, which hands out &c->co.
Clip* ClipOf(CLIPOBJ* co) {
  auto* c = reinterpret_cast<Clip*>(co);
  return (c && c->magic == kClipMagic) ? c : nullptr;
}
Brush* BrushOf(BRUSHOBJ* bo) {
  auto* b = reinterpret_cast<Brush*>(bo);
  return (b && b->magic == kBrushMagic) ? b : nullptr;
}
Path* PathOf(PATHOBJ* po) {
  auto* p = reinterpret_cast<Path*>(po);
  return (p && p->magic == kPathMagic) ? p : nullptr;
}
Xlate* XlateOf(XLATEOBJ* xo) {
  auto* x = reinterpret_cast<Xlate*>(xo);
  return (x && x->magic == kXlateMagic) ? x : nullptr;
}
Palette* PaletteOf(HPALETTE h) {
  auto* p = reinterpret_cast<Palette*>(h);
  return (p && p->magic == kPaletteMagic) ? p : nullptr;
}

// Returns 0 for any format not listed, and callers use that 0 as the "invalid format" test.
int BitsPerPixel(ULONG format) {
  switch (format) {
    case BMF_1BPP:
      return 1;
    case BMF_4BPP:
      return 4;
    case BMF_8BPP:
      return 8;
    case BMF_16BPP:
      return 16;
    case BMF_24BPP:
      return 24;
    case BMF_32BPP:
      return 32;
    default:
      return 0;
  }
}

// Rounds a row up to a whole number of 32-bit words. For example, 8bpp at width 10 is 80 bits, so
// (80+31)/32 = 3 words, or 12 bytes. At 1bpp, width 1 still takes 4 bytes. The product is taken in
// long long so width times 32 cannot overflow. An unknown format or a negative width gives -1.
long long AlignedRowBytes(ULONG format, LONG width) {
  int bpp = BitsPerPixel(format);
  if (bpp == 0 || width < 0) return -1;
  long long bits = static_cast<long long>(width) * bpp;
  return ((bits + 31) / 32) * 4;
}

bool SurfaceOk(SURFOBJ* so) {
  return so && so->pvScan0 && BitsPerPixel(so->iBitmapFormat) != 0 && so->sizlBitmap.cx > 0 &&
         so->sizlBitmap.cy > 0;
}

// out may be the same object as a or b: each field of a and b is read only on the line that writes
// the matching field of out. MakeRegion relies on this with Intersect(bound, bound, l). The result
// is written even when the intersection is empty.
bool Intersect(RECTL& out, const RECTL& a, const RECTL& b) {
  out.left = std::max(a.left, b.left);
  out.top = std::max(a.top, b.top);
  out.right = std::min(a.right, b.right);
  out.bottom = std::min(a.bottom, b.bottom);
  return out.left < out.right && out.top < out.bottom;
}

// Builds the rectangles a drawing call may touch. It starts from the whole surface, narrows that
// by limit, then intersects each clip candidate with it. bounds becomes the union of the surviving
// rectangles. If limit misses the surface, the Region is returned untouched.
Region MakeRegion(SURFOBJ* dst, CLIPOBJ* pco, const RECTL* limit) {
  Region r;
  RECTL bound{0, 0, dst->sizlBitmap.cx, dst->sizlBitmap.cy};
  if (limit) {
    RECTL l = *limit;
    // A reversed limit is normalised, so {10, 0, 2, 5} becomes {2, 0, 10, 5} rather than an empty
    // rectangle.
    if (l.left > l.right) std::swap(l.left, l.right);
    if (l.top > l.bottom) std::swap(l.top, l.bottom);
    if (!Intersect(bound, bound, l)) return r;
  }
  std::vector<RECTL> candidates;
  if (!pco || pco->iDComplexity == DC_TRIVIAL) {
    candidates.push_back(bound);
  } else if (pco->iDComplexity == DC_RECT) {
    // For DC_RECT only rclBounds is used; it is cut to the surface in the loop below.
    candidates.push_back(pco->rclBounds);
  } else {
    // A complex clip not created by EngCreateClip has no rectangle list here, so it falls back to
    // its bounding rectangle.
    Clip* c = ClipOf(pco);
    if (c) {
      for (const RECTL& cr : c->rects) {
        RECTL t;
        if (Intersect(t, cr, pco->rclBounds)) candidates.push_back(t);
      }
    } else {
      candidates.push_back(pco->rclBounds);
    }
  }
  bool first = true;
  for (const RECTL& c : candidates) {
    RECTL t;
    if (!Intersect(t, c, bound)) continue;
    r.rects.push_back(t);
    if (first) {
      r.bounds = t;
      first = false;
    } else {
      r.bounds.left = std::min(r.bounds.left, t.left);
      r.bounds.top = std::min(r.bounds.top, t.top);
      r.bounds.right = std::max(r.bounds.right, t.right);
      r.bounds.bottom = std::max(r.bounds.bottom, t.bottom);
    }
  }
  return r;
}

// Picks the palette entry with the smallest squared channel difference, weighted 30, 59 and 11 for
// the low, middle and high bytes. Because the comparison is strict, ties go to the lowest index.
// For example, with {0x000000, 0xFFFFFF} and 0x202020 the distances are 102400 and 4972900, so
// index 0 wins. An empty palette is treated as a two-entry pair split at luma 128.
ULONG NearestIndex(const std::vector<ULONG>& palette, ULONG color) {
  if (palette.empty()) return Luma(color) >= 128 ? 1 : 0;
  ULONG best = 0;
  long bestD = -1;
  for (size_t i = 0; i < palette.size(); ++i) {
    ULONG p = palette[i];
    long dr = static_cast<long>(p & 0xFF) - static_cast<long>(color & 0xFF);
    long dg = static_cast<long>((p >> 8) & 0xFF) - static_cast<long>((color >> 8) & 0xFF);
    long db = static_cast<long>((p >> 16) & 0xFF) - static_cast<long>((color >> 16) & 0xFF);
    long d = dr * dr * 30 + dg * dg * 59 + db * db * 11;
    if (bestD < 0 || d < bestD) {
      bestD = d;
      best = static_cast<ULONG>(i);
    }
  }
  return best;
}

}  // namespace engine

using namespace engine;

// ---- Surfaces -------------------------------------------------------------------
HBITMAP EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits) {
  // The default stride comes from the padded row. Unknown formats and non-positive sizes are
  // refused before any allocation.
  long long row = AlignedRowBytes(iFormat, sizl.cx);
  if (row < 0 || sizl.cx <= 0 || sizl.cy <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  long long stride = row;
  if (pvBits) {
    // With caller memory, |lWidth| becomes the stride. It only has to cover the packed bytes of
    // one row: 1bpp with cx = 10 needs (10+7)/8 = 2 bytes.
    long long given = lWidth < 0 ? -static_cast<long long>(lWidth) : lWidth;
    if (given < (static_cast<long long>(sizl.cx) * BitsPerPixel(iFormat) + 7) / 8) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    stride = given;
  }
  long long total = stride * sizl.cy;
  // Totals above 2^31 bytes are refused, which keeps the value within cjBits, a ULONG.
  if (total > (1LL << 31)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* s = new (std::nothrow) Surface;
  if (!s) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  BYTE* bits = static_cast<BYTE*>(pvBits);
  if (!bits) {
    // The engine's own buffer belongs to the Surface and is released with it. Bits supplied by the
    // caller stay the caller's.
    s->owned.reset(new (std::nothrow) BYTE[static_cast<size_t>(total)]);
    if (!s->owned) {
      delete s;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // Asked not to, the caller writes every byte before it reads one.
    if (!(fl & BMF_NOZEROINIT)) std::memset(s->owned.get(), 0, static_cast<size_t>(total));
    bits = s->owned.get();
  }
  SURFOBJ& so = s->so;
  so.hsurf = reinterpret_cast<HSURF>(s);
  so.sizlBitmap = sizl;
  so.cjBits = static_cast<ULONG>(total);
  so.pvBits = bits;
  so.iBitmapFormat = iFormat;
  so.iType = STYPE_BITMAP;
  so.iUniq = NextUniq();
  so.fjBitmap = static_cast<USHORT>(fl & (BMF_TOPDOWN | BMF_NOZEROINIT | BMF_USERMEM));
  // pvScan0 always points at the top row, so row y is at pvScan0 + y * lDelta in both layouts.
  // Bottom-up with stride 12 and cy 3 gives pvScan0 = bits + 24 and lDelta = -12.
  if (fl & BMF_TOPDOWN) {
    so.pvScan0 = bits;
    so.lDelta = static_cast<LONG>(stride);
  } else {
    so.pvScan0 = bits + stride * (sizl.cy - 1);
    so.lDelta = -static_cast<LONG>(stride);
  }
  return reinterpret_cast<HBITMAP>(s);
}

// A device surface gets no bits or stride here, only a size and a compatible format. It is stamped
// like a bitmap.
HSURF EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) {
  if (sizl.cx <= 0 || sizl.cy <= 0 || BitsPerPixel(iFormatCompat) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* s = new (std::nothrow) Surface;
  if (!s) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  s->so.dhsurf = dhsurf;
  s->so.hsurf = reinterpret_cast<HSURF>(s);
  s->so.sizlBitmap = sizl;
  s->so.iBitmapFormat = iFormatCompat;
  s->so.iType = STYPE_DEVICE;
  s->so.iUniq = NextUniq();
  return reinterpret_cast<HSURF>(s);
}

BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) {
  Surface* s = SurfaceOf(hsurf);
  Device* d = DeviceOf(hdev);
  // Any hook bit outside HOOK_FLAGS makes the whole call fail.
  if (!s || !d || (flHooks & ~static_cast<FLONG>(HOOK_FLAGS))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  s->so.hdev = hdev;
  // dhpdev is copied at association time. A later SetEngineDevicePdev does not reach surfaces that
  // are already associated.
  s->so.dhpdev = d->dhpdev;
  s->hooks = flHooks;
  return TRUE;
}

BOOL EngMarkBandingSurface(HSURF hsurf) {
  Surface* s = SurfaceOf(hsurf);
  if (!s) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Read back by IsBandingSurface; nothing here clears it.
  s->banding = true;
  return TRUE;
}

SURFOBJ* EngLockSurface(HSURF hsurf) {
  Surface* s = SurfaceOf(hsurf);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Locking only validates the handle: there is no count, and EngUnlockSurface does nothing, so
  // calls need not be paired.
  return &s->so;
}

VOID EngUnlockSurface(SURFOBJ*) {}

BOOL EngDeleteSurface(HSURF hsurf) {
  Surface* s = SurfaceOf(hsurf);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  s->magic = 0;
  delete s;
  return TRUE;
}

BOOL EngCheckAbort(SURFOBJ* pso) {
  // The abort state belongs to the device the surface was associated with and is set by
  // SetEngineAbort. A surface with no device reports FALSE.
  if (!pso) return FALSE;
  Device* d = DeviceOf(pso->hdev);
  return (d && d->aborted) ? TRUE : FALSE;
}

HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG, FLONG, FLONG) {
  // Indexed palettes need 1 to 65536 colours. Other modes keep no colour list, and pulColors is
  // ignored for them.
  if (iMode == PAL_INDEXED && (cColors == 0 || cColors > 65536 || !pulColors)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* p = new (std::nothrow) Palette;
  if (!p) return nullptr;
  p->mode = iMode;
  if (iMode == PAL_INDEXED)
    for (ULONG i = 0; i < cColors; ++i) p->colors.push_back(pulColors[i] & 0xFFFFFF);
  return reinterpret_cast<HPALETTE>(p);
}

BOOL EngDeletePalette(HPALETTE hpal) {
  Palette* p = PaletteOf(hpal);
  if (!p) return FALSE;
  p->magic = 0;
  delete p;
  return TRUE;
}

PVOID EngAllocMem(ULONG Flags, ULONG cjMemSize, ULONG) {
  // A zero size returns null without allocating. FL_ZERO_MEMORY selects calloc, and the tag
  // argument is ignored. Memory from here goes back through EngFreeMem.
  if (cjMemSize == 0) return nullptr;
  void* p = (Flags & FL_ZERO_MEMORY) ? std::calloc(1, cjMemSize) : std::malloc(cjMemSize);
  return p;
}
VOID EngFreeMem(PVOID pv) {
  std::free(pv);
}

// ---- Clip -------------------------------------------------------------------------
CLIPOBJ* EngCreateClip() {
  // A new clip is trivial, with iUniq 0, until SetClipRects or SetClipTrivial stamps it.
  auto* c = new (std::nothrow) Clip;
  if (!c) return nullptr;
  c->co.iUniq = 0;
  c->co.iDComplexity = DC_TRIVIAL;
  c->co.iFComplexity = FC_RECT;
  c->co.iMode = TC_RECTANGLES;
  return &c->co;
}

VOID EngDeleteClip(CLIPOBJ* pco) {
  Clip* c = ClipOf(pco);
  if (!c) return;
  c->magic = 0;
  delete c;
}

// Rebuilds the enumeration list on every call and rewinds the read position. The list holds the
// clip rectangles cut to rclBounds. A trivial clip or a foreign object returns 0xFFFFFFFF and
// leaves the list empty.
ULONG CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL, ULONG, ULONG iDirection, ULONG) {
  Clip* c = ClipOf(pco);
  if (!c) return 0xFFFFFFFF;
  c->enumList.clear();
  c->enumPos = 0;
  if (pco->iDComplexity == DC_TRIVIAL) return 0xFFFFFFFF;
  if (pco->iDComplexity == DC_RECT) {
    if (pco->rclBounds.left < pco->rclBounds.right && pco->rclBounds.top < pco->rclBounds.bottom)
      c->enumList.push_back(pco->rclBounds);
  } else {
    for (const RECTL& r : c->rects) {
      RECTL t;
      if (Intersect(t, r, pco->rclBounds)) c->enumList.push_back(t);
    }
  }
  auto& v = c->enumList;
  // CD_ANY is ordered like CD_RIGHTDOWN. A value matching none of the directions leaves both flags
  // false, giving bottom-up, right-to-left order.
  bool down = iDirection == CD_RIGHTDOWN || iDirection == CD_LEFTDOWN || iDirection == CD_ANY;
  bool right = iDirection == CD_RIGHTDOWN || iDirection == CD_RIGHTUP || iDirection == CD_ANY;
  // stable_sort keeps the order given to SetClipRects among rectangles with the same top and left.
  std::stable_sort(v.begin(), v.end(), [&](const RECTL& a, const RECTL& b) {
    if (a.top != b.top) return down ? a.top < b.top : a.top > b.top;
    return right ? a.left < b.left : a.left > b.left;
  });
  return static_cast<ULONG>(v.size());
}

BOOL CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul) {
  Clip* c = ClipOf(pco);
  auto* er = reinterpret_cast<ENUMRECTS*>(pul);
  if (!c || !er || cj < sizeof(ULONG)) return FALSE;
  // room counts the RECTLs that fit after the count field. A cj of at least sizeof(ULONG) but
  // below sizeof(ENUMRECTS) gives room 0, and only c = 0 is written.
  ULONG room = cj >= sizeof(ENUMRECTS)
                   ? static_cast<ULONG>((cj - offsetof(ENUMRECTS, arcl)) / sizeof(RECTL))
                   : 0;
  ULONG n = 0;
  while (n < room && c->enumPos < c->enumList.size()) er->arcl[n++] = c->enumList[c->enumPos++];
  er->c = n;
  // TRUE means rectangles remain. With five rectangles and room for two, the calls return 2
  // (TRUE), 2 (TRUE), then 1 (FALSE).
  return c->enumPos < c->enumList.size() ? TRUE : FALSE;
}

// ---- Brush --------------------------------------------------------------------------
PVOID BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj) {
  Brush* b = BrushOf(pbo);
  if (!b || cj == 0) return nullptr;
  // A repeated call discards the previous pending buffer. The new one is zeroed and becomes the
  // realization only if DrvRealizeBrush succeeds.
  std::free(b->pending);
  b->pending = std::calloc(1, cj);
  return b->pending;
}

PVOID BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo) {
  Brush* b = BrushOf(pbo);
  // A BRUSHOBJ not made by the engine just reports its own pvRbrush field.
  if (!b) return pbo ? pbo->pvRbrush : nullptr;
  if (b->rbrush) return b->rbrush;
  // Realization is attempted at most once, and only for a pattern brush (iSolidColor 0xFFFFFFFF)
  // that has a target surface. The driver is expected to call BRUSHOBJ_pvAllocRbrush during the
  // hook.
  if (b->bo.iSolidColor != 0xFFFFFFFF || b->realizeTried || !b->target) return nullptr;
  b->realizeTried = true;
  Device* d = DeviceOf(b->target->hdev);
  if (!d) return nullptr;
  auto fn = reinterpret_cast<PFN_DrvRealizeBrush>(reinterpret_cast<void*>(
      platform::EngineDeviceHook(reinterpret_cast<HDEV>(d), INDEX_DrvRealizeBrush)));
  if (!fn) return nullptr;
  BOOL ok = fn(pbo, b->target, b->pattern, nullptr, b->xlate, b->hatch);
  // If the driver succeeds but never allocated, the result stays null. On failure the pending
  // buffer is freed.
  if (ok && b->pending) {
    b->rbrush = b->pending;
    b->pending = nullptr;
    b->bo.pvRbrush = b->rbrush;
  } else {
    std::free(b->pending);
    b->pending = nullptr;
  }
  return b->rbrush;
}

ULONG BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* pbo) {
  return pbo ? pbo->iSolidColor : 0xFFFFFFFF;
}

// ---- Paths ------------------------------------------------------------------------------
VOID PATHOBJ_vEnumStart(PATHOBJ* ppo) {
  if (Path* p = PathOf(ppo)) p->enumPos = 0;
}

// Each call hands out one record; TRUE means more follow. pptfx points into the Path's own
// storage, so it is usable only while the path lives. Past the end, the fields are zeroed and
// FALSE is returned.
BOOL PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd) {
  Path* p = PathOf(ppo);
  if (!p || !ppd) return FALSE;
  if (p->enumPos >= p->records.size()) {
    ppd->flags = 0;
    ppd->count = 0;
    ppd->pptfx = nullptr;
    return FALSE;
  }
  auto& r = p->records[p->enumPos++];
  ppd->flags = r.flags;
  ppd->count = static_cast<ULONG>(r.points.size());
  ppd->pptfx = r.points.data();
  return p->enumPos < p->records.size() ? TRUE : FALSE;
}

VOID PATHOBJ_vGetBounds(PATHOBJ* ppo, PRECTFX prectfx) {
  Path* p = PathOf(ppo);
  if (!prectfx) return;
  *prectfx = RECTFX{0, 0, 0, 0};
  if (!p) return;
  bool first = true;
  for (auto& r : p->records)
    for (auto& pt : r.points) {
      if (first) {
        *prectfx = RECTFX{pt.x, pt.y, pt.x, pt.y};
        first = false;
      }
      prectfx->xLeft = std::min(prectfx->xLeft, pt.x);
      prectfx->yTop = std::min(prectfx->yTop, pt.y);
      prectfx->xRight = std::max(prectfx->xRight, pt.x);
      prectfx->yBottom = std::max(prectfx->yBottom, pt.y);
    }
}

VOID EngDeletePath(PATHOBJ* ppo) {
  Path* p = PathOf(ppo);
  if (!p) return;
  p->magic = 0;
  delete p;
}

// ---- Translation -------------------------------------------------------------------------
ULONG XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor) {
  Xlate* x = XlateOf(pxlo);
  if (!x) return iColor;
  // The table is checked before XO_TRIVIAL, so an identity table still goes through lookup. An
  // index past the table yields 0.
  if (x->xo.flXlate & XO_TABLE) return iColor < x->table.size() ? x->table[iColor] : 0;
  if (x->xo.flXlate & XO_TRIVIAL) return iColor;
  // Packed BGR pixel (0x00RRGGBB in memory order B, G, R) to a destination index.
  ULONG c = Rgb(static_cast<BYTE>(iColor >> 16), static_cast<BYTE>(iColor >> 8),
                static_cast<BYTE>(iColor));
  return NearestIndex(x->dstColors, c);
}

// With a null buffer, returns the colour count. Otherwise copies min(cPal, count) entries. An
// unknown iPal or a foreign object gives 0.
ULONG XLATEOBJ_cGetPalette(XLATEOBJ* pxlo, ULONG iPal, ULONG cPal, ULONG* pPal) {
  Xlate* x = XlateOf(pxlo);
  if (!x) return 0;
  const std::vector<ULONG>* v = nullptr;
  if (iPal == XO_SRCPALETTE) v = &x->srcColors;
  if (iPal == XO_DESTPALETTE || iPal == XO_DESTDCPALETTE) v = &x->dstColors;
  if (!v) return 0;
  if (!pPal) return static_cast<ULONG>(v->size());
  ULONG n = std::min<ULONG>(cPal, static_cast<ULONG>(v->size()));
  for (ULONG i = 0; i < n; ++i) pPal[i] = (*v)[i];
  return n;
}

// ---- Linux-only controls -------------------------------------------------------------------
namespace platform {

HDEV CreateEngineDevice(const DRVENABLEDATA* ded) {
  auto* d = new Device;
  // At most 1024 driver function entries are copied. Without DRVENABLEDATA the device has no
  // hooks.
  if (ded && ded->pdrvfn) d->hooks.assign(ded->pdrvfn, ded->pdrvfn + std::min<ULONG>(ded->c, 1024));
  return reinterpret_cast<HDEV>(d);
}

void DeleteEngineDevice(HDEV hdev) {
  Device* d = DeviceOf(hdev);
  if (!d) return;
  d->magic = 0;
  delete d;
}

void SetEngineDevicePdev(HDEV hdev, DHPDEV dhpdev) {
  if (Device* d = DeviceOf(hdev)) d->dhpdev = dhpdev;
}

// Each call with a GDIINFO clears the halftone pattern first. A user pattern is kept only if its
// sides are 1 to 256, so at most 65536 cells. Style steps and dither sizes change only when given
// as positive or nonzero values. hpalDefault always replaces the palette, even when it is null.
void SetEngineDeviceInfo(HDEV hdev, const GDIINFO* gdi, const DEVINFO* devinfo) {
  Device* d = DeviceOf(hdev);
  if (!d) return;
  if (gdi) {
    d->htCells.clear();
    d->htCx = d->htCy = 0;
    if (gdi->ulHTPatternSize == HT_PATSIZE_USER && gdi->pHTPatA && gdi->cxHTPat > 0 &&
        gdi->cyHTPat > 0 && gdi->cxHTPat <= 256 && gdi->cyHTPat <= 256) {
      d->htCx = gdi->cxHTPat;
      d->htCy = gdi->cyHTPat;
      d->htCells.assign(gdi->pHTPatA, gdi->pHTPatA + gdi->cxHTPat * gdi->cyHTPat);
    }
    if (gdi->xStyleStep > 0 && gdi->denStyleStep > 0) {
      d->styleStep = gdi->xStyleStep;
      d->styleDen = gdi->denStyleStep;
    }
  }
  if (devinfo) {
    if (devinfo->cxDither && devinfo->cyDither) {
      d->ditherCx = devinfo->cxDither;
      d->ditherCy = devinfo->cyDither;
    }
    d->palette = devinfo->hpalDefault;
  }
}

void SetEngineAbort(HDEV hdev, bool aborted) {
  if (Device* d = DeviceOf(hdev)) d->aborted = aborted;
}

PFN EngineDeviceHook(HDEV hdev, ULONG index) {
  Device* d = DeviceOf(hdev);
  if (!d) return nullptr;
  // Linear search; when an iFunc appears more than once, the first entry wins.
  for (auto& f : d->hooks)
    if (f.iFunc == index) return f.pfn;
  return nullptr;
}

bool IsBandingSurface(HSURF hsurf) {
  Surface* s = SurfaceOf(hsurf);
  return s && s->banding;
}

FLONG SurfaceHooks(HSURF hsurf) {
  Surface* s = SurfaceOf(hsurf);
  return s ? s->hooks : 0;
}

HPALETTE SurfacePalette(HSURF hsurf) {
  Surface* s = SurfaceOf(hsurf);
  if (!s) return nullptr;
  // A palette set on the surface takes priority, then the associated device's default, then null.
  if (s->palette) return s->palette;
  Device* d = DeviceOf(s->so.hdev);
  return d ? d->palette : nullptr;
}

void SetSurfacePalette(HSURF hsurf, HPALETTE hpal) {
  if (Surface* s = SurfaceOf(hsurf)) s->palette = hpal;
}

// Empty or reversed rectangles are dropped, and rclBounds becomes the union of the rest. Exactly
// one survivor makes the clip DC_RECT. Zero or several make it DC_COMPLEX: with zero, rclBounds is
// {0, 0, 0, 0} and enumeration yields nothing.
void SetClipRects(CLIPOBJ* pco, const RECTL* rects, size_t count) {
  Clip* c = ClipOf(pco);
  if (!c) return;
  c->rects.clear();
  RECTL b{0, 0, 0, 0};
  bool first = true;
  for (size_t i = 0; i < count; ++i) {
    RECTL r = rects[i];
    if (r.left >= r.right || r.top >= r.bottom) continue;
    c->rects.push_back(r);
    if (first) {
      b = r;
      first = false;
    } else {
      b.left = std::min(b.left, r.left);
      b.top = std::min(b.top, r.top);
      b.right = std::max(b.right, r.right);
      b.bottom = std::max(b.bottom, r.bottom);
    }
  }
  pco->rclBounds = b;
  pco->iUniq = engine::NextUniq();
  if (c->rects.size() == 1) {
    pco->iDComplexity = DC_RECT;
    pco->iFComplexity = FC_RECT;
  } else {
    pco->iDComplexity = DC_COMPLEX;
    pco->iFComplexity = FC_COMPLEX;
  }
}

// pco is written even when it is not an engine Clip, so it must not be null.
void SetClipTrivial(CLIPOBJ* pco, const RECTL& bounds) {
  Clip* c = ClipOf(pco);
  if (c) c->rects.clear();
  pco->rclBounds = bounds;
  pco->iDComplexity = DC_TRIVIAL;
  pco->iFComplexity = FC_RECT;
  pco->iUniq = engine::NextUniq();
}

// Marks the first record as beginning a subpath and the last as ending it, closed on request. The
// records then move into records_. An empty figure is a no-op, so CloseFigure with nothing pending
// does nothing.
void PathBuilder::EndFigure(bool close) {
  if (figure_.empty()) return;
  figure_.front().flags |= PD_BEGINSUBPATH;
  figure_.back().flags |= PD_ENDSUBPATH | (close ? PD_CLOSEFIGURE : 0);
  for (auto& r : figure_) records_.push_back(std::move(r));
  figure_.clear();
}

void PathBuilder::MoveTo(FIX x, FIX y) {
  EndFigure(false);
  // Any open figure ends unclosed, and the new one starts with a record holding just this point.
  figure_.push_back(Record{0, {POINTFIX{x, y}}});
}

void PathBuilder::LineTo(FIX x, FIX y) {
  if (figure_.empty()) figure_.push_back(Record{0, {POINTFIX{x, y}}});
  // After a Bézier record, line points go into a fresh record so the two kinds are never mixed.
  if (figure_.back().flags & PD_BEZIERS) figure_.push_back(Record{0, {}});
  figure_.back().points.push_back(POINTFIX{x, y});
}

void PathBuilder::BezierTo(POINTFIX c1, POINTFIX c2, POINTFIX end) {
  // With no current figure, c1 serves as the starting point.
  if (figure_.empty()) figure_.push_back(Record{0, {c1}});
  if (!(figure_.back().flags & PD_BEZIERS)) {
    // A record of Béziers starts at the previous point's record end; the engine's
    // records hold only the control points that follow it.
    figure_.push_back(Record{PD_BEZIERS, {}});
  }
  figure_.back().points.push_back(c1);
  figure_.back().points.push_back(c2);
  figure_.back().points.push_back(end);
}

void PathBuilder::CloseFigure() {
  EndFigure(true);
}

void PathBuilder::Rect(LONG left, LONG top, LONG right, LONG bottom) {
  // Whole pixels become 28.4 fixed point by multiplying by 16, so left = 2 becomes 32.
  MoveTo(left * 16, top * 16);
  LineTo(right * 16, top * 16);
  LineTo(right * 16, bottom * 16);
  LineTo(left * 16, bottom * 16);
  CloseFigure();
}

PATHOBJ* PathBuilder::Create() const {
  auto* p = new Path;
  // Works on a copy, so the builder keeps its open figure and can go on being used.
  PathBuilder copy = *this;
  copy.EndFigure(false);
  p->records = std::move(copy.records_);
  ULONG curves = 0;
  for (auto& r : p->records) {
    // Line records count one curve per point and Bézier records one per three points. Rect's
    // single record of four points gives cCurves = 4.
    curves += (r.flags & PD_BEZIERS) ? static_cast<ULONG>(r.points.size() / 3)
                                     : static_cast<ULONG>(r.points.size());
    if (r.flags & PD_BEZIERS) p->po.fl |= PO_BEZIERS;
  }
  p->po.cCurves = curves;
  return &p->po;
}

XLATEOBJ* CreateXlate(HPALETTE src, HPALETTE dst) {
  auto* x = new Xlate;
  Palette* s = PaletteOf(src);
  Palette* d = PaletteOf(dst);
  // A handle that is not a palette becomes a black-and-white destination pair.
  x->dstColors = d ? d->colors : std::vector<ULONG>{0x000000, 0xFFFFFF};
  x->xo.iUniq = engine::NextUniq();
  x->xo.iDstType = PAL_INDEXED;
  // An indexed source gets a precomputed table of nearest destination indices. Any other source is
  // matched per colour on each XLATEOBJ_iXlate call.
  if (s && s->mode == PAL_INDEXED) {
    x->srcColors = s->colors;
    x->xo.iSrcType = PAL_INDEXED;
    for (ULONG c : s->colors) x->table.push_back(NearestIndex(x->dstColors, c));
    x->xo.flXlate = XO_TABLE;
    // Identity needs the same length and the same values in the same order.
    bool identity = x->srcColors == x->dstColors;
    if (identity) x->xo.flXlate |= XO_TRIVIAL;
    x->xo.cEntries = static_cast<ULONG>(x->table.size());
    x->xo.pulXlate = x->table.data();
  } else {
    x->xo.iSrcType = PAL_BGR;
    x->xo.flXlate = 0;
  }
  // Any two-entry destination, including the default pair, is flagged as monochrome.
  if (x->dstColors.size() == 2) x->xo.flXlate |= XO_TO_MONO;
  return &x->xo;
}

void DeleteXlate(XLATEOBJ* pxlo) {
  Xlate* x = XlateOf(pxlo);
  if (!x) return;
  x->magic = 0;
  delete x;
}

}  // namespace platform
