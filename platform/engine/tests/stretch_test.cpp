// Stretching with COLORONCOLOR and HALFTONE, and the simple blend and gradient calls.
#include <cstring>
#include <string>

#include "engine_fixture.h"
#include "win/base.h"

namespace {

// The halftoning tests' 4 x 4 user pattern: a pixel of level L is white when L + cell >= 255.
BYTE kHalftoneCells[16] = {0, 128, 32, 160, 192, 64, 224, 96, 48, 176, 16, 144, 240, 112, 208, 80};

class StretchTest : public EngineTest {
 protected:
  // A device that halftones with `kHalftoneCells`; the test deletes it.
  static HDEV PatternDevice() {
    GDIINFO gdi{};
    gdi.ulHTPatternSize = HT_PATSIZE_USER;
    gdi.cxHTPat = 4;
    gdi.cyHTPat = 4;
    gdi.pHTPatA = gdi.pHTPatB = gdi.pHTPatC = kHalftoneCells;
    DRVENABLEDATA ded{0x20000, 0, nullptr};
    HDEV hdev = platform::CreateEngineDevice(&ded);
    platform::SetEngineDeviceInfo(hdev, &gdi, nullptr);
    return hdev;
  }
};

// An 8-bit grey source of the given levels, top row first.
struct Grey {
  Bitmap bmp;
  HPALETTE pal;
  XLATEOBJ* xlo;
  Grey(LONG w, LONG h, const std::function<BYTE(LONG, LONG)>& level) : bmp(w, h, BMF_8BPP) {
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) bmp.Row(y)[x] = level(x, y);
    ULONG cols[256];
    for (ULONG i = 0; i < 256; ++i) cols[i] = i | (i << 8) | (i << 16);
    pal = EngCreatePalette(PAL_INDEXED, 256, cols, 0, 0, 0);
    xlo = platform::CreateXlate(pal, nullptr);
  }
  ~Grey() {
    platform::DeleteXlate(xlo);
    EngDeletePalette(pal);
  }
};

TEST_F(StretchTest, ColorOnColorScalesAndMirrors) {
  Bitmap src(2, 2);
  src.Set(0, 0, 0);
  src.Set(1, 0, 1);
  src.Set(0, 1, 1);
  src.Set(1, 1, 0);
  struct Case {
    const char* name;
    RECTL dest;
    bool mirrorX, mirrorY;
  } cases[] = {{"grow", {0, 0, 6, 6}, false, false},
               {"mirror x", {6, 0, 0, 6}, true, false},
               {"mirror y", {0, 6, 6, 0}, false, true}};
  for (auto& c : cases) {
    Bitmap dst(8, 8);
    dst.Fill(1);
    RECTL s{0, 0, 2, 2};
    RECTL d = c.dest;
    ASSERT_TRUE(EngStretchBlt(dst.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s,
                              nullptr, COLORONCOLOR));
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        int sx = x / 3, sy = y / 3;
        if (c.mirrorX) sx = 1 - sx;
        if (c.mirrorY) sy = 1 - sy;
        EXPECT_EQ(dst.Get(x, y), src.Get(sx, sy)) << c.name << " " << x << "," << y;
      }
    EXPECT_EQ(dst.Get(6, 0), 1);
    EXPECT_EQ(dst.Get(0, 6), 1);
  }
  // Shrinking samples the pixel centres: destination x takes source 2x + 1.
  Grey g(8, 8, [](LONG x, LONG y) { return static_cast<BYTE>(((x + y) & 1) ? 255 : 0); });
  Bitmap dst(4, 4);
  RECTL s{0, 0, 8, 8}, d{0, 0, 4, 4};
  ASSERT_TRUE(EngStretchBlt(dst.so, g.bmp.so, nullptr, nullptr, g.xlo, nullptr, nullptr, &d, &s,
                            nullptr, COLORONCOLOR));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.Get(x, y), ((2 * x + 1 + 2 * y + 1) & 1) ? 1 : 0);
}

TEST_F(StretchTest, BlackOnWhiteAndWhiteOnBlackKeepThinLinesWhenShrinking) {
  struct Case {
    ULONG mode;
    int background, line;  // source colours
    int want0, want1;      // the two destination pixels
  } cases[] = {
      {COLORONCOLOR, 1, 0, 1, 1},  // samples pixels 2 and 6: the line at 0 is lost
      {BLACKONWHITE, 1, 0, 0, 1},
      {WHITEONBLACK, 0, 1, 1, 0},
      {BLACKONWHITE, 0, 1, 0, 0},  // black everywhere wins over the white line
  };
  for (auto& c : cases) {
    Bitmap src(8, 4), dst(2, 1);
    src.Fill(c.background);
    for (LONG y = 0; y < 4; ++y) src.Set(0, y, c.line);
    RECTL s{0, 0, 8, 4}, d{0, 0, 2, 1};
    ASSERT_TRUE(EngStretchBlt(dst.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s,
                              nullptr, c.mode));
    EXPECT_EQ(dst.Get(0, 0), c.want0) << c.mode;
    EXPECT_EQ(dst.Get(1, 0), c.want1) << c.mode;
  }
}

TEST_F(StretchTest, HalftoneUsesTheDevicePatternAndOrigin) {
  const HDEV hdev = PatternDevice();
  Bitmap dst(20, 12);
  ASSERT_TRUE(EngAssociateSurface(reinterpret_cast<HSURF>(dst.hbm), hdev, 0));
  for (int level : {0, 40, 100, 128, 200, 255}) {
    Bitmap src(3, 2, BMF_24BPP);
    for (int y = 0; y < 2; ++y) std::memset(src.Row(y), level, 9);
    XLATEOBJ* xlo = platform::CreateXlate(nullptr, nullptr);
    POINTL org{1, 2};
    RECTL s{0, 0, 3, 2}, d{0, 0, 20, 12};
    ASSERT_TRUE(EngStretchBlt(dst.so, src.so, nullptr, nullptr, xlo, nullptr, &org, &d, &s, nullptr,
                              HALFTONE));
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 20; ++x) {
        int cell = kHalftoneCells[((y - 2 + 4) % 4) * 4 + (x - 1 + 4) % 4];
        EXPECT_EQ(dst.Get(x, y), level + cell >= 255 ? 1 : 0) << level << " " << x << "," << y;
      }
    platform::DeleteXlate(xlo);
  }
  platform::DeleteEngineDevice(hdev);
}

// Enlarged photographs are halftoned 64 dots at a time: a destination that starts and ends
// inside words, mirrored or not, with source columns outside the bitmap left alone, equals
// the per-dot rule (the nearest source pixel's level against the device's cell).
TEST_F(StretchTest, HalftoneEnlargedMatchesTheDotRule) {
  const HDEV hdev = PatternDevice();
  const LONG sw = 37, sh = 23;
  Bitmap src(sw, sh, BMF_24BPP);
  auto level = [](LONG x, LONG y) { return static_cast<BYTE>((x * 53 + y * 29 + x * y) & 0xFF); };
  for (LONG y = 0; y < sh; ++y)
    for (LONG x = 0; x < sw; ++x) std::memset(src.Row(y) + 3 * x, level(x, y), 3);
  auto floorDiv = [](long long a, long long b) {
    long long q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
  };
  struct Case {
    const char* name;
    RECTL d, s;
  } cases[] = {{"inside words", {5, 3, 290, 37}, {0, 0, sw, sh}},
               {"mirrored", {290, 3, 5, 37}, {0, 0, sw, sh}},
               {"source partly outside", {70, 0, 260, 40}, {-4, -2, sw + 3, sh}}};
  for (const Case& c : cases) {
    Bitmap dst(300, 40);
    ASSERT_TRUE(EngAssociateSurface(reinterpret_cast<HSURF>(dst.hbm), hdev, 0));
    for (LONG y = 0; y < 40; ++y)
      for (LONG x = 0; x < 300; ++x) dst.Set(x, y, (x / 3 + y) & 1);
    XLATEOBJ* xlo = platform::CreateXlate(nullptr, nullptr);
    POINTL org{3, 1};
    RECTL d = c.d, s = c.s;
    ASSERT_TRUE(EngStretchBlt(dst.so, src.so, nullptr, nullptr, xlo, nullptr, &org, &d, &s, nullptr,
                              HALFTONE));
    platform::DeleteXlate(xlo);
    const LONG left = std::min(d.left, d.right), right = std::max(d.left, d.right);
    long diffs = 0;
    for (LONG y = 0; y < 40; ++y)
      for (LONG x = 0; x < 300; ++x) {
        int want = (x / 3 + y) & 1;
        if (x >= left && x < right && y >= d.top && y < d.bottom) {
          const long long sx = s.left + floorDiv((2LL * (x - d.left) + 1) * (s.right - s.left),
                                                 2LL * (d.right - d.left));
          const long long sy = s.top + floorDiv((2LL * (y - d.top) + 1) * (s.bottom - s.top),
                                                2LL * (d.bottom - d.top));
          if (sx >= 0 && sx < sw && sy >= 0 && sy < sh) {
            const int cell =
                kHalftoneCells[((y - org.y) % 4 + 4) % 4 * 4 + ((x - org.x) % 4 + 4) % 4];
            want = level(static_cast<LONG>(sx), static_cast<LONG>(sy)) + cell >= 255 ? 1 : 0;
          }
        }
        if (dst.Get(x, y) != want && ++diffs <= 5) ADD_FAILURE() << c.name << " " << x << "," << y;
      }
    EXPECT_EQ(diffs, 0) << c.name;
  }
  platform::DeleteEngineDevice(hdev);
}

// A 1-bit picture is stretched a destination byte at a time: over widths that are not whole
// bytes or words, enlarged, kept 1:1 at an odd offset, shrunk (without averaging), mirrored,
// partly outside the source or the destination and clipped, both halftoned and not, every dot
// equals the per-dot rule and the dots outside are left alone.
TEST_F(StretchTest, OneBitSourceMatchesTheDotRule) {
  const HDEV hdev = PatternDevice();
  const LONG sw = 37, sh = 23, dw = 301, dh = 41;
  Bitmap src(sw, sh);
  auto bit = [](LONG x, LONG y) { return ((x * 7 + y * 3 + x * y) % 5) < 2 ? 1 : 0; };
  for (LONG y = 0; y < sh; ++y)
    for (LONG x = 0; x < sw; ++x) src.Set(x, y, bit(x, y));
  // Source 0 is a dark grey, source 1 a light one: both give dots of each colour.
  const BYTE grey[2] = {60, 200};
  ULONG colours[2] = {0x3C3C3Cu, 0xC8C8C8u};
  HPALETTE pal = EngCreatePalette(PAL_INDEXED, 2, colours, 0, 0, 0);
  auto floorDiv = [](long long a, long long b) {
    long long q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
  };
  struct Case {
    const char* name;
    RECTL d, s;
    bool shrinks;
  } cases[] = {{"enlarged inside words", {5, 3, 290, 37}, {0, 0, sw, sh}, false},
               {"1:1 at an odd offset", {3, 1, 3 + sw, 1 + sh}, {0, 0, sw, sh}, false},
               {"1:1 from a word edge", {64, 0, 64 + sw, sh}, {0, 0, sw, sh}, false},
               {"shrunk across", {7, 2, 27, 40}, {0, 0, sw, sh}, true},
               {"mirrored both ways", {290, 37, 5, 3}, {0, 0, sw, sh}, false},
               {"source partly outside", {70, 0, 260, 40}, {-4, -2, sw + 3, sh}, false},
               {"destination partly outside", {-50, -5, 340, 30}, {2, 1, sw, sh}, false},
               {"source window", {10, 4, 200, 33}, {9, 5, 30, 20}, false}};
  for (ULONG mode : {ULONG{HALFTONE}, ULONG{COLORONCOLOR}})
    for (const Case& c : cases) {
      if (mode == HALFTONE && c.shrinks) continue;  // halftone averages when shrinking
      for (bool clipped : {false, true}) {
        const std::string name = std::string(c.name) + (mode == HALFTONE ? " halftone" : " copy") +
                                 (clipped ? " clipped" : "");
        Bitmap dst(dw, dh);
        ASSERT_TRUE(EngAssociateSurface(reinterpret_cast<HSURF>(dst.hbm), hdev, 0));
        for (LONG y = 0; y < dh; ++y)
          for (LONG x = 0; x < dw; ++x) dst.Set(x, y, (x / 3 + y) & 1);
        XLATEOBJ* xlo = platform::CreateXlate(pal, nullptr);
        const RECTL clipRect{67, 6, 203, 29};
        Clip clip({clipRect});
        POINTL org{3, 1};
        RECTL d = c.d, s = c.s;
        ASSERT_TRUE(EngStretchBlt(dst.so, src.so, nullptr, clipped ? clip.co : nullptr, xlo,
                                  nullptr, &org, &d, &s, nullptr, mode));
        platform::DeleteXlate(xlo);
        const LONG left = std::min(d.left, d.right), right = std::max(d.left, d.right);
        const LONG top = std::min(d.top, d.bottom), bottom = std::max(d.top, d.bottom);
        long diffs = 0;
        for (LONG y = 0; y < dh; ++y)
          for (LONG x = 0; x < dw; ++x) {
            int want = (x / 3 + y) & 1;
            const bool shown = !clipped || (x >= clipRect.left && x < clipRect.right &&
                                            y >= clipRect.top && y < clipRect.bottom);
            if (shown && x >= left && x < right && y >= top && y < bottom) {
              const long long sx = s.left + floorDiv((2LL * (x - d.left) + 1) * (s.right - s.left),
                                                     2LL * (d.right - d.left));
              const long long sy = s.top + floorDiv((2LL * (y - d.top) + 1) * (s.bottom - s.top),
                                                    2LL * (d.bottom - d.top));
              if (sx >= 0 && sx < sw && sy >= 0 && sy < sh) {
                const int v = bit(static_cast<LONG>(sx), static_cast<LONG>(sy));
                if (mode == HALFTONE) {
                  const int cell =
                      kHalftoneCells[((y - org.y) % 4 + 4) % 4 * 4 + ((x - org.x) % 4 + 4) % 4];
                  want = grey[v] + cell >= 255 ? 1 : 0;
                } else {
                  want = v;  // the nearer of black and white
                }
              }
            }
            if (dst.Get(x, y) != want && ++diffs <= 5)
              ADD_FAILURE() << name << " " << x << "," << y;
          }
        EXPECT_EQ(diffs, 0) << name;
      }
    }
  EngDeletePalette(pal);
  platform::DeleteEngineDevice(hdev);
}

TEST_F(StretchTest, HalftoneWithoutDeviceGivesTheGreyLevel) {
  Grey g(4, 4, [](LONG, LONG) { return BYTE{128}; });
  Bitmap dst(64, 64);
  RECTL s{0, 0, 4, 4}, d{0, 0, 64, 64};
  ASSERT_TRUE(EngStretchBlt(dst.so, g.bmp.so, nullptr, nullptr, g.xlo, nullptr, nullptr, &d, &s,
                            nullptr, HALFTONE));
  EXPECT_EQ(dst.Count(1), 64 * 32);
  // Shrinking averages what each destination pixel covers: a fine checker halved is
  // mid grey, where sampling one pixel would give a solid colour.
  Grey checker(64, 64, [](LONG x, LONG y) { return static_cast<BYTE>(((x + y) & 1) ? 255 : 0); });
  Bitmap half(32, 32);
  RECTL sc{0, 0, 64, 64}, dc{0, 0, 32, 32};
  ASSERT_TRUE(EngStretchBlt(half.so, checker.bmp.so, nullptr, nullptr, checker.xlo, nullptr,
                            nullptr, &dc, &sc, nullptr, HALFTONE));
  EXPECT_EQ(half.Count(1), 32 * 16);
  // A clip keeps the rest.
  Bitmap clipped(64, 64);
  clipped.Fill(0);
  Grey white(2, 2, [](LONG, LONG) { return BYTE{255}; });
  Clip clip({{8, 8, 16, 16}});
  RECTL s2{0, 0, 2, 2};
  ASSERT_TRUE(EngStretchBlt(clipped.so, white.bmp.so, nullptr, clip.co, white.xlo, nullptr, nullptr,
                            &d, &s2, nullptr, HALFTONE));
  EXPECT_EQ(clipped.Count(1), 64);
  // Empty rectangles draw nothing and succeed.
  RECTL empty{5, 5, 5, 20};
  EXPECT_TRUE(EngStretchBlt(clipped.so, white.bmp.so, nullptr, nullptr, white.xlo, nullptr, nullptr,
                            &empty, &s2, nullptr, HALFTONE));
  EXPECT_EQ(clipped.Count(1), 64);
}

TEST_F(StretchTest, PlgBltGradientAlphaAndTransparent) {
  Grey g(4, 4, [](LONG x, LONG) { return static_cast<BYTE>(x < 2 ? 0 : 255); });
  // A parallelogram that is the axis-aligned rectangle (10,10)-(18,14): same as a stretch.
  Bitmap a(32, 32), b(32, 32);
  a.Fill(1);
  b.Fill(1);
  POINTFIX pts[3] = {{160, 160}, {288, 160}, {160, 224}};
  RECTL s{0, 0, 4, 4}, d{10, 10, 18, 14};
  ASSERT_TRUE(EngPlgBlt(a.so, g.bmp.so, nullptr, nullptr, g.xlo, nullptr, nullptr, pts, &s, nullptr,
                        COLORONCOLOR));
  ASSERT_TRUE(EngStretchBlt(b.so, g.bmp.so, nullptr, nullptr, g.xlo, nullptr, nullptr, &d, &s,
                            nullptr, COLORONCOLOR));
  EXPECT_TRUE(a.Same(b));
  EXPECT_EQ(a.Count(0), 16);

  // Horizontal gradient black to white: dark on the left, light on the right.
  Bitmap grad(64, 8);
  TRIVERTEX v[2] = {{0, 0, 0, 0, 0, 0}, {64, 8, 0xFF00, 0xFF00, 0xFF00, 0}};
  GRADIENT_RECT gr{0, 1};
  ASSERT_TRUE(EngGradientFill(grad.so, nullptr, nullptr, v, 2, &gr, 1, nullptr, nullptr,
                              GRADIENT_FILL_RECT_H));
  long leftWhite = 0, rightWhite = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      leftWhite += grad.Get(x, y);
      rightWhite += grad.Get(48 + x, y);
    }
  EXPECT_LT(leftWhite, 40);
  EXPECT_GT(rightWhite, 88);

  // Opaque black over white gives black; a zero alpha leaves the destination.
  Grey black(2, 2, [](LONG, LONG) { return BYTE{0}; });
  Bitmap dst(8, 8);
  dst.Fill(1);
  RECTL s2{0, 0, 2, 2}, d2{0, 0, 4, 4};
  BLENDOBJ blend{{AC_SRC_OVER, 0, 0, 0}};
  ASSERT_TRUE(EngAlphaBlend(dst.so, black.bmp.so, nullptr, black.xlo, &d2, &s2, &blend));
  EXPECT_EQ(dst.Count(0), 0);
  blend.BlendFunction.SourceConstantAlpha = 255;
  ASSERT_TRUE(EngAlphaBlend(dst.so, black.bmp.so, nullptr, black.xlo, &d2, &s2, &blend));
  EXPECT_EQ(dst.Count(0), 16);

  // Pixels of the transparent colour are not copied.
  Grey t(4, 1, [](LONG x, LONG) { return static_cast<BYTE>(x == 1 ? 7 : 0); });
  Bitmap td(4, 1);
  td.Fill(1);
  RECTL s3{0, 0, 4, 1}, d3{0, 0, 4, 1};
  ASSERT_TRUE(EngTransparentBlt(td.so, t.bmp.so, nullptr, t.xlo, &d3, &s3, 7, 0));
  EXPECT_EQ(td.Get(0, 0), 0);
  EXPECT_EQ(td.Get(1, 0), 1);
  EXPECT_EQ(td.Get(2, 0), 0);
}

}  // namespace
