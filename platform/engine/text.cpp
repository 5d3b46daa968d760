// Fonts through FreeType, strings of glyph bitmaps, and EngTextOut.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "internal.h"
#include "win/base.h"

namespace engine {
namespace {

// Opens fonts found through fontconfig with FreeType, lays UTF-16 strings out as positioned 1-bit
// glyph bitmaps, and paints them onto 1-bit surfaces. A Font pairs the FONTOBJ given to callers
// with an FT_Face and a cache of rendered glyphs that LoadGlyph fills on demand. A Str pairs a
// STROBJ with the GLYPHPOS array that CreateStrObj builds, whose entries point at GLYPHDEFs inside
// that cache. EngTextOut walks the array, asks FONTOBJ_cGetGlyphs for any entry without bits, and
// draws each bitmap as a mask through Rop1. Because a Str points into its font's cache, it has to
// be deleted before the font.
std::mutex g_ftLock;
// Created on first use by Library and shared by every face; the library, the faces and the glyph
// caches are only touched with g_ftLock held.
FT_Library g_ft = nullptr;

// Called only from CreateFontObjEx under g_ftLock; if FT_Init_FreeType fails, the handle stays
// null and the next font creation tries again.
FT_Library Library() {
  if (!g_ft && FT_Init_FreeType(&g_ft) != 0) g_ft = nullptr;
  return g_ft;
}

// storage holds a GLYPHBITS header followed by its rows, and def.pgb points into it, so storage is
// never resized once filled; advance is the whole-pixel advance used for unturned layout.
struct Glyph {
  std::vector<BYTE> storage;  // a GLYPHBITS with its rows
  GLYPHDEF def{};
  LONG advance = 0;
  FT_Vector advance26{};  // the pen's move along the (turned) baseline, 26.6
  LONG linear26 = 0;      // the unturned advance, 26.6
};

// fo comes first so that the FONTOBJ pointer given out can be cast back by FontOf, and magic tells
// such a Font from any other FONTOBJ; matrix starts as the 16.16 identity and is applied only when
// turned is set.
struct Font {
  FONTOBJ fo{};
  std::uint32_t magic = kFontMagic;
  FT_Face face = nullptr;
  LONG pixelHeight = 0;
  bool turned = false;
  FT_Matrix matrix{0x10000, 0, 0, 0x10000};
  std::map<HGLYPH, std::unique_ptr<Glyph>> glyphs;
};

// so's pgp and pwszOrg point into pos and text, which are not changed after CreateStrObj;
// enumerated records whether STROBJ_bEnum has handed out the single batch.
struct Str {
  STROBJ so{};
  std::uint32_t magic = kStrMagic;
  Font* font = nullptr;
  std::u16string text;
  std::vector<GLYPHPOS> pos;
  bool enumerated = false;
};

Font* FontOf(FONTOBJ* pfo) {
  auto* f = reinterpret_cast<Font*>(pfo);
  return (f && f->magic == kFontMagic) ? f : nullptr;
}
Str* StrOf(STROBJ* p) {
  auto* s = reinterpret_cast<Str*>(p);
  return (s && s->magic == kStrMagic) ? s : nullptr;
}

// Glyphs of a font may be asked for from several threads (bands replayed at once):
// the cache and FreeType are used under one lock.
Glyph* LoadGlyph(Font* f, HGLYPH hg) {
  // The lock covers the cache look-up and insertion as well as FreeType, so a glyph asked for by
  // two threads is built once; the map owns each Glyph, so the returned pointer lives until the
  // font is deleted.
  std::lock_guard<std::mutex> lock(g_ftLock);
  auto it = f->glyphs.find(hg);
  if (it != f->glyphs.end()) return it->second.get();
  auto g = std::make_unique<Glyph>();
  LONG w = 0, h = 0, left = 0, top = 0;
  const BYTE* src = nullptr;
  int pitch = 0;
  {
    // The transform belongs to the face and GetFontMetrics resets it, so it is set before every
    // load.
    FT_Set_Transform(f->face, f->turned ? &f->matrix : nullptr, nullptr);
    // A failed load still caches an empty glyph in the else branch, so it draws nothing and is not
    // loaded again.
    if (FT_Load_Glyph(f->face, hg, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) ==
        0) {
      FT_GlyphSlot slot = f->face->glyph;
      if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        w = static_cast<LONG>(slot->bitmap.width);
        h = static_cast<LONG>(slot->bitmap.rows);
        src = slot->bitmap.buffer;
        pitch = slot->bitmap.pitch;
      }
      left = slot->bitmap_left;
      top = slot->bitmap_top;
      // 26.6 fixed point rounded to the nearest pixel: 650 gives (650 + 32) >> 6 = 10.
      g->advance = static_cast<LONG>((slot->advance.x + 32) >> 6);
      g->advance26 = slot->advance;
      // linearHoriAdvance is 16.16, so shifting by 10 with rounding gives 26.6: 10 pixels,
      // 0xA0000, becomes 640.
      g->linear26 = static_cast<LONG>((slot->linearHoriAdvance + 512) >> 10);
      // Rows are packed to whole bytes with no padding, the layout EngTextOut reads back: 13
      // pixels wide gives 2 bytes per row. At least one byte follows the header even when the
      // bitmap is empty.
      LONG stride = (w + 7) / 8;
      g->storage.assign(
          offsetof(GLYPHBITS, aj) + static_cast<size_t>(std::max<LONG>(1, stride * h)), 0);
      auto* gb = reinterpret_cast<GLYPHBITS*>(g->storage.data());
      // bitmap_top counts upwards from the baseline, so it is negated for a y-down page: top 12
      // puts the first row 12 rows above the pen.
      gb->ptlOrigin = POINTL{left, -top};
      gb->sizlBitmap = SIZEL{w, h};
      for (LONG y = 0; y < h && src; ++y) {
        // With a negative pitch, row y is read (h - 1 - y) rows after the buffer start; only
        // stride bytes of each row are copied, which drops FreeType's row padding.
        const BYTE* row = pitch >= 0 ? src + static_cast<long long>(y) * pitch
                                     : src + static_cast<long long>(h - 1 - y) * -pitch;
        std::memcpy(gb->aj + static_cast<size_t>(y) * stride, row, static_cast<size_t>(stride));
      }
    } else {
      g->storage.assign(offsetof(GLYPHBITS, aj) + 1, 0);
    }
  }
  g->def.pgb = reinterpret_cast<GLYPHBITS*>(g->storage.data());
  Glyph* raw = g.get();
  f->glyphs[hg] = std::move(g);
  return raw;
}

// The font's glyph for the character at text[i]; a surrogate pair is one character, and i is
// left at its second half.
FT_UInt GlyphIndexAt(Font* f, const std::u16string& text, size_t& i) {
  // A high surrogate followed by a low one is combined: D83D then DE00 gives 0x10000 + (0x3D <<
  // 10) + 0x200 = 0x1F600. An unpaired surrogate is looked up as it stands.
  char32_t cp = text[i];
  if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
      text[i + 1] < 0xE000) {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    ++i;
  }
  std::lock_guard<std::mutex> lock(g_ftLock);
  return FT_Get_Char_Index(f->face, cp);
}

}  // namespace
}  // namespace engine

using namespace engine;

namespace platform {

// An empty answer is cached too, so a family with no match is not searched again; if no
// configuration loads, nothing is cached and the next call retries.
std::string FindFontFile(const std::string& family) {
  // A private configuration for each look-up leaves no library-wide state behind;
  // answers are kept per family.
  static std::mutex lock;
  static std::map<std::string, std::string> found;
  std::lock_guard<std::mutex> guard(lock);
  auto it = found.find(family);
  if (it != found.end()) return it->second;
  std::string out;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return out;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
  if (pat) {
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res;
    FcPattern* match = FcFontMatch(config, pat, &res);
    if (match) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
        out = reinterpret_cast<const char*>(file);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
  }
  FcConfigDestroy(config);
  found[family] = out;
  return out;
}

FONTOBJ* CreateFontObj(const std::string& file, LONG pixelHeight) {
  return CreateFontObjEx(file, pixelHeight, 0, 0);
}

// Heights 1 to 4096 and widths 0 to 4096 are accepted, and width 0 lets FreeType derive the width
// from the height. Each failure sets the last error except a failure to create the library. The
// first face in the file is used.
FONTOBJ* CreateFontObjEx(const std::string& file, LONG pixelHeight, LONG pixelWidth,
                         LONG escapement) {
  if (pixelHeight <= 0 || pixelHeight > 4096 || pixelWidth < 0 || pixelWidth > 4096) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_ftLock);
  FT_Library lib = Library();
  if (!lib) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(lib, file.c_str(), 0, &face) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(pixelWidth),
                         static_cast<FT_UInt>(pixelHeight)) != 0) {
    FT_Done_Face(face);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* f = new Font;
  f->face = face;
  f->pixelHeight = pixelHeight;
  // Glyphs along a baseline turned counter-clockwise by the escapement (tenths of a
  // degree), as a page with y growing downwards shows it.
  if (escapement % 3600 != 0) {
    // The remainder keeps its sign, so -900 turns by -90 degrees. For 900, a is pi/2 and the
    // matrix becomes {0, -0x10000, 0x10000, 0}, moving an x advance onto FreeType's upward y axis;
    // multiples of 3600 leave turned false.
    const double a = (escapement % 3600) * 3.14159265358979323846 / 1800.0;
    f->turned = true;
    f->matrix.xx = static_cast<FT_Fixed>(std::lround(std::cos(a) * 0x10000));
    f->matrix.xy = static_cast<FT_Fixed>(std::lround(-std::sin(a) * 0x10000));
    f->matrix.yx = static_cast<FT_Fixed>(std::lround(std::sin(a) * 0x10000));
    f->matrix.yy = static_cast<FT_Fixed>(std::lround(std::cos(a) * 0x10000));
  }
  static std::atomic<ULONG> uniq{1};
  f->fo.iUniq = uniq++;
  f->fo.flFontType = FO_TYPE_TRUETYPE;
  // Rounded up to whole pixels: 641 becomes 11.
  f->fo.cxMax = static_cast<ULONG>((face->size->metrics.max_advance + 63) >> 6);
  f->fo.sizLogResPpi = SIZE{96, 96};
  return &f->fo;
}

void DeleteFontObj(FONTOBJ* pfo) {
  Font* f = FontOf(pfo);
  if (!f) return;
  {
    // The face is closed under the lock because it shares the FreeType library; the glyph cache
    // goes with the Font.
    std::lock_guard<std::mutex> lock(g_ftLock);
    FT_Done_Face(f->face);
  }
  f->magic = 0;
  delete f;
}

STROBJ* CreateStrObj(FONTOBJ* pfo, const std::u16string& text, LONG x, LONG y) {
  Font* f = FontOf(pfo);
  if (!f) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* s = new Str;
  s->font = f;
  s->text = text;
  // Upright text sums whole-pixel advances, so advances of 10 put glyphs at x, x + 10 and x + 20.
  // Turned text sums exact 26.6 vectors and rounds each position so that errors do not add up; y
  // is subtracted because FreeType's y grows upwards.
  LONG pen = x;
  FT_Pos penX = 0, penY = 0;  // 26.6, along the turned baseline
  bool first = true;
  RECTL bk{x, y, x, y};
  for (size_t i = 0; i < text.size(); ++i) {
    // i skips the second half of a surrogate pair, so pos can hold fewer entries than text has
    // code units.
    const FT_UInt gi = GlyphIndexAt(f, text, i);
    Glyph* g = LoadGlyph(f, gi);
    GLYPHPOS gp{};
    gp.hg = gi;
    gp.pgdf = &g->def;
    const LONG gx = f->turned ? x + static_cast<LONG>((penX + 32) >> 6) : pen;
    const LONG gy = f->turned ? y - static_cast<LONG>((penY + 32) >> 6) : y;
    gp.ptl = POINTL{gx, gy};
    s->pos.push_back(gp);
    const GLYPHBITS* gb = g->def.pgb;
    RECTL r{gx + gb->ptlOrigin.x, gy + gb->ptlOrigin.y, gx + gb->ptlOrigin.x + gb->sizlBitmap.cx,
            gy + gb->ptlOrigin.y + gb->sizlBitmap.cy};
    // Only glyphs with pixels widen the background; a string without any keeps the empty rectangle
    // at (x, y).
    if (gb->sizlBitmap.cx > 0 && gb->sizlBitmap.cy > 0) {
      if (first) {
        bk = r;
        first = false;
      } else {
        bk.left = std::min(bk.left, r.left);
        bk.top = std::min(bk.top, r.top);
        bk.right = std::max(bk.right, r.right);
        bk.bottom = std::max(bk.bottom, r.bottom);
      }
    }
    pen += g->advance;
    penX += g->advance26.x;
    penY += g->advance26.y;
  }
  s->so.cGlyphs = static_cast<ULONG>(s->pos.size());
  s->so.flAccel = f->turned ? 0 : SO_HORIZONTAL;
  s->so.rclBkGround = bk;
  s->so.pgp = s->pos.empty() ? nullptr : s->pos.data();
  s->so.pwszOrg = s->text.empty() ? nullptr : reinterpret_cast<LPWSTR>(s->text.data());
  return &s->so;
}

bool GetFontMetrics(FONTOBJ* pfo, FontMetrics* m) {
  Font* f = FontOf(pfo);
  if (!f || !m) return false;
  std::lock_guard<std::mutex> lock(g_ftLock);
  const FT_Size_Metrics& sm = f->face->size->metrics;
  m->ascent = static_cast<LONG>((sm.ascender + 63) >> 6);
  m->descent = static_cast<LONG>((-sm.descender + 63) >> 6);
  m->height = m->ascent + m->descent;
  // Measures 'x' unturned; LoadGlyph sets its own transform on each load, so this reset does not
  // reach later glyphs.
  FT_Set_Transform(f->face, nullptr, nullptr);
  LONG avg = 0;
  if (FT_Load_Char(f->face, 'x', FT_LOAD_DEFAULT) == 0)
    avg = static_cast<LONG>((f->face->glyph->advance.x + 32) >> 6);
  m->averageWidth = avg > 0 ? avg : static_cast<LONG>((sm.max_advance + 63) >> 6) / 2;
  return true;
}

LONG GetTextAdvance(FONTOBJ* pfo, const std::u16string& text) {
  Font* f = FontOf(pfo);
  if (!f) return 0;
  // Exact advances are summed and rounded once: three glyphs of 620 give (1860 + 32) >> 6 = 29,
  // where rounding each one to 10 would give 30. The glyphs are cached along the way.
  LONG total = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const FT_UInt gi = GlyphIndexAt(f, text, i);
    total += LoadGlyph(f, gi)->linear26;
  }
  return (total + 32) >> 6;
}

void DeleteStrObj(STROBJ* pstro) {
  Str* s = StrOf(pstro);
  if (!s) return;
  s->magic = 0;
  delete s;
}

}  // namespace platform

VOID STROBJ_vEnumStart(STROBJ* pstro) {
  if (Str* s = StrOf(pstro)) s->enumerated = false;
}

BOOL STROBJ_bEnum(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos) {
  Str* s = StrOf(pstro);
  if (!pc || !ppgpos) return FALSE;
  // A STROBJ not made by CreateStrObj is reported from its own cGlyphs and pgp.
  if (!s) {
    *pc = pstro ? pstro->cGlyphs : 0;
    *ppgpos = pstro ? pstro->pgp : nullptr;
    return FALSE;
  }
  // A second call without STROBJ_vEnumStart gets an empty batch.
  if (s->enumerated) {
    *pc = 0;
    *ppgpos = nullptr;
    return FALSE;
  }
  s->enumerated = true;
  *pc = s->so.cGlyphs;
  *ppgpos = s->so.pgp;
  return FALSE;  // all glyphs in one batch
}

ULONG FONTOBJ_cGetGlyphs(FONTOBJ* pfo, ULONG iMode, ULONG cGlyph, HGLYPH* phg, PVOID* ppvGlyph) {
  Font* f = FontOf(pfo);
  // Only a single glyph in FO_GLYPHBITS mode is served; any other request returns 0 and leaves
  // ppvGlyph untouched.
  if (!f || iMode != FO_GLYPHBITS || cGlyph != 1 || !phg || !ppvGlyph) return 0;
  Glyph* g = LoadGlyph(f, *phg);
  *ppvGlyph = &g->def;
  return 1;
}

BOOL EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                MIX mix) {
  if (!SurfaceOk(pso) || !pstro) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (pso->iBitmapFormat != BMF_1BPP) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  Region region = MakeRegion(pso, pco, nullptr);
  if (region.Empty()) return TRUE;
  if (prclOpaque && pboOpaque) {
    Pattern op;
    if (PatternOf(pboOpaque, pptlOrg, op))
      Rop1(pso, region, *prclOpaque, nullptr, &op, nullptr, 0xF0F0, false);
  }
  Pattern fore;
  if (!PatternOf(pboFore, pptlOrg, fore)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  unsigned rop3 = MixToRop4(mix) & 0xFF;
  ROP4 rop4 = rop3 | 0xAA00;  // glyph pixels take the brush, the rest stays
  ULONG count = pstro->cGlyphs;
  GLYPHPOS* gp = pstro->pgp;
  if (!gp) return TRUE;
  for (ULONG i = 0; i < count; ++i) {
    GLYPHBITS* gb = gp[i].pgdf ? gp[i].pgdf->pgb : nullptr;
    if (!gb && pfo) {
      PVOID def = nullptr;
      HGLYPH hg = gp[i].hg;
      if (FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 1, &hg, &def) == 1 && def)
        gb = static_cast<GLYPHDEF*>(def)->pgb;
    }
    if (!gb || gb->sizlBitmap.cx <= 0 || gb->sizlBitmap.cy <= 0) continue;
    POINTL at = gp[i].ptl;
    // A nonzero ulCharInc places glyph i at the first glyph's point plus i increments, ignoring
    // its own point: with 8, glyph 3 is 24 pixels right of glyph 0.
    if (pstro->ulCharInc && i > 0) {
      at = gp[0].ptl;
      at.x += static_cast<LONG>(i * pstro->ulCharInc);
    }
    RECTL r{at.x + gb->ptlOrigin.x, at.y + gb->ptlOrigin.y, 0, 0};
    r.right = r.left + gb->sizlBitmap.cx;
    r.bottom = r.top + gb->sizlBitmap.cy;
    BitsSource mask;
    mask.scan0 = gb->aj;
    // The stride matches the packed rows LoadGlyph writes; dx and dy are minus the glyph box's
    // top-left on the surface.
    mask.delta = (gb->sizlBitmap.cx + 7) / 8;
    mask.width = gb->sizlBitmap.cx;
    mask.height = gb->sizlBitmap.cy;
    mask.dx = -static_cast<long long>(r.left);
    mask.dy = -static_cast<long long>(r.top);
    RECTL clipped;
    RECTL bound{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
    if (!Intersect(clipped, r, bound)) continue;
    Rop1(pso, region, clipped, nullptr, &fore, &mask, rop4, false);
  }
  if (prclExtra) {
    // Read as a list ended by an all-zero rectangle and at most 64 long; each rectangle is filled
    // with the foreground through the plain rop3, with no mask.
    for (int k = 0; k < 64; ++k) {
      const RECTL& e = prclExtra[k];
      if (e.left == 0 && e.top == 0 && e.right == 0 && e.bottom == 0) break;
      Rop1(pso, region, e, nullptr, &fore, nullptr, rop3, false);
    }
  }
  return TRUE;
}
