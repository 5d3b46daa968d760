// Pixel operations: resize against the box filter's definition, quarter turns against their
// mapping, fill, combine and rectangles at and past the edges, and the percent callback.
#include <cmath>

#include "picture_fixture.h"

using picture::Pattern;
using picture::PixelOf;
using picture::Rgb;

namespace {

bool SamePixels(const IMGBITMAP& a, const IMGBITMAP& b) {
  if (a.Width != b.Width || a.Height != b.Height) return false;
  for (LONG y = 0; y < a.Height; ++y)
    for (LONG x = 0; x < a.Width; ++x) {
      const Rgb p = PixelOf(a, x, y), q = PixelOf(b, x, y);
      if (p.r != q.r || p.g != q.g || p.b != q.b) return false;
    }
  return true;
}

// The box filter's definition: the mean of the source over the target pixel's area, weighted by
// how much of each source pixel it covers.
double BoxMean(const IMGBITMAP& in, LONG outW, LONG outH, LONG x, LONG y, int channel) {
  const double sx = double(in.Width) / outW, sy = double(in.Height) / outH;
  const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
  double sum = 0, area = 0;
  for (LONG j = LONG(y0); j < in.Height && j < y1; ++j)
    for (LONG i = LONG(x0); i < in.Width && i < x1; ++i) {
      const double w = (std::min<double>(x1, i + 1) - std::max<double>(x0, i)) *
                       (std::min<double>(y1, j + 1) - std::max<double>(y0, j));
      const Rgb p = PixelOf(in, i, j);
      sum += w * (channel == 0 ? p.r : channel == 1 ? p.g : p.b);
      area += w;
    }
  return sum / area;
}

TEST(ImagingGeometry, ResizeIsTheBoxMeanForGreyAndColourAndNearestForLineArt) {
  struct Case {
    LONG bits, width, height;
  };
  // Shrinks by a whole and a broken ratio, a stretch, and the 2-in-1 page's ratio.
  const Case cases[] = {{8, 50, 20}, {8, 37, 29}, {8, 260, 90}, {24, 37, 29}, {24, 95, 70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits to " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    IMGBITMAP in = Pattern(100, 40, c.bits);
    IMGBITMAP out{};
    ASSERT_EQ(ImgCopyBitmap(&out, &in), IMG_SUCCESS);
    ASSERT_EQ(ImgResizeBitmap(&out, c.width, c.height, 0), IMG_SUCCESS);
    ASSERT_EQ(out.Width, c.width);
    ASSERT_EQ(out.Height, c.height);
    ASSERT_EQ(out.BitsPerPixel, c.bits);
    int worst = 0;
    for (LONG y = 0; y < c.height; ++y)
      for (LONG x = 0; x < c.width; ++x) {
        const Rgb got = PixelOf(out, x, y);
        const int values[] = {got.r, got.g, got.b};
        for (int ch = 0; ch < 3; ++ch)
          worst = std::max(
              worst,
              int(std::lround(std::abs(values[ch] - BoxMean(in, c.width, c.height, x, y, ch)))));
      }
    EXPECT_LE(worst, 1);
    ImgFreeBitmap(&in);
    ImgFreeBitmap(&out);
  }
  // Halving 8 bits exactly: each pixel the mean of its 2 × 2 block.
  IMGBITMAP grey = Pattern(8, 4, 8);
  IMGBITMAP half{};
  ImgCopyBitmap(&half, &grey);
  ASSERT_EQ(ImgResizeBitmap(&half, 4, 2, 0), IMG_SUCCESS);
  for (LONG y = 0; y < 2; ++y)
    for (LONG x = 0; x < 4; ++x) {
      const int sum = PixelOf(grey, 2 * x, 2 * y).r + PixelOf(grey, 2 * x + 1, 2 * y).r +
                      PixelOf(grey, 2 * x, 2 * y + 1).r + PixelOf(grey, 2 * x + 1, 2 * y + 1).r;
      EXPECT_EQ(PixelOf(half, x, y).r, (sum + 2) / 4);
    }
  // Line art takes the pixel under each target pixel's centre; doubling repeats every pixel.
  IMGBITMAP line = Pattern(45, 13, 1);
  IMGBITMAP twice{};
  ImgCopyBitmap(&twice, &line);
  ASSERT_EQ(ImgResizeBitmap(&twice, 90, 26, 0), IMG_SUCCESS);
  for (LONG y = 0; y < 26; ++y)
    for (LONG x = 0; x < 90; ++x) ASSERT_EQ(PixelOf(twice, x, y).r, PixelOf(line, x / 2, y / 2).r);
  ASSERT_EQ(ImgResizeBitmap(&twice, 30, 7, 0), IMG_SUCCESS);
  for (LONG y = 0; y < 7; ++y)
    for (LONG x = 0; x < 30; ++x)
      ASSERT_EQ(PixelOf(twice, x, y).r,
                PixelOf(line, (2 * x + 1) * 45 / 60, (2 * y + 1) * 13 / 14).r);
  EXPECT_EQ(ImgResizeBitmap(&twice, 0, 7, 0), IMG_ERROR_INV_PARAMETER);
  for (IMGBITMAP* b : {&grey, &half, &line, &twice}) ImgFreeBitmap(b);
}

TEST(ImagingGeometry, QuarterTurnsMovePixelsExactly) {
  for (LONG bits : {1, 8, 24}) {
    SCOPED_TRACE(bits);
    // 21 × 13: neither side a whole number of bytes at 1 bit.
    IMGBITMAP in = Pattern(21, 13, bits);
    IMGBITMAP turned{};
    ImgCopyBitmap(&turned, &in);
    ASSERT_EQ(ImgRotateBitmap(&turned, 9000, IMG_ROTATE_RESIZE, 0), IMG_SUCCESS);
    ASSERT_EQ(turned.Width, 13);
    ASSERT_EQ(turned.Height, 21);
    // Clockwise as viewed: the left column becomes the top row, read bottom to top.
    for (LONG y = 0; y < 21; ++y)
      for (LONG x = 0; x < 13; ++x) {
        const Rgb p = PixelOf(turned, x, y), q = PixelOf(in, y, 12 - x);
        ASSERT_TRUE(p.r == q.r && p.g == q.g && p.b == q.b) << x << "," << y;
      }
    IMGBITMAP half{};
    ImgCopyBitmap(&half, &in);
    ASSERT_EQ(ImgRotateBitmap(&half, 18000, IMG_ROTATE_RESIZE, 0), IMG_SUCCESS);
    ASSERT_EQ(ImgRotateBitmap(&turned, 9000, IMG_ROTATE_RESIZE, 0), IMG_SUCCESS);
    EXPECT_TRUE(SamePixels(half, turned));
    // From the half, a quarter back and three forward make the page upright again.
    ASSERT_EQ(ImgRotateBitmap(&turned, -9000, IMG_ROTATE_RESIZE, 0), IMG_SUCCESS);
    ASSERT_EQ(ImgRotateBitmap(&turned, 27000, IMG_ROTATE_RESIZE, 0), IMG_SUCCESS);
    EXPECT_TRUE(SamePixels(in, turned));
    ASSERT_EQ(ImgRotateBitmap(&turned, 18000, IMG_ROTATE_RESIZE, 0), IMG_SUCCESS);
    EXPECT_TRUE(SamePixels(half, turned));
    EXPECT_EQ(ImgRotateBitmap(&turned, 4500, IMG_ROTATE_RESIZE, 0), IMG_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(SamePixels(half, turned));
    for (IMGBITMAP* b : {&in, &turned, &half}) ImgFreeBitmap(b);
  }
}

TEST(ImagingGeometry, CombineIsClippedToBothBitmapsAndRectanglesAreWhiteOutside) {
  for (LONG bits : {1, 8, 24}) {
    SCOPED_TRACE(bits);
    IMGBITMAP sheet = Pattern(30, 20, bits);
    ASSERT_EQ(ImgFillBitmap(&sheet, 0xFFFFFF), IMG_SUCCESS);
    IMGBITMAP page = Pattern(12, 9, bits);
    struct Place {
      LONG x, y, w, h, sx, sy;
    };
    // Inside; over the right and bottom edges; from the left and top (negative positions);
    // a source origin inside the page; a size larger than the page.
    const Place places[] = {{3, 2, 12, 9, 0, 0},
                            {25, 15, 12, 9, 0, 0},
                            {-4, -3, 12, 9, 0, 0},
                            {10, 5, 6, 4, 5, 4},
                            {1, 1, 50, 50, 0, 0}};
    for (const Place& p : places) {
      SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
      ImgFillBitmap(&sheet, 0xFFFFFF);
      ASSERT_EQ(
          ImgCombineBitmap(&sheet, p.x, p.y, p.w, p.h, &page, p.sx, p.sy, IMG_COMBINE_REPLACE),
          IMG_SUCCESS);
      for (LONG y = 0; y < 20; ++y)
        for (LONG x = 0; x < 30; ++x) {
          const LONG u = x - p.x + p.sx, v = y - p.y + p.sy;
          const bool covered = x >= p.x && y >= p.y && x < p.x + p.w && y < p.y + p.h && u >= 0 &&
                               v >= 0 && u < 12 && v < 9;
          const Rgb want = covered ? PixelOf(page, u, v) : Rgb{255, 255, 255};
          const Rgb got = PixelOf(sheet, x, y);
          ASSERT_TRUE(want.r == got.r && want.g == got.g && want.b == got.b) << x << "," << y;
        }
    }
    // A rectangle reaching past the page: the page's part, white around it.
    IMGBITMAP cut{};
    ASSERT_EQ(ImgCopyBitmapRect(&cut, &page, -2, 3, 20, 10), IMG_SUCCESS);
    ASSERT_EQ(cut.Width, 20);
    ASSERT_EQ(cut.Height, 10);
    for (LONG y = 0; y < 10; ++y)
      for (LONG x = 0; x < 20; ++x) {
        const LONG u = x - 2, v = y + 3;
        const Rgb want = u >= 0 && u < 12 && v < 9 ? PixelOf(page, u, v) : Rgb{255, 255, 255};
        const Rgb got = PixelOf(cut, x, y);
        ASSERT_TRUE(want.r == got.r && want.g == got.g && want.b == got.b) << x << "," << y;
      }
    // The copy may replace its own source.
    ASSERT_EQ(ImgCopyBitmapRect(&page, &page, 0, 0, 6, 4), IMG_SUCCESS);
    EXPECT_EQ(page.Width, 6);
    for (IMGBITMAP* b : {&sheet, &page, &cut}) ImgFreeBitmap(b);
  }
  // A line-art page combined into a colour sheet takes its palette's colours.
  IMGBITMAP colour = Pattern(16, 4, 24), line = Pattern(16, 4, 1);
  ASSERT_EQ(ImgCombineBitmap(&colour, 0, 0, 16, 4, &line, 0, 0, IMG_COMBINE_REPLACE), IMG_SUCCESS);
  EXPECT_TRUE(SamePixels(colour, line));
  EXPECT_EQ(ImgCombineBitmap(&colour, 0, 0, 16, 4, &line, 0, 0, 0x100), IMG_ERROR_INV_PARAMETER);
  ImgFreeBitmap(&colour);
  ImgFreeBitmap(&line);
}

TEST(ImagingGeometry, FillTakesTheNearestPaletteEntry) {
  IMGBITMAP line = Pattern(19, 3, 1), grey = Pattern(19, 3, 8), colour = Pattern(19, 3, 24);
  ASSERT_EQ(ImgFillBitmap(&line, 0xF0F0F0), IMG_SUCCESS);
  ASSERT_EQ(ImgFillBitmap(&grey, RGB(10, 20, 30)), IMG_SUCCESS);
  ASSERT_EQ(ImgFillBitmap(&colour, RGB(10, 20, 30)), IMG_SUCCESS);
  for (LONG y = 0; y < 3; ++y)
    for (LONG x = 0; x < 19; ++x) {
      EXPECT_EQ(PixelOf(line, x, y).r, 255);
      EXPECT_EQ(PixelOf(grey, x, y).r, 20);  // (10, 20, 30) is nearest to entry 20
      const Rgb c = PixelOf(colour, x, y);
      EXPECT_TRUE(c.r == 10 && c.g == 20 && c.b == 30);
    }
  for (IMGBITMAP* b : {&line, &grey, &colour}) ImgFreeBitmap(b);
}

struct Percents {
  std::vector<INT> seen;
  INT stopAbove = 1000;
};
INT Record(INT percent, void* user) {
  auto* p = static_cast<Percents*>(user);
  p->seen.push_back(percent);
  return percent > p->stopAbove ? 0 : 1;
}

TEST(ImagingGeometry, PercentCallbackFollowsAndAZeroStopsLeavingTheBitmap) {
  IMGBITMAP page = Pattern(300, 400, 8);
  IMGBITMAP copy{};
  ImgCopyBitmap(&copy, &page);
  Percents percents;
  ImgSetStatusCallback(Record, &percents);
  ASSERT_EQ(ImgResizeBitmap(&copy, 150, 200, 0), IMG_SUCCESS);
  ASSERT_FALSE(percents.seen.empty());
  EXPECT_EQ(percents.seen.front(), 0);
  EXPECT_EQ(percents.seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.seen.begin(), percents.seen.end()));

  // Stopped half-way, each operation answers the cancelled code and changes nothing.
  ImgFreeBitmap(&copy);
  ImgCopyBitmap(&copy, &page);
  percents = {{}, 40};
  EXPECT_EQ(ImgResizeBitmap(&copy, 150, 200, 0), IMG_ERROR_USER_ABORT);
  EXPECT_TRUE(SamePixels(copy, page));
  EXPECT_EQ(ImgRotateBitmap(&copy, 9000, IMG_ROTATE_RESIZE, 0), IMG_ERROR_USER_ABORT);
  EXPECT_TRUE(SamePixels(copy, page));
  percents = {{}, -1};
  IMGBITMAP other = Pattern(300, 400, 8);
  ImgFillBitmap(&other, 0);
  EXPECT_EQ(ImgCombineBitmap(&copy, 0, 0, 300, 400, &other, 0, 0, IMG_COMBINE_REPLACE),
            IMG_ERROR_USER_ABORT);
  EXPECT_TRUE(SamePixels(copy, page));
  ImgSetStatusCallback(nullptr, nullptr);
  EXPECT_EQ(ImgRotateBitmap(&copy, 9000, IMG_ROTATE_RESIZE, 0), IMG_SUCCESS);
  for (IMGBITMAP* b : {&page, &copy, &other}) ImgFreeBitmap(b);
}

TEST(ImagingGeometry, RowLengthAndRowsKeepTheScannedLines) {
  // A colour scan line of 7443 bytes cut to rows of 7440: 2480 pixels.
  IMGBITMAP page;
  ASSERT_EQ(
      ImgCreateBitmap(&page, IMG_MEMORY_CONVENTIONAL, 2480, 3, 24, IMG_ORDER_BGR, nullptr, 0, 0),
      IMG_SUCCESS);
  EXPECT_EQ(page.BytesPerLine, 7440);
  EXPECT_EQ(page.ColorCount, 0u);
  std::vector<BYTE> line(7443);
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = BYTE(i * 31);
  ASSERT_EQ(ImgAccessBitmap(&page), IMG_SUCCESS);
  EXPECT_EQ(ImgPutBitmapRow(&page, line.data(), 1, 7443), 7440);
  std::vector<BYTE> back(7443, 0xEE);
  EXPECT_EQ(ImgGetBitmapRow(&page, back.data(), 1, 7443), 7440);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 7440, line.begin()));
  EXPECT_EQ(back[7440], 0xEE);
  EXPECT_EQ(ImgGetBitmapRow(&page, back.data(), 3, 7440), IMG_ERROR_INV_PARAMETER);
  ASSERT_EQ(ImgReleaseBitmap(&page), IMG_SUCCESS);
  // Line art: 2480 pixels in rows of 310 bytes, then longer rows keep each line's bytes.
  IMGBITMAP art = Pattern(2480, 4, 1, 310);
  EXPECT_EQ(art.BytesPerLine, 310);
  IMGBITMAP wide{};
  ImgCopyBitmap(&wide, &art);
  ASSERT_EQ(ImgSetRowLength(&wide, 312), IMG_SUCCESS);
  EXPECT_TRUE(SamePixels(art, wide));
  EXPECT_EQ(wide.Data[312 + 310], 0);
  EXPECT_EQ(ImgSetRowLength(&wide, 309), IMG_ERROR_INV_PARAMETER);
  IMGBITMAP tooWide;
  EXPECT_EQ(ImgCreateBitmap(&tooWide, IMG_MEMORY_CONVENTIONAL, 70000, 3, 8, 0, nullptr, 0, 0),
            IMG_ERROR_INV_PARAMETER);
  for (IMGBITMAP* b : {&page, &art, &wide}) ImgFreeBitmap(b);
}

}  // namespace
