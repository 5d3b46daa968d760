// N-up jobs printed through the driver: the device's sheet equals a sheet composed whole
// in memory from the engine-alone logical pages by the layout and border rules.
#include <algorithm>
#include <string>
#include <vector>

#include "ddi_fixture.h"
#include "ddi_pages.h"
#include "drvcommon/nup.h"
#include "render/nup_compose.h"

namespace {

// A small logical page: a frame, the page's number as bars and a diagonal.
PageList NupPage(LONG w, LONG h, int number) {
  PageList page;
  page.Rect({0, 0, w, 3}, 0);
  page.Rect({0, h - 3, w, h}, 0);
  page.Rect({0, 0, 3, h}, 0);
  page.Rect({w - 3, 0, w, h}, 0);
  for (int i = 0; i < number; ++i) page.Rect({20 + i * 12, 20, 26 + i * 12, h / 3}, 0);
  page.Line(5, 5, w - 5, h - 5, 0, 2);
  page.Rect({w / 2, h / 2, w / 2 + 40 + number, h / 2 + 40}, 0x808080);
  return page;
}

struct Sheet {
  LONG width = 0, height = 0, stride = 0;
  std::vector<BYTE> bits;  // 1 = black
  void Set(LONG x, LONG y, bool black) {
    BYTE& b = bits[size_t(y) * stride + x / 8];
    const BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
    b = black ? (b | bit) : (b & ~bit);
  }
  bool Dot(LONG x, LONG y) const { return (bits[size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1; }
};

struct Dash {
  const BYTE* bytes;
  DWORD n;
  bool Bit(DWORD i) const {
    i %= n * 8;
    return (bytes[i / 8] >> (7 - i % 8)) & 1;
  }
};

// Horizontal border line: solid black; dashed takes the pattern (a 0 bit is black).
void HLine(Sheet& s, LONG y, LONG x0, LONG len, int kind, const Dash& d) {
  for (LONG x = x0; x < x0 + len && x < s.width; ++x) s.Set(x, y, kind == 1 ? true : !d.Bit(x));
}
// Vertical border line: solid black; dashed black where the bit of the sheet row is 1.
void VLine(Sheet& s, LONG x, LONG y0, LONG rows, int kind, const Dash& d) {
  if (x >= s.width) return;
  for (LONG y = y0; y < y0 + rows; ++y)
    if (kind == 1 || d.Bit(static_cast<DWORD>(y))) s.Set(x, y, true);
}

// Grid sheets (4, 9, 16 up): rows of cells from the layout, each cell a logical page.
Sheet ComposeGrid(const std::vector<Reference>& pages, size_t first, int nup, const LONG* layout,
                  int border, const Dash& dash) {
  const int n = nup == 4 ? 2 : nup == 9 ? 3 : 4;
  const LONG w = pages[0].width, h = pages[0].height;
  Sheet s;
  s.width = (n * w + 31) / 32 * 32;
  s.stride = s.width / 8;
  s.height = n * h;
  s.bits.assign(size_t(s.stride) * s.height, 0);
  const LONG last = static_cast<LONG>(std::min(pages.size() - first, size_t(nup))) - 1;
  std::vector<LONG> previous(n, -1);
  for (int r = 0; r < n; ++r) {
    std::vector<LONG> row(n);
    for (int c = 0; c < n; ++c) row[c] = layout[r * n + c] > last ? -1 : layout[r * n + c];
    for (int c = 0; c < n; ++c) {
      if (row[c] < 0) continue;
      const Reference& p = pages[first + row[c]];
      for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x)
          if (p.Dot(x, y)) s.Set(c * w + x, r * h + y, true);
    }
    if (border) {
      const LONG y0 = r * h;
      const bool final = r == n - 1;
      for (int c = 0; c < n; ++c)
        if (row[c] >= 0 || previous[c] >= 0) HLine(s, y0, c * w, w, border, dash);
      const LONG rows = h - 1 - (final ? 1 : 0);
      for (int c = 0; c < n; ++c)
        if (row[c] >= 0 || (c > 0 && row[c - 1] >= 0)) VLine(s, c * w, y0 + 1, rows, border, dash);
      if (row[n - 1] >= 0) VLine(s, n * w - 1, y0 + 1, rows, border, dash);
      if (final)
        for (int c = 0; c < n; ++c)
          if (row[c] >= 0) HLine(s, y0 + h - 1, c * w, w, border, dash);
    }
    previous = row;
  }
  return s;
}

// Two-up sheets: the top page's rows, then the bottom page's (a missing page white). In
// direct mode (orders 1, 2) an odd page has top and bottom lines and an even page a
// bottom line; composed (orders 3, 4) each page has a top line and the last one a bottom.
Sheet ComposeTwoUp(const std::vector<Reference>& pages, size_t first, LONG top, LONG bottom,
                   bool direct, int border, const Dash& dash) {
  const LONG w = pages[0].width, h = pages[0].height;
  Sheet s;
  s.width = (w + 31) / 32 * 32;
  s.stride = s.width / 8;
  s.height = 2 * h;
  s.bits.assign(size_t(s.stride) * s.height, 0);
  const LONG slots[2] = {top, bottom};
  for (int i = 0; i < 2; ++i) {
    const LONG p = slots[i];
    if (p < 0 || first + p >= pages.size()) continue;
    const LONG y0 = i * h;
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x)
        if (pages[first + p].Dot(x, y)) s.Set(x, y0 + y, true);
    if (!border) continue;
    const bool lastPage = i == 1 || bottom < 0 || first + bottom >= pages.size();
    if (direct ? i == 0 : true) HLine(s, y0, 0, w, border, dash);
    VLine(s, 0, y0, h, border, dash);
    VLine(s, w - 1, y0, h, border, dash);
    if (direct || lastPage) HLine(s, y0 + h - 1, 0, w, border, dash);
  }
  return s;
}

// A landscape logical page as the device prints it: a quarter turn clockwise.
Reference Turned(const Reference& in) {
  Reference out;
  out.width = in.height;
  out.height = in.width;
  out.stride = (out.width + 31) / 32 * 4;
  out.bits.assign(size_t(out.stride) * out.height, 0);
  for (LONG y = 0; y < in.height; ++y)
    for (LONG x = 0; x < in.width; ++x)
      if (in.Dot(x, y)) {
        const LONG ox = in.height - 1 - y, oy = x;
        out.bits[size_t(oy) * out.stride + ox / 8] |= static_cast<BYTE>(0x80 >> (ox % 8));
      }
  return out;
}

void ExpectSameSheet(const devsim::PrintedPage& got, const Sheet& want) {
  ASSERT_TRUE(got.decoded);
  ASSERT_EQ(static_cast<LONG>(got.width), want.width);
  ASSERT_EQ(static_cast<LONG>(got.height), want.height);
  long diffs = 0;
  for (LONG y = 0; y < want.height; ++y)
    for (LONG x = 0; x < want.width; ++x)
      if (got.Dot(x, y) != want.Dot(x, y) && ++diffs <= 5)
        ADD_FAILURE() << "dot (" << x << ", " << y << ") want " << want.Dot(x, y);
  EXPECT_EQ(diffs, 0);
}

struct NupCase {
  const char* name;
  int nup, order, pages, border;
  SHORT orientation = DMORIENT_PORTRAIT;
};

class DdiNupTest : public DdiPrintTest, public ::testing::WithParamInterface<NupCase> {};

TEST_P(DdiNupTest, SheetEqualsComposedEngineAlonePages) {
  const NupCase& c = GetParam();
  dm_.dm.dmOrientation = c.orientation;
  dm_.priv.NUp = c.nup;
  dm_.priv.NUpOrder = c.order;
  dm_.priv.Border = c.border;
  std::vector<PageList> none;
  platform::PrintHostJob probe = Print(none);
  const LONG w = static_cast<LONG>(probe.gdiInfo.ulHorzRes);
  const LONG h = static_cast<LONG>(probe.gdiInfo.ulVertRes);
  ASSERT_GT(w, 0);
  device_->Clear();
  std::vector<PageList> pages;
  for (int i = 0; i < c.pages; ++i) pages.push_back(NupPage(w, h, i + 1));
  platform::PrintHostJob job = Print(pages);
  ExpectNoDeviceErrors();
  std::vector<Reference> alone;
  // Two-up portrait and landscape 4, 9 and 16 up print their logical pages turned.
  const bool turned = (c.nup == 2) == (c.orientation == DMORIENT_PORTRAIT);
  for (const PageList& p : pages) {
    Reference r = RenderAlone(p, w, h, job);
    alone.push_back(turned ? Turned(r) : r);
  }
  const int sheets = (c.pages + c.nup - 1) / c.nup;
  const std::vector<devsim::PrintedPage> got = device_->Pages();
  ASSERT_EQ(static_cast<int>(got.size()), sheets);
  DWORD dashBytes = 0;
  const Dash dash{NUP_DashPattern(600, &dashBytes), dashBytes};
  const LONG* layout = Lib_GetNUPLayout(c.orientation, DMPAPER_A4, c.nup, c.order);
  ASSERT_NE(layout, nullptr);
  for (int s = 0; s < sheets; ++s) {
    SCOPED_TRACE(s);
    const size_t first = size_t(s) * c.nup;
    if (c.nup != 2) {
      ExpectSameSheet(got[s], ComposeGrid(alone, first, c.nup, layout, c.border, dash));
    } else if (c.order <= 2) {
      ExpectSameSheet(got[s], ComposeTwoUp(alone, first, 0, 1, true, c.border, dash));
    } else {
      const bool portrait = c.orientation == DMORIENT_PORTRAIT;
      ExpectSameSheet(got[s], ComposeTwoUp(alone, first, portrait ? layout[0] : 0,
                                           portrait ? layout[1] : 1, false, c.border, dash));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, DdiNupTest,
    ::testing::Values(NupCase{"TwoUpOrder1Partial", 2, 1, 3, 2},
                      NupCase{"TwoUpOrder2Solid", 2, 2, 2, 1},
                      NupCase{"TwoUpOrder3Partial", 2, 3, 3, 2},
                      NupCase{"TwoUpOrder4Landscape", 2, 4, 3, 1, DMORIENT_LANDSCAPE},
                      NupCase{"FourUpOrder1Partial", 4, 1, 7, 2},
                      NupCase{"FourUpOrder1Landscape", 4, 1, 6, 2, DMORIENT_LANDSCAPE},
                      NupCase{"FourUpOrder3Solid", 4, 3, 3, 1},
                      NupCase{"FourUpOrder2LandscapePartial", 4, 2, 5, 1, DMORIENT_LANDSCAPE},
                      NupCase{"NineUpOrder2Dashed", 9, 2, 10, 2},
                      NupCase{"NineUpOrder4Landscape", 9, 4, 5, 2, DMORIENT_LANDSCAPE},
                      NupCase{"SixteenUpOrder1", 16, 1, 17, 2},
                      NupCase{"SixteenUpOrder3NoBorder", 16, 3, 5, 0}),
    [](const ::testing::TestParamInfo<NupCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Border lines on one sheet row: the dash patterns by resolution, counted from x 0 of the
// sheet, and a solid line that keeps the dots left of its start.
TEST(NupBorder, LinesByResolution) {
  struct Row {
    LONG dpi;
    DWORD white, period;
  };
  for (const Row& r : {Row{300, 16, 32}, Row{600, 32, 64}, Row{1200, 64, 128}}) {
    SCOPED_TRACE(r.dpi);
    DWORD bytes = 0;
    const BYTE* dash = NUP_DashPattern(r.dpi, &bytes);
    std::vector<BYTE> row(64, 0x00);
    NUP_DrawLine(row.data(), 0, 512, NUP_BORDER_DASH, dash, bytes);
    for (DWORD x = 0; x < 512; ++x)
      ASSERT_EQ((row[x / 8] >> (7 - x % 8)) & 1, x % r.period < r.white ? 1 : 0) << x;
    // One dot column: dashed black where the pattern bit of the row's phase is 1.
    std::vector<BYTE> column(4 * 200, 0xFF);
    NUP_DrawVertLine(column.data(), 9, 200, 4, 5, NUP_BORDER_DASH, dash, bytes);
    for (DWORD y = 0; y < 200; ++y)
      ASSERT_EQ((column[y * 4 + 1] >> 6) & 1, (y + 5) % r.period < r.white ? 0 : 1) << y;
  }
  BYTE solid[2] = {0xFF, 0xFF};
  NUP_DrawLine(solid, 3, 5, NUP_BORDER_SOLID, nullptr, 0);
  EXPECT_EQ(solid[0], 0xE0);
  EXPECT_EQ(solid[1], 0xFF);
  BYTE none[1] = {0xFF};
  NUP_DrawLine(none, 0, 8, 0, nullptr, 0);
  EXPECT_EQ(none[0], 0xFF);
}

// A page row placed at any dot keeps the destination's dots on both sides.
TEST(NupBorder, PlaceRowKeepsNeighbours) {
  const BYTE src[3] = {0x00, 0x00, 0x00};
  for (DWORD x : {0u, 3u, 8u, 13u})
    for (DWORD width : {1u, 7u, 8u, 17u}) {
      std::vector<BYTE> dst(6, 0xFF);
      NUP_PlaceRow(dst.data(), src, x, width);
      for (DWORD i = 0; i < 48; ++i)
        ASSERT_EQ((dst[i / 8] >> (7 - i % 8)) & 1, (i >= x && i < x + width) ? 0 : 1)
            << "x " << x << " width " << width << " dot " << i;
    }
}

// A block that cannot be kept in the page file fails the output step.
TEST(NupBorder, FailedPageFileWriteFailsTheBlock) {
  DrvPDEV pdev;
  pdev.nup = 4;
  pdev.epPageCount = 1;
  std::vector<BYTE> rows(64 * 4, 0xFF);
  FM fm{256, 4, 64, rows.data(), static_cast<DWORD>(rows.size())};
  EXPECT_EQ(NUP_PrintOneBand(&pdev, &fm), 0);
  NUP_FreeAllocatedResource(&pdev);
}

}  // namespace
