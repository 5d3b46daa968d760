// The copy layouts on pages of solid blocks: every page lands at its exact size and place.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "copy_compose.h"

namespace {

// A toolkit bitmap freed at the end of the test.
struct Bitmap {
  Bitmap() = default;
  Bitmap(const Bitmap&) = delete;
  ~Bitmap() { ImgFreeBitmap(&b); }
  IMGBITMAP b{};
  IMGBITMAP* operator->() { return &b; }
  IMGBITMAP* get() { return &b; }
};

// A page in one level: black or a grey level, in 1 bit (scanner palette: entry 1 black),
// 8 bits (grey palette) or 24 bits.
void Solid(IMGBITMAP* b, LONG w, LONG h, int bpp, BYTE level = 0) {
  ImgFreeBitmap(b);
  ASSERT_EQ(ImgCreateBitmap(b, IMG_MEMORY_CONVENTIONAL, w, h, bpp, IMG_ORDER_BGR, nullptr, 0, 0),
            IMG_SUCCESS);
  ASSERT_EQ(ImgFillBitmap(b, RGB(level, level, level)), IMG_SUCCESS);
}

// Dark as viewed: below half brightness, through the palette for 1 and 8 bits.
bool Dark(const IMGBITMAP& b, LONG x, LONG y) {
  const BYTE* row = b.Data + size_t(b.BytesPerLine) * size_t(y);
  if (b.BitsPerPixel == 24) return row[size_t(x) * 3] < 128;
  const unsigned index = b.BitsPerPixel == 1 ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
  return b.Palette[index].rgbGreen < 128;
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
Box DarkBox(const IMGBITMAP& b, LONG rx, LONG ry, LONG rw, LONG rh, bool* solid) {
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
    Bitmap page;
    Solid(page.get(), 2480, 3508, bpp);
    EXPECT_EQ(mervo::ComposeTwoInOne(&sheet, page.get()), IMG_SUCCESS);
    Solid(page.get(), 2480, 3508, bpp);
    EXPECT_EQ(mervo::ComposeTwoInOne(&sheet, page.get()), IMG_SUCCESS);
    EXPECT_EQ(sheet.placed, 2);
    ASSERT_EQ(page->Width, 2480);
    ASSERT_EQ(page->Height, 3508);
    bool solid = false;
    EXPECT_EQ(DarkBox(page.b, 0, 0, 2480, 1754, &solid), (Box{61, 44, 2357, 1666}));
    EXPECT_TRUE(solid);
    EXPECT_EQ(DarkBox(page.b, 0, 1754, 2480, 1754, &solid), (Box{61, 1798, 2357, 1666}));
    EXPECT_TRUE(solid);
  }
}

// A 2-in-1 page lies on its side turned clockwise: its top-left corner lands top right.
TEST(CopyCompose, TwoInOneTurnsClockwise) {
  mervo::CopySheet sheet;
  Bitmap page;
  Solid(page.get(), 248, 351, 8, 255);
  for (LONG y = 0; y < 24; ++y)
    for (LONG x = 0; x < 24; ++x) page->Data[size_t(page->BytesPerLine) * y + x] = 0;
  ASSERT_EQ(mervo::ComposeTwoInOne(&sheet, page.get()), IMG_SUCCESS);
  // 166 x 235 turned to 235 x 166 at (6, 4).
  bool solid = false;
  EXPECT_EQ(DarkBox(page.b, 0, 0, 248, 175, &solid), (Box{6 + 235 - 16, 4, 16, 16}));
  EXPECT_TRUE(solid);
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
  Bitmap page;
  for (int i = 0; i < 4; ++i) {
    Solid(page.get(), 2480, 3508, 24);
    EXPECT_EQ(mervo::ComposeFourInOne(&sheet, page.get()), IMG_SUCCESS);
    bool solid = false;
    const LONG qx = i % 2 ? 1240 : 0, qy = i / 2 ? 1754 : 0;
    EXPECT_EQ(DarkBox(page.b, qx, qy, 1240, 1754, &solid), want[i]) << i;
    EXPECT_TRUE(solid);
    if (i == 2) {
      EXPECT_EQ(DarkBox(page.b, 1240, 1754, 1240, 1754, &solid), (Box{0, 0, 0, 0}));
    }
  }
  EXPECT_EQ(sheet.placed, 4);
  mervo::ComposeFourInOne(&sheet, page.get());  // a full sheet takes no more
  EXPECT_EQ(sheet.placed, 4);

  mervo::CopySheet mixed;
  Solid(page.get(), 1000, 1400, 1);
  mervo::ComposeFourInOne(&mixed, page.get());
  Solid(page.get(), 3000, 1000, 1);  // scaled to 1425 x 475 from its own size
  mervo::ComposeFourInOne(&mixed, page.get());
  ASSERT_EQ(page->Width, 1000);
  bool solid = false;
  EXPECT_EQ(DarkBox(page.b, 500, 0, 500, 700, &solid), (Box{517, 17, 483, 475}));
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
    Bitmap card;
    Solid(card.get(), 1000, 600, 8, 40);
    EXPECT_EQ(mervo::ComposeCardSheet(&sheet, card.get()), IMG_SUCCESS);
    EXPECT_EQ(sheet.placed, i + 1);
    EXPECT_EQ(sheet.sheet.Width, 1900);
    EXPECT_EQ(sheet.sheet.Height, 1080);
    EXPECT_EQ(card->Width, savedWidth[i]);
    EXPECT_EQ(card->Height, savedHeight[i]);
    for (int c = 0; c <= i; ++c) {
      bool solid = false;
      const LONG cx = c % 2 ? 950 : 0, cy = c / 2 ? 540 : 0;
      EXPECT_EQ(DarkBox(sheet.sheet, cx, cy, 950, 540, &solid), want[c]) << "card " << c;
      EXPECT_TRUE(solid) << "card " << c;
    }
  }
}

// A layout stopped by the percent callback places nothing: the count stays, the page bitmap
// keeps the scanned page, and the sheet holds what it held.
TEST(CopyCompose, StoppedLayoutLeavesThePageUnplaced) {
  using Layout = int (*)(mervo::CopySheet*, IMGBITMAP*);
  const struct {
    const char* name;
    Layout layout;
    LONG w, h;
  } layouts[] = {{"2-in-1", mervo::ComposeTwoInOne, 800, 1100},
                 {"4-in-1", mervo::ComposeFourInOne, 800, 1100},
                 {"cards", mervo::ComposeCardSheet, 500, 300}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    for (int before : {0, 1}) {
      mervo::CopySheet sheet;
      Bitmap page;
      for (int i = 0; i < before; ++i) {
        Solid(page.get(), l.w, l.h, 8);
        ASSERT_EQ(l.layout(&sheet, page.get()), IMG_SUCCESS);
      }
      Bitmap kept;
      if (before) {
        ASSERT_EQ(ImgCopyBitmap(kept.get(), &sheet.sheet), IMG_SUCCESS);
      }
      Solid(page.get(), l.w, l.h, 8, 60);
      int calls = 0;
      ImgSetStatusCallback([](INT, void* user) { return ++*static_cast<int*>(user) < 2 ? 1 : 0; },
                           &calls);
      EXPECT_EQ(l.layout(&sheet, page.get()), IMG_ERROR_USER_ABORT);
      ImgSetStatusCallback(nullptr, nullptr);
      EXPECT_GE(calls, 2);
      EXPECT_EQ(sheet.placed, before);
      ASSERT_EQ(page->Width, l.w);
      EXPECT_EQ(page->Data[0], 60);
      if (before) {
        ASSERT_EQ(sheet.sheet.DataSize, kept->DataSize);
        EXPECT_EQ(std::memcmp(sheet.sheet.Data, kept->Data, kept->DataSize), 0);
      } else {
        EXPECT_FALSE(sheet.sheet.Flags & IMG_ALLOCATED);
      }
    }
  }
}

}  // namespace
