// Filling and stroking paths in 28.4 fixed point.
#include <cmath>

#include "engine_fixture.h"
#include "win/base.h"

namespace {

class PathTest : public EngineTest {
 protected:
  // Resets the bitmap to white, fills the path in black with the copy mix, frees the path, and
  // returns the number of black pixels.
  long Fill(Bitmap& bmp, const platform::PathBuilder& pb, FLONG mode, CLIPOBJ* pco = nullptr) {
    bmp.Fill(1);
    PATHOBJ* po = pb.Create();
    Brush black(platform::CreateSolidBrush(0));
    EXPECT_TRUE(EngFillPath(bmp.so, po, pco, black.bo, nullptr, kCopy, mode));
    EngDeletePath(po);
    return bmp.Count(0);
  }
};

// Corners are in whole pixels; the reverse branch scales them by 16 into 28.4 and runs (x0,y0),
// (x0,y1), (x1,y1), (x1,y0), which the opposite-direction case relies on running against Rect's
// order.
void Square(platform::PathBuilder& pb, LONG x0, LONG y0, LONG x1, LONG y1, bool reverse = false) {
  if (!reverse) {
    pb.Rect(x0, y0, x1, y1);
  } else {
    pb.MoveTo(x0 * 16, y0 * 16);
    pb.LineTo(x0 * 16, y1 * 16);
    pb.LineTo(x1 * 16, y1 * 16);
    pb.LineTo(x1 * 16, y0 * 16);
    pb.CloseFigure();
  }
}

// Expected counts: a 10 by 5 rect is 50 pixels, so the right and bottom edges are excluded; two 10
// by 10 squares sharing a 5 by 5 corner give 200 - 50 = 150 under alternate and 200 - 25 = 175
// under winding; the nested pair gives 400 - 100 = 300 and 400.
TEST_F(PathTest, FillRulesOnKnownShapes) {
  struct Case {
    const char* name;
    std::function<void(platform::PathBuilder&)> build;
    long alternate, winding;
  } cases[] = {
      {"rect", [](auto& pb) { pb.Rect(2, 3, 12, 8); }, 50, 50},
      {"half-pixel rect",
       [](auto& pb) {
         // The figure is left open; filling closes it, giving a 3 by 2 block of 6 pixels.
         pb.MoveTo(40, 40);  // (2.5, 2.5) .. (5.5, 4.5)
         pb.LineTo(88, 40);
         pb.LineTo(88, 72);
         pb.LineTo(40, 72);
       },
       6, 6},
      {"triangle",
       [](auto& pb) {
         // Legs of 10 pixels: a pixel counts when x + y < 9, so rows hold 9, 8, ... 1 pixels, 45
         // in all.
         pb.MoveTo(0, 0);
         pb.LineTo(160, 0);
         pb.LineTo(0, 160);
         pb.CloseFigure();
       },
       45, 45},
      {"same-direction overlap",
       [](auto& pb) {
         Square(pb, 0, 0, 10, 10);
         Square(pb, 5, 5, 15, 15);
       },
       150, 175},
      {"opposite-direction overlap",
       [](auto& pb) {
         Square(pb, 0, 0, 10, 10);
         Square(pb, 5, 5, 15, 15, true);
       },
       150, 150},
      {"nested same direction",
       [](auto& pb) {
         Square(pb, 0, 0, 20, 20);
         Square(pb, 5, 5, 15, 15);
       },
       300, 400},
      {"degenerate line",
       [](auto& pb) {
         // A two-point figure has no area and must fill no pixel under either rule.
         pb.MoveTo(0, 0);
         pb.LineTo(160, 160);
       },
       0, 0},
  };
  // One bitmap serves all cases because Fill repaints it white each time.
  Bitmap bmp(40, 40);
  for (auto& c : cases) {
    platform::PathBuilder pb;
    c.build(pb);
    EXPECT_EQ(Fill(bmp, pb, FP_ALTERNATEMODE), c.alternate) << c.name;
    EXPECT_EQ(Fill(bmp, pb, FP_WINDINGMODE), c.winding) << c.name;
  }
  // The overlap pixel itself: set under winding, a hole under alternate.
  platform::PathBuilder pb;
  Square(pb, 0, 0, 10, 10);
  Square(pb, 5, 5, 15, 15);
  Fill(bmp, pb, FP_ALTERNATEMODE);
  EXPECT_EQ(bmp.Get(7, 7), 1);
  EXPECT_EQ(bmp.Get(2, 2), 0);
  Fill(bmp, pb, FP_WINDINGMODE);
  EXPECT_EQ(bmp.Get(7, 7), 0);
  // (15,15) sits just past the exclusive far corner of the second square, so it stays white.
  EXPECT_EQ(bmp.Get(15, 15), 1);
}

// z component of (a - o) x (b - o), computed in double so products of 28.4 coordinates cannot
// overflow; positive for a left turn in x-right, y-up terms.
double Cross(POINTFIX o, POINTFIX a, POINTFIX b) {
  return double(a.x - o.x) * (b.y - o.y) - double(a.y - o.y) * (b.x - o.x);
}

// Distance (28.4 units) of p outside the convex hull of the four control points, 0 inside.
double OutsideHull(const POINTFIX c[4], POINTFIX p) {
  // Monotone chain: sort by x then y, build the lower chain, reverse and build the upper chain;
  // the pop_back after each pass drops the point the next chain repeats, and the <= 0 test also
  // removes collinear points.
  std::vector<POINTFIX> pts(c, c + 4);
  std::sort(pts.begin(), pts.end(),
            [](auto a, auto b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  std::vector<POINTFIX> h;
  for (int pass = 0; pass < 2; ++pass) {
    size_t start = h.size();
    for (auto& q : pts) {
      while (h.size() >= start + 2 && Cross(h[h.size() - 2], h.back(), q) <= 0) h.pop_back();
      h.push_back(q);
    }
    h.pop_back();
    std::reverse(pts.begin(), pts.end());
  }
  // Collinear control points leave fewer than three hull points, so the hull check passes them
  // with 0.
  if (h.size() < 3) return 0;
  double worst = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    POINTFIX a = h[i], b = h[(i + 1) % h.size()];
    double len = std::hypot(double(b.x - a.x), double(b.y - a.y));
    if (len == 0) continue;
    // The largest signed distance beyond any edge line is 0 or less for points inside and grows
    // outside.
    double d = -Cross(a, b, p) / len;  // positive outside for a counter-clockwise hull
    worst = std::max(worst, d);
  }
  return worst;
}

TEST_F(PathTest, BezierFlatteningStaysInHullAndNearTheCurve) {
  std::mt19937 rng(17);
  // 200 random cubics with control coordinates below 16000 in 28.4, i.e. up to 1000 pixels.
  for (int i = 0; i < 200; ++i) {
    POINTFIX c[4];
    for (auto& p : c)
      p = POINTFIX{static_cast<FIX>(rng() % 16000), static_cast<FIX>(rng() % 16000)};
    platform::PathBuilder pb;
    pb.MoveTo(c[0].x, c[0].y);
    pb.BezierTo(c[1], c[2], c[3]);
    PATHOBJ* po = pb.Create();
    EXPECT_TRUE(po->fl & PO_BEZIERS);
    auto polys = platform::FlattenPath(po);
    EngDeletePath(po);
    ASSERT_EQ(polys.size(), 1u);
    auto& pts = polys[0];
    ASSERT_GE(pts.size(), 2u);
    // The first point keeps the starting x and the last point lands exactly on the end point.
    EXPECT_EQ(pts.front().x, c[0].x);
    EXPECT_EQ(pts.back().x, c[3].x);
    EXPECT_EQ(pts.back().y, c[3].y);
    // Up to one 28.4 unit, 1/16 pixel, outside the hull is tolerated for rounding.
    for (auto& p : pts) EXPECT_LE(OutsideHull(c, p), 1.0) << i;
    // Every point of the true curve lies within half a pixel of the polyline.
    for (int k = 0; k <= 64; ++k) {
      // 65 samples of the cubic in Bernstein form.
      double t = k / 64.0, u = 1 - t;
      double x =
          u * u * u * c[0].x + 3 * u * u * t * c[1].x + 3 * u * t * t * c[2].x + t * t * t * c[3].x;
      double y =
          u * u * u * c[0].y + 3 * u * u * t * c[1].y + 3 * u * t * t * c[2].y + t * t * t * c[3].y;
      double best = 1e18;
      for (size_t j = 0; j + 1 < pts.size(); ++j) {
        double ax = pts[j].x, ay = pts[j].y, bx = pts[j + 1].x - ax, by = pts[j + 1].y - ay;
        double l2 = bx * bx + by * by;
        // s projects the sample onto segment j and is clamped to [0,1] so the nearest point stays
        // on the segment; zero-length segments use their start point.
        double s = l2 > 0 ? std::clamp(((x - ax) * bx + (y - ay) * by) / l2, 0.0, 1.0) : 0;
        best = std::min(best, std::hypot(x - ax - s * bx, y - ay - s * by));
      }
      // 8 units of 28.4 is half a pixel.
      EXPECT_LE(best, 8.0) << i;
    }
  }
}

TEST_F(PathTest, BezierCircleFillsItsArea) {
  // Radius 40 pixels centred at (50,50), all in 28.4; 0.5522847498 is the usual control-point
  // factor for a quarter circle drawn as one cubic.
  const double r = 40 * 16, k = 0.5522847498 * r, cx = 50 * 16, cy = 50 * 16;
  auto P = [](double x, double y) {
    return POINTFIX{static_cast<FIX>(std::lround(x)), static_cast<FIX>(std::lround(y))};
  };
  platform::PathBuilder pb;
  pb.MoveTo(cx + r, cy);
  pb.BezierTo(P(cx + r, cy + k), P(cx + k, cy + r), P(cx, cy + r));
  pb.BezierTo(P(cx - k, cy + r), P(cx - r, cy + k), P(cx - r, cy));
  pb.BezierTo(P(cx - r, cy - k), P(cx - k, cy - r), P(cx, cy - r));
  pb.BezierTo(P(cx + k, cy - r), P(cx + r, cy - k), P(cx + r, cy));
  pb.CloseFigure();
  Bitmap bmp(100, 100);
  long n = Fill(bmp, pb, FP_ALTERNATEMODE);
  // The disc area is about 3.1416 * 40 * 40 = 5027 pixels, with 30 pixels of slack.
  EXPECT_NEAR(n, 3.14159265 * 1600, 30);
  EXPECT_EQ(bmp.Get(50, 50), 0);
  // The top of the circle is at y = 10, so row 11 is inside and row 8 outside; (15,15) is about
  // 49.5 pixels from the centre, beyond the radius.
  EXPECT_EQ(bmp.Get(50, 11), 0);
  EXPECT_EQ(bmp.Get(50, 8), 1);
  EXPECT_EQ(bmp.Get(15, 15), 1);
}

TEST_F(PathTest, FillHonoursClipAndHugeCoordinates) {
  Bitmap bmp(64, 32);
  platform::PathBuilder pb;
  // Plus or minus 100000000 in 28.4 is 6.25 million pixels, far beyond the 64 by 32 bitmap, so
  // every pixel is covered.
  pb.MoveTo(-100000000, -100000000);
  pb.LineTo(100000000, -100000000);
  pb.LineTo(100000000, 100000000);
  pb.LineTo(-100000000, 100000000);
  EXPECT_EQ(Fill(bmp, pb, FP_WINDINGMODE), 64 * 32);
  Clip clip({{0, 0, 8, 8}, {40, 20, 64, 32}});
  // The clip lets through 8 * 8 = 64 pixels plus 24 * 12 = 288, and (9,0) lies outside both
  // rectangles.
  EXPECT_EQ(Fill(bmp, pb, FP_ALTERNATEMODE, clip.co), 64 + 24 * 12);
  EXPECT_EQ(bmp.Get(9, 0), 1);
  // A path without any point fills nothing; a null path is refused.
  platform::PathBuilder empty;
  // An empty path must still make EngFillPath succeed, since Fill expects true.
  EXPECT_EQ(Fill(bmp, empty, FP_ALTERNATEMODE), 0);
  Brush black(platform::CreateSolidBrush(0));
  EXPECT_FALSE(EngFillPath(bmp.so, nullptr, nullptr, black.bo, nullptr, kCopy, FP_ALTERNATEMODE));
}

TEST_F(PathTest, PathEnumerationGivesRecordsAndBounds) {
  platform::PathBuilder pb;
  pb.MoveTo(16, 32);
  pb.LineTo(160, 32);
  pb.BezierTo({160, 64}, {100, 80}, {16, 80});
  pb.CloseFigure();
  PATHOBJ* po = pb.Create();
  // One line segment and one Bezier make up the single closed figure.
  EXPECT_EQ(po->cCurves, 2u + 1u);
  PATHOBJ_vEnumStart(po);
  PATHDATA pd;
  // The first record is the move point and the line end with only PD_BEGINSUBPATH; bEnum returns
  // false for the last record, the three Bezier points carrying the end and close flags.
  EXPECT_TRUE(PATHOBJ_bEnum(po, &pd));
  EXPECT_EQ(pd.flags, static_cast<FLONG>(PD_BEGINSUBPATH));
  ASSERT_EQ(pd.count, 2u);
  EXPECT_EQ(pd.pptfx[1].x, 160);
  EXPECT_FALSE(PATHOBJ_bEnum(po, &pd));
  EXPECT_EQ(pd.flags, static_cast<FLONG>(PD_BEZIERS | PD_ENDSUBPATH | PD_CLOSEFIGURE));
  EXPECT_EQ(pd.count, 3u);
  RECTFX b;
  PATHOBJ_vGetBounds(po, &b);
  EXPECT_EQ(b.xLeft, 16);
  EXPECT_EQ(b.yTop, 32);
  EXPECT_EQ(b.xRight, 160);
  EXPECT_EQ(b.yBottom, 80);
  EngDeletePath(po);
}

class StrokeTest : public PathTest {
 protected:
  // Unlike Fill, Stroke leaves the bitmap as it is, so each caller paints the background first.
  void Stroke(Bitmap& bmp, const platform::PathBuilder& pb, LINEATTRS* la, CLIPOBJ* pco = nullptr) {
    PATHOBJ* po = pb.Create();
    Brush black(platform::CreateSolidBrush(0));
    EXPECT_TRUE(EngStrokePath(bmp.so, po, pco, nullptr, black.bo, nullptr, la, kCopy));
    EngDeletePath(po);
  }
};

TEST_F(StrokeTest, CosmeticLinesLeaveTheEndPixel) {
  Bitmap bmp(40, 40);
  bmp.Fill(1);
  platform::PathBuilder pb;
  pb.MoveTo(2 * 16, 5 * 16);
  pb.LineTo(12 * 16, 5 * 16);
  // A zeroed LINEATTRS asks for a cosmetic solid line.
  LINEATTRS la{};
  Stroke(bmp, pb, &la);
  // x = 2 through 11 are drawn and the end pixel x = 12 is left, 10 pixels.
  EXPECT_EQ(bmp.Count(0), 10);
  EXPECT_EQ(bmp.Get(2, 5), 0);
  EXPECT_EQ(bmp.Get(11, 5), 0);
  EXPECT_EQ(bmp.Get(12, 5), 1);
  // EngLineTo draws the same pixels.
  Bitmap other(40, 40);
  other.Fill(1);
  Brush black(platform::CreateSolidBrush(0));
  // EngLineTo takes whole-pixel coordinates, not 28.4.
  EXPECT_TRUE(EngLineTo(other.so, nullptr, black.bo, 2, 5, 12, 5, nullptr, kCopy));
  EXPECT_TRUE(bmp.Same(other));
  // A diagonal: one pixel per step.
  bmp.Fill(1);
  EXPECT_TRUE(EngLineTo(bmp.so, nullptr, black.bo, 0, 0, 10, 10, nullptr, kCopy));
  EXPECT_EQ(bmp.Count(0), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(bmp.Get(i, i), 0);
  // A closed rectangle: its whole outline once.
  bmp.Fill(1);
  platform::PathBuilder rect;
  rect.Rect(5, 5, 15, 10);
  Stroke(bmp, rect, &la);
  // The outline of a 10 by 5 rectangle has 2 * (10 + 5) = 30 pixels; since each edge leaves its
  // end pixel, no corner is drawn twice.
  EXPECT_EQ(bmp.Count(0), 30);
}

TEST_F(StrokeTest, StrokeAndFillDrawsInteriorThenOutline) {
  Bitmap bmp(32, 32), pat(8, 8);
  bmp.Fill(1);
  for (LONG y = 0; y < 8; ++y)
    for (LONG x = 0; x < 8; ++x) pat.Set(x, y, (x + y) & 1);
  Brush fill(platform::CreatePatternBrush(bmp.so, pat.so, nullptr, HS_DDI_MAX));
  Brush black(platform::CreateSolidBrush(0));
  platform::PathBuilder pb;
  pb.Rect(4, 4, 20, 14);
  PATHOBJ* po = pb.Create();
  LINEATTRS la{};
  POINTL org{0, 0};
  ASSERT_TRUE(EngStrokeAndFillPath(bmp.so, po, nullptr, nullptr, black.bo, &la, fill.bo, &org,
                                   kCopy, FP_ALTERNATEMODE));
  EngDeletePath(po);
  for (LONG y = 0; y < 32; ++y)
    for (LONG x = 0; x < 32; ++x) {
      bool outline =
          ((x == 4 || x == 20) && y >= 4 && y <= 14) || ((y == 4 || y == 14) && x >= 4 && x <= 20);
      bool inside = x > 4 && x < 20 && y > 4 && y < 14;
      // Interior pixels take the pattern at origin (0,0), outline pixels are black even where the
      // fill reached them, and all else stays white, so the outline must be drawn after the fill.
      int want = outline ? 0 : inside ? ((x + y) & 1) : 1;
      EXPECT_EQ(bmp.Get(x, y), want) << x << "," << y;
    }
}

TEST_F(StrokeTest, StylesAndAlternateLines) {
  Bitmap bmp(40, 4);
  platform::PathBuilder pb;
  // y = 16 in 28.4 is pixel row 1, the row read back below.
  pb.MoveTo(0, 16);
  pb.LineTo(40 * 16, 16);
  FLOAT_LONG style[2];
  // Style of 3 pixels on, 2 off; with LA_STARTGAP the first element is a gap, and LA_ALTERNATE
  // sets every other pixel regardless of the style.
  style[0].l = 3;
  style[1].l = 2;
  struct Case {
    const char* name;
    FLONG fl;
    const char* row;  // first 12 pixels, '#' black
  } cases[] = {
      {"styled", LA_STYLED, "###..###..##"},
      {"start gap", LA_STYLED | LA_STARTGAP, "...##...##.."},
      {"alternate", LA_ALTERNATE, "#.#.#.#.#.#."},
  };
  for (auto& c : cases) {
    bmp.Fill(1);
    LINEATTRS la{};
    la.fl = c.fl;
    la.cstyle = 2;
    la.pstyle = style;
    Stroke(bmp, pb, &la);
    std::string got;
    for (int x = 0; x < 12; ++x) got += bmp.Get(x, 1) ? '.' : '#';
    EXPECT_EQ(got, c.row) << c.name;
  }
}

TEST_F(StrokeTest, WideLineCoversItsWidthOnce) {
  Bitmap bmp(80, 40);
  bmp.Fill(1);
  platform::PathBuilder pb;
  pb.MoveTo(10 * 16, 20 * 16);
  pb.LineTo(50 * 16, 20 * 16);
  pb.LineTo(50 * 16, 35 * 16);
  LINEATTRS la{};
  la.fl = LA_GEOMETRIC;
  // With a 5-pixel width the horizontal segment at y = 20 covers pixel centres from 17.5 to 22.5,
  // rows 17 through 21.
  la.elWidth.e = 5.0f;
  la.iJoin = JOIN_ROUND;
  la.iEndCap = ENDCAP_BUTT;
  Stroke(bmp, pb, &la);
  for (int y = 10; y < 30; ++y) EXPECT_EQ(bmp.Get(30, y), (y >= 17 && y <= 21) ? 0 : 1) << y;
  EXPECT_EQ(bmp.Get(9, 20), 1);  // butt cap: nothing before the start
  EXPECT_EQ(bmp.Get(10, 20), 0);
  // (51.5,18.5) is past the butt end of the horizontal segment and above the start of the vertical
  // one, but only about 2.12 pixels from the corner, inside the round join's 2.5 radius;
  // (52.5,17.5) is about 3.54 pixels away.
  EXPECT_EQ(bmp.Get(51, 18), 0);  // only the round join covers this corner
  EXPECT_EQ(bmp.Get(52, 17), 1);
}

TEST_F(StrokeTest, HugeCoordinatesAreClippedNotWalked) {
  Bitmap bmp(64, 16);
  bmp.Fill(1);
  Brush black(platform::CreateSolidBrush(0));
  // The line spans about 4 billion pixels, yet exactly the 64 pixels of row 5 must be set.
  EXPECT_TRUE(EngLineTo(bmp.so, nullptr, black.bo, -2000000000, 5, 2000000000, 5, nullptr, kCopy));
  EXPECT_EQ(bmp.Count(0), 64);
  for (int x = 0; x < 64; ++x) EXPECT_EQ(bmp.Get(x, 5), 0);
  bmp.Fill(1);
  Clip clip({{10, 0, 20, 16}});
  EXPECT_TRUE(EngLineTo(bmp.so, clip.co, black.bo, -2000000000, -2000000000, 2000000000, 2000000000,
                        nullptr, kCopy));
  EXPECT_GT(bmp.Count(0), 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x)
      if (!bmp.Get(x, y)) {
        // Only the diagonal inside the clip may be set, which in a 16-row bitmap means (10,10)
        // through (15,15).
        EXPECT_TRUE(x >= 10 && x < 20 && x == y) << x << "," << y;
      }
}

}  // namespace
