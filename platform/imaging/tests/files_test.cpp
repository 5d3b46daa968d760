// Saving and loading: every format read back by an outside converter (netpbm's, over libtiff,
// libjpeg and libpng, and its own BMP reader) and by our loaders; comments judged by tiffinfo
// and libjpeg; the row callback; damaged files.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <jpeglib.h>

#include "picture_fixture.h"
#include "platform/imaging.h"
#include "platform/writer_temp.h"
#include "testsupport/arrivals.h"
#include "testsupport/fuse_disk.h"
#include "testsupport/run_program.h"
#include "testsupport/size_limit.h"
#include "testsupport/skipped_part.h"
#include "win/base.h"
#include "platform/byte_order.h"

namespace fs = std::filesystem;
using picture::Pattern;
using picture::PixelOf;
using picture::Pnm;
using picture::Rgb;
using picture::Slurp;

namespace {

class ImagingFiles : public FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    fs::create_directories(platform::HostPath("c:\\Scans"));
  }
  static std::string Host(const char* name) { return platform::HostPath(name); }
};

// A picture without sharp edges, for the lossy coder.
IMGBITMAP Smooth(LONG width, LONG height, LONG bits) {
  IMGBITMAP b = Pattern(width, height, bits);
  for (LONG y = 0; y < height; ++y) {
    BYTE* row = b.Data + std::size_t(y) * std::size_t(b.BytesPerLine);
    for (LONG x = 0; x < width; ++x) {
      if (bits == 8) {
        row[x] = BYTE(x * 200 / width + y * 50 / height);
      } else {
        row[3 * x] = BYTE(x * 250 / width);
        row[3 * x + 1] = BYTE(y * 250 / height);
        row[3 * x + 2] = BYTE(128 + (x - y) / 4);
      }
    }
  }
  return b;
}

struct Difference {
  double mean = 0;
  int max = 0;
};

// How far the pixels `at(x, y)` gives are from the bitmap's, over all three channels.
template <typename At>
Difference CompareWith(const IMGBITMAP& b, LONG width, LONG height, At at) {
  Difference d;
  if (width != b.Width || height != b.Height) return {1e9, 1 << 20};
  double total = 0;
  for (LONG y = 0; y < b.Height; ++y)
    for (LONG x = 0; x < b.Width; ++x) {
      const Rgb want = PixelOf(b, x, y), got = at(x, y);
      for (int e : {want.r - got.r, want.g - got.g, want.b - got.b}) {
        total += std::abs(e);
        d.max = std::max(d.max, std::abs(e));
      }
    }
  d.mean = total / (3.0 * b.Width * b.Height);
  return d;
}

Difference Compare(const IMGBITMAP& b, const Pnm& pnm) {
  return CompareWith(b, pnm.width, pnm.height, [&](LONG x, LONG y) { return pnm.At(x, y); });
}

Difference Compare(const IMGBITMAP& a, const IMGBITMAP& b) {
  return CompareWith(a, b.Width, b.Height, [&](LONG x, LONG y) { return PixelOf(b, x, y); });
}

TEST_F(ImagingFiles, EverySavedFormatReadsBackAsTheBitmap) {
  struct Case {
    INT format;
    LONG bits;
    const char* converter;
    bool lossy;
    LONG rowLength;  // 0: natural
  };
  const Case cases[] = {
      {IMG_FILE_BMP, 1, "bmptopnm", false, 0},      {IMG_FILE_BMP, 8, "bmptopnm", false, 0},
      {IMG_FILE_BMP, 24, "bmptopnm", false, 0},     {IMG_FILE_TIF, 1, "tifftopnm", false, 26},
      {IMG_FILE_TIF, 8, "tifftopnm", false, 0},     {IMG_FILE_TIF, 24, "tifftopnm", false, 0},
      {IMG_FILE_TIF_G4, 1, "tifftopnm", false, 26}, {IMG_FILE_TIF_G4, 1, "tifftopnm", false, 0},
      {IMG_FILE_JPEG, 8, "jpegtopnm", true, 0},     {IMG_FILE_JPEG, 24, "jpegtopnm", true, 0},
      {IMG_FILE_PNG, 1, "pngtopnm", false, 0},      {IMG_FILE_PNG, 8, "pngtopnm", false, 0},
      {IMG_FILE_PNG, 24, "pngtopnm", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " at " + std::to_string(c.bits) + " bits");
    // 203 pixels: rows neither whole bytes (1 bit) nor multiples of 4.
    IMGBITMAP b = c.lossy ? Smooth(203, 37, c.bits) : Pattern(203, 37, c.bits, c.rowLength);
    ImgSetResolution(&b, 300, 300);
    const char* name = "c:\\Scans\\Page";
    ASSERT_EQ(ImgSaveFile(name, &b, c.format, b.BitsPerPixel, 10, 2, nullptr, nullptr, nullptr),
              IMG_SUCCESS);
    const ProgramRun converted = RunProgram({c.converter, Host(name)});
    Pnm pnm;
    ASSERT_TRUE(picture::ParsePnm(picture::Bytes(converted), pnm));
    EXPECT_EQ(converted.status, 0);
    const Difference outside = Compare(b, pnm);
    IMGBITMAP loaded{};
    IMGFILEINFO info{};
    ASSERT_EQ(ImgLoadFile(name, &loaded, 0, IMG_ORDER_BGR, &info), IMG_SUCCESS);
    const Difference ours = Compare(b, loaded);
    EXPECT_EQ(info.Format, c.format);
    EXPECT_EQ(loaded.XResolution, 300);
    EXPECT_EQ(loaded.YResolution, 300);
    EXPECT_EQ(loaded.BitsPerPixel, c.bits);
    if (c.lossy) {
      EXPECT_LT(outside.mean, 1.5);
      EXPECT_LE(outside.max, 16);
      EXPECT_LT(ours.mean, 1.5);
      EXPECT_LE(ours.max, 16);
    } else {
      EXPECT_EQ(outside.max, 0);
      EXPECT_EQ(ours.max, 0);
    }
    ImgFreeBitmap(&loaded);
    ImgFreeBitmap(&b);
  }
}

std::string TiffInfo(const std::string& path) {
  return RunProgram({"tiffinfo", path}).out;
}

TEST_F(ImagingFiles, ScannedLineArtSavedAsGroup4CarriesResolutionAndComment) {
  // The line-art page of a scan: 2480 pixels in rows of 310 bytes, 300 dpi.
  IMGBITMAP page = Pattern(2480, 64, 1, 310);
  ImgSetResolution(&page, 300, 300);
  IMGSAVEOPTIONS options;
  ImgGetDefaultSaveOptions(&options);
  const char* name = "c:\\Scans\\20260105-090005.tif";
  ASSERT_EQ(ImgSaveFile(name, &page, IMG_FILE_TIF_G4, 1, 10, 2, nullptr, nullptr, &options),
            IMG_SUCCESS);
  for (UINT slot = 0; slot < IMG_COMMENT_SLOTS; ++slot) ImgSetComment(slot, nullptr, 0);
  const std::string text = "Kestrane-MFP-2711-AB";
  ImgSetComment(IMG_COMMENT_DESCRIPTION, reinterpret_cast<const BYTE*>(text.c_str()),
                UINT(text.size() + 1));
  options.WriteComments = 1;
  ASSERT_EQ(ImgWriteComments(name, &options), IMG_SUCCESS);
  const std::string info = TiffInfo(Host(name));
  EXPECT_NE(info.find("Compression Scheme: CCITT Group 4"), std::string::npos) << info;
  EXPECT_NE(info.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << info;
  EXPECT_NE(info.find("Image Width: 2480 Image Length: 64"), std::string::npos) << info;
  EXPECT_NE(info.find("ImageDescription: Kestrane-MFP-2711-AB\n"), std::string::npos) << info;
  // The comment did not disturb the pixels.
  Pnm pnm;
  ASSERT_TRUE(picture::ParsePnm(picture::Bytes(RunProgram({"tifftopnm", Host(name)})), pnm));
  EXPECT_EQ(Compare(page, pnm).max, 0);
  ImgFreeBitmap(&page);
}

TEST_F(ImagingFiles, EightBitTiffIsGreyWithTheFlagAndKeepsItsPaletteWithout) {
  IMGBITMAP b = Pattern(64, 8, 8);
  for (int i = 0; i < 256; ++i) b.Palette[i] = {BYTE(i), BYTE(255 - i), BYTE(i / 2), 0};
  IMGSAVEOPTIONS options;
  ImgGetDefaultSaveOptions(&options);
  ASSERT_EQ(ImgSaveFile("c:\\Scans\\a.tif", &b, IMG_FILE_TIF, 8, 10, 2, nullptr, nullptr, &options),
            IMG_SUCCESS);
  EXPECT_NE(TiffInfo(Host("c:\\Scans\\a.tif")).find("Photometric Interpretation: palette"),
            std::string::npos);
  Pnm pnm;
  ASSERT_TRUE(
      picture::ParsePnm(picture::Bytes(RunProgram({"tifftopnm", Host("c:\\Scans\\a.tif")})), pnm));
  EXPECT_EQ(Compare(b, pnm).max, 0);

  options.Flags |= IMG_SAVE_GREY_TIFF;
  ASSERT_EQ(ImgSaveFile("c:\\Scans\\b.tif", &b, IMG_FILE_TIF, 8, 10, 2, nullptr, nullptr, &options),
            IMG_SUCCESS);
  const std::string info = TiffInfo(Host("c:\\Scans\\b.tif"));
  EXPECT_NE(info.find("Photometric Interpretation: min-is-black"), std::string::npos) << info;
  EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << info;
  ASSERT_TRUE(
      picture::ParsePnm(picture::Bytes(RunProgram({"tifftopnm", Host("c:\\Scans\\b.tif")})), pnm));
  ASSERT_EQ(pnm.kind, '5');
  // Each pixel is its palette colour's brightness.
  for (LONG x = 0; x < 64; ++x) {
    const Rgb c = PixelOf(b, x, 3);
    const int grey = (299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000;
    EXPECT_EQ(pnm.At(x, 3).r, grey) << x;
  }
  ImgFreeBitmap(&b);
}

// libjpeg's view of a file: its COM segments and its first luminance quantiser.
struct JpegSeen {
  std::vector<std::vector<BYTE>> comments;
  unsigned firstQuantiser = 0;
};
JpegSeen ReadJpeg(const std::string& path) {
  JpegSeen seen;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return seen;
  jpeg_decompress_struct d{};
  jpeg_error_mgr error;
  d.err = jpeg_std_error(&error);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  jpeg_save_markers(&d, JPEG_COM, 0xFFFF);
  jpeg_read_header(&d, TRUE);
  for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next)
    seen.comments.emplace_back(m->data, m->data + m->data_length);
  if (d.quant_tbl_ptrs[0]) seen.firstQuantiser = d.quant_tbl_ptrs[0]->quantval[0];
  jpeg_destroy_decompress(&d);
  std::fclose(f);
  return seen;
}
unsigned QuantiserAt(int quality) {
  jpeg_compress_struct c{};
  jpeg_error_mgr error;
  c.err = jpeg_std_error(&error);
  jpeg_create_compress(&c);
  c.in_color_space = JCS_RGB;
  c.input_components = 3;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  const unsigned q = c.quant_tbl_ptrs[0]->quantval[0];
  jpeg_destroy_compress(&c);
  return q;
}

TEST_F(ImagingFiles, JpegQualityFollowsTheFactorAndSlotThreeBecomesItsComment) {
  IMGBITMAP b = Smooth(120, 90, 24);
  IMGSAVEOPTIONS options;
  ImgGetDefaultSaveOptions(&options);
  options.WriteComments = 1;
  ASSERT_EQ(
      ImgSaveFile("c:\\Scans\\f10.jpg", &b, IMG_FILE_JPEG, 24, 10, 2, nullptr, nullptr, &options),
      IMG_SUCCESS);
  ASSERT_EQ(
      ImgSaveFile("c:\\Scans\\f50.jpg", &b, IMG_FILE_JPEG, 24, 50, 2, nullptr, nullptr, &options),
      IMG_SUCCESS);
  EXPECT_EQ(ReadJpeg(Host("c:\\Scans\\f10.jpg")).firstQuantiser, QuantiserAt(90));
  EXPECT_EQ(ReadJpeg(Host("c:\\Scans\\f50.jpg")).firstQuantiser, QuantiserAt(50));
  EXPECT_NE(QuantiserAt(90), QuantiserAt(50));

  for (UINT slot = 0; slot < IMG_COMMENT_SLOTS; ++slot) ImgSetComment(slot, nullptr, 0);
  const char text[] = "Kestrane-MFP-2711";
  ImgSetComment(IMG_COMMENT_JPEG, reinterpret_cast<const BYTE*>(text), sizeof text);
  ASSERT_EQ(ImgWriteComments("c:\\Scans\\f10.jpg", &options), IMG_SUCCESS);
  const JpegSeen seen = ReadJpeg(Host("c:\\Scans\\f10.jpg"));
  ASSERT_EQ(seen.comments.size(), 1u);
  EXPECT_EQ(seen.comments[0], std::vector<BYTE>(text, text + sizeof text));  // NUL counted
  // Still a picture of the same pixels.
  IMGBITMAP loaded{};
  ASSERT_EQ(ImgLoadFile("c:\\Scans\\f10.jpg", &loaded, 0, IMG_ORDER_BGR, nullptr), IMG_SUCCESS);
  EXPECT_LT(Compare(b, loaded).mean, 1.5);

  // A BMP has no comment field: the file stays as it was.
  ASSERT_EQ(
      ImgSaveFile("c:\\Scans\\p.bmp", &b, IMG_FILE_BMP, 24, 10, 2, nullptr, nullptr, &options),
      IMG_SUCCESS);
  const auto before = RunProgram({"cat", Host("c:\\Scans\\p.bmp")}).out;
  EXPECT_EQ(ImgWriteComments("c:\\Scans\\p.bmp", &options), IMG_SUCCESS);
  EXPECT_EQ(RunProgram({"cat", Host("c:\\Scans\\p.bmp")}).out, before);
  ImgFreeBitmap(&loaded);
  ImgFreeBitmap(&b);
}

// A page saved beside others' files with its comment gets its name once, whole, with the
// comment in it: a program taking files out of the folder as they appear sees it once, and its
// bytes are those that the save and then ImgWriteComments gave (which named the file twice).
// Under a size limit with room for the page but not for its comment, the page is saved whole
// without it: the bytes of the plain save.
TEST_F(ImagingFiles, ACommentedSaveNamesThePageOnceWithTheBytesOfSaveThenComment) {
  const struct {
    const char* name;
    LONG bits;
    INT format;
    const char* extension;
  } cases[] = {{"G4 TIFF", 1, IMG_FILE_TIF_G4, ".tif"},
               {"grey TIFF", 8, IMG_FILE_TIF, ".tif"},
               {"JPEG", 24, IMG_FILE_JPEG, ".jpg"}};
  const char text[] = "Kestrane-MFP-2711";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IMGBITMAP page = c.bits == 24 ? Smooth(300, 200, 24) : Pattern(300, 200, c.bits);
    ImgSetResolution(&page, 300, 300);
    IMGSAVEOPTIONS options;
    ImgGetDefaultSaveOptions(&options);
    if (c.bits == 8) options.Flags |= IMG_SAVE_GREY_TIFF;
    for (UINT slot = 0; slot < IMG_COMMENT_SLOTS; ++slot) ImgSetComment(slot, nullptr, 0);
    ImgSetComment(c.format == IMG_FILE_JPEG ? IMG_COMMENT_JPEG : IMG_COMMENT_DESCRIPTION,
                  reinterpret_cast<const BYTE*>(text), sizeof text);
    const auto name = [&](const char* stem) {
      return "c:\\Scans\\" + (c.name + std::string("-") + stem + c.extension);
    };
    // The plain save, and the save then commented by name.
    ASSERT_EQ(ImgSaveFile(name("plain").c_str(), &page, c.format, c.bits, 10, 2, nullptr, nullptr,
                          &options),
              IMG_SUCCESS);
    ASSERT_EQ(ImgSaveFile(name("after").c_str(), &page, c.format, c.bits, 10, 2, nullptr, nullptr,
                          &options),
              IMG_SUCCESS);
    options.WriteComments = 1;
    ASSERT_EQ(ImgWriteComments(name("after").c_str(), &options), IMG_SUCCESS);
    const auto after = Slurp(Host(name("after").c_str()));
    ASSERT_NE(after, Slurp(Host(name("plain").c_str())));

    Arrivals arrivals(Host("c:\\Scans"));
    ASSERT_TRUE(arrivals.Watching());
    platform::imaging::SavedFile saved;
    ASSERT_EQ(
        platform::imaging::SaveFileKeepingOthers(name("once").c_str(), &page, c.format, c.bits, 10,
                                                 nullptr, nullptr, &options, &saved),
        IMG_SUCCESS);
    EXPECT_EQ(arrivals.Take(),
              std::vector<std::string>{c.name + std::string("-once") + c.extension});
    EXPECT_EQ(saved.placement, platform::Placement::AsAsked);
    EXPECT_EQ(Slurp(saved.path), after);
    if (c.format == IMG_FILE_JPEG) {
      const JpegSeen seen = ReadJpeg(saved.path);
      ASSERT_EQ(seen.comments.size(), 1u);
      EXPECT_EQ(seen.comments[0], std::vector<BYTE>(text, text + sizeof text));
    } else {
      const std::string info = TiffInfo(saved.path);
      EXPECT_NE(info.find("ImageDescription: Kestrane-MFP-2711\n"), std::string::npos) << info;
    }

    const rlim_t plainSize = fs::file_size(Host(name("plain").c_str()));
    const int answer = RunUnderFileSizeLimit(plainSize, [&] {
      platform::imaging::SavedFile tight;
      if (platform::imaging::SaveFileKeepingOthers(name("tight").c_str(), &page, c.format, c.bits,
                                                   10, nullptr, nullptr, &options,
                                                   &tight) != IMG_SUCCESS)
        return 1;
      return tight.placement == platform::Placement::AsAsked ? 0 : 2;
    });
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(Slurp(Host(name("tight").c_str())), Slurp(Host(name("plain").c_str())));
    ImgFreeBitmap(&page);
  }
}

struct RowLog {
  std::vector<INT> rows;
  INT stopAt = -1;
};
INT LogRows(IMGBITMAP* bitmap, BYTE* buffer, INT row, INT rows, void* user) {
  auto* log = static_cast<RowLog*>(user);
  if (row == log->stopAt) return 0;
  for (INT i = 0; i < rows; ++i) {
    log->rows.push_back(row + i);
    std::memcpy(buffer + std::size_t(i) * std::size_t(bitmap->BytesPerLine),
                bitmap->Data + std::size_t(row + i) * std::size_t(bitmap->BytesPerLine),
                std::size_t(bitmap->BytesPerLine));
  }
  return 1;
}

TEST_F(ImagingFiles, RowCallbackFeedsTheSaveInOrderAndStopsItWithoutAFile) {
  IMGBITMAP b = Pattern(100, 100, 8);
  RowLog log;
  ASSERT_EQ(ImgSaveFile("c:\\Scans\\rows.bmp", &b, IMG_FILE_BMP, 8, 10, 2, LogRows, &log, nullptr),
            IMG_SUCCESS);
  ASSERT_EQ(log.rows.size(), 100u);
  for (INT i = 0; i < 100; ++i) EXPECT_EQ(log.rows[std::size_t(i)], i);
  Pnm pnm;
  ASSERT_TRUE(picture::ParsePnm(
      picture::Bytes(RunProgram({"bmptopnm", Host("c:\\Scans\\rows.bmp")})), pnm));
  EXPECT_EQ(Compare(b, pnm).max, 0);

  // A stop leaves the file that held the name as it was, and nothing beside it.
  for (INT format : {IMG_FILE_BMP, IMG_FILE_TIF, IMG_FILE_JPEG, IMG_FILE_PNG}) {
    RowLog stopping;
    stopping.stopAt = 40;
    EXPECT_EQ(ImgSaveFile("c:\\Scans\\rows.bmp", &b, format, 8, 10, 2, LogRows, &stopping, nullptr),
              IMG_ERROR_USER_ABORT);
    EXPECT_EQ(stopping.rows.size(), 40u);
  }
  Pnm again;
  ASSERT_TRUE(picture::ParsePnm(
      picture::Bytes(RunProgram({"bmptopnm", Host("c:\\Scans\\rows.bmp")})), again));
  EXPECT_EQ(again.data, pnm.data);
  EXPECT_EQ(std::distance(fs::directory_iterator(Host("c:\\Scans")), fs::directory_iterator()), 1);
  ImgFreeBitmap(&b);
}

TEST_F(ImagingFiles, RefusedSavesAndNamesLeaveNothingBehind) {
  IMGBITMAP grey = Pattern(40, 10, 8);
  IMGBITMAP empty{};
  EXPECT_EQ(
      ImgSaveFile("c:\\Scans\\x.tif", &grey, IMG_FILE_TIF_G4, 8, 0, 2, nullptr, nullptr, nullptr),
      IMG_ERROR_BITS_PER_PIXEL);
  EXPECT_EQ(ImgSaveFile("c:\\Scans\\x.gif", &grey, 99, 8, 0, 2, nullptr, nullptr, nullptr),
            IMG_ERROR_FILE_FORMAT);
  EXPECT_EQ(
      ImgSaveFile("c:\\Scans\\x.bmp", &empty, IMG_FILE_BMP, 0, 0, 2, nullptr, nullptr, nullptr),
      IMG_ERROR_NO_BITMAP);
  EXPECT_EQ(
      ImgSaveFile("c:\\Scans\\x.jpg", &grey, IMG_FILE_JPEG, 8, 101, 2, nullptr, nullptr, nullptr),
      IMG_ERROR_INV_PARAMETER);
  EXPECT_EQ(
      ImgSaveFile("c:\\Missing\\x.bmp", &grey, IMG_FILE_BMP, 8, 0, 2, nullptr, nullptr, nullptr),
      IMG_ERROR_FILE_OPEN);
  EXPECT_TRUE(fs::is_empty(Host("c:\\Scans")));
  // A link in the name's place is replaced by the file, never written through.
  const std::string outside = scratch_ + "/outside.bmp";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, Host("c:\\Scans") + "/link.bmp");
  ASSERT_EQ(
      ImgSaveFile("c:\\Scans\\link.bmp", &grey, IMG_FILE_BMP, 8, 0, 2, nullptr, nullptr, nullptr),
      IMG_SUCCESS);
  EXPECT_FALSE(fs::is_symlink(Host("c:\\Scans") + "/link.bmp"));
  std::ifstream kept(outside);
  std::string word;
  kept >> word;
  EXPECT_EQ(word, "keep");
  // A G4 asked for at 1 bit from a grey page thresholds it (the PDF writer's line-art copy).
  HGLOBAL memory = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(ImgSaveMemory(&memory, &size, &grey, IMG_FILE_TIF_G4, 1, 0, nullptr), IMG_SUCCESS);
  IMGBITMAP back{};
  ASSERT_EQ(ImgLoadMemory(static_cast<const BYTE*>(GlobalLock(memory)), size, &back, 1, 0, nullptr),
            IMG_SUCCESS);
  GlobalUnlock(memory);
  GlobalFree(memory);
  ASSERT_EQ(back.BitsPerPixel, 1);
  for (LONG x = 0; x < 40; ++x)
    EXPECT_EQ(PixelOf(back, x, 4).r, PixelOf(grey, x, 4).r < 128 ? 0 : 255) << x;
  ImgFreeBitmap(&back);
  ImgFreeBitmap(&grey);
}

// A save that keeps others' files: a file or a link at the name stays, the picture takes the
// first free numbered name; where the file system gives no name at all the whole picture is kept
// where it was written. libtiff (tiffinfo) reads every picture kept.
TEST_F(ImagingFiles, ASaveBesideOthersFilesTakesAFreeNameOrKeepsThePicture) {
  IMGBITMAP page = Pattern(64, 40, 1);
  const std::string folder = Host("c:\\Scans");
  const std::string outside = scratch_ + "/outside.tif";
  std::ofstream(outside) << "keep";
  std::ofstream(folder + "/file.tif") << "someone else's";
  fs::create_symlink(outside, folder + "/link.tif");
  const struct {
    const char* name;
    const char* want;
    platform::Placement placement;
  } cases[] = {{"c:\\Scans\\free.tif", "free.tif", platform::Placement::AsAsked},
               {"c:\\Scans\\file.tif", "file (1).tif", platform::Placement::FreeName},
               {"c:\\Scans\\link.tif", "link (1).tif", platform::Placement::FreeName}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::imaging::SavedFile saved;
    ASSERT_EQ(platform::imaging::SaveFileKeepingOthers(c.name, &page, IMG_FILE_TIF_G4, 1, 0,
                                                       nullptr, nullptr, nullptr, &saved),
              IMG_SUCCESS);
    EXPECT_EQ(saved.placement, c.placement);
    EXPECT_EQ(saved.path, folder + "/" + c.want);
    EXPECT_EQ(RunProgram({"tiffinfo", saved.path}).status, 0);
  }
  EXPECT_TRUE(fs::is_symlink(folder + "/link.tif"));
  EXPECT_EQ(Slurp(outside), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(fs::file_size(folder + "/file.tif"), 14u);

  // No rename at all (EIO): the whole picture stays hidden where it was written, read-only.
  platform::SimulateFileSystem({.nameError = EIO});
  platform::imaging::SavedFile saved;
  SetLastError(0);
  EXPECT_EQ(
      platform::imaging::SaveFileKeepingOthers("c:\\Scans\\unnamed.tif", &page, IMG_FILE_TIF_G4, 1,
                                               0, nullptr, nullptr, nullptr, &saved),
      IMG_ERROR_FILE_WRITE);
  platform::SimulateFileSystem();
  EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_FAULT));
  EXPECT_EQ(saved.placement, platform::Placement::Kept);
  std::string becomes;
  EXPECT_TRUE(platform::IsWriterTempName(fs::path(saved.path).filename().string(), &becomes));
  EXPECT_EQ(becomes, "unnamed.tif");
  EXPECT_EQ(RunProgram({"tiffinfo", saved.path}).status, 0);
  EXPECT_EQ(fs::status(saved.path).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_FALSE(fs::exists(folder + "/unnamed.tif"));
  ImgFreeBitmap(&page);
}

// A person's folder on a USB stick (exFAT, FAT through FUSE: no hard links, no no-replace
// rename, FAT no modes at all): each page is saved whole under its name, a second one beside it,
// and nothing of the writer is left there. libtiff and libjpeg read the pages.
TEST_F(ImagingFiles, PagesSavedOnAStickTakeTheirNamesThere) {
  IMGBITMAP line = Pattern(64, 40, 1);
  IMGBITMAP colour = Pattern(64, 40, 24);
  OnEachStick(Host("c:\\Stick"), [&](const FuseDisk& disk) {
    const struct {
      const char* name;
      IMGBITMAP* page;
      LONG format;
      const char* want;
    } saves[] = {{"c:\\Stick\\page.tif", &line, IMG_FILE_TIF_G4, "page.tif"},
                 {"c:\\Stick\\page.tif", &line, IMG_FILE_TIF_G4, "page (1).tif"},
                 {"c:\\Stick\\page.jpg", &colour, IMG_FILE_JPEG, "page.jpg"}};
    // Each page carries its comment, as a scan's does.
    static const char text[] = "Kestrane-MFP-2711-AB";
    for (UINT slot = 0; slot < IMG_COMMENT_SLOTS; ++slot) ImgSetComment(slot, nullptr, 0);
    ImgSetComment(IMG_COMMENT_DESCRIPTION, reinterpret_cast<const BYTE*>(text), sizeof text);
    ImgSetComment(IMG_COMMENT_JPEG, reinterpret_cast<const BYTE*>(text), sizeof text);
    IMGSAVEOPTIONS options;
    ImgGetDefaultSaveOptions(&options);
    options.WriteComments = 1;
    std::set<std::string> want;
    for (const auto& save : saves) {
      SCOPED_TRACE(save.want);
      platform::imaging::SavedFile saved;
      ASSERT_EQ(platform::imaging::SaveFileKeepingOthers(save.name, save.page, save.format,
                                                         save.page->BitsPerPixel, 10, nullptr,
                                                         nullptr, &options, &saved),
                IMG_SUCCESS)
          << GetLastError();
      EXPECT_EQ(saved.path, disk.Folder() + "/" + save.want);
      want.insert(save.want);
    }
    for (const char* tiff : {"/page.tif", "/page (1).tif"}) {
      const ProgramRun info = RunProgram({"tiffinfo", disk.Folder() + tiff});
      EXPECT_EQ(info.status, 0) << tiff;
      EXPECT_NE(info.out.find(text), std::string::npos) << tiff << info.out;
    }
    EXPECT_EQ(ReadJpeg(disk.Folder() + "/page.jpg").comments.size(), 1u);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(disk.Folder()))
      names.insert(entry.path().filename().string());
    EXPECT_EQ(names, want);
  });
  for (UINT slot = 0; slot < IMG_COMMENT_SLOTS; ++slot) ImgSetComment(slot, nullptr, 0);
  ImgFreeBitmap(&line);
  ImgFreeBitmap(&colour);
}

// A write that fails says why: under a file size limit (EFBIG) both saves answer
// IMG_ERROR_FILE_WRITE with ERROR_FILE_TOO_LARGE and leave nothing. Run in a child whose limit
// reaches no other file of the tests.
TEST_F(ImagingFiles, AFailedWriteSaysWhy) {
  IMGBITMAP page = Smooth(400, 300, 24);
  const int answer = RunUnderFileSizeLimit(4096, [&] {
    SetLastError(0);
    if (ImgSaveFile("c:\\Scans\\big.bmp", &page, IMG_FILE_BMP, 24, 0, 2, nullptr, nullptr,
                    nullptr) != IMG_ERROR_FILE_WRITE)
      return 251;
    if (GetLastError() != ERROR_FILE_TOO_LARGE) return 252;
    SetLastError(0);
    platform::imaging::SavedFile saved;
    if (platform::imaging::SaveFileKeepingOthers("c:\\Scans\\big.tif", &page, IMG_FILE_TIF, 24, 0,
                                                 nullptr, nullptr, nullptr,
                                                 &saved) != IMG_ERROR_FILE_WRITE)
      return 253;
    if (GetLastError() != ERROR_FILE_TOO_LARGE) return 254;
    return saved.placement == platform::Placement::None ? 0 : 255;
  });
  EXPECT_EQ(answer, 0);
  EXPECT_TRUE(fs::is_empty(Host("c:\\Scans")));
  ImgFreeBitmap(&page);
}

TEST_F(ImagingFiles, DamagedFilesFailCleanlyAndLeaveTheBitmapAlone) {
  IMGBITMAP colour = Smooth(64, 48, 24);
  IMGBITMAP line = Pattern(64, 48, 1);
  struct Saved {
    const char* name;
    INT format;
    IMGBITMAP* bitmap;
  };
  const Saved saved[] = {{"c:\\Scans\\d.bmp", IMG_FILE_BMP, &colour},
                         {"c:\\Scans\\d.tif", IMG_FILE_TIF, &colour},
                         {"c:\\Scans\\d4.tif", IMG_FILE_TIF_G4, &line},
                         {"c:\\Scans\\d.jpg", IMG_FILE_JPEG, &colour},
                         {"c:\\Scans\\d.png", IMG_FILE_PNG, &colour}};
  IMGBITMAP held = Pattern(5, 5, 8);
  const std::vector<BYTE> heldPixels(held.Data, held.Data + held.DataSize);
  for (const Saved& s : saved) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(ImgSaveFile(s.name, s.bitmap, s.format, 0, 10, 2, nullptr, nullptr, nullptr),
              IMG_SUCCESS);
    const std::vector<BYTE> whole = Slurp(Host(s.name));
    // Cut after the signature, inside the header, at the middle of the pixels, before the end.
    for (std::size_t keep : {std::size_t{2}, std::size_t{20}, whole.size() / 2, whole.size() - 9}) {
      SCOPED_TRACE(keep);
      EXPECT_LT(ImgLoadMemory(whole.data(), keep, &held, 0, IMG_ORDER_BGR, nullptr), 0);
      // The same cut file on disk (TIFFs are read from the file, not from memory).
      std::ofstream(Host("c:\\Scans") + "/cut", std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(whole.data()), std::streamsize(keep));
      EXPECT_LT(ImgLoadFile("c:\\Scans\\cut", &held, 0, IMG_ORDER_BGR, nullptr), 0);
      EXPECT_EQ(held.Width, 5);
      EXPECT_EQ(std::vector<BYTE>(held.Data, held.Data + held.DataSize), heldPixels);
    }
  }
  // Sizes a header claims are checked before anything is allocated or read.
  std::vector<BYTE> bmp = Slurp(Host("c:\\Scans\\d.bmp"));
  const std::vector<BYTE> good = bmp;
  platform::StoreLe32(bmp.data() + 18, 0x7FFFFFFF);  // width
  EXPECT_EQ(ImgLoadMemory(bmp.data(), bmp.size(), &held, 0, 0, nullptr), IMG_ERROR_FILE_FORMAT);
  bmp = good;
  platform::StoreLe32(bmp.data() + 22, 0x80000000u);  // height −2^31
  EXPECT_EQ(ImgLoadMemory(bmp.data(), bmp.size(), &held, 0, 0, nullptr), IMG_ERROR_FILE_FORMAT);
  bmp = good;
  platform::StoreLe32(bmp.data() + 10, 0xFFFFFFF0u);  // pixels past the end
  EXPECT_EQ(ImgLoadMemory(bmp.data(), bmp.size(), &held, 0, 0, nullptr), IMG_ERROR_FILE_FORMAT);
  bmp = good;
  platform::StoreLe32(bmp.data() + 14, 0xFFFFFFF0u);  // header larger than the file
  EXPECT_EQ(ImgLoadMemory(bmp.data(), bmp.size(), &held, 0, 0, nullptr), IMG_ERROR_FILE_FORMAT);
  EXPECT_EQ(ImgLoadFile("c:\\Scans\\none.bmp", &held, 0, 0, nullptr), IMG_ERROR_FILE_OPEN);
  // A folder or a pipe in a page's place is not a page (and the pipe does not block the load).
  ASSERT_EQ(::mkfifo((Host("c:\\Scans") + "/pipe.bmp").c_str(), 0600), 0);
  EXPECT_EQ(ImgLoadFile("c:\\Scans\\pipe.bmp", &held, 0, 0, nullptr), IMG_ERROR_FILE_OPEN);
  EXPECT_EQ(ImgLoadFile("c:\\Scans", &held, 0, 0, nullptr), IMG_ERROR_FILE_OPEN);
  EXPECT_EQ(std::vector<BYTE>(held.Data, held.Data + held.DataSize), heldPixels);
  ImgFreeBitmap(&held);
  ImgFreeBitmap(&colour);
  ImgFreeBitmap(&line);
}

// The decoders' bound admits every page the scanner gives, the largest (legal at 1200 dpi) among
// them, in each format the suite writes a line-art page in, and refuses a file just past it
// before it makes the picture, however high a program asks the bound to be. Line art keeps each
// picture at a few tens of megabytes.
TEST_F(ImagingFiles, TheLargestScannedPageReadsBackAndAFileJustPastTheBoundDoesNot) {
  const struct {
    const char* name;
    INT format;
  } formats[] = {{"c:\\Scans\\big.tif", IMG_FILE_TIF},
                 {"c:\\Scans\\big4.tif", IMG_FILE_TIF_G4},
                 {"c:\\Scans\\big.png", IMG_FILE_PNG},
                 {"c:\\Scans\\big.bmp", IMG_FILE_BMP}};
  const struct {
    LONG width, height;
    bool reads;
  } sizes[] = {{10200, 16800, true},    // legal, 8.5 x 14 in at 1200 dpi
               {16384, 16384, true},    // 2^28 pixels, the bound
               {16384, 16385, false}};  // 2^14 pixels past it
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.height);
    IMGBITMAP page{};
    ASSERT_EQ(ImgCreateBitmap(&page, IMG_MEMORY_CONVENTIONAL, size.width, size.height, 1,
                              IMG_ORDER_BGR, nullptr, 0, 0),
              IMG_SUCCESS);
    // A black mark at the start of the last row, to see that the rows read back in place.
    page.Data[std::size_t(page.BytesPerLine) * std::size_t(page.Height - 1)] = 0xFF;
    for (const auto& f : formats) {
      SCOPED_TRACE(f.name);
      ASSERT_EQ(ImgSaveFile(f.name, &page, f.format, 0, 0, 2, nullptr, nullptr, nullptr),
                IMG_SUCCESS);
      IMGBITMAP back{};
      IMGFILEINFO info{};
      if (size.reads) {
        ASSERT_EQ(ImgLoadFile(f.name, &back, 0, IMG_ORDER_BGR, &info), IMG_SUCCESS);
        EXPECT_EQ(back.Width, size.width);
        EXPECT_EQ(back.Height, size.height);
        ASSERT_EQ(back.BitsPerPixel, 1);
        LONG wrong = 0;
        for (LONG y : {LONG{0}, size.height / 2, size.height - 1})
          for (LONG x = 0; x < size.width; ++x) {
            const Rgb want = PixelOf(page, x, y), got = PixelOf(back, x, y);
            wrong += want.r != got.r || want.g != got.g || want.b != got.b;
          }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(PixelOf(back, 0, size.height - 1).g, 0);  // the mark
        ImgFreeBitmap(&back);
        info = {};
        EXPECT_EQ(ImgFileInfo(f.name, &info), IMG_SUCCESS);
        EXPECT_EQ(info.Height, size.height);
      } else {
        // Also where a program asks for a higher bound: the bound can only be lowered.
        for (const std::int64_t asked : {std::int64_t{0}, std::int64_t{1} << 40}) {
          if (asked) platform::imaging::LimitFilePixels(asked);
          EXPECT_EQ(ImgLoadFile(f.name, &back, 0, IMG_ORDER_BGR, &info), IMG_ERROR_FILE_FORMAT);
          EXPECT_EQ(back.Data, nullptr);
          EXPECT_EQ(ImgFileInfo(f.name, &info), IMG_ERROR_FILE_FORMAT);
        }
      }
      fs::remove(Host(f.name));
    }
    ImgFreeBitmap(&page);
  }
}

}  // namespace
