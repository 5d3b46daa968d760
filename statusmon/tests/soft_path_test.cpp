// The graphics module's soft text-watermark path through the installed status monitor
// program: the 64-bit print host's job asks RQ77MxSM.exe for the page bitmap, and the
// device's page is the engine-alone page with that bitmap's dots on it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bmp_files.h"
#include "ddi_pages.h"
#include "drvcommon/paths.h"

namespace {

class SoftPathThroughProgram : public DdiPrintTest {
 protected:
  void SetUp() override {
    DdiPrintTest::SetUp();
    ASSERT_TRUE(InstallStatusMonitor(RQ77MXSM));
    // A debug level keeps the page bitmap for the checks; 9 logs nothing.
    char ini[MAX_PATH];
    ASSERT_TRUE(kzGetPathName(ini, sizeof ini, KZ_FILE_SHARED_INI));
    WritePrivateProfileStringA("Debug", "DebugLevel", "9", ini);
    Dbg_ReadDebugLevel();
  }
  void TearDown() override {
    char ini[MAX_PATH];
    if (kzGetPathName(ini, sizeof ini, KZ_FILE_SHARED_INI))
      WritePrivateProfileStringA("Debug", "DebugLevel", "0", ini);
    Dbg_ReadDebugLevel();
    DdiPrintTest::TearDown();
  }
  // The temporary folder's files that start with `magic`.
  std::vector<std::string> TempFiles(const std::string& magic) {
    char dir[MAX_PATH];
    kzGetPathName(dir, sizeof dir, 0);
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(platform::HostPath(dir))) {
      std::ifstream in(e.path(), std::ios::binary);
      std::string head(magic.size(), '\0');
      if (e.is_regular_file() && in.read(head.data(), std::streamsize(head.size())) &&
          head == magic)
        out.push_back(e.path().string());
    }
    return out;
  }
};

std::vector<BYTE> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SoftPathThroughProgram, BitmapDotsLandOnTheDevicePage) {
  std::vector<PageList> none;
  platform::PrintHostJob probe = Print(none);
  const LONG w = LONG(probe.gdiInfo.ulHorzRes), h = LONG(probe.gdiInfo.ulVertRes);
  device_->Clear();
  SetTextWatermark(u"confidential", u"CONFIDENTIAL", 72, 45, 0);
  platform::SetClockScale(1);  // the program's real run is waited for
  std::vector<PageList> pages = {DrawingPage(w, h, 11)};
  platform::PrintHostJob job = PrintAsHost(pages);
  ExpectNoDeviceErrors();

  // The program's bitmap: a 1-bit page of the printable size with the text's dots on it.
  const std::vector<std::string> made = TempFiles("BM");
  ASSERT_EQ(made.size(), 1u);
  const std::vector<BYTE> bmp = ReadFile(made[0]);
  ASSERT_GE(bmp.size(), 62u);
  const LONG pw = LONG(GetLe(bmp, 18)), ph = LONG(GetLe(bmp, 22));
  EXPECT_EQ(pw, w);
  EXPECT_EQ(ph, h);
  ASSERT_EQ(GetLe(bmp, 28, 2), 1u);
  const size_t offBits = GetLe(bmp, 10), rowBytes = size_t(pw + 31) / 32 * 4;
  ASSERT_EQ(bmp.size(), offBits + rowBytes * size_t(ph));

  // The device's page: the engine-alone page with every black dot of the bitmap, placed at
  // the page's top left.
  Reference want = RenderAlone(pages[0], w, h, job);
  const Reference alone = want;
  long dots = 0;
  for (LONG y = 0; y < std::min(ph, h); ++y)
    for (LONG x = 0; x < std::min(pw, w); ++x) {
      const BYTE b = bmp[offBits + size_t(ph - 1 - y) * rowBytes + size_t(x / 8)];
      if (!((b >> (7 - x % 8)) & 1)) {
        want.bits[size_t(y) * want.stride + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
        ++dots;
      }
    }
  EXPECT_GT(dots, 100000);  // a 72-point text at 600 dpi, halftoned at 60 %
  EXPECT_NE(want.bits, alone.bits);
  ASSERT_EQ(device_->Pages().size(), 1u);
  ExpectSamePage(device_->Pages()[0], want, false);
}

// Where the system refuses the room for the page bitmap (a file-size limit of 1 MiB on the
// printing process, which the program inherits with SIGXFSZ ignored; the bitmap needs 4.3 MB),
// the program says why and the job fails with ERROR_FILE_TOO_LARGE: no page goes out without
// the watermark and the job is not reported done.
TEST_F(SoftPathThroughProgram, BitmapWithoutRoomFailsTheJobWithItsReason) {
  std::vector<PageList> none;
  platform::PrintHostJob probe = Print(none);
  const LONG w = LONG(probe.gdiInfo.ulHorzRes), h = LONG(probe.gdiInfo.ulVertRes);
  device_->Clear();
  SetTextWatermark(u"confidential", u"CONFIDENTIAL", 72, 45, 0);
  platform::SetClockScale(1);  // the program's real run is waited for
  std::vector<PageList> pages = {DrawingPage(w, h, 11)};
  EXPECT_EQ(PrintUnderFileSizeLimit(pages, true, 1 << 20), int{ERROR_FILE_TOO_LARGE})
      << "251: printed, 252: no reason";
  long dots = 0;
  for (const devsim::PrintedPage& p : device_->Pages()) dots += long(p.dotCount);
  EXPECT_EQ(device_->Pages().size(), 0u) << dots << " black dots printed";
}

}  // namespace
