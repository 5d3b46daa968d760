#include "jbig/rotation90.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

struct Bitmap {
  std::uint32_t widthBytes = 0;  // byte columns
  std::uint32_t rows = 0;
  std::uint32_t stride = 0;
  Bytes bits;

  bool Get(std::uint32_t x, std::uint32_t y) const {
    return (bits[std::size_t{y} * stride + x / 8] >> (7 - x % 8)) & 1;
  }
};

Bitmap Random(std::uint32_t widthBytes, std::uint32_t rows, std::uint32_t stride,
              std::uint32_t seed) {
  Bitmap b{widthBytes, rows, stride, Bytes(std::size_t{stride} * rows)};
  std::mt19937 rng(seed);
  for (BYTE& v : b.bits) v = BYTE(rng());
  return b;
}

// Destination of `columns` byte columns: 8 rows each, ceil(rows / 8) bytes a row, with a few
// spare bytes a row that must stay untouched.
struct Dest {
  std::uint32_t rowBytes;
  std::uint32_t stride;
  Bytes bits;
  bool Get(std::uint32_t x, std::uint32_t y) const {
    return (bits[std::size_t{y} * stride + x / 8] >> (7 - x % 8)) & 1;
  }
};

Dest MakeDest(std::uint32_t columns, std::uint32_t rows) {
  const std::uint32_t rowBytes = (rows + 7) / 8;
  return {rowBytes, rowBytes + 3, Bytes(std::size_t{8} * columns * (rowBytes + 3) + 1, 0x5A)};
}

// Dot by dot: clockwise takes (x, y) to (H - 1 - y, x), counter-clockwise to (y, W - 1 - x);
// destination dots past the source rows are 1; spare bytes keep their filler.
void ExpectRotated(const Bitmap& src, const Dest& d, bool clockwise) {
  const std::uint32_t w = src.widthBytes * 8;
  const std::uint32_t h = src.rows;
  for (std::uint32_t dy = 0; dy < w; ++dy) {
    for (std::uint32_t dx = 0; dx < d.rowBytes * 8; ++dx) {
      bool expect = true;
      if (dx < h) expect = clockwise ? src.Get(dy, h - 1 - dx) : src.Get(w - 1 - dy, dx);
      ASSERT_EQ(d.Get(dx, dy), expect) << "destination dot " << dx << "," << dy;
    }
    for (std::uint32_t i = d.rowBytes; i < d.stride; ++i) {
      ASSERT_EQ(d.bits[std::size_t{dy} * d.stride + i], 0x5A);
    }
  }
  EXPECT_EQ(d.bits.back(), 0x5A);
}

TEST(Rotation90, MatchesDotByDotReferenceBothDirections) {
  struct Case {
    std::uint32_t widthBytes, rows, extraStride;
  };
  // Small bitmaps, wider ones that turn in tiles of 16 x 16 bytes, and wide ones that turn
  // in tiles of 64 columns x 64 rows (where the processor has the instructions), with
  // columns and rows left over.
  const Case cases[] = {{1, 8, 0},     {1, 13, 3},    {3, 21, 1},  {5, 64, 0},  {2, 1, 2},
                        {7, 67, 4},    {4, 7, 0},     {16, 16, 0}, {35, 53, 5}, {17, 100, 1},
                        {32, 15, 0},   {48, 160, 16}, {64, 64, 0}, {64, 63, 0}, {80, 600, 3},
                        {131, 530, 0}, {128, 1033, 9}};
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    for (bool clockwise : {true, false}) {
      SCOPED_TRACE(std::to_string(c.widthBytes) + " byte columns x " + std::to_string(c.rows) +
                   (clockwise ? " clockwise" : " counter-clockwise"));
      const Bitmap src = Random(c.widthBytes, c.rows, c.widthBytes + c.extraStride, seed++);
      Dest d = MakeDest(c.widthBytes, c.rows);
      const BYTE* start =
          clockwise ? &src.bits[std::size_t{c.rows - 1} * src.stride] : &src.bits[c.widthBytes - 1];
      Rotation90(start, d.bits.data(), LONG(src.stride), LONG(d.stride), c.rows, c.widthBytes,
                 clockwise ? 1 : 0);
      ExpectRotated(src, d, clockwise);
    }
  }
}

// A bottom-up bitmap (negative stride) turns the same way as its top-down copy.
TEST(Rotation90, NegativeSourceStride) {
  const std::uint32_t wb = 20;
  const Bitmap src = Random(wb, 37, wb, 42);
  Bytes flipped(src.bits.size());
  for (std::uint32_t y = 0; y < src.rows; ++y) {
    std::copy_n(&src.bits[std::size_t{y} * wb], wb, &flipped[std::size_t{src.rows - 1 - y} * wb]);
  }
  // Row y of the top-down view is at flipped + (rows - 1 - y) * wb; its last row is flipped[0].
  for (bool clockwise : {true, false}) {
    Dest d = MakeDest(wb, src.rows);
    const BYTE* start =
        clockwise ? flipped.data() : &flipped[std::size_t{src.rows - 1} * wb + wb - 1];
    Rotation90(start, d.bits.data(), -LONG(wb), LONG(d.stride), src.rows, wb, clockwise ? 1 : 0);
    ExpectRotated(src, d, clockwise);
  }
}

TEST(Rotation90, SingleDotCornersAndRoundTrip) {
  Bytes src(8, 0);
  src[0] = 0x80;  // top-left dot of an 8 x 8 bitmap
  Bytes cw(8, 0);
  Rotation90(&src[7], cw.data(), 1, 1, 8, 1, 1);
  EXPECT_EQ(cw, (Bytes{0x01, 0, 0, 0, 0, 0, 0, 0}));  // top-right
  Bytes ccw(8, 0);
  Rotation90(&src[0], ccw.data(), 1, 1, 8, 1, 0);
  EXPECT_EQ(ccw, (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}));  // bottom-left

  // Clockwise then counter-clockwise restores a 24 x 16 bitmap.
  const Bitmap b = Random(3, 16, 3, 7);
  Bytes turned(24 * 2);
  Rotation90(&b.bits[15 * 3], turned.data(), 3, 2, 16, 3, 1);
  Bytes back(16 * 3);
  Rotation90(&turned[1], back.data(), 2, 3, 24, 2, 0);
  EXPECT_EQ(back, b.bits);
}

TEST(Rotation90, ThirteenRowsPadSecondByteWithOnes) {
  Bytes src(13, 0);  // one white byte column of 13 rows
  Bytes d(16, 0);
  Rotation90(&src[12], d.data(), 1, 2, 13, 1, 1);
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(d[2 * r], 0x00);
    EXPECT_EQ(d[2 * r + 1], 0x07);  // 5 dots in the top bits, 1 bits in the low 3
  }
}

TEST(Rotation90, ZeroColumnsWritesNothing) {
  Bytes src(64, 0xFF);
  Bytes d(64, 0x5A);
  Rotation90(&src[56], d.data(), 8, 8, 8, 0, 1);
  Rotation90(&src[7], d.data(), 8, 8, 8, 0, 0);
  EXPECT_EQ(d, Bytes(64, 0x5A));
}

}  // namespace
