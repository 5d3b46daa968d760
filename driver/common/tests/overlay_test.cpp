// The overlay pipeline's steps against pictures computed whole from their rules, the
// header checks, and whole runs through the imaging toolkit's modules.
#include <png.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "bmp_files.h"
#include "drvcommon/overlay.h"
#include "test_root.h"

namespace {

// Fixture for the single steps: every file lives under the c: drive that HostPath maps into the
// fresh root, so SetUp must create that folder before a step writes there.
class Overlay : public DriverRoot {
 protected:
  std::string Temp(const char* name) { return "c:\\" + std::string(name); }
  void SetUp() override {
    DriverRoot::SetUp();
    std::filesystem::create_directories(platform::HostPath("c:\\"));
  }
  // The steps' answers for a BMP whose header bytes were changed.
  int GreyOf(const std::vector<std::uint8_t>& bmp) {
    // in.bmp and out.bmp are reused by every call, so each header change is judged only by the
    // status code it returns.
    WriteHostFile(Temp("in.bmp"), bmp);
    return kzConvertToGray(Temp("in.bmp").c_str(), Temp("out.bmp").c_str());
  }
};

// The (x*y) % 13 term makes the values vary non-linearly in both axes, so a swapped row, column or
// tile shows up. For example x=2, y=3 gives 14 + 9 + 29 % 13... more simply 14 + 9 + 6 = 29.
// Pixels are stored row by row, y * w + x.
GreyPicture Gradient(std::int32_t w, std::int32_t h) {
  GreyPicture p{w, h, {}};
  p.pixels.resize(size_t(w) * h);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      p.pixels[size_t(y) * w + x] =
          static_cast<std::uint8_t>((x * 7 + y * 3 + (x * y) % 13) & 0xFF);
  return p;
}

TEST_F(Overlay, LutsFromTheirRules) {
  struct Row {
    const char* what;
    int brightness, density, in, out;
    bool lighten;
  };
  // Each row applies brightness, then lighten, then density, in that fixed order, skipping a step
  // whose field is -1 or false, and checks one entry of the table.
  for (const Row& r :
       {Row{"brightness 0", 0, -1, 128, 224, false},
        Row{"brightness 4 clamps", 4, -1, 50, 0, false},
        Row{"brightness 9 counts as 4", 9, -1, 200, 104, false},
        Row{"density 1", -1, 1, 255, 102, false}, Row{"density 4", -1, 4, 255, 178, false},
        Row{"density 7", -1, 7, 255, 255, false}, Row{"density 0", -1, 0, 255, 76, false},
        Row{"lighten clamps", -1, -1, 230, 255, true}}) {
    SCOPED_TRACE(r.what);
    BYTE lut[256];
    // Starting from the identity table means lut[in] afterwards is exactly the steps' mapping of
    // in.
    for (int i = 0; i < 256; ++i) lut[i] = BYTE(i);
    if (r.brightness >= 0) MISC_ApplyBrightness(lut, r.brightness);
    if (r.lighten) MISC_ApplyLighten(lut);
    if (r.density >= 0) MISC_ApplyDensityLut(lut, r.density);
    EXPECT_EQ(lut[r.in], r.out);
  }
}

// Malformed headers are refused with -3 before any pixel is read.
TEST_F(Overlay, MalformedHeadersRefused) {
  const std::vector<std::uint8_t> good = GreyBmp(Gradient(9, 5));
  // The unchanged picture must convert first, so each refusal below can be blamed on its one
  // changed field.
  ASSERT_EQ(GreyOf(good), KZ_OK);
  struct Change {
    const char* what;
    size_t at;
    std::uint32_t value;
    int bytes;
  };
  for (const Change& c :
       {Change{"core header", 14, 12, 4}, Change{"planes", 26, 2, 2}, Change{"depth 7", 28, 7, 2},
        Change{"compressed", 30, 1, 4}, Change{"top-down", 22, 0xFFFFFFFBu, 4},
        Change{"width 0", 18, 0, 4}, Change{"width past 16 bits", 18, 70000, 4},
        Change{"257 colours at 8 bits", 46, 257, 4},
        Change{"bits offset inside the palette", 10, 60, 4}, Change{"rows past the file", 22, 6, 4},
        Change{"bits offset past the file", 10, 5000, 4}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bad = good;
    // PutLe writes the value little-endian over the given byte count of a copy of good; offsets
    // follow the standard BMP layout (10 bits offset, 14 info header size, 18 width, 22 height, 28
    // bit depth, 30 compression, 46 colours used). 0xFFFFFFFB read as a signed height is -5, a
    // top-down picture of the same 5 rows.
    PutLe(bad, c.at, c.value, c.bytes);
    EXPECT_EQ(GreyOf(bad), KZ_ERR_BITMAP);
  }
  // 40 bytes is shorter than the 14-byte file header plus the 40-byte info header, so the header
  // itself is incomplete.
  std::vector<std::uint8_t> shortFile(good.begin(), good.begin() + 40);
  EXPECT_EQ(GreyOf(shortFile), KZ_ERR_BITMAP);
  // A missing input answers KZ_ERR_OPEN, kept apart from the bitmap errors above.
  EXPECT_EQ(kzConvertToGray(Temp("missing.bmp").c_str(), Temp("out.bmp").c_str()), KZ_ERR_OPEN);
}

TEST_F(Overlay, GreyFromEachDepth) {
  GreyPicture p = Gradient(13, 4);
  // The same grey picture written at 24 bits, so the grey step must combine three colour channels.
  WriteHostFile(Temp("in.bmp"), GreyBmp(p, 24));
  ASSERT_EQ(kzConvertToGray(Temp("in.bmp").c_str(), Temp("out.bmp").c_str()), KZ_OK);
  GreyPicture got = ReadGreyBmp(ReadHostFile(Temp("out.bmp")));
  ASSERT_EQ(got.width, 13);
  // The weights 17, 53 and 30 add to 100, so the expected value is the source grey itself: grey
  // 100 gives (1700 + 5300 + 3000) / 100 = 100. Comparing by the same index also checks that row
  // order is kept.
  for (size_t i = 0; i < p.pixels.size(); ++i)
    ASSERT_EQ(got.pixels[i], (17 * p.pixels[i] + 53 * p.pixels[i] + 30 * p.pixels[i]) / 100);
}

// Scaling: sizes by resize mode, and the resampled picture against the formulas applied to
// the whole picture at once (the picture is larger than one block, so blocks split).
TEST_F(Overlay, ScaleSizesAndResampling) {
  struct Size {
    LONG mode, w, h;
  };
  WriteHostFile(Temp("small.bmp"), GreyBmp(Gradient(100, 50)));
  // Target 400 by 400 on a 100 by 50 picture: mode 2 scales both sides by 400 / 100 = 4 to give
  // 400 by 200, mode 3 gives the target exactly, mode 0 keeps 100 by 50.
  for (const Size& s : {Size{2, 400, 200}, Size{3, 400, 400}, Size{0, 100, 50}}) {
    ASSERT_EQ(
        kzScaleBMP(Temp("small.bmp").c_str(), Temp("out.bmp").c_str(), 400, 400, 1.0f, 1, s.mode),
        KZ_OK);
    GreyPicture got = ReadGreyBmp(ReadHostFile(Temp("out.bmp")));
    EXPECT_EQ(got.width, s.w) << s.mode;
    EXPECT_EQ(got.height, s.h) << s.mode;
  }
  // A width above 65535 is refused as a bitmap error, like the 70000 width in the header checks.
  EXPECT_EQ(kzScaleBMP(Temp("small.bmp").c_str(), Temp("out.bmp").c_str(), 70000, 400, 1.0f, 1, 3),
            KZ_ERR_BITMAP);
  // The argument before the mode accepts 1 and 2 in these runs, and 3 is refused.
  EXPECT_EQ(kzScaleBMP(Temp("small.bmp").c_str(), Temp("out.bmp").c_str(), 400, 400, 1.0f, 3, 3),
            KZ_ERR_ARGS);

  const GreyPicture src = Gradient(3400, 2000);
  WriteHostFile(Temp("big.bmp"), GreyBmp(src));
  for (float scale : {0.75f, 1.3f}) {
    SCOPED_TRACE(scale);
    ASSERT_EQ(kzScaleBMP(Temp("big.bmp").c_str(), Temp("out.bmp").c_str(), 0, 0, scale, 2, 0),
              KZ_OK);
    GreyPicture got = ReadGreyBmp(ReadHostFile(Temp("out.bmp")));
    // Output sizes are truncated: 3400 * 0.75 = 2550 and 2000 * 1.3 = 2600.
    const std::int32_t outW = static_cast<std::int32_t>(std::trunc(3400.0 * scale));
    const std::int32_t outH = static_cast<std::int32_t>(std::trunc(2000.0 * scale));
    ASSERT_EQ(got.width, outW);
    ASSERT_EQ(got.height, outH);
    // Rows are counted in file order (bottom first); neighbours past the last row or column
    // are the last one.
    auto fileRow = [&](const GreyPicture& p, std::int32_t k, std::int32_t x) {
      // At counts rows from the top, so file row k is picture row height - 1 - k.
      return p.At(x, p.height - 1 - k);
    };
    // Shrinking shifts every sample by 1 - scale; at 0.75 output column 0 samples x = 0.25 and
    // blends columns 0 and 1 with weights 0.75 and 0.25. Enlarging adds no shift.
    const float c = scale <= 1 ? 1 - scale : 0;
    long diffs = 0;
    for (std::int32_t j = 0; j < outH; ++j) {
      // The clamp keeps the last outputs on the last row: at 1.3, row 2599 maps to about 1999.2,
      // clamped to 1999 with fy 0.
      const float y = std::min(j / scale + c, 1999.0f);
      const std::int32_t y0 = std::int32_t(y), y1 = std::min(y0 + 1, 1999);
      const float fy = y - y0;
      for (std::int32_t i = 0; i < outW; ++i) {
        const float x = std::min(i / scale + c, 3399.0f);
        const std::int32_t x0 = std::int32_t(x), x1 = std::min(x0 + 1, 3399);
        const float fx = x - x0;
        const float v = (1 - fx) * (1 - fy) * fileRow(src, y0, x0) +
                        fx * (1 - fy) * fileRow(src, y0, x1) +
                        (1 - fx) * fy * fileRow(src, y1, x0) + fx * fy * fileRow(src, y1, x1);
        // The blend is truncated by the cast, and every mismatch is counted rather than stopping
        // at the first, so the whole picture must match exactly.
        diffs += fileRow(got, j, i) != static_cast<std::uint8_t>(v);
      }
    }
    EXPECT_EQ(diffs, 0);
  }
}

TEST_F(Overlay, TilesFromTheTopLeft) {
  const GreyPicture src = Gradient(7, 5);
  WriteHostFile(Temp("in.bmp"), GreyBmp(src));
  ASSERT_EQ(kzFillUpBMP(Temp("in.bmp").c_str(), Temp("out.bmp").c_str(), 30, 17), KZ_OK);
  GreyPicture got = ReadGreyBmp(ReadHostFile(Temp("out.bmp")));
  ASSERT_EQ(got.width, 30);
  ASSERT_EQ(got.height, 17);
  // Tiling starts at the top-left: output (x, y) takes source (x mod 7, y mod 5), so (29, 16)
  // takes (1, 1).
  for (std::int32_t y = 0; y < 17; ++y)
    for (std::int32_t x = 0; x < 30; ++x) ASSERT_EQ(got.At(x, y), src.At(x % 7, y % 5));
}

// Halftone: the bottom file row takes matrix row 0, file row r row (r - 1) mod height; bad
// matrices answer -7.
TEST_F(Overlay, HalftoneByTheMatrixAndLineArt) {
  const GreyPicture src = Gradient(40, 21);
  WriteHostFile(Temp("in.bmp"), GreyBmp(src));
  std::vector<BYTE> matrix(16 * 5);
  // Thresholds run from 1 to 251 and change along a row, so every output bit depends on its own
  // matrix entry.
  for (size_t i = 0; i < matrix.size(); ++i) matrix[i] = static_cast<BYTE>((i * 37) % 251 + 1);
  ASSERT_EQ(kzGrayToHalftone(Temp("in.bmp").c_str(), Temp("ht.bmp").c_str(), matrix.data(), 16, 5),
            KZ_OK);
  ASSERT_EQ(kzGrayToLineArt(Temp("in.bmp").c_str(), Temp("la.bmp").c_str()), KZ_OK);
  const std::vector<std::uint8_t> ht = ReadHostFile(Temp("ht.bmp")),
                                  la = ReadHostFile(Temp("la.bmp"));
  // Both outputs are 1 bit per dot.
  ASSERT_EQ(GetLe(ht, 28, 2), 1u);
  const std::uint32_t off = GetLe(ht, 10);
  // 62 = 14-byte file header + 40-byte info header + two 4-byte palette entries.
  EXPECT_EQ(off, 62u);
  EXPECT_EQ(GetLe(ht, 54), 0u);           // palette entry 0 black
  EXPECT_EQ(GetLe(ht, 58), 0x00FFFFFFu);  // entry 1 white
  for (std::int32_t r = 0; r < 21; ++r)
    for (std::int32_t x = 0; x < 40; ++x) {
      const std::uint8_t grey = src.At(x, 20 - r);
      // File row r is picture row 20 - r; it uses matrix row 0 when r is 0 and (r - 1) mod 5 after
      // that, so r = 6 uses row 0 again.
      const BYTE t = matrix[size_t(r == 0 ? 0 : (r - 1) % 5) * 16 + x % 16];
      // 40 dots fill 5 bytes, padded to a stride of 8; dot x is bit 7 - x % 8 of byte x / 8, most
      // significant first. Line art uses the fixed threshold 128.
      ASSERT_EQ((ht[off + size_t(r) * 8 + x / 8] >> (7 - x % 8)) & 1, grey >= t ? 1 : 0);
      ASSERT_EQ((la[off + size_t(r) * 8 + x / 8] >> (7 - x % 8)) & 1, grey >= 128 ? 1 : 0);
    }
  // Widths 0, 12 and 64 are refused although 16 is accepted above.
  for (LONG w : {0L, 12L, 64L})
    EXPECT_EQ(kzGrayToHalftone(Temp("in.bmp").c_str(), Temp("ht.bmp").c_str(), matrix.data(), w, 5),
              KZ_ERR_ARGS);
  EXPECT_EQ(kzGrayToHalftone(Temp("in.bmp").c_str(), Temp("ht.bmp").c_str(), matrix.data(), 16, 0),
            KZ_ERR_ARGS);
  EXPECT_EQ(kzGrayToHalftone(Temp("in.bmp").c_str(), Temp("ht.bmp").c_str(), nullptr, 16, 5),
            KZ_ERR_ARGS);
}

TEST_F(Overlay, CopyFileOfWholeChunks) {
  // Two lots of 63000 bytes; the i * 31 pattern makes a misplaced or repeated block show in the
  // comparison.
  std::vector<std::uint8_t> data(63000 * 2);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
  WriteHostFile(Temp("src.bin"), data);
  // The target already exists and is empty, so the copy must replace it.
  WriteHostFile(Temp("dst.bin"), {});
  EXPECT_EQ(kzCopyFile(Temp("src.bin").c_str(), Temp("dst.bin").c_str()), KZ_OK);
  EXPECT_EQ(ReadHostFile(Temp("dst.bin")), data);
  EXPECT_EQ(kzCopyFile(Temp("none.bin").c_str(), Temp("dst.bin").c_str()), KZ_ERR_OPEN);
}

class OverlayRun : public Overlay {
 protected:
  void SetUp() override {
    Overlay::SetUp();
    // Every run below needs both imaging modules installed under the driver folder; one test
    // removes the file module afterwards.
    ASSERT_TRUE(InstallImagingModules(MFP_LTKRN, MFP_LTFIL));
  }
  // A PNG of a picture (grey, written by libpng).
  void WritePng(const std::string& path, const GreyPicture& p) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    // libpng's simplified API needs a zeroed png_image with its version set; a row stride of 0
    // means rows packed width bytes apart, matching GreyPicture's layout.
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(p.width);
    image.height = static_cast<png_uint_32>(p.height);
    image.format = PNG_FORMAT_GRAY;
    ASSERT_TRUE(png_image_write_to_file(&image, platform::HostPath(path).c_str(), 0,
                                        p.pixels.data(), 0, nullptr));
  }
  int TempFiles() {
    char dir[MAX_PATH];
    // Selector 0 names the folder where the temporary files go, and those names begin with '$', as
    // the paths test also checks.
    kzGetPathName(dir, sizeof dir, 0);
    int n = 0;
    // rfind('$', 0) == 0 is true only when the name begins with '$'.
    for (const auto& e : std::filesystem::directory_iterator(platform::HostPath(dir)))
      n += e.path().filename().string().rfind('$', 0) == 0;
    return n;
  }
};

// A PNG overlay tiled at scale 1000 skips scaling: the result is line art of the tiled grey
// picture; the temporary files are gone afterwards.
TEST_F(OverlayRun, PngTiledToLineArt) {
  GreyPicture p = Gradient(21, 11);
  WritePng(Temp("pic.png"), p);
  WriteHostFile(Temp("target.bmp"), {});
  const int before = TempFiles();
  ASSERT_EQ(kzCreateOverlayBMP(u"c:\\pic.png", Temp("target.bmp").c_str(), 50, 30, 1, 1000, 3, 0,
                               nullptr, 0, 0, 0, 2, 1, 0, 0, 1),
            KZ_OK);
  // The run leaves no more '$' files than were there before it.
  EXPECT_EQ(TempFiles(), before);
  const std::vector<std::uint8_t> out = ReadHostFile(Temp("target.bmp"));
  ASSERT_EQ(GetLe(out, 18), 50u);
  ASSERT_EQ(GetLe(out, 22), 30u);
  ASSERT_EQ(GetLe(out, 28, 2), 1u);
  const std::uint32_t off = GetLe(out, 10);
  for (std::int32_t y = 0; y < 30; ++y)
    for (std::int32_t x = 0; x < 50; ++x) {
      const std::uint8_t grey = p.At(x % 21, y % 11);
      // The output rows are stored bottom first, so picture row y is file row 29 - y; 50 dots need
      // 7 bytes, padded to 8.
      const size_t row = off + size_t(29 - y) * 8;
      ASSERT_EQ((out[row + x / 8] >> (7 - x % 8)) & 1, grey >= 128 ? 1 : 0) << x << "," << y;
    }
}

// The steps' row blocks are kept from run to run: after a larger all-white run, the same
// run writes the same file, its rows' padding still zero.
TEST_F(OverlayRun, RunAfterAWhiteRunWritesTheSameFile) {
  WritePng(Temp("pic.png"), Gradient(21, 11));
  WritePng(Temp("white.png"), GreyPicture{300, 200, std::vector<std::uint8_t>(300 * 200, 255)});
  auto run = [&](const char16_t* picture, LONG w, LONG h) {
    WriteHostFile(Temp("target.bmp"), {});
    EXPECT_EQ(kzCreateOverlayBMP(picture, Temp("target.bmp").c_str(), w, h, 1, 1000, 3, 0, nullptr,
                                 0, 0, 0, 2, 1, 0, 0, 1),
              KZ_OK);
    return ReadHostFile(Temp("target.bmp"));
  };
  const std::vector<std::uint8_t> first = run(u"c:\\pic.png", 50, 30);
  // 62 header and palette bytes plus 30 rows of 8 bytes: 302.
  ASSERT_EQ(first.size(), 62u + 30 * 8);
  for (size_t row = 62; row < first.size(); row += 8) {
    // Byte 6 holds dots 48 to 55; mask 0x3F keeps dots 50 to 55, which are padding, and byte 7 is
    // padding as a whole.
    EXPECT_EQ(first[row + 6] & 0x3F, 0) << row;  // dots 50 to 55
    EXPECT_EQ(first[row + 7], 0) << row;
  }
  const std::vector<std::uint8_t> white = run(u"c:\\white.png", 333, 222);
  ASSERT_GT(white.size(), first.size());
  // 333 dots: 41 whole bytes and 5 dots of a row's 44 bytes; the rest is padding.
  ASSERT_EQ(white.size(), 62u + 222 * 44);
  // Offset of the last file row, the top of the picture.
  const size_t last = white.size() - 44;
  EXPECT_EQ(white[last + 40], 0xFF);
  // 0xF8 sets the top 5 bits, dots 328 to 332; white is palette entry 1.
  EXPECT_EQ(white[last + 41], 0xF8);
  EXPECT_EQ(white[last + 42], 0);
  EXPECT_EQ(white[last + 43], 0);
  // The repeat after the larger white run must match the first output byte for byte, padding
  // included.
  EXPECT_EQ(run(u"c:\\pic.png", 50, 30), first);
}

TEST_F(OverlayRun, FailuresLeaveNoTemporaryFiles) {
  GreyPicture p = Gradient(21, 11);
  WritePng(Temp("pic.png"), p);
  const int before = TempFiles();
  // The final move into a folder that does not exist fails: 0.
  EXPECT_EQ(kzCreateOverlayBMP(u"c:\\pic.png", "c:\\nodir\\target.bmp", 50, 30, 1, 1000, 3, 0,
                               nullptr, 0, 0, 0, 2, 1, 0, 0, 0),
            0);
  // A picture the toolkit cannot read, and a toolkit without its file module: -1.
  WriteHostFile(Temp("target.bmp"), {});
  // PNG signature start followed by junk, so the toolkit cannot read it.
  WriteHostFile(Temp("bad.png"), {0x89, 'P', 'N', 'G', 1, 2, 3});
  EXPECT_EQ(kzCreateOverlayBMP(u"c:\\bad.png", Temp("target.bmp").c_str(), 50, 30, 1, 1000, 3, 0,
                               nullptr, 0, 0, 0, 2, 1, 0, 0, 0),
            KZ_ERR_ALLOC);
  // Removing the file module makes the toolkit unable to load the picture at all.
  std::filesystem::remove(std::filesystem::path(platform::HostPath(PrinterDriverDir())) /
                          "Ltfil15x.so");
  EXPECT_EQ(kzCreateOverlayBMP(u"c:\\pic.png", Temp("target.bmp").c_str(), 50, 30, 1, 1000, 3, 0,
                               nullptr, 0, 0, 0, 2, 1, 0, 0, 0),
            KZ_ERR_ALLOC);
  // None of the three failures leaves a '$' file behind.
  EXPECT_EQ(TempFiles(), before);
  // Bad arguments: -7.
  EXPECT_EQ(kzCreateOverlayBMP(u"", Temp("target.bmp").c_str(), 50, 30, 1, 1000, 3, 0, nullptr, 0,
                               0, 0, 2, 1, 0, 0, 0),
            KZ_ERR_ARGS);
  // The last argument accepts 0 and 1 above and refuses 2.
  EXPECT_EQ(kzCreateOverlayBMP(u"c:\\pic.png", Temp("target.bmp").c_str(), 50, 30, 1, 1000, 3, 0,
                               nullptr, 0, 0, 0, 2, 1, 0, 0, 2),
            KZ_ERR_ARGS);
}

// A FIFO in place of the overlay picture or of a file copied to or from fails the step at
// once (a job's start would otherwise wait for a writer for ever).
TEST_F(OverlayRun, FifoInPlaceOfAFileNeverWaits) {
  for (const char* name : {"pic.png", "fifo.bin"}) {
    // With no writer attached, opening either FIFO for reading would block.
    ASSERT_EQ(::mkfifo(platform::HostPath(Temp(name)).c_str(), 0600), 0);
  }
  WriteHostFile(Temp("target.bmp"), {});
  const int before = TempFiles();
  // The overlay step answers KZ_ERR_ALLOC, the same code as an unreadable picture, and leaves no
  // temporary files.
  EXPECT_EQ(kzCreateOverlayBMP(u"c:\\pic.png", Temp("target.bmp").c_str(), 50, 30, 1, 1000, 3, 0,
                               nullptr, 0, 0, 0, 2, 1, 0, 0, 0),
            KZ_ERR_ALLOC);
  EXPECT_EQ(TempFiles(), before);
  // Copying from the FIFO and to it both fail with KZ_ERR_OPEN.
  EXPECT_EQ(kzCopyFile(Temp("fifo.bin").c_str(), Temp("target.bmp").c_str()), KZ_ERR_OPEN);
  EXPECT_EQ(kzCopyFile(Temp("target.bmp").c_str(), Temp("fifo.bin").c_str()), KZ_ERR_OPEN);
}

}  // namespace
