// Saved pages judged by outside tools: tiffinfo for the TIFF fields and comment, bmptopnm for
// the BMP, the toolkit's loader for the pixels, qpdf and pdfimages for the PDF pages.

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "logo_form.h"
#include "settings_form.h"
#include "platform/pdf.h"
#include "platform/root.h"
#include "platform/system.h"
#include "program_entry.h"
#include "shell_fixture.h"
#include "win/pdf.h"
#include "testsupport/arrivals.h"
#include "testsupport/run_program.h"
#include "testsupport/size_limit.h"

namespace {

using namespace mervo;
using mervo_test::Page;
using mervo_test::SetMachineText;

// A page of `bits` with a pattern in every row; line-art rows of `rowBytes` hold stray bits in
// their padding when asked.
void MakePage(IMGBITMAP* bm, int width, int height, int bits, int rowBytes = 0) {
  ASSERT_EQ(
      ImgCreateBitmap(bm, IMG_MEMORY_CONVENTIONAL, width, height, bits, IMG_ORDER_BGR, nullptr,
                      bits == 1   ? 2
                      : bits == 8 ? 256
                                  : 0,
                      0),
      IMG_SUCCESS);
  if (rowBytes) {
    ASSERT_EQ(ImgSetRowLength(bm, rowBytes), IMG_SUCCESS);
  }
  ImgSetResolution(bm, 300, 300);
  for (int y = 0; y < height; ++y) {
    BYTE* row = bm->Data + static_cast<std::size_t>(y) * bm->BytesPerLine;
    for (int x = 0; x < bm->BytesPerLine; ++x) {
      row[x] =
          static_cast<BYTE>(bits == 1 ? ((x + y / 16) % 3 == 0 ? 0xF0 : 0x0F)
                                      : (x / (bits / 8) / 16 + y) & 0xFF);  // smooth, as a photo is
    }
  }
}

class SavePagesTest : public mervo_test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    SetMachineText("DLLPATH", MERVO_ENGINE_FULL);
    forms_ = CreateForms({});
    main_ = forms_->main.get();
    std::strcpy(forms_->logo->FModelName, "ModelNameLongerThanEleven");
    main_->FTargetFolder = "C:\\Scans";
    std::filesystem::create_directories(platform::HostPath("C:\\Scans"));
    Pin(2026, 1, 3, 9, 0, 5);
  }
  void TearDown() override {
    platform::SetLocalTime(nullptr);
    forms_.reset();
    ShellTest::TearDown();
  }
  void Pin(int y, int mo, int d, int h, int mi, int s) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(y), t.wMonth = static_cast<WORD>(mo), t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(h), t.wMinute = static_cast<WORD>(mi),
    t.wSecond = static_cast<WORD>(s);
    platform::SetLocalTime(&t);
  }
  static std::string Host(const std::string& windows) { return platform::HostPath(windows); }
  std::unique_ptr<Forms> forms_;
  TMainForm* main_ = nullptr;
};

TEST_F(SavePagesTest, ImageFilesNamesFieldsAndPixels) {
  struct Case {
    const char* name;
    int bits;
    int format;
    const char* extension;
    const char* compression;  // tiffinfo's, null for other formats
    int maxDifference;
  } const cases[] = {
      {"BMP line art", 1, IMG_FILE_BMP, ".bmp", nullptr, 0},
      {"G4 TIFF", 1, IMG_FILE_TIF_G4, ".tif", "CCITT Group 4", 0},
      {"grey TIFF", 8, IMG_FILE_TIF, ".tif", "None", 0},
      {"colour JPEG", 24, IMG_FILE_JPEG, ".jpg", nullptr, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page;
    MakePage(&page.bm, 2480, 64, c.bits, c.bits == 1 ? 310 : 0);
    // A program that takes each file out of the folder as it appears sees the page once, with
    // its comment in it (checked below).
    Arrivals arrivals(Host("C:\\Scans"));
    ASSERT_TRUE(arrivals.Watching());
    ASSERT_EQ(main_->SaveScannedImage(&page.bm, c.format, 1, c.extension), IMG_SUCCESS);
    EXPECT_EQ(main_->FLastSavedFile, std::string("C:\\Scans\\20260103-090005") + c.extension);
    EXPECT_EQ(arrivals.Take(),
              std::vector<std::string>{"20260103-090005" + std::string(c.extension)});
    const std::string file = Host(main_->FLastSavedFile);
    ASSERT_TRUE(std::filesystem::exists(file));
    if (c.compression) {
      const std::string info = RunProgram({"tiffinfo", file}, {.errorToOut = true}).out;
      EXPECT_NE(info.find(std::string("Compression Scheme: ") + c.compression), std::string::npos)
          << info;
      EXPECT_NE(info.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << info;
      EXPECT_NE(info.find("ImageDescription: Kestrane-ModelNameLo\n"), std::string::npos) << info;
    }
    if (c.format == IMG_FILE_BMP) {
      const ProgramRun pnm = RunProgram({"bmptopnm", file});
      EXPECT_NE(pnm.out.substr(0, 2), "") << "bmptopnm refused it";
      EXPECT_EQ(pnm.status, 0);
    }
    Page back;
    ASSERT_EQ(ImgLoadFile(main_->FLastSavedFile.c_str(), &back.bm, c.bits, IMG_ORDER_BGR, nullptr),
              IMG_SUCCESS);
    ASSERT_EQ(back.bm.Width, page.bm.Width);
    ASSERT_EQ(back.bm.Height, page.bm.Height);
    const int bytes = (page.bm.Width * c.bits + 7) / 8;
    int worst = 0;
    for (int y = 0; y < page.bm.Height; ++y)
      for (int x = 0; x < bytes; ++x)
        worst = std::max(worst, std::abs(page.bm.Data[y * page.bm.BytesPerLine + x] -
                                         back.bm.Data[y * back.bm.BytesPerLine + x]));
    EXPECT_LE(worst, c.maxDifference);
    // The next case's page has the same name (the JPEG is looked at below).
    if (c.format != IMG_FILE_JPEG) std::filesystem::remove(file);
  }
  // The JPEG's comment: the text with its NUL, in a COM segment.
  std::ifstream jpeg(Host("C:\\Scans\\20260103-090005.jpg"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(jpeg)), {});
  const std::string com = std::string("\xFF\xFE\x00\x17", 4) + "Kestrane-ModelNameLo" + '\0';
  EXPECT_NE(bytes.find(com), std::string::npos);
}

TEST_F(SavePagesTest, FeederBatchKeepsItsStem) {
  forms_->logo->FAdfLoaded = 1;
  Page page;
  MakePage(&page.bm, 64, 16, 8);
  for (int n = 1; n <= 3; ++n) {
    Pin(2026, 1, 3, 9, 0, 5 + n);  // a second passes per page
    ASSERT_EQ(main_->SaveScannedImage(&page.bm, IMG_FILE_TIF, n, ".tif"), IMG_SUCCESS);
    EXPECT_EQ(main_->FLastSavedFile, "C:\\Scans\\20260103-090006-" + std::to_string(n) + ".tif");
  }
  // A later page with no stem takes a new one.
  main_->FBatchStem.clear();
  Pin(2026, 12, 24, 23, 59, 59);
  ASSERT_EQ(main_->SaveScannedImage(&page.bm, IMG_FILE_BMP, 4, ".bmp"), IMG_SUCCESS);
  EXPECT_EQ(main_->FLastSavedFile, "C:\\Scans\\20261224-235959-4.bmp");
}

TEST_F(SavePagesTest, PdfPagesKeepTheirWidth) {
  const std::string pdf = "C:\\Scans\\20260103-090005.pdf";
  Page lineArt;
  MakePage(&lineArt.bm, 2480, 96, 1, 312);  // rows longer than the width needs
  Page grey;
  MakePage(&grey.bm, 200, 100, 8);
  ASSERT_EQ(main_->WritePdfPages(&lineArt.bm, pdf, 300, 0, nullptr, 1), 1);
  ASSERT_EQ(main_->WritePdfPages(&grey.bm, pdf, 150, 1, ImgConvertToDIB(&grey.bm), 2), 1);
  // A DIB that is no DIB fails the page; the document stays usable.
  HGLOBAL junk = GlobalAlloc(GMEM_MOVEABLE, 8);
  EXPECT_EQ(main_->WritePdfPages(&grey.bm, pdf, 150, 1, junk, 3), -1);
  ASSERT_EQ(_pdfEndFile(), 1);
  const std::string file = Host(pdf);
  EXPECT_EQ(RunProgram({"qpdf", "--check", file}).status, 0);
  const std::string list = RunProgram({"pdfimages", "-list", file}, {.errorToOut = true}).out;
  std::istringstream lines(list);
  std::vector<std::string> rows;
  for (std::string l; std::getline(lines, l);) rows.push_back(l);
  ASSERT_EQ(rows.size(), 4u) << list;
  EXPECT_NE(rows[2].find("2480    96  gray    1   1  ccitt"), std::string::npos) << list;
  EXPECT_NE(rows[3].find("200   100  gray    1   8  jpeg"), std::string::npos) << list;
  // The line-art page as a reader decodes it (a PBM, 1 = black) is the bitmap bit for bit:
  // entry 1 of its palette is black, and the pad bytes of its rows are not on the page.
  const std::string prefix = Host("C:\\Scans") + "/extract";
  RunProgram({"pdfimages", "-f", "1", "-l", "1", file, prefix});
  std::ifstream pbm(prefix + "-000.pbm", std::ios::binary);
  std::string magic;
  int width = 0, height = 0;
  pbm >> magic >> width >> height;
  pbm.get();
  ASSERT_EQ(magic, "P4");
  ASSERT_EQ(width, 2480);
  ASSERT_EQ(height, 96);
  std::vector<char> row(310);
  for (int y = 0; y < height; ++y) {
    ASSERT_TRUE(pbm.read(row.data(), 310)) << y;
    ASSERT_EQ(std::memcmp(row.data(), lineArt.bm.Data + std::size_t(y) * 312, 310), 0) << y;
  }
}

// A page is saved whole or reported as failed, whatever the room for its file: under a file
// size limit (SIGXFSZ ignored, so writes past it fail with EFBIG) below, at and above the size
// of the page without its comment, every TIFF kind either answers success and tiffinfo reads it,
// or answers a failure and leaves no file. The save's result is the page's outcome: at the
// page's own size the page is saved and only its comment, which needs more room, is missing.
TEST_F(SavePagesTest, PageUnderASizeLimitIsWholeOrFailed) {
  struct Kind {
    const char* name;
    int bits;
    int format;
  } const kinds[] = {
      {"G4 TIFF", 1, IMG_FILE_TIF_G4},
      {"grey TIFF", 8, IMG_FILE_TIF},
      {"colour TIFF", 24, IMG_FILE_TIF},
  };
  FileSizeLimit sizeLimit;  // none yet; the test's, put back at its end
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    Page page;
    MakePage(&page.bm, 600, 80, k.bits);
    // The page's size without its comment.
    IMGSAVEOPTIONS options;
    ImgGetDefaultSaveOptions(&options);
    if (k.bits == 8) options.Flags |= IMG_SAVE_GREY_TIFF;
    const char* plain = "C:\\Scans\\plain.tif";
    ASSERT_EQ(ImgSaveFile(plain, &page.bm, k.format, k.bits, 10, 2, nullptr, nullptr, &options),
              IMG_SUCCESS);
    const auto size = std::filesystem::file_size(Host(plain));
    for (const rlim_t limit :
         {rlim_t(size / 2), rlim_t(size), rlim_t(size + 8), rlim_t(size * 2)}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(size));
      std::filesystem::remove(Host("C:\\Scans\\20260103-090005.tif"));
      ASSERT_TRUE(sizeLimit.Set(limit));
      const int result = main_->SaveScannedImage(&page.bm, k.format, 1, ".tif");
      ASSERT_TRUE(sizeLimit.Lift());
      const std::string file = Host(main_->FLastSavedFile);
      if (limit < size) {
        EXPECT_NE(result, IMG_SUCCESS);
        EXPECT_FALSE(std::filesystem::exists(file));
        continue;
      }
      ASSERT_EQ(result, IMG_SUCCESS);
      const ProgramRun tiffinfo = RunProgram({"tiffinfo", file}, {.errorToOut = true});
      const std::string& info = tiffinfo.out;
      EXPECT_EQ(tiffinfo.status, 0) << info;
      EXPECT_EQ(info.find("Failed"), std::string::npos) << info;
      const bool commented =
          info.find("ImageDescription: Kestrane-ModelNameLo\n") != std::string::npos;
      if (limit == size) {
        EXPECT_FALSE(commented) << info;
      }
      if (limit >= size * 2) {
        EXPECT_TRUE(commented) << info;
      }
    }
  }
}

}  // namespace
