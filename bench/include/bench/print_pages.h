// Pages the print benchmarks send through the graphics module: text that fills an A4
// page, and a colour photograph stretched over it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/display_list.h"

namespace bench {

// Lines of 10-point text (83 dots) filling the page.
inline platform::PageList TextPage(LONG h, const std::string& font) {
  platform::PageList page;
  const std::u16string line =
      u"The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs.";
  for (LONG y = 300; y < h - 200; y += 100) page.Text(font, 83, line, 250, y, 0);
  return page;
}

// A colour photograph stretched over the page and halftoned.
inline platform::PageList PhotoPage(LONG w, LONG h) {
  platform::PageList page;
  const int iw = 1200, ih = 1700, stride = (iw * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> rows(size_t(stride) * ih);
  for (int y = 0; y < ih; ++y)
    for (int x = 0; x < iw; ++x) {
      BYTE* p = &rows[size_t(y) * stride + x * 3];
      const int dx = x - iw / 2, dy = y - ih / 3;
      p[0] = static_cast<BYTE>((x * 255) / iw);
      p[1] = static_cast<BYTE>((y * 255) / ih);
      p[2] = static_cast<BYTE>((dx * dx + dy * dy) / 1500 ^ (x / 7));
    }
  page.Image({100, 100, w - 100, h - 100}, iw, ih, 24, std::move(rows), HALFTONE);
  return page;
}

}  // namespace bench
