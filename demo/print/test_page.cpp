#include "test_page.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace print_demo {

platform::PageList TestPage(LONG w, LONG h, const std::string& font) {
  platform::PageList page;
  const double scale = std::min({1.0, double(w) / 4100, double(h) / 3100});
  auto k = [scale](LONG v) { return static_cast<LONG>(std::lround(v * scale)); };
  auto thick = [&k](LONG v) { return std::max<LONG>(1, k(v)); };
  const LONG m = k(150);  // a quarter inch at 600 dots per inch
  const LONG rule = thick(6);
  page.Rect({m, m, w - m, m + rule}, 0);
  page.Rect({m, h - m - rule, w - m, h - m}, 0);
  page.Rect({m, m, m + rule, h - m}, 0);
  page.Rect({w - m - rule, m, w - m, h - m}, 0);
  const LONG left = m + k(100), right = w - m - k(100), bottom = h - m - k(100);
  if (!font.empty()) {
    page.Text(font, thick(120), u"Test page", left, m + k(260), 0);
    page.Text(font, thick(50),
              w > h ? u"Landscape, 600 dots per inch" : u"Portrait, 600 dots per inch", left,
              m + k(360), 0);
    page.Text(font, thick(40), u"The quick brown fox jumps over the lazy dog. 0123456789", left,
              m + k(450), 0x404040);
  }
  // Lines: widths 1 to 16, then styled ones.
  LONG y = m + k(600);
  for (LONG width : {1, 2, 4, 8, 16}) {
    page.Line(left, y, w / 2 - k(100), y, 0, thick(width));
    y += k(60);
  }
  page.Line(left, y, w / 2 - k(100), y, 0, 1, {thick(24), thick(12)});
  page.Line(left, y + k(40), w / 2 - k(100), y + k(40), 0, thick(3), {thick(6), thick(6)});
  // A fan of lines from one corner.
  const LONG fanLeft = w / 2 + k(100);
  for (int i = 0; i <= 12; ++i)
    page.Line(fanLeft, m + k(600), fanLeft + (right - fanLeft) * i / 12, m + k(1400), 0, thick(2));
  // Filled figures: a star (alternate, so its middle stays open) and a wound one.
  const LONG top = m + k(1600);
  auto star = [](LONG cx, LONG cy, LONG r) {
    platform::PathBuilder p;
    const LONG pts[5][2] = {{0, -r},
                            {r * 59 / 100, r * 81 / 100},
                            {-r * 95 / 100, -r * 31 / 100},
                            {r * 95 / 100, -r * 31 / 100},
                            {-r * 59 / 100, r * 81 / 100}};
    p.MoveTo((cx + pts[0][0]) << 4, (cy + pts[0][1]) << 4);
    for (int i = 1; i < 5; ++i) p.LineTo((cx + pts[i][0]) << 4, (cy + pts[i][1]) << 4);
    p.CloseFigure();
    return p;
  };
  page.FillPath(star(m + k(500), top + k(400), k(380)), 0, false);
  page.FillPath(star(m + k(1400), top + k(400), k(380)), 0x606060, true);
  // Hatched rectangles, one for each standard hatch, and a row of colours.
  LONG x = fanLeft;
  for (ULONG hatch = HS_HORIZONTAL; hatch <= HS_DIAGCROSS; ++hatch) {
    page.HatchRect({x, top, x + k(250), top + k(300)}, hatch, 0, 0xFFFFFF);
    x += k(300);
  }
  const ULONG colours[] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xC0C0C0, 0x808080, 0x202020};
  x = fanLeft;
  for (ULONG c : colours) {
    page.Rect({x, top + k(400), x + k(200), top + k(700)}, c);
    x += k(220);
  }
  // A grey ramp and a colour image, halftoned, in the room below the figures.
  std::vector<BYTE> ramp(256 * 16);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 256; ++c) ramp[r * 256 + c] = static_cast<BYTE>(c);
  const int iw = 128, ih = 96, stride = (iw * 3 + 3) / 4 * 4;
  std::vector<BYTE> photo(size_t(stride) * ih);
  for (int r = 0; r < ih; ++r)
    for (int c = 0; c < iw; ++c) {
      BYTE* p = &photo[size_t(r) * stride + c * 3];
      const int dx = c - iw / 2, dy = r - ih / 2;
      p[0] = static_cast<BYTE>(c * 2);                                  // blue
      p[1] = static_cast<BYTE>(r * 255 / ih);                           // green
      p[2] = static_cast<BYTE>(dx * dx + dy * dy < 900 ? 255 : c + r);  // red
    }
  const LONG roomTop = top + k(800), roomW = right - left, roomH = bottom - roomTop;
  const LONG rampH = std::min(k(300), roomH), gap = k(100), widest = k(2400);
  RECTL rampRect, photoRect;
  if (roomH - rampH - gap >= k(600)) {
    // The ramp across the page, under it the photo as wide as fits (at most 4 inches).
    rampRect = {left, roomTop, right, roomTop + rampH};
    const LONG photoW = std::min<LONG>({roomW, widest, (roomH - rampH - gap) * iw / ih});
    photoRect = {left, roomTop + rampH + gap, left + photoW,
                 roomTop + rampH + gap + photoW * ih / iw};
  } else {
    // The photo as high as the room, at the right; the ramp takes the rest of the width.
    const LONG photoW = std::min<LONG>({(roomW - gap) / 2, widest, roomH * iw / ih});
    rampRect = {left, roomTop, right - photoW - gap, roomTop + rampH};
    photoRect = {right - photoW, roomTop, right, roomTop + photoW * ih / iw};
  }
  if (rampRect.right > rampRect.left && rampRect.bottom > rampRect.top)
    page.Image(rampRect, 256, 16, 8, ramp, HALFTONE);
  if (photoRect.right > photoRect.left && photoRect.bottom > photoRect.top)
    page.Image(photoRect, iw, ih, 24, photo, HALFTONE);
  return page;
}

}  // namespace print_demo
