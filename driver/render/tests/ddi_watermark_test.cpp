// Watermarks and overlays on bands: the soft path of the 64-bit print host against the
// engine-alone page ANDed with the page bitmap placed by its rules, the paste step's edge
// cases, the request file and special-application detection.
#include <jpeglib.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bmp_files.h"
#include "ddi_fixture.h"
#include "ddi_pages.h"
#include "drvcommon/overlay.h"
#include "drvcommon/watermark_text.h"
#include "platform/gdi.h"
#include "platform/system.h"
#include "platform/user.h"
#include "win/winuser.h"
#include "render/special_app.h"
#include "render/watermark.h"

namespace {

// ANDs a 1-bit picture (top row first, 1 = white) into a reference page (1 = black) at
// the place its placement gives.
void PlacePicture(Reference& page, const std::vector<BYTE>& bmp, int placement) {
  const LONG pw = static_cast<LONG>(GetLe(bmp, 18)), ph = static_cast<LONG>(GetLe(bmp, 22));
  const size_t off = GetLe(bmp, 10), rowBytes = (pw + 31) / 32 * 4;
  const int col = placement % 3, row = placement / 3;
  LONG x = col == 0 ? 0 : col == 1 ? (page.width - pw) / 2 : page.width - pw;
  x = x / 8 * 8;
  if (x < 0) x = 0;
  const LONG y = row == 0 ? 0 : row == 1 ? (page.height - ph) / 2 : page.height - ph;
  for (LONG j = 0; j < ph; ++j)
    for (LONG i = 0; i < pw; ++i) {
      const LONG px = x + i, py = y + j;
      if (px < 0 || py < 0 || px >= page.width || py >= page.height) continue;
      const BYTE b = bmp[off + size_t(ph - 1 - j) * rowBytes + i / 8];
      if (!((b >> (7 - i % 8)) & 1))
        page.bits[size_t(py) * page.stride + px / 8] |= static_cast<BYTE>(0x80 >> (px % 8));
    }
}

class SoftPathTest : public DdiPrintTest {
 protected:
  void SetUp() override {
    DdiPrintTest::SetUp();
    ASSERT_TRUE(InstallImagingModules(MFP_LTKRN, MFP_LTFIL));
  }
  void Probe(LONG* w, LONG* h) {
    std::vector<PageList> none;
    platform::PrintHostJob probe = Print(none);
    *w = static_cast<LONG>(probe.gdiInfo.ulHorzRes);
    *h = static_cast<LONG>(probe.gdiInfo.ulVertRes);
    device_->Clear();
  }
  int TempFiles() {
    char dir[MAX_PATH];
    kzGetPathName(dir, sizeof dir, 0);
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(platform::HostPath(dir)))
      n += e.path().filename().string().rfind('$', 0) == 0;
    return n;
  }
  void WriteOverlayPng() {
    GreyPicture p{900, 500, {}};
    p.pixels.resize(size_t(900) * 500);
    for (LONG y = 0; y < 500; ++y)
      for (LONG x = 0; x < 900; ++x)
        p.pixels[size_t(y) * 900 + x] =
            static_cast<BYTE>(((x / 40 + y / 40) % 2) ? 30 + x % 200 : 250);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = 900;
    image.height = 500;
    image.format = PNG_FORMAT_GRAY;
    ASSERT_TRUE(png_image_write_to_file(&image, platform::HostPath("c:\\overlay.png").c_str(), 0,
                                        p.pixels.data(), 0, nullptr));
  }
  // A JPEG of w x h at c:\overlay.jpg: dark bars on a light ramp.
  void WriteOverlayJpeg(int w, int h) {
    FILE* f = std::fopen(platform::HostPath("c:\\overlay.jpg").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        row[size_t(x) * 3] = row[size_t(x) * 3 + 1] = row[size_t(x) * 3 + 2] =
            static_cast<JSAMPLE>((x / 100) % 2 ? 20 : 160 + (x + y) % 90);
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    ASSERT_EQ(std::fclose(f), 0);
  }
  // An overlay job of the picture at `path` (the GDI path's own size, centred).
  void SetOverlay(const std::u16string& path) {
    dm_.priv.WMType = 1;
    CopyWide(dm_.priv.BG.name, 260, path);
    dm_.priv.applySel = 1;
    dm_.priv.BG.wBrightness = 2;
    dm_.priv.BG.wPosition = 4;
    dm_.priv.BG.wResize = 0;
  }
  // The black dots of the pages the device printed.
  long PrintedDots() {
    long dots = 0;
    for (const devsim::PrintedPage& p : device_->Pages()) dots += long(p.dotCount);
    return dots;
  }
};

struct OverlayCase {
  const char* name;
  SHORT paper, orientation;
  LONG applySel;
  WORD position, resize;
};

class SoftOverlayTest : public SoftPathTest, public ::testing::WithParamInterface<OverlayCase> {};

// The device's pages equal the engine-alone pages ANDed with the overlay bitmap the
// pipeline makes, placed by wPosition, on the pages the selection includes.
TEST_P(SoftOverlayTest, PageEqualsEngineAloneAndOverlay) {
  const OverlayCase& c = GetParam();
  dm_.dm.dmPaperSize = c.paper;
  dm_.dm.dmOrientation = c.orientation;
  LONG w, h;
  Probe(&w, &h);
  WriteOverlayPng();
  dm_.priv.WMType = 1;
  CopyWide(dm_.priv.BG.name, 260, u"c:\\overlay.png");
  dm_.priv.applySel = c.applySel;
  dm_.priv.BG.wBrightness = 2;
  dm_.priv.BG.wPosition = c.position;
  dm_.priv.BG.wResize = c.resize;
  std::vector<PageList> pages = {DrawingPage(w, h, 5), DrawingPage(w, h, 17)};
  const int before = TempFiles();
  platform::PrintHostJob job = PrintAsHost(pages);
  ExpectNoDeviceErrors();
  EXPECT_EQ(TempFiles(), before);
  // The page bitmap as the soft path asks the pipeline for it.
  WriteHostFile("c:\\expected.bmp", {});
  ASSERT_EQ(
      kzCreateOverlayBMP(u"c:\\overlay.png", "c:\\expected.bmp", w, h, 1, 1000, dm_.priv.Density, 1,
                         &kThreshold16[0][0], 16, 16, 1, 2, 1, 0, c.resize, c.resize == 1 ? 1 : 0),
      KZ_OK);
  const std::vector<BYTE> bmp = ReadHostFile("c:\\expected.bmp");
  const std::vector<devsim::PrintedPage> got = device_->Pages();
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Reference want = RenderAlone(pages[i], w, h, job);
    if (Band_PageSelected(static_cast<DWORD>(c.applySel), static_cast<DWORD>(i + 1)))
      PlacePicture(want, bmp, c.position);
    ExpectSamePage(got[i], want, c.orientation == DMORIENT_LANDSCAPE);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Overlays, SoftOverlayTest,
    ::testing::Values(OverlayCase{"PortraitWholeCentre", DMPAPER_A4, DMORIENT_PORTRAIT, 1, 4, 0},
                      OverlayCase{"PortraitBandedEveryPage", DMPAPER_LEGAL, DMORIENT_PORTRAIT, 1, 8,
                                  2},
                      OverlayCase{"LandscapeFirstOnly", DMPAPER_A4, DMORIENT_LANDSCAPE, 2, 5, 0},
                      OverlayCase{"LandscapeTiled", DMPAPER_A4, DMORIENT_LANDSCAPE, 1, 0, 1}),
    [](const ::testing::TestParamInfo<OverlayCase>& info) { return std::string(info.param.name); });

class SoftTextTest : public SoftPathTest {
 protected:
  void SetUpMark(const std::u16string& text) { SetTextWatermark(u"draft", text, 72, 45, 0); }
  void InstallProgram() {
    char program[MAX_PATH];
    ASSERT_TRUE(
        kzGetPathName(program, sizeof program, KZ_DIR_KEEP | KZ_DIR_SYSTEM | KZ_FILE_SM_EXE));
    std::filesystem::copy_file(MFP_WM_STANDIN, platform::HostPath(program),
                               std::filesystem::copy_options::overwrite_existing);
  }
};

// The status monitor's stand-in draws the page bitmap from the request; the soft path
// pastes it at the top left of every page.
TEST_F(SoftTextTest, RequestedBitmapIsPasted) {
  LONG w, h;
  Probe(&w, &h);
  SetUpMark(u"DRAFT");
  InstallProgram();
  platform::SetClockScale(1);  // the program's real run is waited for
  std::vector<PageList> pages = {DrawingPage(w, h, 9)};
  const int before = TempFiles();
  platform::PrintHostJob job = PrintAsHost(pages);
  ExpectNoDeviceErrors();
  EXPECT_EQ(TempFiles(), before);
  Reference want = RenderAlone(pages[0], w, h, job);
  for (LONG y = h / 3; y < h / 3 + 30; ++y)
    for (LONG x = w / 8; x < w / 2; ++x)
      want.bits[size_t(y) * want.stride + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
  ASSERT_EQ(device_->Pages().size(), 1u);
  ExpectSamePage(device_->Pages()[0], want, false);
}

// Without the program, with a request it refuses, or with one that hangs (given up at
// 7000 ms of the scaled clock), the page prints as the engine drew it.
TEST_F(SoftTextTest, PagePrintsWithoutTheWatermarkWhenNoBitmapComes) {
  LONG w, h;
  Probe(&w, &h);
  struct Case {
    const char* what;
    std::u16string text;
    bool program;
    WORD density;
  };
  for (const Case& c :
       {Case{"no program", u"DRAFT", false, 60}, Case{"refused request", u"DRAFT", true, 10},
        Case{"hanging program", u"hang", true, 60}}) {
    SCOPED_TRACE(c.what);
    device_->Clear();
    SetUpMark(c.text);
    dm_.priv.WaterMark.Density = c.density;
    if (c.program) InstallProgram();
    std::vector<PageList> pages = {DrawingPage(w, h, 21)};
    platform::PrintHostJob job = PrintAsHost(pages);
    ExpectNoDeviceErrors();
    ASSERT_EQ(device_->Pages().size(), 1u);
    ExpectSamePage(device_->Pages()[0], RenderAlone(pages[0], w, h, job), false);
  }
}

struct GdiCase {
  const char* name;
  SHORT paper, orientation;
  WORD position, angle;
};

class GdiPathTest : public SoftPathTest, public ::testing::WithParamInterface<GdiCase> {};

// The GDI path: the device's page equals the engine-alone page with the text watermark
// drawn by a device context over a plain page surface of the same device.
TEST_P(GdiPathTest, TextWatermarkEqualsSurfaceDrawing) {
  const GdiCase& c = GetParam();
  dm_.dm.dmPaperSize = c.paper;
  dm_.dm.dmOrientation = c.orientation;
  LONG w, h;
  Probe(&w, &h);
  SetTextWatermark(u"draft", u"DRAFT 42", 48, c.angle, c.position);
  std::vector<PageList> pages = {DrawingPage(w, h, 13)};
  platform::PrintHostJob job = Print(pages);
  ExpectNoDeviceErrors();
  Reference want = RenderAlone(pages[0], w, h, job);
  const WaterMarkBlock mark = dm_.priv.WaterMark;
  DrawThroughSurfaceDC(want, job, [&](HDC hdc) {
    RECT rect = {0, 0, GetDeviceCaps(hdc, HORZRES), GetDeviceCaps(hdc, VERTRES)};
    WaterMark_DrawText(hdc, rect, mark, 0, 0, 0, 1);
  });
  ASSERT_EQ(device_->Pages().size(), 1u);
  ExpectSamePage(device_->Pages()[0], want, c.orientation == DMORIENT_LANDSCAPE);
  // Something was drawn: the reference differs from the page alone.
  EXPECT_NE(want.bits, RenderAlone(pages[0], w, h, job).bits);
}

INSTANTIATE_TEST_SUITE_P(
    Watermarks, GdiPathTest,
    ::testing::Values(GdiCase{"PortraitWhole45", DMPAPER_A4, DMORIENT_PORTRAIT, 0, 45},
                      GdiCase{"PortraitBandedRepeated", DMPAPER_LEGAL, DMORIENT_PORTRAIT, 1, 30},
                      GdiCase{"Landscape", DMPAPER_A4, DMORIENT_LANDSCAPE, 0, 300}),
    [](const ::testing::TestParamInfo<GdiCase>& info) { return std::string(info.param.name); });

// Without escape 6001 there is no device context: the page prints as the engine drew it.
TEST_F(SoftPathTest, GdiPathWithoutDeviceContextDrawsNothing) {
  LONG w, h;
  Probe(&w, &h);
  dm_.priv.WMType = 0;
  CopyWide(dm_.priv.WaterMark.Name, 128, u"draft");
  CopyWide(dm_.priv.WaterMark.Text, 260, u"DRAFT");
  dm_.priv.WaterMark.Size = 72;
  dm_.priv.WaterMark.Density = 100;
  std::vector<PageList> pages = {DrawingPage(w, h, 3)};
  platform::PrintHostJob job = Job(pages);
  job.sendSaveHdc = false;
  ASSERT_TRUE(platform::PrintThroughEntries(Entries(), job));
  ASSERT_EQ(device_->Pages().size(), 1u);
  ExpectSamePage(device_->Pages()[0], RenderAlone(pages[0], w, h, job), false);
}

// The GDI path's overlay: the picture the pipeline makes, stretched by the device context
// at its own size and placed by wPosition.
TEST_F(SoftPathTest, GdiPathOverlayEqualsSurfaceDrawing) {
  LONG w, h;
  Probe(&w, &h);
  WriteOverlayPng();
  dm_.priv.WMType = 1;
  CopyWide(dm_.priv.BG.name, 260, u"c:\\overlay.png");
  dm_.priv.applySel = 1;
  dm_.priv.BG.wBrightness = 2;
  dm_.priv.BG.wPosition = 4;
  dm_.priv.BG.wResize = 0;
  std::vector<PageList> pages = {DrawingPage(w, h, 8)};
  platform::PrintHostJob job = Print(pages);
  ExpectNoDeviceErrors();
  HGLOBAL picture = BG_BMPLoad(u"c:\\overlay.png", w, h, 2, 0, 600);
  ASSERT_NE(picture, nullptr);
  const BYTE* file = static_cast<const BYTE*>(GlobalLock(picture));
  const std::vector<BYTE> bmp(file, file + GlobalSize(picture));
  GlobalUnlock(picture);
  GlobalFree(picture);
  const LONG pw = static_cast<LONG>(GetLe(bmp, 18)), ph = static_cast<LONG>(GetLe(bmp, 22));
  Reference want = RenderAlone(pages[0], w, h, job);
  DrawThroughSurfaceDC(want, job, [&](HDC hdc) {
    SetStretchBltMode(hdc, HALFTONE);
    StretchDIBits(hdc, (w - pw) / 2, (h - ph) / 2, pw, ph, 0, 0, pw, ph,
                  bmp.data() + GetLe(bmp, 10), reinterpret_cast<const BITMAPINFO*>(bmp.data() + 14),
                  DIB_RGB_COLORS, SRCCOPY);
  });
  ASSERT_EQ(device_->Pages().size(), 1u);
  ExpectSamePage(device_->Pages()[0], want, false);
  EXPECT_NE(want.bits, RenderAlone(pages[0], w, h, job).bits);
}

// A JPEG overlay that cannot be made for want of room (a file-size limit of 1 MiB in the
// printing process; the 8-bit picture needs 3.8 MB, the soft path's page 35 MB) fails the job
// with ERROR_FILE_TOO_LARGE on both paths: no page goes out without the overlay and the job
// is not reported done. With room, the same job prints the overlay's dots.
TEST_F(SoftPathTest, OverlayWithoutRoomFailsTheJobWithItsReason) {
  LONG w, h;
  Probe(&w, &h);
  WriteOverlayJpeg(2400, 1600);
  SetOverlay(u"c:\\overlay.jpg");
  std::vector<PageList> pages = {DrawingPage(w, h, 4)};
  for (bool asHost : {false, true}) {
    SCOPED_TRACE(asHost ? "soft path" : "GDI path");
    device_->Clear();
    EXPECT_EQ(PrintUnderFileSizeLimit(pages, asHost, 1 << 20), ERROR_FILE_TOO_LARGE)
        << "251: printed, 252: failed without a reason";
    EXPECT_EQ(device_->Pages().size(), 0u) << PrintedDots() << " black dots printed";
    device_->Clear();
    platform::PrintHostJob job = Print(pages, asHost);
    ExpectNoDeviceErrors();
    ASSERT_EQ(device_->Pages().size(), 1u);
    long alone = 0;
    for (BYTE b : RenderAlone(pages[0], w, h, job).bits) alone += std::popcount(b);
    EXPECT_GT(PrintedDots(), alone + 1000000) << "the overlay's dots are on the page";
  }
}

// A picture that is missing, is no picture or is cut short keeps the page as the engine
// drew it on both paths (the job prints), and the failure is logged.
TEST_F(SoftPathTest, MissingOrUnreadableOverlayPrintsThePageWithoutIt) {
  LONG w, h;
  Probe(&w, &h);
  const std::vector<BYTE> bmp = MonoBmp(300, 200, [](LONG x, LONG) { return x % 3 == 0; });
  const std::string picture(bmp.begin(), bmp.end());
  char ini[MAX_PATH];
  ASSERT_TRUE(kzGetPathName(ini, sizeof ini, KZ_FILE_SHARED_INI));
  WritePrivateProfileStringA("Debug", "DebugLevel", "1", ini);
  Dbg_ReadDebugLevel();
  struct Case {
    const char* what;
    std::string bytes;  // the file's bytes; none: no file
    bool exists;
  };
  for (const Case& c : {Case{"missing", "", false}, Case{"no picture", "not a picture", true},
                        Case{"cut short", picture.substr(0, picture.size() / 2), true}}) {
    for (bool asHost : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (asHost ? ", soft path" : ", GDI path"));
      const std::string file = platform::HostPath("c:\\picture.bmp");
      std::filesystem::remove(file);
      if (c.exists) std::ofstream(file, std::ios::binary) << c.bytes;
      std::filesystem::remove(platform::HostPath("c:\\debug.log"));
      SetOverlay(u"c:\\picture.bmp");
      device_->Clear();
      std::vector<PageList> pages = {DrawingPage(w, h, 6)};
      platform::PrintHostJob job = Print(pages, asHost);
      ExpectNoDeviceErrors();
      ASSERT_EQ(device_->Pages().size(), 1u);
      ExpectSamePage(device_->Pages()[0], RenderAlone(pages[0], w, h, job), false);
      std::ifstream log(platform::HostPath("c:\\debug.log"));
      const std::string text((std::istreambuf_iterator<char>(log)), {});
      EXPECT_NE(text.find(asHost ? "Band_CreateSoftWMOrBG::kzCreateOverlayBMP() rc = -1"
                                 : "BG_BMPLoad:: kzCreateOverlayBMP fail, ret = -1"),
                std::string::npos);
    }
  }
  WritePrivateProfileStringA("Debug", "DebugLevel", "0", ini);
  Dbg_ReadDebugLevel();
}

// The page selection: 1 every page, 0 all but the first, 2 the first only (the settings
// record takes 1 and 2; 0 comes only from a working copy).
TEST(ApplyWaterMark, PageSelection) {
  EXPECT_TRUE(Band_PageSelected(1, 1));
  EXPECT_TRUE(Band_PageSelected(1, 7));
  EXPECT_FALSE(Band_PageSelected(0, 1));
  EXPECT_TRUE(Band_PageSelected(0, 2));
  EXPECT_TRUE(Band_PageSelected(2, 1));
  EXPECT_FALSE(Band_PageSelected(2, 2));
}

// Where the paste step puts a picture: worked examples and the cut edges.
TEST(ApplyWaterMark, PlacesAndCutsThePicture) {
  struct Case {
    const char* what;
    LONG picW, picH, pageW, pageH, bandLeft, bandTop, bandW, bandH;
    int placement;
  };
  for (const Case& c :
       {Case{"centre of 1000 x 500 on 4800 x 6800", 1000, 500, 4800, 6800, 0, 3000, 4800, 700, 4},
        Case{"taller than the band", 640, 2000, 4800, 6800, 0, 2000, 800, 1000, 3},
        Case{"wider than the page", 5000, 40, 4800, 100, 0, 0, 4800, 100, 1},
        Case{"partial last byte", 13, 5, 64, 10, 0, 0, 64, 10, 0},
        Case{"vertical band to the right", 300, 20, 400, 20, 100, 0, 120, 20, 0},
        Case{"unaligned band left", 300, 20, 400, 20, 37, 0, 120, 20, 2}}) {
    SCOPED_TRACE(c.what);
    const std::vector<BYTE> file =
        MonoBmp(c.picW, c.picH, [](LONG x, LONG y) { return (x + y) % 3 != 0; });
    const LONG stride = (c.bandW + 31) / 32 * 4;
    std::vector<BYTE> band(size_t(stride) * c.bandH, 0xFF);
    ApplyWaterMarkFromMemory(file.data(), file.size(), band.data(), c.pageW, c.pageH, c.bandLeft,
                             c.bandTop, c.bandW, c.bandH, stride, c.placement);
    const int col = c.placement % 3, row = c.placement / 3;
    LONG x = col == 0 ? 0 : col == 1 ? (c.pageW - c.picW) / 2 : c.pageW - c.picW;
    x = std::max<LONG>(0, x / 8 * 8);
    const LONG y = row == 0 ? 0 : row == 1 ? (c.pageH - c.picH) / 2 : c.pageH - c.picH;
    if (c.placement == 4 && c.picW == 1000) {
      EXPECT_EQ(x, 1896);
      EXPECT_EQ(y, 3150);
    }
    long diffs = 0;
    for (LONG r = 0; r < c.bandH; ++r)
      for (LONG d = 0; d < c.bandW; ++d) {
        const LONG px = c.bandLeft + d - x, py = c.bandTop + r - y;
        const bool black = px >= 0 && py >= 0 && px < c.picW && py < c.picH && (px + py) % 3 != 0;
        diffs += (((band[size_t(r) * stride + d / 8] >> (7 - d % 8)) & 1) == 0) != black;
      }
    EXPECT_EQ(diffs, 0);
  }
}

// Files the step refuses leave the band as it was.
TEST(ApplyWaterMark, MalformedFilesLeaveTheBandUnchanged) {
  const std::vector<BYTE> good = MonoBmp(40, 10, [](LONG, LONG) { return true; });
  struct Change {
    const char* what;
    size_t at;
    std::uint32_t value;
    int bytes;
  };
  for (const Change& c :
       {Change{"8 bits", 28, 8, 2}, Change{"palette entry 0 white", 54, 0xFFFFFF, 4},
        Change{"top-down", 22, 0xFFFFFFF6u, 4}, Change{"core header", 14, 12, 4},
        Change{"bits offset past the file", 10, 1000, 4}, Change{"taller than the file", 22, 11, 4},
        Change{"compressed", 30, 1, 4}}) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> bad = good;
    PutLe(bad, c.at, c.value, c.bytes);
    std::vector<BYTE> band(8 * 10, 0xFF);
    EXPECT_FALSE(
        ApplyWaterMarkFromMemory(bad.data(), bad.size(), band.data(), 64, 10, 0, 0, 64, 10, 8, 0));
    EXPECT_EQ(band, std::vector<BYTE>(8 * 10, 0xFF));
  }
  std::vector<BYTE> band(8 * 10, 0xFF);
  EXPECT_FALSE(ApplyWaterMarkFromMemory(good.data(), 60, band.data(), 64, 10, 0, 0, 64, 10, 8, 0));
  EXPECT_TRUE(
      ApplyWaterMarkFromMemory(good.data(), good.size(), band.data(), 64, 10, 0, 0, 64, 10, 8, 0));
}

class RequestFile : public DdiTest {
 protected:
  WaterMarkBlock Mark() {
    WaterMarkBlock m = {};
    CopyWide(m.Text, 260, u"CONFIDENTIAL");
    CopyWide(m.FaceName, 32, u"Arial");
    m.Density = 60;
    m.Size = 72;
    m.Style = 1;
    m.Angle = 45;
    return m;
  }
  std::string Value(const char* key) {
    char v[2048] = {};
    GetPrivateProfileStringA("Watermarks", key, "", v, sizeof v, "c:\\req.ini");
    return v;
  }
};

TEST_F(RequestFile, WritesTextParamAndTable) {
  std::filesystem::create_directories(platform::HostPath("c:\\"));
  std::vector<BYTE> m16(16 * 16), m32(32 * 32);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) m16[r * 16 + c] = kThreshold16[r][c];
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) m32[r * 32 + c] = Threshold32(r, c);
  ASSERT_TRUE(WriteWaterMarkIni("c:\\req.ini", "c:\\wm.bmp", Mark(), 4672, 6752, 1, 4, 7, 1.0f,
                                m16.data(), 16, 16));
  EXPECT_EQ(Value("Text"), "CONFIDENTIAL");
  EXPECT_EQ(Value("Param"), "||60|Arial|72|1|45|4672|6752|1|4|7|16|16|100|0|c:\\wm.bmp");
  EXPECT_EQ(Value("Table0").rfind("|6|82|233|", 0), 0u);
  EXPECT_EQ(Value("Table16"), "");
  // Off 600 dpi: 32 rows of 32 values; a scale of 5139 / 4672 reads 110.
  std::filesystem::remove(platform::HostPath("c:\\req.ini"));
  ASSERT_TRUE(WriteWaterMarkIni("c:\\req.ini", "c:\\wm.bmp", Mark(), 4672, 6752, 1, 4, 7,
                                5139.0f / 4672.0f, m32.data(), 32, 32));
  EXPECT_NE(Value("Param").find("|32|32|110|0|"), std::string::npos);
  for (int j = 0; j < 32; ++j) {
    const std::string row = Value(("Table" + std::to_string(j)).c_str());
    EXPECT_EQ(std::count(row.begin(), row.end(), '|'), 32) << j;
  }
  // A list the reader would cut, or a face name with the separator: no request at all.
  std::filesystem::remove(platform::HostPath("c:\\req.ini"));
  const std::string longPath = "c:\\" + std::string(240, 'p') + ".bmp";
  EXPECT_FALSE(WriteWaterMarkIni("c:\\req.ini", longPath.c_str(), Mark(), 4672, 6752, 1, 4, 7, 1.0f,
                                 m16.data(), 16, 16));
  WaterMarkBlock bar = Mark();
  CopyWide(bar.FaceName, 32, u"Ari|al");
  EXPECT_FALSE(WriteWaterMarkIni("c:\\req.ini", "c:\\wm.bmp", bar, 4672, 6752, 1, 4, 7, 1.0f,
                                 m16.data(), 16, 16));
  EXPECT_FALSE(std::filesystem::exists(platform::HostPath("c:\\req.ini")));
}

// Special applications by file name and by window.
class SpecialApps : public DdiTest {
 protected:
  void TearDown() override {
    platform::SetProcessImageName(std::string());
    DdiTest::TearDown();
  }
};

TEST_F(SpecialApps, ByFileName) {
  platform::SetWindowsVersion(6, 1, 7601, VER_PLATFORM_WIN32_NT);  // Vista and later
  struct Case {
    const char* image;
    int type;
  };
  for (const Case& c : {Case{"C:\\Program Files\\Office\\EXCEL.EXE", 4},
                        Case{"C:\\Windows\\System32\\splwow64.exe", SPECIAL_APP_PRINT_HOST},
                        Case{"C:\\Tools\\PrintDrvStress.exe", SPECIAL_APP_STRESS},
                        Case{"C:\\Tools\\printdrvstress", SPECIAL_APP_STRESS},
                        Case{"C:\\Mervo\\Mervo.exe", 7}, Case{"C:\\apps\\notepad.exe", 0}}) {
    SCOPED_TRACE(c.image);
    platform::SetProcessImageName(c.image);
    EXPECT_EQ(Enable_GetAppTypeFromName(), c.type);
    EXPECT_EQ(Enable_CheckSpecialApp(nullptr), c.type);
  }
  // Below the Vista code the stress-test tool is not special: XP, and Windows 10, whose
  // code is 128.
  for (DWORD major : {5u, 10u}) {
    platform::SetWindowsVersion(major, major == 5 ? 1 : 0, 2600, VER_PLATFORM_WIN32_NT);
    platform::SetProcessImageName("C:\\Tools\\printdrvstress.exe");
    EXPECT_EQ(Enable_CheckSpecialApp(nullptr), 0) << major;
  }
}

// By window: the active window's class and title (prefix, any case), else a listed window
// of the calling thread, else the file name.
TEST_F(SpecialApps, ByWindowClassAndTitle) {
  struct Case {
    const char* cls;
    const char* title;
    int type;
  };
  for (const Case& c : {Case{"TApplication", "Mervo utility", 7}, Case{"tapplication", "MERVO", 7},
                        Case{"XLMAIN", "Book1", 0}, Case{"TApplication", "Other", 0}}) {
    SCOPED_TRACE(c.cls);
    HWND hwnd = platform::user::CreateWindowRecord({c.cls, c.title}, nullptr);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(Enable_GetAppType(hwnd), c.type);
    platform::user::ActivateWindow(hwnd);
    platform::SetProcessImageName("C:\\Office\\excel.exe");
    // An active window decides; an unlisted one leaves no type (the file name is not asked).
    EXPECT_EQ(Enable_CheckSpecialApp(nullptr), c.type);
    platform::user::DestroyWindowRecord(hwnd);
  }
  EXPECT_EQ(Enable_GetAppType(nullptr), 0);
  // No active window: a listed window of this thread wins over the file name. (Vista and
  // later: below its OS code the stress-test tool found by the table is dropped.)
  platform::SetWindowsVersion(6, 1, 7601, VER_PLATFORM_WIN32_NT);
  HWND own = platform::user::CreateWindowRecord({"TApplication", "Mervo"}, nullptr);
  platform::SetProcessImageName("C:\\Tools\\printdrvstress.exe");
  ASSERT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(Enable_CheckSpecialApp(nullptr), 7);
  platform::user::DestroyWindowRecord(own);
  EXPECT_EQ(Enable_CheckSpecialApp(nullptr), SPECIAL_APP_STRESS);
}

TEST_F(SpecialApps, PrintableArea) {
  DrvPDEV pdev;
  pdev.dpi = 600;
  pdev.scratchPaper.width = 21000;
  pdev.scratchPaper.length = 29700;
  EXPECT_TRUE(CheckPrintableArea(&pdev));
  // A margin wider than the paper leaves no printable area (no unsigned wrap).
  char ini[MAX_PATH];
  ASSERT_TRUE(kzGetPathName(ini, sizeof ini, KZ_FILE_SHARED_INI));
  WritePrivateProfileStringA("Debug", "DebugLevel", "1", ini);
  WritePrivateProfileStringA("Debug", "PageMargin", "1100", ini);
  Dbg_ReadDebugLevel();
  EXPECT_FALSE(CheckPrintableArea(&pdev));
  WritePrivateProfileStringA("Debug", "DebugLevel", "0", ini);
  Dbg_ReadDebugLevel();
}

}  // namespace
