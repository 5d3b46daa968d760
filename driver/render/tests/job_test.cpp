// Whole jobs written through the spooler to the simulated device's printer port, which
// checks the stream and decodes every page with JBIG-KIT; pages come back dot for dot.
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "jbig/rotation90.h"
#include "render_fixture.h"

namespace {

// Each page gets its own third argument to TestPage, 100 + i, so with n = 3 the pages use 100, 101
// and 102 and differ from one another; tests that match printed pages by index depend on that.
std::vector<Bitmap> Pages(int n, std::uint32_t w, std::uint32_t h) {
  std::vector<Bitmap> pages;
  for (int i = 0; i < n; ++i) pages.push_back(TestPage(w, h, 100 + static_cast<unsigned>(i)));
  return pages;
}

// The page the device should print for a landscape page: a quarter turn clockwise.
Bitmap TurnClockwise(const Bitmap& in) {
  // The width and height are swapped: a 640 x 320 landscape page becomes 320 wide and 640 high.
  Bitmap out(in.height, in.width);
  for (std::uint32_t y = 0; y < in.height; ++y)
    for (std::uint32_t x = 0; x < in.width; ++x)
      if (in.Dot(x, y)) out.Set(in.height - 1 - y, x);
  return out;
}

// Uses RenderTest's fixture state unchanged: pdev_, device_, root_ and the print helpers.
class PrintJob : public RenderTest {};

TEST_F(PrintJob, PortraitPagesComeBackDotForDot) {
  // Three 1216 x 384 pages, which are 152 bytes per row.
  const auto pages = Pages(3, 1216, 384);
  // With two copies the test still expects three printed pages, each carrying a copy count of 2
  // rather than being sent twice.
  pdev_->cCopies = 2;
  PrintDirect(pages, 64);
  ExpectNoDeviceErrors();
  const auto printed = device_->Pages();
  ASSERT_EQ(printed.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ExpectSameImage(printed[i], pages[i]);
    EXPECT_EQ(printed[i].height, 384u);
    EXPECT_EQ(printed[i].pageNumber, i + 1);
    EXPECT_EQ(printed[i].copies, 2);
    EXPECT_EQ(printed[i].firstBlockLines, 64u);
    EXPECT_EQ(printed[i].xDpi10, 60);
  }
  // The whole document makes one job, and it must close complete with exactly
  // JOB_FLAG_NO_RASTER_FLAG set.
  ASSERT_EQ(device_->Jobs().size(), 1u);
  EXPECT_TRUE(device_->Jobs()[0].complete);
  EXPECT_EQ(device_->Jobs()[0].jobFlags, JOB_FLAG_NO_RASTER_FLAG);
}

// Vertical bands are turned upright with Rotation90 before they reach the writer, in
// blocks of hInJBIGBuf rows, as the band pipeline does.
TEST_F(PrintJob, LandscapePagesTurnedUpright) {
  const std::uint32_t landWidth = 640, landHeight = 320;  // as the application drew it
  const auto pages = Pages(2, landWidth, landHeight);
  pdev_->surfaceKind = 0x01010000u | SURFACE_VERTICAL_BANDS | SURFACE_LANDSCAPE;
  // Blocks of 128 rows: the 640 landscape columns make five blocks per page.
  pdev_->hInJBIGBuf = 128;
  // Paper is given in landscape terms, 640 x 320.
  SetPaper(landWidth, landHeight);  // the page image size swaps it for vertical bands
  StartDoc();
  Prnt_OpenJob(pdev_.get());
  std::vector<Bitmap> upright;
  for (const Bitmap& page : pages) {
    upright.push_back(TurnClockwise(page));
    ASSERT_EQ(Prnt_StartPage(pdev_.get()), 1);
    // One vertical band of the whole page, cut into blocks of 128 columns.
    const std::uint32_t fmWidth = landHeight, fmWidthBytes = fmWidth / 8;
    // 40 bytes times (128 + 4) rows is 5280 bytes, room for one whole block plus four extra rows.
    std::vector<std::uint8_t> rotated(std::size_t{fmWidthBytes} * (pdev_->hInJBIGBuf + 4));
    // x runs 0, 128, 256, 384, 512. h is the block's row count: min(128, 640 - x), which is 128
    // every time here because 640 is a multiple of 128.
    for (std::uint32_t x = 0; x < landWidth; x += pdev_->hInJBIGBuf) {
      const std::uint32_t h = std::min(pdev_->hInJBIGBuf, landWidth - x);
      // Rotation90 starts at the landscape page's bottom row (row 319) at byte column x / 8; for x
      // = 128 that is byte 16. The bottom row starts there because a clockwise turn puts it at the
      // left edge, as in TurnClockwise.
      const BYTE* source = page.bits.data() + std::size_t{fmWidth - 1} * page.rowBytes + x / 8;
      // The block's h source columns span (h + 7) / 8 bytes, 16 for h = 128.
      Rotation90(source, rotated.data(), static_cast<LONG>(page.rowBytes),
                 static_cast<LONG>(fmWidthBytes), fmWidth, (h + 7) / 8, 1);
      // The writer gets the turned block: 320 wide, h high, 40 bytes per row, and the whole
      // buffer's size.
      FM fm{fmWidth, h, fmWidthBytes, rotated.data(), static_cast<DWORD>(rotated.size())};
      ASSERT_EQ(Prnt_WriteOneBandData(pdev_.get(), &fm), 1);
    }
    ASSERT_EQ(Prnt_EndPage(pdev_.get()), 1);
  }
  ASSERT_EQ(Prnt_CloseJob(pdev_.get()), 1);
  EndDoc();
  ExpectNoDeviceErrors();
  const auto printed = device_->Pages();
  ASSERT_EQ(printed.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    // The printed pages are upright: 640 lines high, matching the turned reference.
    EXPECT_EQ(printed[i].height, landWidth);
    ExpectSameImage(printed[i], upright[i]);
  }
}

// Two device states rendering at once in one process, band by band in turn: each keeps its
// own stream counters and coder, so both streams decode.
TEST_F(PrintJob, TwoJobsInterleavedInOneProcess) {
  // A second printer, so that each job goes to its own port.
  ASSERT_TRUE(platform::InstallPrinter(u"MFP2"));
  // Each printer writes to its own file, so each stream can be decoded on its own afterwards.
  const std::string pathA = root_ + "/a.prn", pathB = root_ + "/b.prn";
  ASSERT_TRUE(
      platform::SetPrinterPort(u"MFP", u"FILE:" + std::u16string(pathA.begin(), pathA.end())));
  ASSERT_TRUE(
      platform::SetPrinterPort(u"MFP2", u"FILE:" + std::u16string(pathB.begin(), pathB.end())));
  std::u16string name2 = u"MFP2";
  HANDLE printer2 = nullptr;
  ASSERT_TRUE(OpenPrinterW(name2.data(), &printer2, nullptr));
  // This device state is built by hand. Only the printer handle and paper are copied from the
  // fixture's, and it gets its own 4096-byte output buffer.
  PDEV second;
  second.hPrinter = printer2;
  second.curPaper = pdev_->curPaper;
  ASSERT_TRUE(Prnt_AllocOutputBuffer(&second, 4096));
  StartDoc();
  DOC_INFO_1W info{nullptr, nullptr, nullptr};
  // The second printer's document is opened directly, with an all-null DOC_INFO_1; the fixture's
  // StartDoc opens the first.
  ASSERT_NE(StartDocPrinterW(printer2, 1, reinterpret_cast<LPBYTE>(&info)), 0u);

  const Bitmap a = TestPage(1216, 384, 11), b = TestPage(1216, 384, 12);
  PDEV* states[2] = {pdev_.get(), &second};
  const Bitmap* images[2] = {&a, &b};
  // Both jobs are opened and their first pages started before any band is written, so both states
  // are live at once.
  for (PDEV* p : states) {
    Prnt_OpenJob(p);
    p->pageNumber = 1;
    ASSERT_EQ(Prnt_StartPage(p), 1);
  }
  // One band buffer is shared by both states and refilled before each write. A state that kept
  // pointers into it would write the other job's rows.
  std::vector<std::uint8_t> band(std::size_t{a.rowBytes} * 64);
  // Six 64-line bands (y = 0, 64, ..., 320), written A then B for each band.
  for (std::uint32_t y = 0; y < 384; y += 64) {
    for (int k = 0; k < 2; ++k) {
      // Both images are 1216 wide, so a.rowBytes also serves for b's rows.
      std::copy_n(images[k]->bits.begin() + std::size_t{y} * a.rowBytes, band.size(), band.begin());
      FM fm{1216, 64, a.rowBytes, band.data(), static_cast<DWORD>(band.size())};
      ASSERT_EQ(Prnt_WriteOneBandData(states[k], &fm), 1);
    }
  }
  for (PDEV* p : states) {
    ASSERT_EQ(Prnt_EndPage(p), 1);
    ASSERT_EQ(Prnt_CloseJob(p), 1);
  }
  EndDoc();
  ASSERT_TRUE(EndDocPrinter(printer2));
  ClosePrinter(printer2);
  Prnt_FreeOutputBuffer(&second);

  // Each file goes to a fresh PrinterPort. Page k must match image k, so anything carried over
  // between the two states shows up as a mismatch or a failed decode.
  for (int k = 0; k < 2; ++k) {
    std::ifstream in(k == 0 ? pathA : pathB, std::ios::binary);
    const std::vector<std::uint8_t> s((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
    devsim::PrinterPort port;
    EXPECT_TRUE(port.TakeDocument(s.data(), s.size())) << k;
    ASSERT_EQ(port.Pages().size(), 1u);
    ExpectSameImage(port.Pages()[0], *images[k]);
  }
}

// Mode 0 sends the lines as they are; the device takes them as raw bands.
TEST_F(PrintJob, RawBandsWithoutCompression) {
  pdev_->compressionMode = 0;
  const auto pages = Pages(2, 1216, 384);
  PrintDirect(pages, 96);
  ExpectNoDeviceErrors();
  const auto printed = device_->Pages();
  ASSERT_EQ(printed.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(printed[i].compression, 0x00);
    // 1216 / 8 * 384 = 58368 bytes, exactly the page's packed bits: nothing is compressed.
    EXPECT_EQ(printed[i].rasterBytes, 1216u / 8 * 384);
    ExpectSameImage(printed[i], pages[i]);
  }
}

TEST_F(PrintJob, At1200DpiFourBlankTailLines) {
  pdev_->dpi = 1200;
  // At 1200 dpi a 1216 x 256 page is printed in 128-line bands.
  SetPaper(1216, 256);
  const auto pages = Pages(1, 1216, 256);
  PrintDirect(pages, 128);
  ExpectNoDeviceErrors();
  const auto printed = device_->Pages();
  ASSERT_EQ(printed.size(), 1u);
  // 256 drawn lines plus 4 blank ones give 260.
  EXPECT_EQ(printed[0].height, 260u);
  // If the image comparison fails fatally, the test stops here before reading the tail rows.
  ASSERT_NO_FATAL_FAILURE(ExpectSameImage(printed[0], pages[0]));
  // The last four rows, 4 * rowBytes bytes, must be all zero, which means no dots.
  EXPECT_TRUE(std::all_of(printed[0].bits.end() - 4 * printed[0].rowBytes, printed[0].bits.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

TEST_F(PrintJob, TonerSaveThinsThePageButCountsItsDots) {
  pdev_->tonerSave = 1;
  SetPaper(1216, 128);
  auto pages = Pages(1, 1216, 128);
  // The copy is taken before printing because the filter thins the bands in place; the dot count
  // is checked against this unthinned copy.
  const Bitmap original = pages[0];
  PrintDirect(pages, 64);  // the filter works in place on the bands handed over
  ExpectNoDeviceErrors();
  const auto printed = device_->Pages();
  ASSERT_EQ(printed.size(), 1u);
  Bitmap thinned = original;
  // The expected image is the same filter run over a second copy of the page.
  TonerSaveFilter(thinned.bits.data(), static_cast<DWORD>(thinned.bits.size()), thinned.rowBytes,
                  600);
  ExpectSameImage(printed[0], thinned);
  // The dot count the device receives is the original page's, not the thinned one's.
  EXPECT_EQ(printed[0].dotCount, CountDots(original.bits.data(), original.bits.size()));
  EXPECT_EQ(device_->Jobs()[0].tonerSave, 1);
}

// One spooled print case: the settings that go into pdev_, and the pages and copy counts the
// device must receive in order.
struct Order {
  const char* name;
  int pages, copies, collate, reverse, duplex;
  // Per PJL job: the page numbers sent; 0 stands for a blank page.
  std::vector<std::vector<int>> jobs;
  // The copy count each printed page must carry.
  int copiesPerPage;
};

class SpooledJob : public RenderTest, public ::testing::WithParamInterface<Order> {};

TEST_P(SpooledJob, PagesReplayedInTheJobsOrder) {
  const Order& o = GetParam();
  const auto pages = Pages(o.pages, 1216, 192);
  pdev_->cCopies = static_cast<DWORD>(o.copies);
  pdev_->dmCollate = o.collate;
  pdev_->ReverseOrder = o.reverse;
  pdev_->duplexMode = o.duplex;
  pdev_->hInJBIGBuf = 32;
  SetPaper(1216, 192);
  PrintSpooled(pages, 64);
  ExpectNoDeviceErrors();
  const auto printed = device_->Pages();
  const auto jobs = device_->Jobs();
  ASSERT_EQ(jobs.size(), o.jobs.size());
  // next walks the printed pages across all jobs, so the pages must arrive in exactly the listed
  // order.
  std::size_t next = 0;
  for (std::size_t j = 0; j < o.jobs.size(); ++j) {
    EXPECT_TRUE(jobs[j].complete);
    for (int n : o.jobs[j]) {
      ASSERT_LT(next, printed.size());
      const devsim::PrintedPage& page = printed[next++];
      EXPECT_EQ(page.job, static_cast<int>(j));
      EXPECT_EQ(page.copies, o.copiesPerPage);
      // A blank page is numbered one past the last real page, is full height and decoded, and has
      // no dots and only zero bytes.
      if (n == 0) {
        EXPECT_EQ(page.pageNumber, o.pages + 1);
        EXPECT_EQ(page.height, 192u);
        EXPECT_EQ(page.dotCount, 0u);
        ASSERT_TRUE(page.decoded);
        EXPECT_TRUE(std::all_of(page.bits.begin(), page.bits.end(), [](auto b) { return b == 0; }));
      } else {
        EXPECT_EQ(page.pageNumber, n);
        EXPECT_EQ(page.firstBlockLines, 32u);
        ExpectSameImage(page, pages[static_cast<std::size_t>(n - 1)]);
      }
    }
  }
  // No extra pages may follow the expected ones.
  EXPECT_EQ(next, printed.size());
  // ManulDuplex is "1" exactly for the cases split into two jobs.
  EXPECT_EQ(IniValue("Printer Information", "ManulDuplex"), o.jobs.size() == 2 ? "1" : "0");
  // The spool file is gone.
  const std::string temp = platform::HostPath(platform::TempDirectory());
  // rfind(prefix, 0) tests for a prefix: no file starting with "SPL" may remain in the temp
  // folder.
  for (const auto& e : std::filesystem::directory_iterator(temp))
    EXPECT_NE(e.path().filename().string().rfind("SPL", 0), 0u) << e.path();
}

// The data gives, for example: 3 collated pages with 2 copies come as one job 1,2,3,1,2,3 with a
// copy count of 1 each; uncollated reversed pages come as 3,2,1 with a count of 2. Manual duplex
// of 5 pages makes a first job of blank,4,2 and a second of 1,3,5. A single manual duplex page
// stays one job.
INSTANTIATE_TEST_SUITE_P(
    Orders, SpooledJob,
    ::testing::Values(
        Order{"collated", 3, 2, 1, 0, 0, {{1, 2, 3, 1, 2, 3}}, 1},
        Order{"uncollated", 3, 2, 0, 1, 0, {{3, 2, 1}}, 2},
        Order{"reversed", 3, 1, 0, 1, 0, {{3, 2, 1}}, 1},
        Order{"manual duplex odd", 5, 1, 0, 0, MANUAL_DUPLEX, {{0, 4, 2}, {1, 3, 5}}, 1},
        Order{"manual duplex reversed", 3, 1, 0, 1, MANUAL_DUPLEX, {{1, 3}, {0, 2}}, 1},
        Order{"manual duplex one page", 1, 1, 0, 0, MANUAL_DUPLEX, {{1}}, 1}),
    [](const auto& info) {
      // gtest parameter names allow only letters, digits and underscores, so spaces become
      // underscores.
      std::string name = info.param.name;
      for (char& c : name)
        if (c == ' ') c = '_';
      return name;
    });

// 501 pages: the page index spans two blocks and the replay keeps the order.
TEST_F(PrintJob, FiveHundredAndOnePagesKeepTheirOrder) {
  SetPaper(32, 8);
  std::vector<Bitmap> pages;
  for (int i = 0; i < 501; ++i) {
    Bitmap b(32, 8);
    // Row 3 carries page number i + 1 in binary, bit b at column b + 1. Ten bits reach 1023, above
    // 501. Page 5 (binary 101), for example, sets columns 1 and 3.
    for (int bit = 0; bit < 10; ++bit)
      if ((i + 1) >> bit & 1) b.Set(static_cast<std::uint32_t>(bit + 1), 3);
    // Every page also gets a dot in its bottom-right corner.
    b.Set(31, 7);
    pages.push_back(b);
  }
  pdev_->ReverseOrder = 0;
  pdev_->dmCollate = 1;
  pdev_->cCopies = 1;
  pdev_->spoolMode = 1;
  // Eight-row blocks on eight-row pages give one block per page.
  pdev_->hInJBIGBuf = 8;
  PrintSpooled(pages, 8);
  ExpectNoDeviceErrors();
  const auto printed = device_->Pages();
  ASSERT_EQ(printed.size(), 501u);
  for (int i = 0; i < 501; ++i) {
    // ASSERT stops at the first page out of order instead of reporting hundreds.
    ASSERT_EQ(printed[i].pageNumber, i + 1);
    ExpectSameImage(printed[i], pages[static_cast<std::size_t>(i)]);
  }
}

// ManulDuplex belongs to the job that set it: a second job opening its spool file does not
// clear it while that job's process lives; a value left by a process that is gone is reset.
TEST_F(PrintJob, ManualDuplexPauseIsKeptPerJob) {
  char ini[MAX_PATH];
  ASSERT_TRUE(kzGetPathName(ini, sizeof ini, KZ_FILE_SHARED_INI));
  // The owner named is this process's parent, which is still alive while the test runs.
  const std::string other = std::to_string(getppid()) + ":7";
  WritePrivateProfileStringA("Printer Information", "ManulDuplexOwner", other.c_str(), ini);
  WritePrivateProfileStringA("Printer Information", "ManulDuplex", "1", ini);
  // Opening a spool file must leave the live owner's "1" in place.
  ASSERT_EQ(SP_OpenFile(pdev_.get()), 1);
  EXPECT_EQ(IniValue("Printer Information", "ManulDuplex"), "1");
  Sp_FreeSpoolFileRes(pdev_.get());

  // The child exits at once and is reaped, so its pid names a process that no longer exists.
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string gone = std::to_string(child) + ":7";
  WritePrivateProfileStringA("Printer Information", "ManulDuplexOwner", gone.c_str(), ini);
  ASSERT_EQ(SP_OpenFile(pdev_.get()), 1);
  // The value left by the dead owner is reset to "0".
  EXPECT_EQ(IniValue("Printer Information", "ManulDuplex"), "0");
}

// A spooled document without a completed page sends nothing, not even the job wrapper; a
// replay that the printer stops taking ends at once with a failure.
TEST_F(PrintJob, SpooledReplayEdges) {
  StartDoc();
  ASSERT_EQ(SP_OpenFile(pdev_.get()), 1);
  EXPECT_EQ(SP_CloseFile(pdev_.get()), 1);
  Sp_FreeSpoolFileRes(pdev_.get());
  EndDoc();
  // The empty document reaches the device as one document with no job in it.
  EXPECT_EQ(device_->Documents(), 1);
  EXPECT_TRUE(device_->Jobs().empty());

  int writes = 0;
  // Counts every write and refuses each one, reporting zero bytes written.
  struct Refusing : platform::PrintPort {
    int* writes;
    explicit Refusing(int* w) : writes(w) {}
    bool StartDoc(DWORD, const std::u16string&) override { return true; }
    bool Write(const BYTE*, DWORD, DWORD* written) override {
      ++*writes;
      *written = 0;
      return false;
    }
    bool EndDoc() override { return true; }
  };
  // Every port the printer opens is replaced by a Refusing port until the hook is removed at the
  // end of the test.
  platform::SetLanguageMonitor(u"MFP",
                               [&](const std::u16string&, std::unique_ptr<platform::PrintPort>) {
                                 return std::unique_ptr<platform::PrintPort>(new Refusing(&writes));
                               });
  pdev_->ReverseOrder = 1;
  pdev_->hInJBIGBuf = 32;
  std::vector<std::uint8_t> bandBuffer(3000);
  pdev_->pBandBufMem = bandBuffer.data();
  pdev_->bandBufSize = static_cast<DWORD>(bandBuffer.size());
  StartDoc();
  ASSERT_EQ(SP_OpenFile(pdev_.get()), 1);
  for (const Bitmap& page : Pages(3, 1216, 64)) {
    ASSERT_EQ(SP_StartPage(pdev_.get()), 1);
    WriteBands(page, 64, [&](FM* fm) { return SP_WriteData(pdev_.get(), fm); });
    ASSERT_EQ(SP_EndPage(pdev_.get()), 1);
  }
  // Starting, writing and ending the pages all succeed; the refusal only surfaces when
  // SP_CloseFile sends the spool, and it then returns 0.
  EXPECT_EQ(SP_CloseFile(pdev_.get()), 0);
  // Only the first record's retries are spent; no later record is tried.
  EXPECT_EQ(writes, WRITE_SPOOL_TRIES) << "the first refused record ends the replay";
  pdev_->pBandBufMem = nullptr;
  EndDoc();
  // Removing the hook lets later printing use the normal port again.
  platform::SetLanguageMonitor(u"MFP", nullptr);
}

// The spool file is made exclusively in the user's own temp folder; a temp folder that is a
// link elsewhere is not followed, and the job's spooling then fails instead of going on.
TEST_F(PrintJob, SpoolFileIsNotMadeThroughALink) {
  const std::string temp = platform::HostPath(platform::TempDirectory());
  const std::string elsewhere = root_ + "-outside";  // a folder outside the root
  std::filesystem::create_directories(elsewhere);
  // Removes the outside folder on every exit from the test, including early returns from a failed
  // ASSERT.
  struct Remove {
    std::string dir;
    ~Remove() { std::filesystem::remove_all(dir); }
  } remove{elsewhere};
  std::filesystem::remove_all(temp);
  // The temp folder is replaced by a link to a folder outside the root.
  std::filesystem::create_directory_symlink(elsewhere, temp);
  // Clearing the error first means the check below only passes if SP_OpenFile itself set
  // ERROR_ACCESS_DENIED.
  SetLastError(0);
  EXPECT_EQ(SP_OpenFile(pdev_.get()), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // After the failed open, starting a page also fails.
  EXPECT_EQ(SP_StartPage(pdev_.get()), 0);
  // Neither the spool file nor the shared ini file (nor its lock) went through the link.
  for (const auto& e : std::filesystem::directory_iterator(elsewhere)) ADD_FAILURE() << e.path();
  // Removes the link itself, not the folder it points to.
  std::filesystem::remove(temp);

  ASSERT_EQ(SP_OpenFile(pdev_.get()), 1);
  struct stat st;
  // lstat does not follow links, so S_ISREG shows the spool name is a real file and not a link.
  // Mode 0600 gives access to the owner only.
  ASSERT_EQ(lstat(pdev_->spoolName.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(pdev_->spoolName.rfind(temp, 0), 0u);
}

// A job killed while spooling leaves its spool file; the next job removes it once its
// owner is gone, and leaves the files of living owners alone.
TEST_F(PrintJob, DeadJobsSpoolFileIsRemovedAtTheNextJob) {
  const std::string temp = platform::HostPath(platform::TempDirectory());
  const pid_t child = ::fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  char dead[64], alive[64];
  // The file name is "SPL", the pid as eight hex digits, then "1234.tmp"; pid 4660, for example,
  // gives SPL000012341234.tmp.
  std::snprintf(dead, sizeof dead, "/SPL%08x1234.tmp", static_cast<unsigned>(child));
  std::snprintf(alive, sizeof alive, "/SPL%08x1234.tmp", static_cast<unsigned>(::getppid()));
  // Three 4096-byte files: one whose owner is gone, one with a living owner, and one whose name
  // carries no hex pid.
  for (const char* name :
       {static_cast<const char*>(dead), static_cast<const char*>(alive), "/SPLnot-a-spool.tmp"})
    std::ofstream(temp + name) << std::string(4096, 'x');

  ASSERT_EQ(SP_OpenFile(pdev_.get()), 1);
  EXPECT_FALSE(std::filesystem::exists(temp + dead));
  EXPECT_TRUE(std::filesystem::exists(temp + alive));
  EXPECT_TRUE(std::filesystem::exists(temp + "/SPLnot-a-spool.tmp"));
  // The job's own file names its owner.
  char own[16];
  // "SPL" plus eight hex digits is 11 characters, which fits in 16 with its terminator.
  std::snprintf(own, sizeof own, "SPL%08x", static_cast<unsigned>(::getpid()));
  EXPECT_NE(pdev_->spoolName.find(own), std::string::npos) << pdev_->spoolName;
}

// A long-running device keeps only the pages its client asks for: the last few in memory,
// every page in a folder as a PBM file when asked.
TEST_F(PrintJob, DeviceKeepsOnlyThePagesAskedFor) {
  const std::string path = root_ + "/five.prn";
  ASSERT_TRUE(
      platform::SetPrinterPort(u"MFP", u"FILE:" + std::u16string(path.begin(), path.end())));
  SetPaper(1216, 128);
  PrintDirect(Pages(5, 1216, 128), 64);
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> document((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
  // An unbounded port decodes all five pages as the reference.
  devsim::PrinterPort all;
  ASSERT_TRUE(all.TakeDocument(document.data(), document.size()));
  const std::vector<devsim::PrintedPage> pages = all.Pages();
  ASSERT_EQ(pages.size(), 5u);

  const std::string folder = root_ + "/pages";
  std::filesystem::create_directories(folder);
  devsim::PrinterPort bounded;
  // Keeps only the last two pages in memory, yet counts all five and saves all five to the folder.
  bounded.KeepPages(2);
  bounded.SavePagesTo(folder);
  ASSERT_TRUE(bounded.TakeDocument(document.data(), document.size()));
  EXPECT_EQ(bounded.PageCount(), 5u);
  const std::vector<devsim::PrintedPage> kept = bounded.Pages();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].bits, pages[3].bits);
  EXPECT_EQ(kept[1].bits, pages[4].bits);
  EXPECT_EQ(bounded.PagesNotSaved(), 0u);
  for (std::size_t n = 1; n <= 5; ++n) {
    char name[32];
    // File names are 1-based with six digits: page-000001.pbm to page-000005.pbm.
    std::snprintf(name, sizeof name, "/page-%06zu.pbm", n);
    std::ifstream pbm(folder + name, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(pbm)), std::istreambuf_iterator<char>());
    const devsim::PrintedPage& p = pages[n - 1];
    // A binary PBM ("P4") header, with width and height in decimal.
    const std::string header =
        "P4\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n";
    ASSERT_EQ(file.substr(0, header.size()), header) << name;
    std::string want;
    // The expected body is each row's first (width + 7) / 8 bytes, without the padding of
    // rowBytes; 1216 dots give 152 bytes.
    for (std::uint32_t y = 0; y < p.height; ++y)
      want.append(reinterpret_cast<const char*>(p.bits.data()) + std::size_t{y} * p.rowBytes,
                  (p.width + 7) / 8);
    EXPECT_TRUE(file.compare(header.size(), std::string::npos, want) == 0) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/page-000006.pbm"));

  // As PNG files, read back by libpng: white where the page has no dot.
  const std::string pngFolder = root_ + "/png";
  std::filesystem::create_directories(pngFolder);
  devsim::PrinterPort png;
  // true asks for PNG files instead of PBM.
  png.SavePagesTo(pngFolder, true);
  ASSERT_TRUE(png.TakeDocument(document.data(), document.size()));
  EXPECT_EQ(png.PagesNotSaved(), 0u);
  for (std::size_t n = 1; n <= 5; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/page-%06zu.png", n);
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (pngFolder + name).c_str())) << name;
    // libpng converts on reading to 8-bit grey, one byte per pixel, sized by PNG_IMAGE_SIZE.
    image.format = PNG_FORMAT_GRAY;
    const devsim::PrintedPage& p = pages[n - 1];
    ASSERT_EQ(image.width, p.width);
    ASSERT_EQ(image.height, p.height);
    std::vector<std::uint8_t> grey(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr));
    long diffs = 0;
    for (std::uint32_t y = 0; y < p.height; ++y)
      for (std::uint32_t x = 0; x < p.width; ++x)
        diffs += (grey[std::size_t{y} * p.width + x] == 0) != p.Dot(x, y);
    EXPECT_EQ(diffs, 0) << name;
  }
}

// The device refuses a corrupted stream with a named fault.
TEST_F(PrintJob, DeviceNamesTheFaultOfACorruptedStream) {
  const std::string path = root_ + "/good.prn";
  ASSERT_TRUE(
      platform::SetPrinterPort(u"MFP", u"FILE:" + std::u16string(path.begin(), path.end())));
  SetPaper(1216, 128);
  PrintDirect(Pages(1, 1216, 128), 64);
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> good((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  devsim::PrinterPort check;
  ASSERT_TRUE(check.TakeDocument(good.data(), good.size()));
  ASSERT_EQ(check.Pages().size(), 1u);

  // The raster starts at 64 + 6 * 32 = 256.
  const std::size_t raster = 64 + 6 * 32;  // after the job's and the page's records
  const std::size_t rasterBytes = check.Pages()[0].rasterBytes;
  const std::size_t zerosAt = raster + 18 + rasterBytes + 32;
  // The page checksum record starts at zerosAt rounded up to the next multiple of 32, or one
  // record further when zerosAt is already aligned: 1000 gives 1024, and 1024 gives 1056.
  const std::size_t sumRecord = (zerosAt + 31) / 32 * 32 + (zerosAt % 32 == 0 ? 32 : 0);
  // Confirms that this offset holds the page checksum record.
  ASSERT_EQ(good[sumRecord + 2], PAGE_CHECKSUM_CMD);
  // s[at + 1] is the record's length. Rewriting its last byte keeps the record's own checksum
  // valid, so only the intended fault appears.
  auto rechecksum = [](std::vector<std::uint8_t>& s, std::size_t at) {
    s[at + s[at + 1] - 1] = CalcCmdChecksum(&s[at], s[at + 1]);
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
    const char* fault;
  } cases[] = {
      {"record checksum", [](auto& s) { s[64 + 4] ^= 0x01; }, devsim::print_error::kRecordChecksum},
      {"band misaligned", [&](auto& s) { s.erase(s.begin() + static_cast<long>(zerosAt)); },
       devsim::print_error::kAlignment},
      {"page checksum",
       [&](auto& s) {
         s[sumRecord + 3] ^= 0x10;
         rechecksum(s, sumRecord);
       },
       devsim::print_error::kPageChecksum},
      {"dot count",
       [&](auto& s) {
         // The dot count record is the 32-byte record right after the page checksum record.
         s[sumRecord + 32 + 3] ^= 0x01;
         rechecksum(s, sumRecord + 32);
       },
       devsim::print_error::kDotCount},
      {"PJL header", [](auto& s) { s[5] = 'x'; }, devsim::print_error::kPjlHeader},
      {"padding", [](auto& s) { s[64 + 20] = 1; }, devsim::print_error::kPadding},
      {"record length", [](auto& s) { s[96 + 1] = 6; }, devsim::print_error::kRecordLength},
      {"truncated", [](auto& s) { s.resize(s.size() - 40); }, devsim::print_error::kTruncated},
      {"end marker", [&](auto& s) { s[raster + 18 + rasterBytes + 1] = 0xFE; },
       devsim::print_error::kEndMarker},
  };
  // Each case spoils its own copy of the good stream and goes to a fresh port. The message shows
  // the first fault found, or "no fault".
  for (const Case& c : cases) {
    auto spoiled = good;
    c.spoil(spoiled);
    devsim::PrinterPort port;
    EXPECT_FALSE(port.TakeDocument(spoiled.data(), spoiled.size())) << c.name;
    EXPECT_TRUE(port.HasError(c.fault))
        << c.name << ": " << (port.Errors().empty() ? "no fault" : port.Errors()[0].name);
  }
}

}  // namespace
