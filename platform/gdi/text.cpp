// Fonts (faces through fontconfig, unknown faces substituted, with an escapement) and
// text drawn through a device context.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fontconfig/fontconfig.h>

#include "internal.h"
#include "win/base.h"

namespace gdi {
namespace {

// Copies the face name up to its first NUL or LF_FACESIZE characters. Each character at or above
// 0x80 becomes '?', so "Ärial" yields "?rial".
std::string FaceName(const LOGFONTW& lf) {
  std::string face;
  for (size_t i = 0; i < LF_FACESIZE && lf.lfFaceName[i]; ++i)
    face += lf.lfFaceName[i] < 0x80 ? static_cast<char>(lf.lfFaceName[i]) : '?';
  return face;
}

// A fontconfig pattern that asks for the face and its weight and slant only (no other
// pattern syntax passes through).
std::string Pattern(const LOGFONTW& lf) {
  // Dropping ':', '\\', '-' and ',' keeps the face from adding fontconfig properties or a size. An
  // empty face falls back to "sans". Weight 700 with italic turns "DejaVu Sans" into "DejaVu
  // Sans:bold:italic".
  std::string pattern;
  for (char c : FaceName(lf))
    if (c != ':' && c != '\\' && c != '-' && c != ',') pattern += c;
  if (pattern.empty()) pattern = "sans";
  if (lf.lfWeight >= FW_BOLD) pattern += ":bold";
  if (lf.lfItalic) pattern += ":italic";
  return pattern;
}

// Returns null when the font handle in the DC's state does not resolve to a font object. Callers
// then fail instead of drawing.
std::shared_ptr<Font> FontOf(const Dc& dc) {
  return std::static_pointer_cast<Font>(Find(dc.state.font, Object::kFont));
}

}  // namespace

// Frees the engine font only if Realize produced one.
Font::~Font() {
  if (realized) platform::DeleteFontObj(realized);
}

// The result is cached, so fontconfig is queried once per font. When no file is found, nothing is
// cached and the next call searches again. A height of 0 becomes 16. A negative height is used by
// its magnitude, so -20 and 20 give the same size.
FONTOBJ* Font::Realize() {
  if (realized) return realized;
  const LONG height = logFont.lfHeight ? std::labs(logFont.lfHeight) : 16;
  const std::string file = platform::FindFontFile(Pattern(logFont));
  if (file.empty()) return nullptr;
  realized =
      platform::CreateFontObjEx(file, height, std::labs(logFont.lfWidth), logFont.lfEscapement);
  return realized;
}

}  // namespace gdi

using namespace gdi;

// Only the LOGFONTW is copied here. No file is looked up until text or metrics first call Realize,
// so an unknown face is not an error at this point. Heights or widths beyond 4096 in magnitude are
// refused.
HFONT CreateFontIndirectW(const LOGFONTW* font) {
  if (!font || std::labs(font->lfHeight) > 4096 || std::labs(font->lfWidth) > 4096) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto f = std::make_shared<Font>();
  f->logFont = *font;
  return static_cast<HFONT>(Add(f));
}

namespace {

// Every installed scalable family, once, for an enumeration without a face name; TrueType
// families are reported as such.
int EnumAllFamilies(const LOGFONTW& request, FONTENUMPROCW proc, LPARAM lParam) {
  // Only scalable fonts are listed, and only their family and format are fetched.
  FcPattern* pattern = FcPatternBuild(nullptr, FC_SCALABLE, FcTypeBool, FcTrue, nullptr);
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FONTFORMAT, nullptr);
  // A configuration of its own, as the engine takes for each face, and freed after.
  FcConfig* config = FcInitLoadConfigAndFonts();
  // Listing is skipped if any of the three objects failed to build. The loop below then sees no
  // fonts and the callback is never called.
  FcFontSet* set = config && pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
  std::vector<std::pair<std::u16string, bool>> families;
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* family = nullptr;
    FcChar8* format = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch) continue;
    const bool trueType =
        FcPatternGetString(set->fonts[i], FC_FONTFORMAT, 0, &format) == FcResultMatch &&
        std::string(reinterpret_cast<const char*>(format)) == "TrueType";
    WCHAR name[LF_FACESIZE] = {};
    // With length -1 the NUL is converted too. A family whose name plus NUL exceeds LF_FACESIZE
    // makes the conversion return 0 and is skipped.
    if (MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(family), -1, name,
                            LF_FACESIZE) <= 0)
      continue;  // a name longer than a face name holds
    // A linear search merges duplicates: one family appears once. It counts as TrueType if any of
    // its fonts has the format "TrueType".
    auto found = std::find_if(families.begin(), families.end(),
                              [&](const auto& f) { return f.first == name; });
    if (found == families.end())
      families.emplace_back(name, trueType);
    else
      found->second = found->second || trueType;
  }
  if (set) FcFontSetDestroy(set);
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  if (config) FcConfigDestroy(config);
  // Sorted by UTF-16 name, so the callback sees families in a stable order.
  std::sort(families.begin(), families.end());
  // Starts at 1, so an empty font list returns 1 without calling the callback.
  int answer = 1;
  for (const auto& [name, trueType] : families) {
    LOGFONTW found = request;
    // The name fits, since the conversion above succeeded within LF_FACESIZE including its NUL.
    std::copy(name.begin(), name.end(), found.lfFaceName);
    found.lfFaceName[name.size()] = 0;
    found.lfCharSet = ANSI_CHARSET;
    TEXTMETRICW tm{};
    tm.tmCharSet = ANSI_CHARSET;
    // Type 4 is TRUETYPE_FONTTYPE. A zero from the callback stops the enumeration and is returned.
    answer = proc(&found, &tm, trueType ? 4 : 0, lParam);
    if (!answer) break;
  }
  return answer;
}

}  // namespace

// Null DC, font or callback returns 0. An empty face lists every family; a named face is reported
// at most once.
int EnumFontFamiliesExW(HDC hdc, LOGFONTW* font, FONTENUMPROCW proc, LPARAM lParam, DWORD) {
  if (!DcOf(hdc) || !font || !proc) return 0;
  if (!font->lfFaceName[0]) return EnumAllFamilies(*font, proc, lParam);
  // A family is reported when an installed font carries that family name.
  const std::string face = FaceName(*font);
  const std::string file = platform::FindFontFile(Pattern(*font));
  // Returning 1 without calling the callback means "no such family".
  if (face.empty() || file.empty()) return 1;
  // Fontconfig substitutes a near match for an unknown face. The face is compared with the file
  // path found: lowercased and without spaces, "DejaVu Sans" becomes "dejavusans", which occurs in
  // ".../dejavusans.ttf".
  std::string lowerFace = face, lowerFile = file;
  for (char& c : lowerFace) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : lowerFile) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string compact;
  for (char c : lowerFace)
    if (c != ' ') compact += c;
  if (lowerFile.find(compact) == std::string::npos) return 1;
  LOGFONTW found = *font;
  found.lfCharSet = ANSI_CHARSET;
  TEXTMETRICW tm{};
  tm.tmCharSet = ANSI_CHARSET;
  return proc(&found, &tm, 4, lParam);
}

// Fails when the DC has no font or it cannot be realized. Height, ascent, descent and average
// width come from the engine. The maximum width is taken as twice the average, and fields not set
// here stay zero.
BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* metrics) {
  auto dc = DcOf(hdc);
  if (!dc || !metrics) return FALSE;
  auto f = FontOf(*dc);
  FONTOBJ* fo = f ? f->Realize() : nullptr;
  platform::FontMetrics m;
  if (!fo || !platform::GetFontMetrics(fo, &m)) return FALSE;
  *metrics = TEXTMETRICW{};
  metrics->tmHeight = m.height;
  metrics->tmAscent = m.ascent;
  metrics->tmDescent = m.descent;
  metrics->tmAveCharWidth = m.averageWidth;
  metrics->tmMaxCharWidth = m.averageWidth * 2;
  metrics->tmWeight = f->logFont.lfWeight;
  metrics->tmItalic = f->logFont.lfItalic;
  metrics->tmCharSet = f->logFont.lfCharSet;
  return TRUE;
}

// A negative count fails. A null text passes only with a count of 0. The width is the run's
// advance; the height is the font's full height.
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, SIZE* size) {
  auto dc = DcOf(hdc);
  if (!dc || !size || count < 0 || (!text && count > 0)) return FALSE;
  auto f = FontOf(*dc);
  FONTOBJ* fo = f ? f->Realize() : nullptr;
  platform::FontMetrics m;
  if (!fo || !platform::GetFontMetrics(fo, &m)) return FALSE;
  size->cx = platform::GetTextAdvance(fo, std::u16string(text, static_cast<size_t>(count)));
  size->cy = m.height;
  return TRUE;
}

// Only ETO_CLIPPED among the options is acted on. The per-character spacing array is ignored.
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                 const INT*) {
  auto dc = DcOf(hdc);
  if (!dc || (!text && count > 0)) return FALSE;
  auto f = FontOf(*dc);
  FONTOBJ* fo = f ? f->Realize() : nullptr;
  platform::FontMetrics m;
  if (!fo || !platform::GetFontMetrics(fo, &m)) return FALSE;
  Target t;
  // No drawing target still counts as success.
  if (!TargetOf(*dc, &t)) return TRUE;  // a printer outside a band: nothing to draw on
  RECTL clip = t.clip;
  // The clip rectangle goes through the DC's mapping to device space. The target's offset is then
  // subtracted and the result intersected with the target's clip. An empty intersection draws
  // nothing and succeeds.
  if ((options & ETO_CLIPPED) && rect) {
    const POINT a = ToDevice(dc->state, rect->left, rect->top);
    const POINT z = ToDevice(dc->state, rect->right, rect->bottom);
    clip = {std::max(clip.left, a.x - t.offset.x), std::max(clip.top, a.y - t.offset.y),
            std::min(clip.right, z.x - t.offset.x), std::min(clip.bottom, z.y - t.offset.y)};
    if (clip.left >= clip.right || clip.top >= clip.bottom) return TRUE;
  }
  // The baseline origin: below the reference point by the ascent, perpendicular to the
  // turned baseline, unless the alignment names the baseline itself.
  POINT at = ToDevice(dc->state, x, y);
  // Kept in device space and unrounded, since the underline and strike-out bars start from this
  // same origin.
  double bx = at.x, by = at.y;
  // Escapement is in tenths of a degree. When the alignment bits are not TA_BASELINE, the point is
  // moved by the ascent along the baseline's normal. At 0 the baseline moves down by the ascent;
  // at 900 (sin 1, cos 0) it moves right by the ascent.
  if ((dc->state.align & TA_BASELINE) != TA_BASELINE) {
    const double a = (f->logFont.lfEscapement % 3600) * 3.14159265358979323846 / 1800.0;
    bx += m.ascent * std::sin(a);
    by += m.ascent * std::cos(a);
  }
  // Rounded once, then shifted into the target's own coordinates.
  const LONG ox = static_cast<LONG>(std::lround(bx)) - t.offset.x;
  const LONG oy = static_cast<LONG>(std::lround(by)) - t.offset.y;
  STROBJ* so = platform::CreateStrObj(fo, std::u16string(text, count), ox, oy);
  BRUSHOBJ* bo = ColorBrush(t, dc->state.textColor);
  CLIPOBJ* pco = EngCreateClip();
  platform::SetClipRects(pco, &clip, 1);
  POINTL org{0, 0};
  // A target with a device whose driver hooks DrvTextOut draws through that hook. Otherwise the
  // engine's text output is used.
  auto textOut = EngTextOut;
  if (t.hdev)
    if (PFN p = platform::EngineDeviceHook(t.hdev, INDEX_DrvTextOut))
      textOut = reinterpret_cast<decltype(textOut)>(reinterpret_cast<void*>(p));
  // The same copy mix goes in the low byte (foreground) and the next byte (background).
  const MIX copy = R2_COPYPEN | (R2_COPYPEN << 8);
  // If either the string or the brush object failed to build, nothing is drawn and the result is
  // FALSE.
  BOOL ok = so && bo && textOut(t.so, so, fo, pco, nullptr, nullptr, bo, nullptr, &org, copy);
  EngDeleteClip(pco);
  platform::DeleteBrush(bo);
  platform::DeleteStrObj(so);
  // Bars are drawn only when the glyphs themselves succeeded.
  if (ok && (f->logFont.lfUnderline || f->logFont.lfStrikeOut)) {
    // Underline half the descent below the baseline, strike-out a third of the ascent above
    // it, along the text's advance and turned with it; a twentieth of the height thick.
    const double a = (f->logFont.lfEscapement % 3600) * 3.14159265358979323846 / 1800.0;
    const double advance = platform::GetTextAdvance(fo, std::u16string(text, count));
    // For example, height 23 gives 33/20 = 1 and height 30 gives 40/20 = 2. The thickness is never
    // below 1.
    const int thickness = static_cast<int>(std::max<LONG>(1, (m.height + 10) / 20));
    // The bar starts `below` device pixels off the baseline origin along its normal. It runs
    // `advance` pixels along the baseline. y falls as the angle rises because device y grows
    // downward.
    auto bar = [&](double below) {
      const double sx = bx + below * std::sin(a), sy = by + below * std::cos(a);
      const POINT from{static_cast<LONG>(std::lround(sx)), static_cast<LONG>(std::lround(sy))};
      const POINT to{static_cast<LONG>(std::lround(sx + advance * std::cos(a))),
                     static_cast<LONG>(std::lround(sy - advance * std::sin(a)))};
      return PaintBar(*dc, clip, from, to, thickness, dc->state.textColor);
    };
    // With descent 5 the underline sits 2 below the baseline, since 5/2 truncates to 2; it is
    // never less than 1. Writing `bar(...) && ok` still draws the second bar after the first one
    // fails.
    if (f->logFont.lfUnderline) ok = bar(std::max<LONG>(1, m.descent / 2)) && ok;
    // With ascent 18 the strike-out sits 6 above the baseline.
    if (f->logFont.lfStrikeOut) ok = bar(-m.ascent / 3.0) && ok;
  }
  // The top byte of the COLORREF is masked off. Only a mono target with a colour other than pure
  // black or white goes on to the step below.
  const COLORREF colour = dc->state.textColor & 0xFFFFFF;
  if (ok && t.mono && colour != 0 && colour != 0xFFFFFF) {
    // Where the run's cell lies: its baseline from the origin along the advance, the ascent
    // above and the descent below, turned with the text.
    const double a = (f->logFont.lfEscapement % 3600) * 3.14159265358979323846 / 1800.0;
    const double advance = platform::GetTextAdvance(fo, std::u16string(text, count));
    const double c = std::cos(a), sn = std::sin(a);
    // Takes the bounding box of the four corners of the turned cell, in target coordinates. At
    // escapement 0 the corners span from (ox, oy - ascent) to (ox + advance, oy + descent).
    double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
    for (double along : {0.0, advance})
      for (double below : {-static_cast<double>(m.ascent), static_cast<double>(m.descent)}) {
        const double px = ox + along * c + below * sn, py = oy - along * sn + below * c;
        x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
      }
    // Right and bottom are exclusive, hence the +1 after rounding up. The area is kept within the
    // clip.
    const RECT area = {std::max<LONG>(clip.left, static_cast<LONG>(std::floor(x0))),
                       std::max<LONG>(clip.top, static_cast<LONG>(std::floor(y0))),
                       std::min<LONG>(clip.right, static_cast<LONG>(std::ceil(x1)) + 1),
                       std::min<LONG>(clip.bottom, static_cast<LONG>(std::ceil(y1)) + 1)};
    NoteColouredInk(*dc, area, colour);
  }
  return ok;
}
