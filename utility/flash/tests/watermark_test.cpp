// The watermark conversion: threshold matrix and levels, the halftone converter, the BMP
// writers, page geometry, and the JBIG conversion judged byte for byte by JBIG-KIT's pbmtojbg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "flash/bmp_writer.h"
#include "flash/halftone.h"
#include "flash/jbg_convert.h"
#include "flash/pbm.h"
#include "flash/watermark_upload.h"
#include "flash_test_support.h"
#include "render/ddi.h"
#include "win/wingdi.h"
#include "testsupport/run_program.h"

namespace {

using flash_test::ReadFile;
using flash_test::WriteFile;

// HalftoneThresholds(4, 7) is expected to equal every matrix entry times 7, divided by 10 in
// integer arithmetic, across all 256 cells.
TEST(Halftone, MatrixIsTheDriversAndLevelFourOfSevenIsSevenTenths) {
  // One matrix for the driver and the watermark, not a copy that could drift.
  EXPECT_EQ(&flash::kWatermarkThreshold[0][0], &platform::kThreshold16[0][0]);
  const auto t = flash::HalftoneThresholds(4, 7);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      EXPECT_EQ(t[r][c], flash::kWatermarkThreshold[r][c] * 7 / 10) << r << "," << c;
    }
  }
  // Matrix value 10 gives 70 / 10 = 7, and 255 gives 1785 / 10 = 178 because the fraction is
  // dropped.
  EXPECT_EQ(t[4][4], 7) << "matrix value 10";
  EXPECT_EQ(t[0][11], 178) << "matrix value 255";
  EXPECT_EQ(flash::HalftoneThresholds(7, 7)[0][11], 255) << "the top level keeps the matrix";
}

// ConvertLineToGray turns one row of 1-, 4- or 24-bit pixels into one grey byte per pixel. It
// returns false for a depth it does not take, as 16 is here.
TEST(Halftone, GreyRowsOfEveryDepth) {
  flash::BmpPaletteEntry palette[16];
  flash::FillBmpPalette(palette, 4);
  BYTE grey[8];
  const BYTE oneBit[] = {0xA0};
  // 0xA0 is the bit pattern 1010. Each set bit becomes 255 and each clear bit 0, and no palette is
  // needed.
  ASSERT_TRUE(flash::ConvertLineToGray(oneBit, 1, 4, nullptr, grey));
  EXPECT_EQ(std::vector<BYTE>(grey, grey + 4), (std::vector<BYTE>{255, 0, 255, 0}));
  const BYTE fourBit[] = {0x1F};
  // One byte holds two 4-bit pixels, high nibble first, so indices 1 and 15 map through the 4-bit
  // palette to 16 and 255.
  ASSERT_TRUE(flash::ConvertLineToGray(fourBit, 4, 2, palette, grey));
  EXPECT_EQ(std::vector<BYTE>(grey, grey + 2), (std::vector<BYTE>{16, 255}));
  const BYTE bgr[] = {100, 0, 0, 0, 100, 0, 0, 0, 100};
  // Each pixel is read as blue, green, red. A lone 100 in blue gives 17, in green 53 and in red
  // 30, so the channels are weighted unequally.
  ASSERT_TRUE(flash::ConvertLineToGray(bgr, 24, 3, nullptr, grey));
  EXPECT_EQ(std::vector<BYTE>(grey, grey + 3), (std::vector<BYTE>{17, 53, 30}));
  EXPECT_FALSE(flash::ConvertLineToGray(bgr, 16, 3, nullptr, grey));
}

TEST(BmpWriter, StridesHeadersAndPalettes) {
  struct Case {
    int bits;
    LONG width;
    DWORD stride;
  } cases[] = {{1, 1, 4}, {1, 33, 8}, {1, 3296, 412}, {4, 7, 4},  {4, 9, 8},
               {8, 5, 8}, {24, 1, 4}, {24, 5, 16},    {16, 5, 0}, {32, 5, 0}};
  // A row's bits are rounded up to whole bytes, then to a multiple of 4. 33 one-bit pixels need 5
  // bytes, padded to 8; 7 four-bit pixels are 28 bits, so 4 bytes; 5 pixels of 24 bits are 15
  // bytes, padded to 16; 3296 one-bit pixels give 412, already aligned. Depths 16 and 32 are
  // expected to give 0.
  for (const Case& c : cases) EXPECT_EQ(flash::BmpStride(c.bits, c.width), c.stride) << c.bits;

  flash::BmpFileHeader file;
  flash::BmpInfoHeader info;
  flash::FillBmpFileHeader(&file, 1, 3296, 1800);
  flash::FillBmpInfoHeader(&info, 1, 600, 3296, 1800);
  // 62 is the 14-byte file header, the 40-byte info header and two 4-byte palette entries. The
  // file size adds 412 bytes for each of the 1800 rows.
  EXPECT_EQ(DWORD{file.pixelOffset}, 62u);
  EXPECT_EQ(DWORD{file.fileSize}, 62u + 412u * 1800u);
  // 600 dots per inch over 0.0254 metres per inch is 23622 pixels per metre after truncation.
  EXPECT_EQ(LONG{info.xPelsPerMeter}, 23622);
  EXPECT_EQ(DWORD{info.imageSize}, 412u * 1800u);
  EXPECT_EQ(DWORD{info.colorsUsed}, 2u);
  // An 8-bit image carries 256 palette entries of 4 bytes, so its pixels start 1024 bytes after
  // the 54 bytes of headers.
  flash::FillBmpFileHeader(&file, 8, 16, 16);
  EXPECT_EQ(DWORD{file.pixelOffset}, 54u + 1024u);
  flash::BmpPaletteEntry p[2];
  // The 1-bit palette is black at index 0 and white at index 1, so a set bit in halftone output is
  // a white pixel.
  flash::FillBmpPalette(p, 1);
  EXPECT_EQ(p[0].red, 0);
  EXPECT_EQ(p[1].red, 255);
}

// Fixture on a scratch folder that writes 8-bit grey sources for the converter.
class WatermarkTest : public flash_test::ScratchTest {
 protected:
  // An 8-bit BMP of `rows` (top row first), written bottom-up.
  std::string GreyBmp(const std::string& name, LONG width,
                      const std::vector<std::vector<BYTE>>& rows) {
    // BMP stores rows bottom-up, so the rows are appended in reverse, each padded with zeros to
    // the 4-byte stride (width 15 becomes 16).
    const DWORD stride = flash::BmpStride(8, width);
    std::vector<BYTE> pixels;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      std::vector<BYTE> row = *it;
      row.resize(stride, 0);
      pixels.insert(pixels.end(), row.begin(), row.end());
    }
    const std::string path = scratch_ + "/" + name;
    EXPECT_EQ(
        flash::WriteBmpFile(path, 8, 600, width, static_cast<LONG>(rows.size()), pixels.data()), 1);
    return path;
  }
};

TEST_F(WatermarkTest, HalftoneRowsAgainstTheThresholds) {
  // The bottom row (first in the file) meets matrix row 0; pixel 3 is 255, the rest 0.
  std::vector<std::vector<BYTE>> rows(16, std::vector<BYTE>(16, 0));
  // The last row of the vector is stored first, so it is the picture's bottom row.
  rows[15][3] = 255;
  // The next row up meets matrix row 1 (55 121 165 ...): values at and one below threshold.
  const auto t = flash::HalftoneThresholds(4, 7);
  // Odd columns sit exactly on their threshold and even ones one below it, so the output bits
  // alternate.
  for (int x = 0; x < 16; ++x) rows[14][x] = static_cast<BYTE>(x % 2 ? t[1][x] : t[1][x] - 1);
  const std::string source = GreyBmp("page.bmp", 16, rows);
  const std::string target = scratch_ + "/out.bmp";
  // The source is resampled to 16 × 16 at 600 dpi using the same level 4 of 7 as the thresholds
  // built above.
  ASSERT_EQ(flash::ConvertBmpToHalftone(source, target, 16, 16, 600, 4, 7), 1);
  const auto out = ReadFile(target);
  // The output is 1-bit: 62 bytes of headers and palette, then 16 rows of 2 pixel bytes, each
  // padded to a 4-byte stride.
  ASSERT_EQ(out.size(), 62u + 4u * 16u);
  EXPECT_EQ(std::vector<BYTE>(out.begin() + 62, out.begin() + 66),
            (std::vector<BYTE>{0x10, 0x00, 0x00, 0x00}))
      << "only the fourth pixel is white; the row is padded with zero bytes";
  // The alternation below and at the threshold gives bits 01010101 in both bytes of that stored
  // row.
  EXPECT_EQ(out[66], 0x55) << "a value at its threshold is white, one below it black";
  EXPECT_EQ(out[67], 0x55);
}

// Each refusal has its own negative code. -7 is for resolution 300 or an empty path. -4 is for a
// file that cannot be opened or created. -5 is for a file or pixel block cut short. -3 is for a
// source of the wrong width or with compression.
TEST_F(WatermarkTest, HalftoneRefusals) {
  std::vector<std::vector<BYTE>> rows(16, std::vector<BYTE>(16, 128));
  const std::string good = GreyBmp("good.bmp", 16, rows);
  const std::string small =
      GreyBmp("small.bmp", 15, std::vector<std::vector<BYTE>>(16, std::vector<BYTE>(15)));
  auto bytes = ReadFile(good);
  // 60 bytes end inside the 8-bit file's palette, before any pixel data.
  std::vector<unsigned char> truncated(bytes.begin(), bytes.begin() + 60);
  WriteFile(scratch_ + "/short.bmp", truncated);
  std::vector<unsigned char> rle = bytes;
  // Byte 30 is the low byte of the info header's compression field (the 14-byte file header plus
  // offset 16), and 1 marks the pixels as run-length encoded.
  rle[30] = 1;  // compressed
  WriteFile(scratch_ + "/rle.bmp", rle);
  // Dropping the last 20 bytes keeps the headers whole but loses part of the final rows.
  std::vector<unsigned char> shortRows(bytes.begin(), bytes.end() - 20);
  WriteFile(scratch_ + "/rows.bmp", shortRows);
  const std::string out = scratch_ + "/out.bmp";
  struct Case {
    std::string source, target;
    int resolution;
    int want;
  } cases[] = {
      {good, out, 300, -7},
      {"", out, 600, -7},
      {good, "", 600, -7},
      {scratch_ + "/none.bmp", out, 600, -4},
      {scratch_ + "/short.bmp", out, 600, -5},
      {small, out, 600, -3},
      {scratch_ + "/rle.bmp", out, 600, -3},
      {scratch_ + "/rows.bmp", out, 600, -5},
      {good, scratch_ + "/no/such/out.bmp", 600, -4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flash::ConvertBmpToHalftone(c.source, c.target, 16, 16, c.resolution, 4, 7), c.want)
        << c.source << " -> " << c.target;
  }
  // Resampled to twice the size: every row is written, the file is whole.
  ASSERT_EQ(flash::ConvertBmpToHalftone(good, out, 32, 32, 600, 4, 7), 1);
  // 32 one-bit pixels fill exactly 4 bytes, so 32 rows of 4 bytes follow the 62-byte head.
  EXPECT_EQ(ReadFile(out).size(), 62u + 4u * 32u);
}

// A picture larger than the 3296 × 1800 page shrinks with its proportions kept and is then
// centred. 4000 × 1000 scales by 3296/4000 to 3296 × 824 and sits at y = (1800 − 824) / 2 = 488.
// 1000 × 3000 scales by 0.6 to 600 × 1800 and sits at x = (3296 − 600) / 2 = 1348. A picture that
// fits keeps its size.
TEST(WatermarkPage, ShrinkPlacementAndDensity) {
  struct Case {
    flash::PageSize picture, shrunk, at;
  } cases[] = {
      {{4000, 1000}, {3296, 824}, {0, 488}},  {{1000, 3000}, {600, 1800}, {1348, 0}},
      {{5000, 3000}, {3000, 1800}, {148, 0}}, {{1000, 500}, {1000, 500}, {1148, 650}},
      {{3296, 1800}, {3296, 1800}, {0, 0}},
  };
  for (const Case& c : cases) {
    const auto shrunk = flash::ShrinkToPage(c.picture);
    EXPECT_EQ(shrunk, c.shrunk) << c.picture.width << "x" << c.picture.height;
    EXPECT_EQ(flash::PlaceOnPage(shrunk), c.at);
  }
  // One pixel over the page width is enough to need shrinking.
  EXPECT_TRUE(flash::NeedsShrink({3297, 10}));
  EXPECT_FALSE(flash::NeedsShrink({1000, 500}));
  // The three checks fit 1000 − 100 × density: 1 gives 900, 3 gives 700 and 7 gives 300.
  EXPECT_EQ(flash::DensityLightening(1), 900);
  EXPECT_EQ(flash::DensityLightening(7), 300);
  EXPECT_EQ(flash::DensityLightening(3), 700);
}

// pbmtojbg with the upload's parameters.
std::vector<unsigned char> Reference(const std::string& in, const std::string& out,
                                     unsigned long height) {
  // The stripe height is the image height capped at 128 and raised to at least 2. The 1800-row
  // page uses 128, the 20-row fixture 20 and the one-row fixture 2. ConvertToJbg has to pick the
  // same value for the bytes to match.
  const unsigned long l0 = std::max(std::min(height, 128ul), 2ul);
  EXPECT_EQ(RunProgram({"pbmtojbg", "-q", "-d", "0", "-o", "2", "-p", "28", "-s",
                        std::to_string(l0), "-m", "0", in, out})
                .status,
            0);
  return ReadFile(out);
}

// Each fixture is written to a file and converted both by ConvertToJbg and by pbmtojbg. The
// returned length and the file bytes must equal the reference. The fixtures cover raw and plain
// PBM and PGM, header comments, an odd width and two-byte grey samples.
TEST_F(WatermarkTest, JbgEqualsPbmtojbgByteForByte) {
  struct Fixture {
    std::string name;
    std::string text;  // header, or the whole file for the text types
    std::vector<BYTE> data;
    unsigned long height;
  };
  std::vector<Fixture> fixtures;
  // The watermark page: halftoned shapes on white.
  {
    // The page has the full watermark size, 412 bytes per row, zero meaning white in PBM.
    const unsigned long w = 3296, h = 1800, stride = w / 8;
    std::vector<BYTE> page(stride * h, 0);
    const auto t = flash::HalftoneThresholds(4, 7);
    for (unsigned long y = 0; y < h; ++y) {
      for (unsigned long x = 0; x < w; ++x) {
        const long dx = static_cast<long>(x) - 1648, dy = static_cast<long>(y) - 900;
        // Inside a disc of radius 700 around the page centre the grey runs (x + y) mod 256, and
        // outside it is 255. A grey below its cell's threshold sets that pixel's bit, most
        // significant bit first.
        const int grey = (dx * dx + dy * dy < 700L * 700L) ? static_cast<int>((x + y) % 256) : 255;
        if (grey < t[y % 16][x % 16])
          page[y * stride + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
      }
    }
    fixtures.push_back({"page.pbm", "P4\n3296 1800\n", page, h});
  }
  // A width that is not a multiple of 8, with padding bits set.
  {
    // 13 pixels take 2 bytes per row, so 40 bytes cover 20 rows, and each row has 3 bits past the
    // width.
    std::vector<BYTE> rows(2 * 20);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<BYTE>(i * 37 + 11);
    fixtures.push_back({"odd.pbm", "P4\n# a comment\n13 20\n", rows, 20});
  }
  fixtures.push_back({"line.pbm", "P4\n40 1\n", {0xF0, 0x0F, 0xAA, 0x55, 0x81}, 1});
  {
    std::vector<BYTE> grey(37 * 9);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<BYTE>(i * 29);
    fixtures.push_back({"grey.pgm", "P5\n37 9\n255\n", grey, 9});
  }
  {
    // With a maximum above 255 each PGM sample is two bytes, most significant first. i × 47 mod
    // 1001 keeps every value within 0..1000.
    std::vector<BYTE> wide(7 * 3 * 2);  // values up to 1000, two bytes each
    for (std::size_t i = 0; i < wide.size(); i += 2) {
      const unsigned v = static_cast<unsigned>(i * 47 % 1001);
      wide[i] = static_cast<BYTE>(v >> 8);
      wide[i + 1] = static_cast<BYTE>(v);
    }
    fixtures.push_back({"wide.pgm", "P5\n7 3\n1000\n", wide, 3});
  }
  // The plain P1 and P2 forms carry their samples in the text, so data stays empty.
  fixtures.push_back({"plain.pbm", "P1\n# plain\n5 3\n1 0 1 0 1\n0 1 0 1 0\n1 1 1 1 1\n", {}, 3});
  fixtures.push_back({"plain.pgm", "P2\n4 2\n15\n0 3 7 15\n15 8 4 1\n", {}, 2});

  for (const Fixture& f : fixtures) {
    std::vector<unsigned char> file(f.text.begin(), f.text.end());
    file.insert(file.end(), f.data.begin(), f.data.end());
    const std::string in = scratch_ + "/" + f.name;
    WriteFile(in, file);
    const std::string ours = in + ".jbg";
    // ConvertToJbg returns the length of the file it wrote, which is checked against the reference
    // file's size.
    const long n = flash::ConvertToJbg(in, ours);
    const auto want = Reference(in, in + ".ref.jbg", f.height);
    ASSERT_FALSE(want.empty()) << f.name;
    EXPECT_EQ(n, static_cast<long>(want.size())) << f.name;
    EXPECT_EQ(ReadFile(ours), want) << f.name;
  }
  // The length is counted afresh for every conversion.
  EXPECT_EQ(flash::ConvertToJbg(scratch_ + "/line.pbm", scratch_ + "/again.jbg"),
            static_cast<long>(ReadFile(scratch_ + "/line.pbm.jbg").size()));
}

// Each malformed input, a missing source and an unwritable target make ConvertToJbg return 0
// instead of a length. The inputs are no netpbm magic, colour P3, too few pixel bytes, zero width,
// sizes of 4000000000, maxval 0, and plain files short of samples.
TEST_F(WatermarkTest, ConverterRefusals) {
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"text.pbm", "hello"},
      {"p3.ppm", "P3\n2 2\n255\n"},
      {"short.pbm", "P4\n64 64\n\x01\x02"},
      {"zero.pbm", "P4\n0 5\n"},
      {"huge.pbm", "P4\n4000000000 4000000000\n"},
      {"maxval.pgm", "P5\n2 2\n0\n\x01\x02\x03\x04"},
      {"shortgrey.pgm", "P2\n3 3\n255\n1 2 3"},
      {"shortplain.pbm", "P1\n3 3\n1 0 1 0              \n"},
  };
  for (const auto& [name, text] : bad) {
    const std::string in = scratch_ + "/" + name;
    WriteFile(in, std::vector<unsigned char>(text.begin(), text.end()));
    EXPECT_EQ(flash::ConvertToJbg(in, in + ".jbg"), 0) << name;
  }
  EXPECT_EQ(flash::ConvertToJbg(scratch_ + "/missing.pbm", scratch_ + "/m.jbg"), 0);
  const std::string good = scratch_ + "/good.pbm";
  const BYTE row[] = {0xFF};
  ASSERT_TRUE(flash::WritePbm(good, 8, 1, row));
  // The 8 × 1 input is valid, so the failure comes from the target path alone.
  EXPECT_EQ(flash::ConvertToJbg(good, scratch_ + "/no/such/dir/out.jbg"), 0);
}

// ReadPbm parses a buffer in memory, keeps the rows packed as stored, and flags set bits past the
// width.
TEST(PbmReader, WritesAndReadsOneBitPages) {
  const std::string text = "P4\n10 2\n";
  std::vector<BYTE> file(text.begin(), text.end());
  // 10 pixels take 2 bytes per row. 0xC0 and 0x40 keep the 6 unused low bits of each row's second
  // byte clear.
  file.insert(file.end(), {0xFF, 0xC0, 0x81, 0x40});
  flash::PbmImage image;
  std::string error;
  ASSERT_TRUE(flash::ReadPbm(file.data(), file.size(), &image, &error)) << error;
  EXPECT_EQ(image.width, 10u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_EQ(image.pixels, (std::vector<BYTE>{0xFF, 0xC0, 0x81, 0x40}));
  EXPECT_FALSE(image.paddingNotZero);
  // 0x41 sets one unused bit in row 1. The image still reads, but that row is reported as the
  // first with nonzero padding.
  file.back() = 0x41;
  ASSERT_TRUE(flash::ReadPbm(file.data(), file.size(), &image, &error));
  EXPECT_TRUE(image.paddingNotZero);
  EXPECT_EQ(image.firstBadRow, 1u);
}

}  // namespace

namespace {

// Pixels of a device-dependent bitmap reach the file through GetDIBits; the three sources
// (buffer, bitmap, none) and a bitmap of another depth.
TEST_F(WatermarkTest, BmpPixelsFromABitmapThroughGetDIBits) {
  // 5 pixels of 24 bits need 15 bytes, padded to a 16-byte stride, 48 bytes in all.
  constexpr LONG w = 5, h = 3;
  const DWORD stride = flash::BmpStride(24, w);
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // CreateDIBSection hands back the section's pixel memory through bits, so copying the pattern
  // there gives the bitmap known contents.
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  std::vector<BYTE> pixels(stride * h);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<BYTE>(i * 7 + 1);
  std::memcpy(bits, pixels.data(), pixels.size());

  const std::string fromBitmap = scratch_ + "/bitmap.bmp";
  const std::string fromBuffer = scratch_ + "/buffer.bmp";
  const std::string extended = scratch_ + "/none.bmp";
  // The same 24-bit file is written from three sources: the bitmap read through the device
  // context, a caller's buffer, and a device context with neither, whose pixel block comes out all
  // zero at full size.
  EXPECT_EQ(flash::WriteBmpFile(fromBitmap, 24, 600, w, h, dc, bitmap, nullptr), 1);
  EXPECT_EQ(flash::WriteBmpFile(fromBuffer, 24, 600, w, h, nullptr, nullptr, pixels.data()), 1);
  EXPECT_EQ(flash::WriteBmpFile(extended, 24, 600, w, h, dc, nullptr, nullptr), 1);
  const auto a = ReadFile(fromBitmap);
  EXPECT_EQ(a, ReadFile(fromBuffer));
  // A 24-bit file has no palette, so the pixels follow the 54 header bytes directly.
  ASSERT_EQ(a.size(), 54 + pixels.size());
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), a.begin() + 54));
  const auto none = ReadFile(extended);
  ASSERT_EQ(none.size(), a.size());
  EXPECT_TRUE(std::all_of(none.begin() + 54, none.end(), [](BYTE b) { return b == 0; }));
  // An 8-bit request of a 24-bit bitmap fails in GetDIBits.
  EXPECT_EQ(flash::WriteBmpFile(scratch_ + "/depth.bmp", 8, 600, w, h, dc, bitmap, nullptr),
            flash::kBmpGetDIBitsFailed);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

}  // namespace
