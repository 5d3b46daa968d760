// The copy layouts on pages of solid blocks: every page lands at its exact size and place.
#include <gtest/gtest.h>

#include <vector>

#include "copy_compose.h"

namespace {

using mervo::CopyBitmap;

// A page in one colour: black (0) or a grey level, in 1, 8 or 24 bits.
CopyBitmap Solid(LONG w, LONG h, int bpp, BYTE level = 0) {
  CopyBitmap b = mervo::MakeWhite(w, h, bpp);
  if (bpp == 1) {
    if (level == 0) std::fill(b.rows.begin(), b.rows.end(), 0);
    return b;
  }
  const size_t stride = size_t((w * bpp + 31) / 32 * 4);
  for (LONG y = 0; y < h; ++y)
    std::fill(b.rows.begin() + stride * size_t(y),
              b.rows.begin() + stride * size_t(y) + size_t(w * bpp / 8), level);
  return b;
}

bool Dark(const CopyBitmap& b, LONG x, LONG y) {
  const size_t stride = size_t((b.width * b.bitsPerPixel + 31) / 32 * 4);
  const BYTE* row = b.rows.data() + stride * size_t(y);
  if (b.bitsPerPixel == 1) return !((row[x / 8] >> (7 - x % 8)) & 1);
  return row[size_t(x) * size_t(b.bitsPerPixel / 8)] < 128;
}

struct Box {
  LONG x, y, w, h;
  bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Box& b) {
  return o << "(" << b.x << ", " << b.y << ") " << b.w << " x " << b.h;
}

// The bounding box of the dark dots inside the region, and whether the region holds
// nothing else (the box is solid).
Box DarkBox(const CopyBitmap& b, LONG rx, LONG ry, LONG rw, LONG rh, bool* solid) {
  LONG x0 = rx + rw, y0 = ry + rh, x1 = -1, y1 = -1;
  long dark = 0;
  for (LONG y = ry; y < ry + rh; ++y)
    for (LONG x = rx; x < rx + rw; ++x)
      if (Dark(b, x, y)) {
        ++dark;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  if (x1 < 0) {
    *solid = true;
    return {0, 0, 0, 0};
  }
  const Box box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  *solid = dark == long(box.w) * box.h;
  return box;
}

// Two A4 pages at 300 dpi: each 1666 x 2357, turned to 2357 x 1666, centred in its half.
TEST(CopyCompose, TwoInOneA4) {
  for (int bpp : {1, 8}) {
    SCOPED_TRACE(bpp);
    mervo::CopySheet sheet;
    CopyBitmap page = Solid(2480, 3508, bpp);
    mervo::ComposeTwoInOne(&sheet, &page);
    page = Solid(2480, 3508, bpp);
    mervo::ComposeTwoInOne(&sheet, &page);
    EXPECT_EQ(sheet.placed, 2);
    ASSERT_EQ(page.width, 2480);
    ASSERT_EQ(page.height, 3508);
    bool solid = false;
    EXPECT_EQ(DarkBox(page, 0, 0, 2480, 1754, &solid), (Box{61, 44, 2357, 1666}));
    EXPECT_TRUE(solid);
    EXPECT_EQ(DarkBox(page, 0, 1754, 2480, 1754, &solid), (Box{61, 1798, 2357, 1666}));
    EXPECT_TRUE(solid);
  }
}

// Four A4 pages: 1178 x 1666 each at the margins of the quarters; stopped after three the
// bottom-right quarter stays white. A later page of another size is scaled from its own
// size and cut at the sheet's edge.
TEST(CopyCompose, FourInOne) {
  const Box want[4] = {{17, 17, 1178, 1666},
                       {1257, 17, 1178, 1666},
                       {17, 1771, 1178, 1666},
                       {1257, 1771, 1178, 1666}};
  mervo::CopySheet sheet;
  CopyBitmap page;
  for (int i = 0; i < 4; ++i) {
    page = Solid(2480, 3508, 24);
    mervo::ComposeFourInOne(&sheet, &page);
    bool solid = false;
    const LONG qx = i % 2 ? 1240 : 0, qy = i / 2 ? 1754 : 0;
    EXPECT_EQ(DarkBox(page, qx, qy, 1240, 1754, &solid), want[i]) << i;
    EXPECT_TRUE(solid);
    if (i == 2) {
      EXPECT_EQ(DarkBox(page, 1240, 1754, 1240, 1754, &solid), (Box{0, 0, 0, 0}));
    }
  }
  EXPECT_EQ(sheet.placed, 4);
  mervo::ComposeFourInOne(&sheet, &page);  // a full sheet takes no more
  EXPECT_EQ(sheet.placed, 4);

  mervo::CopySheet mixed;
  page = Solid(1000, 1400, 1);
  mervo::ComposeFourInOne(&mixed, &page);
  page = Solid(3000, 1000, 1);  // scaled to 1425 x 475 from its own size
  mervo::ComposeFourInOne(&mixed, &page);
  ASSERT_EQ(page.width, 1000);
  bool solid = false;
  EXPECT_EQ(DarkBox(page, 500, 0, 500, 700, &solid), (Box{517, 17, 483, 475}));
  EXPECT_TRUE(solid);
}

// Cards of 1000 x 600: a 1900 x 1080 sheet with 900 x 540 cards at the corners of their
// 950 x 540 cells, none over another; what is saved grows with the cards placed.
TEST(CopyCompose, CardsInTheirCells) {
  const Box want[4] = {
      {0, 0, 900, 540}, {950, 0, 900, 540}, {0, 540, 900, 540}, {950, 540, 900, 540}};
  const LONG savedHeight[4] = {540, 540, 1080, 1080};
  const LONG savedWidth[4] = {950, 1900, 1900, 1900};
  mervo::CopySheet sheet;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    CopyBitmap card = Solid(1000, 600, 8, 40);
    mervo::ComposeCardSheet(&sheet, &card);
    EXPECT_EQ(sheet.placed, i + 1);
    EXPECT_EQ(sheet.sheet.width, 1900);
    EXPECT_EQ(sheet.sheet.height, 1080);
    EXPECT_EQ(card.width, savedWidth[i]);
    EXPECT_EQ(card.height, savedHeight[i]);
    for (int c = 0; c <= i; ++c) {
      bool solid = false;
      const LONG cx = c % 2 ? 950 : 0, cy = c / 2 ? 540 : 0;
      EXPECT_EQ(DarkBox(sheet.sheet, cx, cy, 950, 540, &solid), want[c]) << "card " << c;
      EXPECT_TRUE(solid) << "card " << c;
    }
  }
}

// Resize: grey and colour by the mean of the dots covered, 1 bit by the nearest dot;
// the quarter turn is clockwise.
TEST(CopyCompose, ResizeAndTurn) {
  CopyBitmap grey = mervo::MakeWhite(4, 2, 8);
  const BYTE levels[8] = {0, 100, 200, 255, 10, 20, 30, 40};
  for (int i = 0; i < 8; ++i) grey.rows[size_t(i / 4) * 4 + size_t(i % 4)] = levels[i];
  const CopyBitmap half = mervo::Resize(grey, 2, 1);
  EXPECT_EQ(half.rows[0], (0 + 100 + 10 + 20 + 2) / 4);
  EXPECT_EQ(half.rows[1], (200 + 255 + 30 + 40 + 2) / 4);

  CopyBitmap mono = mervo::MakeWhite(4, 4, 1);
  mono.rows[0] = 0x3F;  // top row: two black dots on the left
  const CopyBitmap big = mervo::Resize(mono, 8, 8);
  EXPECT_EQ(big.rows[0], 0x0F);
  EXPECT_EQ(big.rows[4], 0x0F);
  EXPECT_EQ(big.rows[8], 0xFF);
  const CopyBitmap turned = mervo::TurnClockwise(mono);
  // The top-left dots go to the right-hand column's top.
  for (LONG y = 0; y < 4; ++y) EXPECT_EQ(Dark(turned, 3, y), y < 2) << y;
  EXPECT_FALSE(Dark(turned, 0, 0));
}

}  // namespace
