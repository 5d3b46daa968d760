#include <gtest/gtest.h>

#include <vector>

#include "scanconv/line_convert.h"

namespace scanconv {
namespace {

// Bit x of a packed 1-bit line, most significant bit first.
int Bit(const BYTE* line, DWORD x) {
  return (line[x / 8] >> (7 - x % 8)) & 1;
}

TEST(Threshold, DarkBelow127AndClearTail) {
  // 11 pixels into lines of 3 bytes: pixels 0..10 then 13 bits that must stay clear.
  const BYTE row[11] = {126, 127, 0, 255, 128, 1, 126, 127, 50, 200, 126};
  const int dark[11] = {1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 1};
  std::vector<BYTE> block(row, row + 11);
  block.insert(block.end(), row, row + 11);  // a second line
  ThresholdLineart(block.data(), 3, kLineartThreshold, 11, 2);
  for (DWORD l = 0; l < 2; ++l) {
    const BYTE* line = block.data() + l * 3;
    for (DWORD x = 0; x < 11; ++x) EXPECT_EQ(Bit(line, x), dark[x]) << "line " << l << " x " << x;
    for (DWORD x = 11; x < 24; ++x) EXPECT_EQ(Bit(line, x), 0) << "tail bit " << x;
  }
}

TEST(Threshold, PixelsBeyondTheTargetLineAreDropped) {
  // 13 black pixels into 1-byte lines: only 8 fit; the next line starts right after.
  std::vector<BYTE> block(13 * 3, 0);
  for (DWORD x = 0; x < 13; ++x) block[13 + x] = 255;  // the middle line white
  ThresholdLineart(block.data(), 1, kLineartThreshold, 13, 3);
  EXPECT_EQ(block[0], 0xFF);
  EXPECT_EQ(block[1], 0x00);
  EXPECT_EQ(block[2], 0xFF);
}

// White pages give no set bit and black pages only set bits, in every 1-bit conversion.
TEST(OneBitConversions, WhiteAndBlackPages) {
  const DWORD pixels = 21, lineBytes = 3, lines = 9;  // 21 pixels, 3 tail bits
  for (const BYTE grey : {BYTE{255}, BYTE{0}}) {
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<BYTE> block(pixels * lines, grey);
      ErrorDiffuser diffuser;
      if (kind == 0) {
        ThresholdLineart(block.data(), lineBytes, kLineartThreshold, pixels, lines);
      } else if (kind == 1) {
        DitherLines(block.data(), lineBytes, 3, pixels, lines);
      } else {
        ASSERT_TRUE(diffuser.DiffuseLines(block.data(), lineBytes, 0, pixels, lines));
      }
      for (DWORD l = 0; l < lines; ++l) {
        const BYTE* line = block.data() + l * lineBytes;
        const BYTE expect = grey == 0 ? 0xFF : 0x00;
        EXPECT_EQ(line[0], expect) << "kind " << kind << " grey " << int(grey);
        EXPECT_EQ(line[1], expect) << "kind " << kind << " grey " << int(grey);
        EXPECT_EQ(line[2], grey == 0 ? 0xF8 : 0x00) << "kind " << kind << " grey " << int(grey);
      }
    }
  }
}

// The resampling's line counts per block: r = 2 gives 96 lines for the first block of 50 and
// 100 for every later one; r = 0.5 gives 25; r = 2/3 gives 33, 33, 34 (the rounding carries).
TEST(ResampleLines, OutputLineCountsPerBlock) {
  const struct {
    double r;
    std::vector<DWORD> counts;
  } cases[] = {
      {2.0, {96, 100, 100, 100}}, {0.5, {25, 25, 25, 25}},     {2.0 / 3.0, {33, 33, 34, 33}},
      {1.0, {50, 50, 50, 50}},    {4.0, {192, 200, 200, 200}},
  };
  for (const auto& c : cases) {
    LineResampler rs;
    std::vector<BYTE> src(50 * 4, 0x40);
    std::vector<BYTE> dst;
    for (DWORD i = 0; i < c.counts.size(); ++i) {
      const DWORD expect = rs.OutputCount(50, c.r);
      EXPECT_EQ(expect, c.counts[i]) << "r " << c.r << " block " << i;
      dst.assign(SIZE_T{expect} * 4 + 1, 0xAB);
      EXPECT_EQ(rs.ResampleLines(src.data(), 4, 50, dst.data(), 4, 1.0, c.r, 8), expect);
      // A flat page stays flat (the integer part may take the last 1/2^52 off a sum of 64).
      for (DWORD k = 0; k < expect * 4; ++k) ASSERT_TRUE(dst[k] == 0x40 || dst[k] == 0x3F);
      EXPECT_EQ(dst.back(), 0xAB) << "written past the counted lines";
    }
  }
}

// A grey ramp across 5 pixels rescaled to 9 and to 3: the formula's columns, with the last
// source pixel weighing alone at the end of the line.
TEST(ResampleLines, ColumnsOfTheFormula) {
  const BYTE src[5] = {0, 100, 200, 250, 11};
  std::vector<BYTE> up(9), down(3);
  LineResampler a;
  ASSERT_EQ(a.ResampleLines(src, 5, 1, up.data(), 9, 9.0 / 5.0, 1.0, 8), 1u);
  // x = j * 5 / 9: 0, .556, 1.111, 1.667, 2.222, 2.778, 3.333, 3.889, 4.444 (capped at 4)
  const BYTE upExpect[9] = {0, 55, 111, 166, 211, 238, 170, 37, 11};
  for (int j = 0; j < 9; ++j) EXPECT_EQ(up[j], upExpect[j]) << j;
  LineResampler b;
  ASSERT_EQ(b.ResampleLines(src, 5, 1, down.data(), 3, 3.0 / 5.0, 1.0, 8), 1u);
  const BYTE downExpect[3] = {0, 166, 170};  // x = 0, 1.667, 3.333
  for (int j = 0; j < 3; ++j) EXPECT_EQ(down[j], downExpect[j]) << j;
}

}  // namespace
}  // namespace scanconv
