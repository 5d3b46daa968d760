// Jobs printed through the driver module by the print host, checked page by page against
// the same drawing rendered by the engine alone onto one 1-bit page.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ddi_fixture.h"
#include "ddi_pages.h"
#include "platform/display_list.h"
#include "platform/engine_host.h"
#include "platform/print_host.h"
#include "platform/root.h"
#include "win/profile.h"
#include "render/ddi.h"
#include "win/engine.h"
#include "platform/byte_order.h"

namespace {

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

// The band, turned-block and watermark buffers outlive a job: a job after another, of another
// size and with every dot black, sends the same stream as before it, byte for byte.
TEST_F(DdiPrintTest, JobAfterABlackJobSendsTheSameStream) {
  const std::string stream = root_ + "/job.prn";
  ASSERT_TRUE(
      platform::SetPrinterPort(u"MFP", u"FILE:" + std::u16string(stream.begin(), stream.end())));
  auto print = [&](SHORT paper, SHORT orientation, bool black) {
    dm_.dm.dmPaperSize = paper;
    dm_.dm.dmOrientation = orientation;
    std::vector<PageList> none;
    platform::PrintHostJob probe = Print(none);
    const LONG w = static_cast<LONG>(probe.gdiInfo.ulHorzRes);
    const LONG h = static_cast<LONG>(probe.gdiInfo.ulVertRes);
    std::vector<PageList> pages(1);
    if (black)
      pages[0].Rect({0, 0, w, h}, 0);
    else
      pages[0] = DrawingPage(w, h, 17);
    Print(pages);
    std::ifstream in(stream, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  };
  SetTextWatermark(u"mark", u"DRAFT", 40, 30, 1);
  // Reduced to 90 %, the turned rows are 4,204 dots: their last bytes are padding.
  struct Run {
    SHORT orientation, scale;
  };
  for (const Run r :
       {Run{DMORIENT_LANDSCAPE, 100}, Run{DMORIENT_LANDSCAPE, 90}, Run{DMORIENT_PORTRAIT, 100}}) {
    SCOPED_TRACE(r.scale);
    const SHORT orientation = r.orientation;
    dm_.priv.ImageScale = r.scale;
    const std::vector<char> before = print(DMPAPER_A4, orientation, false);
    ASSERT_GT(before.size(), 1000u);
    const std::vector<char> black = print(DMPAPER_LEGAL, orientation, true);
    EXPECT_NE(black, before);
    EXPECT_TRUE(print(DMPAPER_A4, orientation, false) == before);
  }
}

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
  const LONG bw = static_cast<LONG>(platform::LoadLe32(bmp.data() + 18)),
             bh = static_cast<LONG>(platform::LoadLe32(bmp.data() + 22));
  EXPECT_EQ(bw, w);
  EXPECT_EQ(bh, h);
  const size_t off = platform::LoadLe32(bmp.data() + 10), stride = (bw + 31) / 32 * 4;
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

// A job that fails for want of room says why: under a file-size limit (SIGXFSZ ignored, so a
// write past it fails with EFBIG) the page file of an N-up job and the spool file of collated
// copies and of reverse order fail with ERROR_FILE_TOO_LARGE, not with "error 0", and the
// document's end and the module's unloading keep that reason.
TEST_F(DdiPrintTest, JobUnderAFileSizeLimitFailsWithItsReason) {
  struct Case {
    const char* name;
    LONG nup;
    SHORT copies;
    LONG reverse;
  };
  const Case cases[] = {
      {"4-up (page file)", 4, 1, 0},
      {"collated copies (spool file)", 1, 2, 0},
      {"reverse order (spool file)", 1, 1, 1},
  };
  std::vector<PageList> none;
  platform::PrintHostJob probe = Print(none);
  const LONG w = static_cast<LONG>(probe.gdiInfo.ulHorzRes);
  const LONG h = static_cast<LONG>(probe.gdiInfo.ulVertRes);
  ASSERT_GT(w, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dm_.priv.NUp = c.nup;
    dm_.dm.dmCopies = c.copies;
    dm_.dm.dmCollate = c.copies > 1 ? 1 : 0;
    dm_.priv.ReverseOrder = c.reverse;
    std::vector<PageList> pages = {DrawingPage(w, h, 3), DrawingPage(w, h, 5)};
    EXPECT_EQ(PrintUnderFileSizeLimit(pages, false, 16 << 10),
              int{ERROR_FILE_TOO_LARGE});  // 252: error 0, 251: printed
  }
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
