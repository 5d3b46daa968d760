// The test page on pages of many shapes: whole sheets, the cells of N-up sheets and pages
// smaller than its design. Everything it draws stays inside its frame, the photo keeps its
// aspect and nothing has a negative size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/display_list.h"
#include "platform/engine_host.h"
#include "test_page.h"
#include "testsupport/fresh_root.h"

namespace {

// What the replay asked for, in the surface's coordinates.
std::vector<RECTL> g_fills;   // rectangles: the frame's four rules first
std::vector<RECTL> g_images;  // image destinations: the ramp, then the photo

BOOL RecordBitBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                  RECTL* rect, POINTL* srcOrg, POINTL* maskOrg, BRUSHOBJ* brush, POINTL* brushOrg,
                  ROP4 rop) {
  g_fills.push_back(*rect);
  return EngBitBlt(dst, src, mask, clip, xlate, rect, srcOrg, maskOrg, brush, brushOrg, rop);
}

BOOL RecordStretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                      COLORADJUSTMENT* ca, POINTL* brushOrg, RECTL* dstRect, RECTL* srcRect,
                      POINTL* maskOrg, ULONG mode) {
  g_images.push_back(*dstRect);
  return EngStretchBlt(dst, src, mask, clip, xlate, ca, brushOrg, dstRect, srcRect, maskOrg, mode);
}

bool Inside(const RECTL& r, const RECTL& box) {
  return r.left >= box.left && r.top >= box.top && r.right <= box.right && r.bottom <= box.bottom;
}

bool Positive(const RECTL& r) {
  return r.right > r.left && r.bottom > r.top;
}

bool Overlap(const RECTL& a, const RECTL& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

class TestPageTest : public FreshRoot {};

TEST_F(TestPageTest, EverythingFitsInsideTheFrame) {
  const std::string font = platform::FindFontFile("DejaVu Sans");
  ASSERT_FALSE(font.empty());
  struct Case {
    LONG w, h;
    const char* what;
  } cases[] = {
      {4760, 6814, "A4 portrait"},           {6814, 4760, "A4 landscape"},
      {4160, 3168, "a landscape 2-up cell"}, {3168, 4160, "a portrait 2-up cell"},
      {2300, 3200, "a 4-up cell"},           {1500, 1000, "a 9-up cell"},
      {5000, 1200, "a wide strip"},          {700, 5000, "a narrow strip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const platform::PageList page = print_demo::TestPage(c.w, c.h, font);
    // The page in the middle of a larger white surface, so that ink off the page shows too.
    const LONG pad = 64, W = c.w + 2 * pad, H = c.h + 2 * pad;
    HBITMAP hbm = EngCreateBitmap(SIZEL{W, H}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
    ASSERT_NE(hbm, nullptr);
    SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(hbm));
    ASSERT_NE(so, nullptr);
    auto row = [so](LONG y) {
      return static_cast<BYTE*>(so->pvScan0) + static_cast<long long>(y) * so->lDelta;
    };
    for (LONG y = 0; y < H; ++y) std::fill(row(y), row(y) + std::abs(so->lDelta), BYTE{0xFF});
    g_fills.clear();
    g_images.clear();
    platform::PageCalls calls;
    calls.BitBlt = RecordBitBlt;
    calls.StretchBlt = RecordStretchBlt;
    EXPECT_TRUE(page.Replay(so, POINTL{-pad, -pad}, nullptr, calls));

    ASSERT_GE(g_fills.size(), 4u);
    RECTL frame = g_fills[0];
    for (size_t i = 1; i < 4; ++i) {
      frame.left = std::min(frame.left, g_fills[i].left);
      frame.top = std::min(frame.top, g_fills[i].top);
      frame.right = std::max(frame.right, g_fills[i].right);
      frame.bottom = std::max(frame.bottom, g_fills[i].bottom);
    }
    EXPECT_TRUE(Inside(frame, RECTL{pad, pad, pad + c.w, pad + c.h}));
    for (const RECTL& r : g_fills) {
      EXPECT_TRUE(Positive(r) && Inside(r, frame))
          << r.left << "," << r.top << " " << r.right << "," << r.bottom;
    }
    ASSERT_EQ(g_images.size(), 2u);
    for (const RECTL& r : g_images) {
      EXPECT_TRUE(Positive(r) && Inside(r, frame))
          << r.left << "," << r.top << " " << r.right << "," << r.bottom;
    }
    EXPECT_FALSE(Overlap(g_images[0], g_images[1]));
    // The photo is 128 x 96: its destination keeps 4:3 to the dot.
    const LONG pw = g_images[1].right - g_images[1].left, ph = g_images[1].bottom - g_images[1].top;
    EXPECT_LE(std::abs(pw * 96 - ph * 128), 128) << pw << "x" << ph;

    // No ink outside the frame (text, lines and figures included), and the frame is drawn.
    long outside = 0;
    for (LONG y = 0; y < H; ++y) {
      const bool within = y >= frame.top && y < frame.bottom;
      for (LONG x = 0; x < W; ++x) {
        if (within && x == frame.left) x = frame.right;
        if (x >= W) break;
        outside += ((row(y)[x >> 3] >> (7 - (x & 7))) & 1) == 0;
      }
    }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(
        (row(frame.top)[(frame.left + c.w / 2) >> 3] >> (7 - ((frame.left + c.w / 2) & 7))) & 1, 0);
    EngUnlockSurface(so);
    EngDeleteSurface(reinterpret_cast<HSURF>(hbm));
  }
}

}  // namespace
