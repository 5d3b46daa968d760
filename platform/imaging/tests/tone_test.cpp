// Grey levels, lightening, and line art by error diffusion saved as portable bitmaps (judged by
// netpbm).
#include <filesystem>
#include <fstream>

#include <QImage>

#include "picture_fixture.h"
#include "win/base.h"

namespace fs = std::filesystem;
using picture::Pattern;
using picture::PixelOf;
using picture::Pnm;
using picture::Rgb;
using picture::Slurp;

namespace {

// Each test starts from a fresh root, and the saves below write under c:\Work, so that directory's
// host path is created before any test body runs.
class ImagingTone : public FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    fs::create_directories(platform::HostPath("c:\\Work"));
  }
};

// Brightness with weights of 30, 53 and 17 hundredths, truncated; for example (200, 100, 40) gives
// (6000 + 5300 + 680) / 100 = 119.
int Grey(Rgb c) {
  return (30 * c.r + 53 * c.g + 17 * c.b) / 100;
}

// Floyd–Steinberg as written down: levels with errors in sixteenths, threshold 128, 7/16 to the
// right, 3/16, 5/16, 1/16 to the row below; answers 1 for black, row after row.
std::vector<int> Diffused(const std::vector<int>& levels, int width, int height) {
  // The error grid has one spare column on each side and one spare row below, so the spreads from
  // column 0, from the last column and from the last row land in unused cells instead of outside
  // the vector; e shifts x by one into that grid.
  std::vector<int> error(std::size_t(width + 2) * std::size_t(height + 1), 0);
  auto e = [&](int x, int y) -> int& { return error[std::size_t(y) * (width + 2) + (x + 1)]; };
  std::vector<int> black;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The level is scaled to sixteenths and gets the error carried into this cell from earlier
      // pixels.
      const int value = levels[std::size_t(y) * width + x] * 16 + e(x, y);
      // 2048 is the threshold 128 in sixteenths, and white stands for 255 × 16 = 4080; a level of
      // 100 with no carried error gives 1600, so it is black with error 1600, and 700 of that goes
      // to the right.
      const bool white = value >= 2048;
      const int err = value - (white ? 4080 : 0);
      black.push_back(white ? 0 : 1);
      // Integer division truncates toward zero for negative errors too, so the four shares can add
      // up to slightly less than err.
      e(x + 1, y) += err * 7 / 16;
      e(x - 1, y + 1) += err * 3 / 16;
      e(x, y + 1) += err * 5 / 16;
      e(x + 1, y + 1) += err / 16;
    }
  }
  return black;
}

// A PBM as netpbm reads it, as grey levels 0 (black) and 255.
Pnm NetpbmRead(const std::string& path) {
  // pbmtopgm with a 1 × 1 window turns each bit into a grey sample, and pamdepth rescales it to
  // maxval 255, the only maxval ParsePnm accepts for P5.
  const ProgramRun grey = RunProgram({"pbmtopgm", "1", "1", path});
  EXPECT_EQ(grey.status, 0);
  const std::string pgm = path + ".pgm";
  // The grey output is written to a file because pamdepth takes its input from a file.
  std::ofstream(pgm, std::ios::binary) << grey.out;
  const ProgramRun deep = RunProgram({"pamdepth", "255"}, {.input = pgm});
  EXPECT_EQ(deep.status, 0);
  Pnm pnm;
  EXPECT_TRUE(picture::ParsePnm(picture::Bytes(deep), pnm));
  return pnm;
}

TEST_F(ImagingTone, GreyWeighsRedGreenBlueAsThirtyFiftyThreeSeventeen) {
  RGBQUAD warm[2] = {{10, 200, 40, 0}, {250, 30, 120, 0}};  // blue, green, red
  struct Case {
    LONG bits;
    const RGBQUAD* palette;
  };
  // Runs once on colour and once on line art whose two entries are not grey, so the grey levels
  // must come from the palette's colours.
  for (const Case& c : {Case{24, nullptr}, Case{1, warm}}) {
    SCOPED_TRACE(c.bits);
    IMGBITMAP b = Pattern(45, 9, c.bits);
    if (c.palette) std::copy(c.palette, c.palette + 2, b.Palette);
    IMGBITMAP before{};
    ASSERT_EQ(ImgCopyBitmap(&before, &b), IMG_SUCCESS);
    ASSERT_EQ(ImgGreyBitmap(&b), IMG_SUCCESS);
    EXPECT_EQ(b.BitsPerPixel, 8);
    for (LONG y = 0; y < 9; ++y)
      for (LONG x = 0; x < 45; ++x) {
        const int want = Grey(PixelOf(before, x, y));
        const Rgb got = PixelOf(b, x, y);
        ASSERT_EQ(got.r, want) << x << "," << y;
        ASSERT_EQ(got.g, want);
      }
    ImgFreeBitmap(&before);
    ImgFreeBitmap(&b);
  }
}

TEST_F(ImagingTone, LightenMovesEachLevelTowardsWhiteByThousandths) {
  for (LONG value : {0L, 1L, 100L, 700L, 1000L}) {
    SCOPED_TRACE(value);
    IMGBITMAP b = Pattern(33, 7, 8);
    IMGBITMAP before{};
    ASSERT_EQ(ImgCopyBitmap(&before, &b), IMG_SUCCESS);
    ASSERT_EQ(ImgLightenBitmap(&b, value), IMG_SUCCESS);
    for (LONG y = 0; y < 7; ++y)
      for (LONG x = 0; x < 33; ++x) {
        const int g = PixelOf(before, x, y).r;
        // The expected level is truncated; g = 100 with value 700 gives 100 + 155 × 700 / 1000 =
        // 208.
        ASSERT_EQ(PixelOf(b, x, y).r, g + (255 - g) * value / 1000) << x << "," << y;
      }
    ImgFreeBitmap(&before);
    ImgFreeBitmap(&b);
  }
  IMGBITMAP b = Pattern(4, 4, 8);
  // Only values from 0 to 1000 are accepted.
  EXPECT_EQ(ImgLightenBitmap(&b, 1001), IMG_ERROR_INV_PARAMETER);
  EXPECT_EQ(ImgLightenBitmap(&b, -1), IMG_ERROR_INV_PARAMETER);
  ImgFreeBitmap(&b);
}

TEST_F(ImagingTone, LineArtSavesAsP4WithBlackAsTheDarkerEntry) {
  // 203 pixels: the last byte of a row holds 5 padding bits, which must be 0.
  for (bool darkFirst : {false, true}) {
    SCOPED_TRACE(darkFirst);
    IMGBITMAP b = Pattern(203, 37, 1);
    // With the entries swapped, the darker colour is at index 0, so the saver must invert the bits
    // to keep 1 meaning black in the file.
    if (darkFirst) std::swap(b.Palette[0], b.Palette[1]);
    const char* name = "c:\\Work\\page.pbm";
    ASSERT_EQ(ImgSaveFile(name, &b, IMG_FILE_PBM, 1, 0, 0, nullptr, nullptr, nullptr), IMG_SUCCESS);
    const std::string path = platform::HostPath(name);
    const std::vector<unsigned char> file = Slurp(path);
    const std::string header = "P4\n203 37\n";
    // 203 pixels take (203 + 7) / 8 = 26 bytes a row, and rows follow each other with no further
    // padding.
    ASSERT_EQ(file.size(), header.size() + 26 * 37);
    EXPECT_EQ(std::string(file.begin(), file.begin() + long(header.size())), header);
    // Byte 25 of each row holds pixels 200 to 202 in its top three bits.
    for (int y = 0; y < 37; ++y) EXPECT_EQ(file[header.size() + 26 * y + 25] & 0x07, 0);
    const Pnm pnm = NetpbmRead(path);
    ASSERT_EQ(pnm.width, 203);
    for (LONG y = 0; y < 37; ++y)
      for (LONG x = 0; x < 203; ++x) ASSERT_EQ(pnm.At(x, y).r, PixelOf(b, x, y).r);
    ImgFreeBitmap(&b);
  }
}

TEST_F(ImagingTone, GreyAndColourSavedAtOneBitAreDiffusedLeftToRight) {
  for (LONG bits : {8, 24}) {
    SCOPED_TRACE(bits);
    IMGBITMAP b = Pattern(61, 23, bits);
    std::vector<int> levels;
    for (LONG y = 0; y < 23; ++y)
      for (LONG x = 0; x < 61; ++x) levels.push_back(Grey(PixelOf(b, x, y)));
    // The saver's diffusion must match this reference bit for bit, so it has to use the same
    // threshold, the same shares and the same rounding.
    const std::vector<int> want = Diffused(levels, 61, 23);
    const char* name = "c:\\Work\\page.pbm";
    ASSERT_EQ(ImgSaveFile(name, &b, IMG_FILE_PBM, 1, 0, 0, nullptr, nullptr, nullptr), IMG_SUCCESS);
    const Pnm pnm = NetpbmRead(platform::HostPath(name));
    ASSERT_EQ(pnm.width, 61);
    for (LONG y = 0; y < 23; ++y)
      for (LONG x = 0; x < 61; ++x)
        ASSERT_EQ(pnm.At(x, y).r, want[std::size_t(y) * 61 + x] ? 0 : 255) << x << "," << y;
    ImgFreeBitmap(&b);
  }
}

TEST_F(ImagingTone, FlatGreyKeepsItsShareOfBlackDots) {
  for (int level : {0, 64, 128, 200, 255}) {
    SCOPED_TRACE(level);
    IMGBITMAP b;
    ASSERT_EQ(
        ImgCreateBitmap(&b, IMG_MEMORY_CONVENTIONAL, 128, 128, 8, IMG_ORDER_BGR, nullptr, 0, 0),
        IMG_SUCCESS);
    // Every byte of the buffer, including any row padding, holds the flat level.
    std::memset(b.Data, level, b.DataSize);
    ASSERT_EQ(
        ImgSaveFile("c:\\Work\\flat.pbm", &b, IMG_FILE_PBM, 0, 0, 0, nullptr, nullptr, nullptr),
        IMG_SUCCESS);
    const Pnm pnm = NetpbmRead(platform::HostPath("c:\\Work\\flat.pbm"));
    int black = 0;
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x) black += pnm.At(x, y).r == 0;
    // The share of black dots should follow the darkness within two percent; level 64 expects 191
    // / 255, about 0.75.
    EXPECT_NEAR(double(black) / (128 * 128), (255 - level) / 255.0, 0.02);
    ImgFreeBitmap(&b);
  }
}

TEST_F(ImagingTone, PbmRefusesOtherDepths) {
  IMGBITMAP b = Pattern(8, 8, 8);
  EXPECT_EQ(ImgSaveFile("c:\\Work\\x.pbm", &b, IMG_FILE_PBM, 8, 0, 0, nullptr, nullptr, nullptr),
            IMG_ERROR_BITS_PER_PIXEL);
  // A refused save leaves no file behind.
  EXPECT_FALSE(fs::exists(platform::HostPath("c:\\Work\\x.pbm")));
  ImgFreeBitmap(&b);
}

}  // namespace

namespace {

TEST(ImagingPreview, PaintScalesByMeansIntoItsRectangleOnly) {
  IMGBITMAP b;
  ASSERT_EQ(ImgCreateBitmap(&b, IMG_MEMORY_CONVENTIONAL, 4, 2, 24, IMG_ORDER_BGR, nullptr, 0, 0),
            IMG_SUCCESS);
  // Left 2 × 2 block: red 200 and 100 (mean 150); right block blue 40 and 80 (mean 60).
  for (LONG y = 0; y < 2; ++y) {
    BYTE* row = b.Data + std::size_t(y) * std::size_t(b.BytesPerLine);
    for (LONG x = 0; x < 4; ++x) {
      if (x < 2)
        row[3 * x + 2] = BYTE(y == 0 ? 200 : 100);
      else
        row[3 * x] = BYTE(x == 2 ? 40 : 80);
    }
  }
  QImage sheet(6, 5, QImage::Format_RGB888);
  sheet.fill(QColor(1, 2, 3));
  // The 4 × 2 bitmap is painted into the 2 × 1 rectangle at (3, 2), so each target pixel is the
  // mean of one 2 × 2 source block.
  ASSERT_EQ(ImgPaintBitmap(&sheet, 3, 2, 2, 1, &b), IMG_SUCCESS);
  EXPECT_EQ(sheet.pixelColor(3, 2), QColor(150, 0, 0));
  EXPECT_EQ(sheet.pixelColor(4, 2), QColor(0, 0, 60));
  // Every pixel outside that rectangle must keep the fill colour.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      if (y != 2 || x < 3 || x > 4) {
        ASSERT_EQ(sheet.pixelColor(x, y), QColor(1, 2, 3));
      }
  // Line art is shown in grey levels: a black and a white pixel make mid grey.
  IMGBITMAP art;
  ASSERT_EQ(ImgCreateBitmap(&art, IMG_MEMORY_CONVENTIONAL, 2, 1, 1, IMG_ORDER_BGR, nullptr, 0, 0),
            IMG_SUCCESS);
  // 0x80 sets the bit of the first pixel and clears the second, so the two pixels take different
  // palette entries and their mean lands near 127.
  art.Data[0] = 0x80;
  QImage grey(1, 1, QImage::Format_Grayscale8);
  ASSERT_EQ(ImgPaintBitmap(&grey, 0, 0, 1, 1, &art), IMG_SUCCESS);
  EXPECT_NEAR(grey.scanLine(0)[0], 127, 1);
  // A null target is refused.
  EXPECT_EQ(ImgPaintBitmap(nullptr, 0, 0, 1, 1, &art), IMG_ERROR_INV_PARAMETER);
  ImgFreeBitmap(&art);
  ImgFreeBitmap(&b);
}

}  // namespace
