// The page display list replayed whole and band by band.
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "engine_fixture.h"
#include "platform/display_list.h"
#include "win/base.h"

namespace {

class DisplayListTest : public EngineTest {
 protected:
  // Builds one shared page of ten entries (two rectangles, a hatched rectangle, three lines, a
  // filled path, text and two images) that several tests replay whole, in bands or through
  // replaced calls.
  void SetUp() override {
    EngineTest::SetUp();
    font_ = platform::FindFontFile("DejaVu Sans");
    ASSERT_FALSE(font_.empty());
    page_.Rect({10, 10, 120, 60}, 0x808080);   // halftoned grey
    page_.Rect({130, 10, 290, 30}, 0x000000);  // solid black
    page_.HatchRect({20, 200, 160, 260}, HS_DIAGCROSS, 0x000000, 0xFFFFFF);
    page_.Line(5, 100, 295, 140, 0x000000);
    page_.Line(5, 150, 295, 110, 0x000000, 6);
    page_.Line(10, 380, 290, 380, 0x000000, 1, {2, 1});
    platform::PathBuilder pb;
    // Points are given as dot positions times 16, so the figure spans x 150..290 and y 300..390 on
    // the 300 by 400 page.
    pb.MoveTo(150 * 16, 300 * 16);
    pb.BezierTo({290 * 16, 300 * 16}, {290 * 16, 390 * 16}, {150 * 16, 390 * 16});
    pb.LineTo(200 * 16, 345 * 16);
    pb.CloseFigure();
    page_.FillPath(pb, 0x000000, true);
    page_.Text(font_, 24, u"Band test 123", 30, 180, 0x000000);
    // An 8-bit 32 by 16 ramp: each row runs from 0 at the left to 248 at the right in steps of 8.
    std::vector<BYTE> grey(32 * 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x) grey[y * 32 + x] = static_cast<BYTE>(x * 8);
    page_.Image({180, 160, 280, 200}, 32, 16, 8, grey, HALFTONE);
    // A 4 by 4 24-bit image with 12-byte rows; x % 3 picks which byte of the pixel is set, so
    // pixels 0 and 3 of each row light channel 0, pixel 1 channel 1 and pixel 2 channel 2.
    std::vector<BYTE> colour(12 * 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) colour[y * 12 + x * 3 + (x % 3)] = 255;
    page_.Image({20, 270, 60, 310}, 4, 4, 24, colour, COLORONCOLOR);
  }
  std::string font_;
  platform::PageList page_;
};

TEST_F(DisplayListTest, BandsReassembleToTheWholePage) {
  const LONG W = 300, H = 400;
  Bitmap whole(W, H);
  whole.Fill(1);
  ASSERT_TRUE(page_.Replay(whole.so, POINTL{0, 0}, nullptr));
  // Bitmaps start filled with 1, so pixels equal to 0 are ink; the floor of 5000 keeps an empty
  // replay from passing the comparisons below.
  long ink = whole.Count(0);
  EXPECT_GT(ink, 5000);
  // Horizontal bands of an awkward height, then vertical bands.
  struct Banding {
    LONG bw, bh;
  } bandings[] = {{W, 37}, {53, H}, {64, 64}};
  for (auto b : bandings) {
    Bitmap page(W, H);
    for (LONG oy = 0; oy < H; oy += b.bh)
      for (LONG ox = 0; ox < W; ox += b.bw) {
        Bitmap band(b.bw, b.bh);
        band.Fill(1);
        // The origin shifts the page so that band pixel (x, y) is page pixel (ox + x, oy + y), as
        // the copy below assumes.
        ASSERT_TRUE(page_.Replay(band.so, POINTL{ox, oy}, nullptr));
        // Rows and columns of a band past the page edge are dropped, not copied.
        for (LONG y = 0; y < b.bh && oy + y < H; ++y)
          for (LONG x = 0; x < b.bw && ox + x < W; ++x) page.Set(ox + x, oy + y, band.Get(x, y));
      }
    int diff = 0;
    for (LONG y = 0; y < H; ++y)
      for (LONG x = 0; x < W; ++x) diff += page.Get(x, y) != whole.Get(x, y);
    EXPECT_EQ(diff, 0) << b.bw << "x" << b.bh;
  }
}

// A wide line with a style, as the test page draws it (width 3, style {6, 6}), prints as
// dashes: along a row or a column exactly the dashes drawn one by one as solid wide lines,
// and on a slope dashes and gaps alternate along the line every 6 dots.
TEST_F(DisplayListTest, StyledWideLineDrawsDashes) {
  struct Case {
    LONG x0, y0, x1, y1;
  } straight[] = {{20, 30, 260, 30}, {150, 40, 150, 250}, {250, 290, 17, 290}};
  for (const Case& c : straight) {
    SCOPED_TRACE(std::to_string(c.x0) + "," + std::to_string(c.y0));
    platform::PageList styled, dashes;
    styled.Line(c.x0, c.y0, c.x1, c.y1, 0x000000, 3, {6, 6});
    // Only horizontal or vertical lines are listed here, so the sum of the two spans is the
    // length; for the first case it is 240.
    const LONG length = std::abs(c.x1 - c.x0) + std::abs(c.y1 - c.y0);
    const LONG sx = (c.x1 > c.x0) - (c.x1 < c.x0), sy = (c.y1 > c.y0) - (c.y1 < c.y0);
    // Each period of 12 is a 6-dot dash then a 6-dot gap; e clamps the last dash, so the third
    // case (length 233) ends its dash at 233 instead of 234.
    for (LONG t = 0; t < length; t += 12) {
      const LONG e = std::min(t + 6, length);
      dashes.Line(c.x0 + sx * t, c.y0 + sy * t, c.x0 + sx * e, c.y0 + sy * e, 0x000000, 3);
    }
    Bitmap got(300, 300), want(300, 300);
    got.Fill(1);
    want.Fill(1);
    ASSERT_TRUE(styled.Replay(got.so, POINTL{0, 0}, nullptr));
    ASSERT_TRUE(dashes.Replay(want.so, POINTL{0, 0}, nullptr));
    // A width-3 line that is half ink covers at least 3 times half its length.
    EXPECT_GE(got.Count(0), 3 * length / 2);
    for (LONG y = 0; y < 300; ++y)
      for (LONG x = 0; x < 300; ++x) ASSERT_EQ(got.Get(x, y), want.Get(x, y)) << x << "," << y;
    // The middle of each gap is white.
    for (LONG t = 9; t + 3 < length; t += 12)
      EXPECT_EQ(got.Get(c.x0 + sx * t, c.y0 + sy * t), 1) << "gap at " << t;
  }
  platform::PageList slope;
  // The line runs 240 across and 180 down, so each dot along it moves 0.8 in x and 0.6 in y.
  slope.Line(10, 10, 250, 190, 0x000000, 3, {6, 6});  // 300 dots long: 3 by 4
  Bitmap got(300, 300);
  got.Fill(1);
  ASSERT_TRUE(slope.Replay(got.so, POINTL{0, 0}, nullptr));
  // Dash centres fall at t + 3 and gap centres at t + 9; casts truncate to the pixel holding the
  // point.
  for (int t = 0; t + 6 <= 300; t += 12) {
    const double dash = t + 3, gap = t + 9;
    EXPECT_EQ(got.Get(static_cast<LONG>(10 + dash * 0.8), static_cast<LONG>(10 + dash * 0.6)), 0)
        << "dash at " << t;
    // A gap centre at 297 or beyond would reach the end of the 300-dot line, so those are skipped.
    if (gap < 297) {
      EXPECT_EQ(got.Get(static_cast<LONG>(10 + gap * 0.8), static_cast<LONG>(10 + gap * 0.6)), 1)
          << "gap at " << t;
    }
  }
  // Band by band the dashes fall where they fall on the whole page.
  Bitmap banded(300, 300);
  // Eight bands of 37 rows cover 296 rows; the ninth, at 296, contributes only its first 4 rows.
  for (LONG oy = 0; oy < 300; oy += 37) {
    Bitmap band(300, 37);
    band.Fill(1);
    ASSERT_TRUE(slope.Replay(band.so, POINTL{0, oy}, nullptr));
    for (LONG y = 0; y < 37 && oy + y < 300; ++y)
      for (LONG x = 0; x < 300; ++x) banded.Set(x, oy + y, band.Get(x, y));
  }
  for (LONG y = 0; y < 300; ++y)
    for (LONG x = 0; x < 300; ++x) ASSERT_EQ(banded.Get(x, y), got.Get(x, y)) << x << "," << y;
}

// A wide line's caps and body are filled solid: every row across a sloped line is one run
// of black (rectangle and round caps filled together leave no holes where they overlap).
TEST_F(DisplayListTest, WideLinesHaveNoHoles) {
  struct Case {
    LONG x0, y0, x1, y1, width;
  } cases[] = {
      {10, 10, 250, 190, 3}, {280, 20, 40, 280, 3}, {10, 10, 250, 190, 6}, {280, 20, 40, 280, 6}};
  for (const Case& c : cases) {
    platform::PageList page;
    page.Line(c.x0, c.y0, c.x1, c.y1, 0x000000, c.width);
    Bitmap got(300, 300);
    got.Fill(1);
    ASSERT_TRUE(page.Replay(got.so, POINTL{0, 0}, nullptr));
    // A run starts at each black pixel whose left neighbour is white or which sits at x = 0; a
    // hole inside the line would make two runs.
    for (LONG y = 0; y < 300; ++y) {
      LONG runs = 0;
      for (LONG x = 0; x < 300; ++x)
        if (got.Get(x, y) == 0 && (x == 0 || got.Get(x - 1, y) == 1)) ++runs;
      EXPECT_LE(runs, 1) << "width " << c.width << " from " << c.x0 << ", row " << y;
    }
  }
}

// Each thread replays the same page into its own bitmap, so only page_ is shared; 8 bands of 50
// rows cover the 400 rows exactly.
TEST_F(DisplayListTest, BandsReplayedOnSeveralThreadsAgree) {
  const LONG W = 300, H = 400, B = 50;
  Bitmap whole(W, H);
  whole.Fill(1);
  ASSERT_TRUE(page_.Replay(whole.so, POINTL{0, 0}, nullptr));
  std::vector<std::unique_ptr<Bitmap>> bands;
  for (LONG oy = 0; oy < H; oy += B) bands.push_back(std::make_unique<Bitmap>(W, B));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (size_t i = 0; i < bands.size(); ++i)
    threads.emplace_back([&, i] {
      bands[i]->Fill(1);
      if (!page_.Replay(bands[i]->so, POINTL{0, static_cast<LONG>(i) * B}, nullptr)) ++failures;
    });
  // Joining before reading the bands makes every thread's writes visible to the comparison.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  int diff = 0;
  for (size_t i = 0; i < bands.size(); ++i)
    for (LONG y = 0; y < B; ++y)
      for (LONG x = 0; x < W; ++x)
        diff += bands[i]->Get(x, y) != whole.Get(x, static_cast<LONG>(i) * B + y);
  EXPECT_EQ(diff, 0);
}

TEST_F(DisplayListTest, ClipKeepsTheRestAndCallsCanBeReplaced) {
  Bitmap whole(300, 400), clipped(300, 400);
  whole.Fill(1);
  clipped.Fill(1);
  ASSERT_TRUE(page_.Replay(whole.so, POINTL{0, 0}, nullptr));
  RECTL clip{50, 90, 200, 250};
  ASSERT_TRUE(page_.Replay(clipped.so, POINTL{0, 0}, &clip));
  for (LONG y = 0; y < 400; ++y)
    for (LONG x = 0; x < 300; ++x) {
      // The clip's right and bottom edges are exclusive.
      bool in = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
      // Outside the clip the bitmap must keep its background value 1.
      ASSERT_EQ(clipped.Get(x, y), in ? whole.Get(x, y) : 1) << x << "," << y;
    }
  // A host puts its own entries in place of the engine's: every call goes through them.
  static int blits, fills, strokes, texts, stretches;
  blits = fills = strokes = texts = stretches = 0;
  platform::PageCalls calls;
  // Each entry counts its call and forwards to the engine's own routine, so the output must still
  // match the plain replay.
  calls.BitBlt = [](SURFOBJ* a, SURFOBJ* b, SURFOBJ* c, CLIPOBJ* d, XLATEOBJ* e, RECTL* f,
                    POINTL* g, POINTL* h, BRUSHOBJ* i, POINTL* j, ROP4 k) {
    ++blits;
    return EngBitBlt(a, b, c, d, e, f, g, h, i, j, k);
  };
  calls.FillPath = [](SURFOBJ* a, PATHOBJ* b, CLIPOBJ* c, BRUSHOBJ* d, POINTL* e, MIX f, FLONG g) {
    ++fills;
    return EngFillPath(a, b, c, d, e, f, g);
  };
  calls.StrokePath = [](SURFOBJ* a, PATHOBJ* b, CLIPOBJ* c, XFORMOBJ* d, BRUSHOBJ* e, POINTL* f,
                        LINEATTRS* g, MIX h) {
    ++strokes;
    return EngStrokePath(a, b, c, d, e, f, g, h);
  };
  calls.TextOut = [](SURFOBJ* a, STROBJ* b, FONTOBJ* c, CLIPOBJ* d, RECTL* e, RECTL* f, BRUSHOBJ* g,
                     BRUSHOBJ* h, POINTL* i, MIX j) {
    ++texts;
    return EngTextOut(a, b, c, d, e, f, g, h, i, j);
  };
  calls.StretchBlt = [](SURFOBJ* a, SURFOBJ* b, SURFOBJ* c, CLIPOBJ* d, XLATEOBJ* e,
                        COLORADJUSTMENT* f, POINTL* g, RECTL* h, RECTL* i, POINTL* j, ULONG k) {
    ++stretches;
    return EngStretchBlt(a, b, c, d, e, f, g, h, i, j, k);
  };
  Bitmap via(300, 400);
  via.Fill(1);
  ASSERT_TRUE(page_.Replay(via.so, POINTL{0, 0}, nullptr, calls));
  EXPECT_TRUE(via.Same(whole));
  // The five counts add to 10, one call per entry of the page.
  EXPECT_EQ(blits, 3);
  EXPECT_EQ(strokes, 3);
  EXPECT_EQ(fills, 1);
  EXPECT_EQ(texts, 1);
  EXPECT_EQ(stretches, 2);
  // Replaying does not consume the list: the page still holds all ten entries after three replays.
  EXPECT_EQ(page_.size(), 10u);
}

TEST_F(DisplayListTest, BadImageIsReportedAndTheRestStillDrawn) {
  platform::PageList page;
  // A 100 by 100 8-bit image needs 10000 bytes but only 10 are given.
  page.Image({0, 0, 10, 10}, 100, 100, 8, std::vector<BYTE>(10), HALFTONE);  // too few bytes
  page.Rect({0, 0, 4, 4}, 0x000000);
  Bitmap bmp(16, 16);
  bmp.Fill(1);
  // Replay reports the failure yet goes on: the 4 by 4 rectangle after the bad image still lands
  // as 16 black pixels, and the image adds none.
  EXPECT_FALSE(page.Replay(bmp.so, POINTL{0, 0}, nullptr));
  EXPECT_EQ(bmp.Count(0), 16);
}

}  // namespace
