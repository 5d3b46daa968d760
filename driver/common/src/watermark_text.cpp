// Text-watermark drawing through a device context.
#include "drvcommon/watermark_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "drvcommon/debug.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Receives the character set of the first family the enumeration reports; stays ANSI_CHARSET when
// no family matches the face.
struct Enumerated {
  BYTE charSet = ANSI_CHARSET;
};

// A text field's length, cut at the field's end when it holds no terminator.
template <size_t N>
UINT FieldLength(const WCHAR (&field)[N]) {
  UINT n = 0;
  while (n < N && field[n]) ++n;
  return n;
}

}  // namespace

int WaterMark_EnumFontProc(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM lParam) {
  // lParam carries a pointer to the caller's Enumerated.
  if (font && lParam) reinterpret_cast<Enumerated*>(lParam)->charSet = font->lfCharSet;
  return 0;  // the first family is enough
}

// The height is in tenths of a point (divided by 72, then by 10). Returns null when the device has
// no physical size or the height rounds to 0; the caller deletes the font.
HFONT WaterMark_CreateFont(HDC hdc, const WCHAR* faceName, LONG height, LONG width, WORD style,
                           LONG escapement, BOOL useLogicalPixels) {
  LOGFONTW lf = {};
  // At most LF_FACESIZE - 1 characters are copied, so the zeroed LOGFONTW keeps its terminator.
  for (size_t i = 0; faceName && i + 1 < LF_FACESIZE && faceName[i]; ++i)
    lf.lfFaceName[i] = faceName[i];
  lf.lfCharSet = DEFAULT_CHARSET;
  Enumerated found;
  EnumFontFamiliesExW(hdc, &lf, WaterMark_EnumFontProc, reinterpret_cast<LPARAM>(&found), 0);

  // Origins are reset inside a saved state so DPtoLP converts only the scale, and every return
  // restores the caller's DC.
  const int saved = SaveDC(hdc);
  SetViewportOrgEx(hdc, 0, 0, nullptr);
  SetWindowOrgEx(hdc, 0, 0, nullptr);
  double xRes, yRes;
  if (useLogicalPixels) {
    xRes = GetDeviceCaps(hdc, LOGPIXELSX);
    yRes = GetDeviceCaps(hdc, LOGPIXELSY);
  } else {
    const int hSize = GetDeviceCaps(hdc, HORZSIZE), vSize = GetDeviceCaps(hdc, VERTSIZE);
    // A device without a physical size makes no font (rather than dividing by zero).
    if (hSize <= 0 || vSize <= 0) {
      RestoreDC(hdc, saved);
      return nullptr;
    }
    // Pixels per inch from pixels over millimetres, e.g. 4960 pixels over 210 mm gives about 600.
    xRes = 25.4 * GetDeviceCaps(hdc, HORZRES) / hSize;
    yRes = 25.4 * GetDeviceCaps(hdc, VERTRES) / vSize;
  }
  POINT size = {static_cast<LONG>(width * xRes / 72), static_cast<LONG>(height * yRes / 72)};
  DPtoLP(hdc, &size, 1);
  // A negative lfHeight asks GDI to match character height; 480 at 600 dpi gives 4000 and, in
  // unit-for-unit mapping, -400, or 48 points.
  const LONG fontHeight = -static_cast<LONG>(std::labs(size.y) / 10.0 + 0.5);
  if (fontHeight == 0) {
    RestoreDC(hdc, saved);
    return nullptr;
  }
  lf.lfHeight = fontHeight;
  lf.lfWidth = 0;
  lf.lfEscapement = escapement;
  lf.lfOrientation = 0;
  lf.lfWeight = (style & 1) ? FW_BOLD : FW_DONTCARE;
  lf.lfItalic = (style & 2) ? 1 : 0;
  lf.lfUnderline = (style & 4) ? 1 : 0;
  lf.lfStrikeOut = (style & 8) ? 1 : 0;
  lf.lfCharSet = found.charSet;
  HFONT font = CreateFontIndirectW(&lf);
  // With a width given, the font is measured at its natural width and rebuilt with average
  // character width scaled by width over height; if the rebuild fails the first font is kept.
  if (font && width != 0 && size.y != 0) {
    HGDIOBJ old = SelectObject(hdc, font);
    TEXTMETRICW tm = {};
    if (GetTextMetricsW(hdc, &tm)) {
      lf.lfWidth = static_cast<LONG>(
          tm.tmAveCharWidth * std::labs(size.x) / static_cast<double>(std::labs(size.y)) + 0.5);
      HFONT narrow = CreateFontIndirectW(&lf);
      if (narrow) {
        // The first font is deselected before it is deleted.
        SelectObject(hdc, old);
        DeleteObject(font);
        font = narrow;
        old = nullptr;
      }
    }
    if (old) SelectObject(hdc, old);
  }
  RestoreDC(hdc, saved);
  return font;
}

void WaterMark_DrawText(HDC hdc, const RECT& rect, const WaterMarkBlock& mark, int minSize,
                        int previewScale, int sizeFactor, int pagesPerSheet) {
  // An empty rectangle draws nothing.
  const LONG W = rect.right - rect.left, H = rect.bottom - rect.top;
  if (W == 0 || H == 0) return;
  LONG s;
  // Size, raised to minSize, times a per-N-up factor (10 for one page, so 48 becomes 480), then
  // shrunk for previews, gives the height in tenths of a point.
  if (sizeFactor <= 0) {
    s = mark.Size;
    if (minSize > 0 && minSize > s) s = minSize;
    switch (pagesPerSheet) {
      case 2:
        s *= 8;
        break;
      case 4:
        s *= 5;
        break;
      case 9:
        s *= 3;
        break;
      case 16:
        s *= 2;
        break;
      default:
        s *= 10;
        break;
    }
    if (previewScale > 0)
      s = s * 100 / (previewScale * 915);
    else if (previewScale < 0)
      s /= 9;
  } else {
    s = static_cast<LONG>(sizeFactor) * mark.Size;
  }
  // Angle in tenths of a degree within one turn, e.g. 45 gives 450, as lfEscapement expects.
  const LONG e = (static_cast<LONG>(mark.Angle) * 10) % 3600;
  HFONT font = WaterMark_CreateFont(hdc, mark.FaceName, s, 0, mark.Style, e, FALSE);
  if (!font) return;
  HGDIOBJ oldFont = SelectObject(hdc, font);
  const int density = std::clamp<int>(mark.Density, 0, 100);
  // Density 100 gives black, 0 white and 50 grey 127.
  const BYTE g = static_cast<BYTE>((100 - density) * 255 / 100);
  const COLORREF oldColor = SetTextColor(hdc, RGB(g, g, g));
  const int oldBk = SetBkMode(hdc, TRANSPARENT);
  const UINT oldAlign = SetTextAlign(hdc, TA_LEFT);
  const UINT n = FieldLength(mark.Text);
  SIZE extent = {};
  if (GetTextExtentPoint32W(hdc, mark.Text, static_cast<int>(n), &extent)) {
    const LONG cx = extent.cx, cy = extent.cy;
    const double t = e / 10.0 * kPi / 180.0;
    const double c = std::fabs(std::cos(t)), si = std::fabs(std::sin(t));
    // B and C are the width and height of the rotated text's bounding box.
    const LONG B = static_cast<LONG>(cx * c + cy * si), C = static_cast<LONG>(cx * si + cy * c);
    if (B != 0 && C != 0) {
      LONG x, y;
      const LONG degrees = e / 10;
      // Picks the start of the text inside that box per quadrant so the rotated string stays
      // within it; at 0 degrees both are 0.
      if (degrees <= 90) {
        x = 0;
        y = static_cast<LONG>(cx * si);
      } else if (degrees <= 180) {
        x = static_cast<LONG>(cx * c);
        y = C;
      } else if (degrees > 270) {
        x = B - static_cast<LONG>(cx * c);
        y = 0;
      } else {
        x = B;
        y = C - static_cast<LONG>(cx * si);
      }
      x += (W - B) / 2;
      // Position 0 draws one centred copy; any other value repeats the text down the rectangle.
      if (mark.Position == 0) {
        y += (H - C) / 2;
        ExtTextOutW(hdc, rect.left + x, rect.top + y, ETO_CLIPPED, &rect, mark.Text, n, nullptr);
      } else {
        // Copies are spaced by the text width plus a gap of a fifth of its height, cut for tilted
        // text to the gap plus height over the cosine; near 90 degrees only the first bound
        // applies.
        const LONG gap = std::max<LONG>(cy / 5, 1);
        LONG step = cx + gap;
        if (c >= 0.001) step = std::min(step, static_cast<LONG>((gap + cy) / c));
        if (step > 0) {
          const LONG m = (H - C) / 2;
          // The first offset lies at or above -C, so copies start above the top and continue until
          // they pass H; ETO_CLIPPED trims them to rect.
          LONG o = m - static_cast<LONG>(std::ceil(static_cast<double>(m) / step)) * step - C;
          for (; o < H; o += step)
            ExtTextOutW(hdc, rect.left + x, rect.top + y + o, ETO_CLIPPED, &rect, mark.Text, n,
                        nullptr);
        }
      }
    }
  }
  // Restores the DC state in reverse order, so the font is no longer selected when it is deleted.
  SetTextAlign(hdc, oldAlign);
  SetBkMode(hdc, oldBk);
  SetTextColor(hdc, oldColor);
  SelectObject(hdc, oldFont);
  DeleteObject(font);
}
