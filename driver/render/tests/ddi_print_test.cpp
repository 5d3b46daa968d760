// Jobs printed through the driver module by the print host, checked page by page against
// the same drawing rendered by the engine alone onto one 1-bit page.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "ddi_fixture.h"
#include "platform/display_list.h"
#include "platform/engine_host.h"
#include "platform/print_host.h"
#include "platform/root.h"
#include "win/profile.h"
#include "render/ddi.h"
#include "win/engine.h"

namespace {

using platform::PageList;

// A page of black drawing that crosses band edges: frames, diagonals, a filled figure,
// a grey box and a stretched grey image. (Hatched and pattern brushes are the driver's
// own, tested beside its pattern blits.)
PageList DrawingPage(LONG w, LONG h, LONG seed) {
  PageList page;
  page.Rect({0, 0, w, 8}, 0);
  page.Rect({0, h - 8, w, h}, 0);
  page.Rect({seed % 50, 0, seed % 50 + 5, h}, 0);
  page.Line(10, 10, w - 10, h - 10, 0, 3);
  page.Line(w - 10, 10, 10, h - 10, 0, 1, {12, 6});
  platform::PathBuilder star;
  star.MoveTo((w / 2) << 4, (h / 4) << 4);
  star.LineTo((w / 2 + 600) << 4, (3 * h / 4) << 4);
  star.LineTo((w / 2 - 700) << 4, (h / 2) << 4);
  star.LineTo((w / 2 + 700) << 4, (h / 2) << 4);
  star.LineTo((w / 2 - 600) << 4, (3 * h / 4) << 4);
  star.CloseFigure();
  page.FillPath(star, 0, false);
  page.Rect({300, 300 + seed, 1500, 1400}, 0x808080);
  std::vector<BYTE> grey(64 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) grey[y * 64 + x] = static_cast<BYTE>((x * 4) ^ (y * 2));
  page.Image({w - 1700, 200, w - 200, 1700}, 64, 64, 8, grey, HALFTONE);
  return page;
}

struct Reference {
  LONG width = 0, height = 0;
  std::vector<BYTE> bits;  // 1 = black, rows of `stride` bytes
  LONG stride = 0;
  bool Dot(LONG x, LONG y) const { return (bits[size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1; }
};

// The page drawn by the engine alone on a 1-bit surface of the device the job reported.
Reference RenderAlone(const PageList& page, LONG w, LONG h, const platform::PrintHostJob& job) {
  DRVENABLEDATA ded = {};
  HDEV hdev = platform::CreateEngineDevice(&ded);
  // The driver's palette went with its device state: the same two entries anew.
  ULONG colours[2] = {0x000000, 0xFFFFFF};
  DEVINFO devInfo = job.devInfo;
  devInfo.hpalDefault = EngCreatePalette(PAL_INDEXED, 2, colours, 0, 0, 0);
  platform::SetEngineDeviceInfo(hdev, &job.gdiInfo, &devInfo);
  Reference r;
  r.width = w;
  r.height = h;
  r.stride = (w + 31) / 32 * 4;
  r.bits.assign(size_t(r.stride) * h, 0xFF);
  HBITMAP bmp = EngCreateBitmap({w, h}, r.stride, BMF_1BPP, BMF_TOPDOWN, r.bits.data());
  EngAssociateSurface(reinterpret_cast<HSURF>(bmp), hdev, 0);
  SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(bmp));
  EXPECT_TRUE(page.Replay(so, {0, 0}, nullptr));
  EngUnlockSurface(so);
  EngDeleteSurface(reinterpret_cast<HSURF>(bmp));
  platform::DeleteEngineDevice(hdev);
  EngDeletePalette(devInfo.hpalDefault);
  for (BYTE& b : r.bits) b = static_cast<BYTE>(~b);
  return r;
}

// The device's page against the reference; `turned` when the reference is a landscape
// page that the device prints a quarter turn clockwise.
void ExpectSamePage(const devsim::PrintedPage& got, const Reference& want, bool turned) {
  ASSERT_TRUE(got.decoded);
  const LONG outW = turned ? want.height : want.width;
  const LONG outH = turned ? want.width : want.height;
  ASSERT_GE(static_cast<LONG>(got.width), outW);
  ASSERT_GE(static_cast<LONG>(got.height), outH);
  long diffs = 0;
  for (LONG y = 0; y < outH; ++y)
    for (LONG x = 0; x < outW; ++x) {
      // Clockwise: landscape (lx, ly) lands at (H - 1 - ly, lx).
      const bool w = turned ? want.Dot(y, want.height - 1 - x) : want.Dot(x, y);
      if (got.Dot(x, y) != w && ++diffs <= 5) ADD_FAILURE() << "dot (" << x << ", " << y << ")";
    }
  EXPECT_EQ(diffs, 0);
  for (LONG y = 0; y < static_cast<LONG>(got.height); ++y)
    for (LONG x = (y < outH ? outW : 0); x < static_cast<LONG>(got.width); ++x)
      ASSERT_FALSE(got.Dot(x, y)) << "black outside the page at (" << x << ", " << y << ")";
}

class DdiPrintTest : public DdiTest {
 protected:
  // Prints `pages` pages through the module and answers the job as the host ran it.
  // The driver linked into the test, so that it shares the test's spooler and engine.
  platform::PrintHostJob Print(std::vector<PageList>& pages) {
    platform::PrintHostJob job;
    platform::DriverEntries entries;
    entries.QueryDriverInfo = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvQueryDriverInfo));
    entries.EnableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvEnableDriver));
    entries.DisableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvDisableDriver));
    job.printerName = u"MFP";
    job.devmode = &dm_.dm;
    for (const PageList& p : pages) job.pages.push_back(&p);
    EXPECT_TRUE(platform::PrintThroughEntries(entries, job)) << "last error " << GetLastError();
    return job;
  }
};

struct Case {
  const char* name;
  SHORT paper;
  SHORT orientation;
  bool banded;
  SHORT imageScale = 100;
};

class DdiPageTest : public DdiPrintTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DdiPageTest, DevicePageEqualsEngineAlone) {
  const Case& c = GetParam();
  dm_.dm.dmPaperSize = c.paper;
  dm_.dm.dmOrientation = c.orientation;
  dm_.priv.ImageScale = c.imageScale;
  platform::PrintHostJob probe;
  // The page size the driver reports (GDIINFO), in the page's own orientation.
  {
    std::vector<PageList> none;
    probe = Print(none);
  }
  const LONG w = static_cast<LONG>(probe.gdiInfo.ulHorzRes);
  const LONG h = static_cast<LONG>(probe.gdiInfo.ulVertRes);
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  device_->Clear();
  std::vector<PageList> pages = {DrawingPage(w, h, 7), DrawingPage(w, h, 31)};
  platform::PrintHostJob job = Print(pages);
  ExpectNoDeviceErrors();
  std::vector<devsim::PrintedPage> got = device_->Pages();
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectSamePage(got[i], RenderAlone(pages[i], w, h, job), c.orientation == DMORIENT_LANDSCAPE);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, DdiPageTest,
    ::testing::Values(Case{"PortraitWhole", DMPAPER_A4, DMORIENT_PORTRAIT, false},
                      Case{"PortraitBanded", DMPAPER_LEGAL, DMORIENT_PORTRAIT, true},
                      Case{"Landscape", DMPAPER_A4, DMORIENT_LANDSCAPE, true},
                      // Reduced, the turned rows are 4,204 dots: not a whole number of bytes.
                      Case{"LandscapeReduced", DMPAPER_A4, DMORIENT_LANDSCAPE, true, 90}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Copies are the device's: each page is sent once with its copy count.
TEST_F(DdiPrintTest, CopiesGoToTheDevice) {
  dm_.dm.dmCopies = 3;
  dm_.dm.dmCollate = 0;
  std::vector<PageList> none;
  platform::PrintHostJob probe = Print(none);
  const LONG w = static_cast<LONG>(probe.gdiInfo.ulHorzRes);
  const LONG h = static_cast<LONG>(probe.gdiInfo.ulVertRes);
  device_->Clear();
  std::vector<PageList> pages = {DrawingPage(w, h, 3), DrawingPage(w, h, 9)};
  Print(pages);
  ExpectNoDeviceErrors();
  std::vector<devsim::PrintedPage> got = device_->Pages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].copies, 3);
  EXPECT_EQ(got[1].copies, 3);
}

// Collated copies go through the spool file: the device gets the whole set twice.
TEST_F(DdiPrintTest, CollatedCopiesReplayTheDocument) {
  dm_.dm.dmCopies = 2;
  dm_.dm.dmCollate = 1;
  std::vector<PageList> none;
  platform::PrintHostJob probe = Print(none);
  const LONG w = static_cast<LONG>(probe.gdiInfo.ulHorzRes);
  const LONG h = static_cast<LONG>(probe.gdiInfo.ulVertRes);
  device_->Clear();
  std::vector<PageList> pages = {DrawingPage(w, h, 3), DrawingPage(w, h, 40)};
  platform::PrintHostJob job = Print(pages);
  ExpectNoDeviceErrors();
  std::vector<devsim::PrintedPage> got = device_->Pages();
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectSamePage(got[i], RenderAlone(pages[i % 2], w, h, job), false);
  }
}

// With [Debug] SaveBmp each page is also kept as a BMP of the bits sent.
TEST_F(DdiPrintTest, PageDumpHoldsThePageSent) {
  char ini[MAX_PATH], dir[MAX_PATH];
  ASSERT_TRUE(kzGetPathName(ini, sizeof ini, KZ_FILE_SHARED_INI));
  ASSERT_TRUE(WritePrivateProfileStringA("Debug", "SaveBmp", "1", ini));
  ASSERT_TRUE(kzGetPathName(dir, sizeof dir, KZ_FILE_DIR));
  std::vector<PageList> none;
  platform::PrintHostJob probe = Print(none);
  const LONG w = static_cast<LONG>(probe.gdiInfo.ulHorzRes);
  const LONG h = static_cast<LONG>(probe.gdiInfo.ulVertRes);
  device_->Clear();
  std::vector<PageList> pages = {DrawingPage(w, h, 5)};
  Print(pages);
  ASSERT_EQ(device_->Pages().size(), 1u);
  const devsim::PrintedPage page = device_->Pages()[0];
  std::vector<std::filesystem::path> dumps;
  for (const auto& e : std::filesystem::directory_iterator(platform::HostPath(dir)))
    if (e.path().extension() == ".bmp") dumps.push_back(e.path());
  ASSERT_EQ(dumps.size(), 1u);
  std::ifstream in(dumps[0], std::ios::binary);
  std::vector<BYTE> bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bmp.size(), 62u);
  auto u32 = [&](size_t o) {
    return bmp[o] | bmp[o + 1] << 8 | bmp[o + 2] << 16 | bmp[o + 3] << 24;
  };
  const LONG bw = static_cast<LONG>(u32(18)), bh = static_cast<LONG>(u32(22));
  EXPECT_EQ(bw, w);
  EXPECT_EQ(bh, h);
  const size_t off = u32(10), stride = (bw + 31) / 32 * 4;
  ASSERT_GE(bmp.size(), off + stride * bh);
  long diffs = 0;
  for (LONG y = 0; y < bh; ++y)
    for (LONG x = 0; x < bw; ++x) {
      const BYTE* row = bmp.data() + off + (bh - 1 - y) * stride;
      // The dump holds the bits as sent, 1 = black.
      const bool bit = (row[x / 8] >> (7 - x % 8)) & 1;
      diffs += bit != page.Dot(x, y);
    }
  EXPECT_EQ(diffs, 0);
}

// The module itself, loaded by path, prints in the loading process: the printer handle the
// host opened is the one the module writes through.
TEST_F(DdiPrintTest, ModuleLoadedByPathPrintsThePage) {
  platform::PrintHostJob job;
  job.modulePath = MFP_RQ77M0DR;
  job.printerName = u"MFP";
  job.devmode = &dm_.dm;
  ASSERT_TRUE(platform::PrintThroughDriver(job)) << "last error " << GetLastError();
  const LONG w = static_cast<LONG>(job.gdiInfo.ulHorzRes);
  const LONG h = static_cast<LONG>(job.gdiInfo.ulVertRes);
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  device_->Clear();
  PageList page = DrawingPage(w, h, 19);
  job.pages = {&page};
  ASSERT_TRUE(platform::PrintThroughDriver(job)) << "last error " << GetLastError();
  ExpectNoDeviceErrors();
  EXPECT_EQ(device_->Documents(), 1);
  std::vector<devsim::PrintedPage> got = device_->Pages();
  ASSERT_EQ(got.size(), 1u);
  ExpectSamePage(got[0], RenderAlone(page, w, h, job), false);
}

// The host loads a driver by absolute path only, and a module without the entry points
// is refused before anything is printed.
TEST_F(DdiPrintTest, HostLoadsDriversByAbsolutePathOnly) {
  platform::PrintHostJob job;
  job.printerName = u"MFP";
  job.modulePath = "librq77m0dr.so";
  EXPECT_FALSE(platform::PrintThroughDriver(job));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  job.modulePath = root_ + "/missing.so";
  EXPECT_FALSE(platform::PrintThroughDriver(job));
  platform::DriverEntries none;
  EXPECT_FALSE(platform::PrintThroughEntries(none, job));
  EXPECT_EQ(device_->Documents(), 0);
}

}  // namespace
