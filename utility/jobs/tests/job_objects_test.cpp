// The job objects without a window: the scan-to and copy jobs over a device session bound to
// the simulated MFP's scanner, talking to a host that records what a person would see and
// answers the questions.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <poll.h>
#include <sys/mount.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/fanotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tiffio.h>

#include "copy_job.h"
#include "devsim/catalogue.h"
#include "devsim/memory.h"
#include "devsim/scan_commands.h"
#include "device_session.h"
#include "job_host.h"
#include "job_settings.h"
#include "platform/clock.h"
#include "platform/pdf.h"
#include "platform/root.h"
#include "platform/system.h"
#include "platform/usbscan.h"
#include "platform/writer_temp.h"
#include "program_ini.h"
#include "scan_to_job.h"
#include "testsupport/fresh_root.h"
#include "testsupport/fuse_disk.h"
#include "testsupport/private_mounts.h"
#include "testsupport/run_program.h"
#include "testsupport/sanitized.h"
#include "testsupport/size_limit.h"
#include "testsupport/skipped_part.h"
#include "testsupport/small_disk.h"
#include "ui_texts.h"
#include "win/base.h"
#include "win/profile.h"
#include "text_ids.h"

namespace {

using namespace mervo;

// A scan file is whole as its judge says: qpdf for a PDF (0), with `pages` pages when given;
// tiffinfo for a TIFF (2).
void ExpectWholeScan(const std::string& file, int fileFormat, const char* pages = nullptr) {
  if (fileFormat == 0) {
    EXPECT_EQ(RunProgram({"qpdf", "--check", file}).status, 0) << file;
    if (pages) {
      EXPECT_EQ(RunProgram({"qpdf", "--show-npages", file}).out, pages) << file;
    }
  } else if (fileFormat == 2) {
    EXPECT_EQ(RunProgram({"tiffinfo", file}).status, 0) << file;
  }
}

// What a person would see of a job, and their answers.
class RecordingHost : public JobHost {
 public:
  void OpenProgress() override {
    open = true;
    ++opened;
  }
  void ShowProgress() override { open = true; }
  void CloseProgress() override { open = false; }
  void EndProgress() override { open = false; }
  void ProgressStatus(const std::string& line) override {
    statuses.push_back(line);
    if (onStatus) onStatus(line);
  }
  void ProgressPath(const std::string& line) override { paths.push_back(line); }
  void ProgressPercent(int) override {}
  void RedrawProgress() override {}
  bool HasProgress() const override { return open; }
  void ProgressSeconds(const std::string&) override {}
  void ProgressWarmUp(const std::string&, const std::string&, const std::string&) override {}
  void ProgressOnTop(bool) override {}
  bool CancelRequested() override { return cancel; }
  void ClearCancel() override { cancel = false; }
  void HoldResidentWindow(bool held) override { residentHeld = held; }
  bool Ask(int textId) override {
    asked.push_back(textId);
    if (onAsk) onAsk(textId);
    if (answers.empty()) return false;
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  void Message(DeviceCode code, TextId text, bool isDeviceCode, MessageKind kind) override {
    const MessageBoxText box = ComposeDeviceMessage(code, text, isDeviceCode, kind);
    if (box.shown) boxes.push_back(box.text);
  }
  void Present(const MessageBoxText& box) override { boxes.push_back(box.text); }
  void Pump() override {}

  bool open = false;
  int opened = 0;
  bool cancel = false;
  bool residentHeld = false;
  std::vector<std::string> statuses, paths, boxes;
  std::vector<int> asked;
  std::deque<bool> answers;
  std::function<void(const std::string&)> onStatus;
  std::function<void(int)> onAsk;
};

class JobObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = NewScratchFolder("mervo-jobs-");
    ASSERT_FALSE(scratch_.empty());
    platform::SetRoot(scratch_ + "/root");
    const std::string program = scratch_ + "/program";
    std::filesystem::create_directories(program);
    std::filesystem::copy_file(MERVO_RC_INI, program + "/rc.ini");
    SetProgramFolder(program);
    // The engine's time limits run on this clock too: faster keeps seconds of real time for
    // the device server on a loaded machine.
    platform::SetClockScale(4);
    for (std::uint16_t id : devsim::CatalogueProducts()) {
      device_ = devsim::MakeCatalogueDevice(id);
      if (device_->State().inquiry[62] & 0x74) break;  // a product with a document feeder
    }
    server_ = std::make_unique<platform::usbscan::SocketServer>(0, device_);
    ASSERT_TRUE(server_->Start());
    // The engine stays mapped for the program's life (its statics outlive an unload).
    static HMODULE pinned = LoadLibraryA(MARLO_PATH);
    ASSERT_NE(pinned, nullptr);
    ASSERT_EQ(session_.LoadEngine(MARLO_PATH), EngineLoad::Loaded);
    session_.ReadScannerAbility();
    session_.Connected = 1;
    SYSTEMTIME t{};
    t.wYear = 2026, t.wMonth = 1, t.wDay = 3, t.wHour = 9, t.wMinute = 0, t.wSecond = 5;
    platform::SetLocalTime(&t);
    setenv("MERVO_TRACE", (scratch_ + "/trace").c_str(), 1);
  }
  void TearDown() override {
    ReadImagesAsBuilt();
    unsetenv("MERVO_TRACE");
    platform::SimulateFileSystem();
    session_.UnloadEngine();
    if (server_) server_->Stop();
    platform::SetLocalTime(nullptr);
    platform::SetClockScale(1);
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }
  void Sheets(int n) {
    auto lock = device_->Lock();
    devsim::ScanStateOf(*device_).sheets = n;
    device_->Extension<devsim::MemoryState>().accessories[0] = 1;  // the feeder is fitted
  }
  std::uint32_t PagesScanned() {
    auto lock = device_->Lock();
    return devsim::ScanStateOf(*device_).pagesStarted;
  }
  // Unplugs the device in the middle of the page it starts as the `page`-th from now: in the
  // data phase of the read that passes half of the page's lines, whose data never comes (what
  // the engine reads ahead does not change where). Until ReadImagesAsBuilt.
  void UnplugDuringPage(int page) {
    devsim::Cdb cdb{};
    cdb[0] = devsim::kOpRead10;
    cdb[2] = devsim::kDataTypeImage;
    auto lock = device_->Lock();
    if (!imageRead_) imageRead_ = *device_->Registry().Find(cdb);
    const std::uint32_t target = devsim::ScanStateOf(*device_).pagesStarted + page;
    device_->Registry().RegisterRead(
        devsim::kDataTypeImage,
        [read = imageRead_->run, target](devsim::Device& device, devsim::Exchange& x) {
          read(device, x);
          const devsim::ScanState& s = devsim::ScanStateOf(device);
          if (s.pagesStarted == target && s.linesSent * 2 >= s.window.lines) device.Unplug();
        });
  }
  void ReadImagesAsBuilt() {
    auto lock = device_->Lock();
    if (imageRead_) device_->Registry().RegisterRead(devsim::kDataTypeImage, imageRead_->run);
  }
  // A small line-art card page at 100 dpi into `folder`, as `format`.
  static ScanToEntry Entry(int fileFormat, const std::string& folder) {
    ScanToEntry e;
    e.entry = 0;
    e.imageType = 0;
    e.scanSize = 4;
    e.dpi = 100;
    e.fileFormat = fileFormat;
    e.folder = folder;
    return e;
  }

  // The files in a folder, by name.
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(folder))
      names.push_back(file.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The last "job end" line of the trace.
  std::string LastJobEnd() const {
    std::ifstream in(scratch_ + "/trace");
    std::string line, last;
    while (std::getline(in, line))
      if (line.rfind("job end", 0) == 0) last = line;
    return last;
  }
  // Whether a box is a message of the device (a device code's text).
  static bool FromTheDevice(const std::string& box) {
    for (int code = 1; code < 256; ++code)
      if (box ==
          ComposeDeviceMessage(DeviceCode(code), TextId{0}, true, MessageKind::Information).text)
        return true;
    return false;
  }
  // What the box of pages saved beside taken names says: {name taken, name saved} each.
  static std::string SavedBeside(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string box;
    for (const auto& [taken, saved] : files) {
      if (!box.empty()) box += "\n";
      box += LoadUiString(text::kSavedBesideTakenName) + " " + taken + "\n" +
             LoadUiString(text::kSavedBesideAs) + " " + saved;
    }
    return box;
  }
  // A job of 4 sheets into c:\Scans on a stick (an ext4) that fails as page 3 is saved, turned
  // read-only as a failing stick does; the stick stays mounted with the run. `skip` says why the
  // job could not run so here (no stick to be had, a kernel that takes no report of an error).
  struct StickRun {
    std::unique_ptr<FuseDisk> stick;
    ScanToPages pages;
    std::string skip;
  };
  StickRun ScanOntoAStickThatFails(const ScanToEntry& entry) {
    StickRun run;
    run.stick =
        std::make_unique<FuseDisk>(platform::HostPath("c:\\Scans"), FuseDisk::Kind::Ext4, 32);
    if (!run.stick->Mounted()) {
      run.skip = run.stick->Why();
      return run;
    }
    host_ = RecordingHost{};
    const std::string savingLine = LoadUiString(text::kSavingFile) + "...";
    int saving = 0;
    bool failed = false;
    host_.onStatus = [&](const std::string& line) {
      if (line == savingLine && ++saving == 3) failed = run.stick->FailNow();
    };
    Sheets(4);
    run.pages = ScanToJob(session_, host_, job_).Run(entry);
    host_.onStatus = nullptr;
    if (!failed) run.skip = "the kernel takes no report of an ext4 error here";
    return run;
  }
  // What the box of a document cut short says after why: where it is, and the pages it holds
  // ("1-2 of 3").
  static std::string CutShort(const std::string& pdf, const std::string& pages) {
    return "\n" + Naming(text::kPagesBeforeSavedAs, {pdf}) + "\n" + LoadUiString(text::kPagesKept) +
           " " + pages;
  }
  // What a box says after the rest of a job that stopped at `page` with sheets left in the
  // feeder.
  static std::string Stopped(int page) {
    return "\n" + LoadUiString(text::kScanStoppedAtPage) + " " + std::to_string(page) + "\n" +
           LoadUiString(text::kSheetsLeftNotScanned);
  }
  // What a box with text `id` and the host paths it names says.
  static std::string Naming(int id, const std::vector<std::string>& paths) {
    std::string box = LoadUiString(id);
    for (const std::string& path : paths) box += (paths.size() == 1 ? " " : "\n") + path;
    return box;
  }

  std::string scratch_;
  std::shared_ptr<devsim::Device> device_;
  std::unique_ptr<platform::usbscan::SocketServer> server_;
  std::optional<devsim::CommandHandler> imageRead_;
  DeviceSession session_;
  RecordingHost host_;
  PageJob job_;
};

TEST_F(JobObjectsTest, ScanToFeederBatchIntoOnePdf) {
  Sheets(3);
  const ScanToPages pages = ScanToJob(session_, host_, job_).Run(Entry(0, "c:\\Scans"));
  EXPECT_EQ(pages.end, ScanToPages::End::Done);
  EXPECT_EQ(pages.pages, 3);
  EXPECT_TRUE(host_.boxes.empty()) << host_.boxes[0];
  // The feeder ran empty after the third sheet: the person was asked once for more.
  EXPECT_EQ(host_.asked, std::vector<int>{text::kNoPaperContinueFromFlatbed});
  const std::string scanning = LoadUiString(text::kScanningImage) + "...Page";
  for (int n = 1; n <= 3; ++n)
    EXPECT_NE(std::find(host_.statuses.begin(), host_.statuses.end(), scanning + std::to_string(n)),
              host_.statuses.end())
        << n;
  EXPECT_FALSE(host_.open);
  EXPECT_FALSE(host_.residentHeld);
  const std::string pdf = platform::HostPath(pages.firstFile);
  ASSERT_TRUE(std::filesystem::exists(pdf)) << pages.firstFile;
  EXPECT_EQ(RunProgram({"qpdf", "--check", pdf}).status, 0);
  EXPECT_EQ(RunProgram({"qpdf", "--show-npages", pdf}).out, "3\n");
  EXPECT_EQ(PagesScanned(), 3u);
}

TEST_F(JobObjectsTest, ScanToStopsAtTheCancelAfterTheFirstPage) {
  Sheets(3);
  const std::string saving = LoadUiString(text::kSavingFile) + "...";
  host_.onStatus = [&](const std::string& line) {
    if (line == saving) host_.cancel = true;  // ESC while the first page is saved
  };
  const ScanToPages pages = ScanToJob(session_, host_, job_).Run(Entry(1, "c:\\Cards"));
  EXPECT_EQ(pages.end, ScanToPages::End::Done);
  EXPECT_EQ(pages.pages, 1);
  EXPECT_TRUE(host_.asked.empty());
  EXPECT_FALSE(host_.cancel);  // the job took the request
  const std::string folder = platform::HostPath("c:\\Cards");
  std::vector<std::string> files;
  for (const auto& file : std::filesystem::directory_iterator(folder))
    files.push_back(file.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"20260103-090005-1.bmp"});
  std::ifstream bmp(folder + "/" + files[0], std::ios::binary);
  char magic[2] = {};
  bmp.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "BM");
}

// The device's line number at the start of a 1-bit row (1 = black) of a page scanned at twice
// the device's resolution: its 16 pixels two wide each.
unsigned DoubledLineNumber(const BYTE* row) {
  unsigned n = 0;
  for (int x = 0; x < 32; x += 2) n = n << 1 | ((row[x / 8] >> (7 - x % 8)) & 1u);
  return n;
}

// The highest resolution the settings offer (index 10, 1200 dpi) scans a whole letter page in line
// art, 10,200 x 13,200 pixels (twice the pixels a decoded file may have): as a Group 4 TIFF, each
// device line in its place, and as a PDF page. The flatbed scans at 600 dpi; the engine doubles
// the lines and their pixels.
TEST_F(JobObjectsTest, ALetterPageAt1200DpiIsScannedWhole) {
  constexpr LONG kWidth = 10200, kHeight = 13200;
  for (const int fileFormat : {2, 0}) {
    SCOPED_TRACE(fileFormat);
    host_ = RecordingHost{};
    ScanToEntry entry = Entry(fileFormat, "c:\\Fine" + std::to_string(fileFormat));
    entry.scanSize = 1;  // letter
    entry.dpi = ResolutionDpi(10);
    const ScanToPages pages = ScanToJob(session_, host_, job_).Run(entry);
    EXPECT_EQ(pages.end, ScanToPages::End::Done);
    ASSERT_EQ(pages.pages, 1) << (host_.boxes.empty() ? LastJobEnd() : host_.boxes[0]);
    EXPECT_TRUE(host_.boxes.empty()) << host_.boxes[0];
    const std::string file = platform::HostPath(pages.firstFile);
    ExpectWholeScan(file, fileFormat, "1\n");
    if (fileFormat == 0) {
      // pdfimages: "page num type width height color comp bpc enc ...".
      const std::string list = RunProgram({"pdfimages", "-list", file}).out;
      EXPECT_NE(list.find("image   10200 13200  gray    1   1  ccitt"), std::string::npos) << list;
      // The page's image as pdfimages decodes it (a PBM, 1 = black): each device line in its
      // place, the first at the top.
      const std::string prefix = scratch_ + "/fine";
      ASSERT_EQ(RunProgram({"pdfimages", file, prefix}).status, 0);
      std::ifstream pbm(prefix + "-000.pbm", std::ios::binary);
      std::string magic;
      LONG width = 0, height = 0;
      pbm >> magic >> width >> height;
      pbm.get();
      ASSERT_EQ(magic, "P4");
      ASSERT_EQ(width, kWidth);
      ASSERT_EQ(height, kHeight);
      std::vector<BYTE> row(std::size_t(width + 7) / 8);
      int misplaced = 0;
      for (LONG y = 0; y < height; ++y) {
        ASSERT_TRUE(pbm.read(reinterpret_cast<char*>(row.data()), std::streamsize(row.size())))
            << y;
        if (y % 2 == 0) misplaced += DoubledLineNumber(row.data()) != unsigned(y / 2);
      }
      EXPECT_EQ(misplaced, 0);
      std::filesystem::remove(prefix + "-000.pbm");
      continue;
    }
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint32_t width = 0, height = 0;
    float resolution = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &resolution);
    EXPECT_EQ(width, std::uint32_t(kWidth));
    EXPECT_EQ(height, std::uint32_t(kHeight));
    EXPECT_EQ(resolution, 1200.0f);
    std::vector<BYTE> row(std::size_t(TIFFScanlineSize(tif)));
    int misplaced = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
      ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1) << y;
      if (y % 2 == 0) misplaced += DoubledLineNumber(row.data()) != y / 2;
    }
    TIFFClose(tif);
    EXPECT_EQ(misplaced, 0);
  }
}

// An address-space limit of the process, as `ulimit -v` sets one: `room` bytes beyond what the
// process has mapped now, until it goes.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(std::size_t room) {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    if (!(statm >> pages) || ::getrlimit(RLIMIT_AS, &saved_) != 0) return;
    rlimit tight = saved_;
    tight.rlim_cur = pages * std::size_t(::sysconf(_SC_PAGESIZE)) + room;
    set_ = ::setrlimit(RLIMIT_AS, &tight) == 0;
  }
  ~AddressSpaceLimit() {
    if (set_) ::setrlimit(RLIMIT_AS, &saved_);
  }
  bool Set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

// A page the memory left cannot hold (a grey letter page at 1200 dpi, 134 MB), or whose file or
// DIB it cannot hold once the page is scanned, is not saved, and the person is told that memory
// ran short, not that the disk is full: the disk had room. The limit is 32 MB more than the
// process holds when it is set.
TEST_F(JobObjectsTest, APageNoMemoryCanHoldSaysSoNotThatTheDiskIsFull) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's allocator takes no address-space limit";
  const struct Case {
    const char* what;
    int fileFormat;
    bool whenSaving;  // the limit set once the page is scanned, else before the job
    std::uint32_t scanned;
    const char* jobEnd;
  } cases[] = {
      {"the page bitmap", 2, false, 0, "job end: 0 pages"},
      {"the TIFF file", 2, true, 1, "job end: 0 pages kept, page 1 not saved"},
      {"the PDF page's DIB", 0, true, 1, "job end: 0 pages kept, page 1 not saved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_ = RecordingHost{};
    ScanToEntry entry = Entry(c.fileFormat, "c:\\Fine");
    entry.imageType = 1;
    entry.scanSize = 1;
    entry.dpi = ResolutionDpi(10);
    // The job asks for room for two such pages on the disk first.
    const std::string folder = platform::HostPath(entry.folder);
    std::filesystem::create_directories(folder);
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(folder.c_str(), &disk), 0);
    if (std::uint64_t(disk.f_bavail) * disk.f_frsize < (std::uint64_t{300} << 20))
      GTEST_SKIP() << "the test folder's disk has less than the 300 MB the job asks for first";
    const std::uint32_t before = PagesScanned();
    std::optional<AddressSpaceLimit> limit;
    const std::string saving = LoadUiString(text::kSavingFile) + "...";
    host_.onStatus = [&](const std::string& line) {
      if (c.whenSaving && line == saving) limit.emplace(std::size_t{32} << 20);
    };
    if (!c.whenSaving) limit.emplace(std::size_t{32} << 20);
    const ScanToPages pages = ScanToJob(session_, host_, job_).Run(entry);
    ASSERT_TRUE(limit && limit->Set());
    limit.reset();
    EXPECT_EQ(pages.pages, 0);
    EXPECT_EQ(host_.boxes, std::vector<std::string>{LoadUiString(text::kMemoryAllocationFailed)});
    EXPECT_EQ(PagesScanned() - before, c.scanned);
    EXPECT_EQ(LastJobEnd(), c.jobEnd);
    EXPECT_TRUE(Names(folder).empty());
  }
}

// A scan folder that cannot be made, or that the person may not write, stops the job before a
// sheet is fed, with a box that names the folder and why. The person's cases run in a child
// process as the user nobody; a disk that can only be read is a read-only tmpfs in a child's
// own mounts (root only). The superuser writes a 0555 folder, so it scans there.
TEST_F(JobObjectsTest, AScanFolderThatCannotBeWrittenFeedsNoSheet) {
  constexpr uid_t kNobody = 65534;
  const std::string root = platform::HostPath("c:\\");
  std::filesystem::create_directories(root);
  // The root open to the other user, as a person's own root is to them.
  for (const std::string& folder : {scratch_, scratch_ + "/root", root})
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0) << folder;
  std::ofstream(root + "/Blocked") << "a file";
  struct Case {
    const char* what;
    const char* folder;  // the entry's folder
    int text;            // the box's text; 0: the job scans
    enum { Self, Nobody, ReadOnlyDisk } as;
  } const cases[] = {
      {"a file where a folder above it would be", "c:\\Blocked\\Scans",
       text::kScanFolderFileInTheWay, Case::Self},
      {"a person's folder without write permission", "c:\\Mine", text::kScanFolderNotWritable,
       Case::Nobody},
      {"a folder a person may not make", "c:\\Theirs\\Scans", text::kScanFolderNotAllowed,
       Case::Nobody},
      {"a folder on a disk that can only be read", "c:\\Disk", text::kScanFolderReadOnlyDisk,
       Case::ReadOnlyDisk},
      {"the superuser's 0555 folder", "c:\\Closed",
       ::geteuid() == 0 ? 0 : text::kScanFolderNotWritable, Case::Self},
  };
  std::filesystem::create_directories(root + "/Mine");
  ASSERT_EQ(::chown((root + "/Mine").c_str(), kNobody, kNobody), ::geteuid() == 0 ? 0 : -1);
  ASSERT_EQ(::chmod((root + "/Mine").c_str(), 0555), 0);
  std::filesystem::create_directories(root + "/Theirs");
  std::filesystem::create_directories(root + "/Disk");
  std::filesystem::create_directories(root + "/Closed");
  ASSERT_EQ(::chmod((root + "/Closed").c_str(), 0555), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = platform::HostPath(c.folder);
    if (c.as != Case::Self) {
      if (const std::string why = PrivateMountsUnavailable(); !why.empty()) {
        SkipPart(c.what, why);
        continue;
      }
    }
    host_ = RecordingHost{};
    Sheets(1);
    const std::uint32_t before = PagesScanned();
    std::string box;
    ScanToPages::End end{};
    const ScanToEntry entry = Entry(2, c.folder);
    if (c.as == Case::Self) {
      const ScanToPages pages = ScanToJob(session_, host_, job_).Run(entry);
      end = pages.end;
      if (!host_.boxes.empty()) box = host_.boxes[0];
      EXPECT_LE(host_.boxes.size(), 1u);
    } else {
      // The child tells the box on its standard error and the job's end by its exit status.
      const ChildEnd child = RunWithPrivateMounts({}, [&] {
        if (c.as == Case::Nobody && !BecomeUser(kNobody, kNobody)) return 100;
        if (c.as == Case::ReadOnlyDisk &&
            (::unshare(CLONE_NEWNS) != 0 ||
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0))
          return 101;
        RecordingHost host;
        const ScanToPages pages = ScanToJob(session_, host, job_).Run(entry);
        for (const std::string& text : host.boxes) std::fputs(text.c_str(), stderr);
        return static_cast<int>(pages.end);
      });
      ASSERT_LT(child.exitCode, 100) << child.exitCode << " " << child.err;
      end = static_cast<ScanToPages::End>(child.exitCode);
      box = child.err;
    }
    if (c.text == 0) {
      EXPECT_EQ(end, ScanToPages::End::Done);
      EXPECT_EQ(box, "");
      EXPECT_EQ(PagesScanned(), before + 1);
      EXPECT_EQ(Names(folder), std::vector<std::string>{"20260103-090005-1.tif"});
      continue;
    }
    EXPECT_EQ(end, ScanToPages::End::NoFolder);
    EXPECT_EQ(box, Naming(c.text, {folder}));
    EXPECT_EQ(PagesScanned(), before) << "a sheet was fed";
    EXPECT_EQ(host_.opened, 0);
  }
}

TEST_F(JobObjectsTest, CopyTwoInOneSavesItsSheetsAndReportsAMissingPrinter) {
  Sheets(3);
  CopySettings copy;
  copy.mode = 2;
  copy.imageType = 0;
  copy.scanSize = 0;
  copy.dpi = 100;
  copy.fileFormat = 3;
  copy.printer = u"No such printer";
  std::string runFolder;
  std::vector<std::string> sheets;
  CopyJob job(session_, host_, job_);
  job.PagesSaved = [&](const std::string& folder, int files) {
    runFolder = folder;
    for (int n = 1; n <= files; ++n)
      sheets.push_back(
          RunProgram({"tiffinfo", folder + "/" + std::to_string(n) + ".tif"}, {.errorToOut = true})
              .out);
  };
  const CopyPages pages = job.Run(copy);
  // Three pages two to a sheet: the last sheet half filled counts as full.
  EXPECT_EQ(pages.files, 2);
  ASSERT_EQ(sheets.size(), 2u);
  for (const std::string& info : sheets) EXPECT_NE(info.find("Bits/Sample: 1"), std::string::npos);
  EXPECT_EQ(host_.asked, std::vector<int>{text::kNoPaperContinueFromFlatbed});
  // Printing failed on the missing printer: the person is told, the run folder is gone.
  EXPECT_EQ(host_.boxes, std::vector<std::string>{LoadUiString(text::kScanPrintError)});
  EXPECT_FALSE(runFolder.empty());
  EXPECT_FALSE(std::filesystem::exists(runFolder));
  EXPECT_EQ(PagesScanned(), 3u);
}

// A file or a link at a page's name, there before the job or come while it runs, is left as it
// is: the pages are kept under the first free numbered name beside it, the job ends as saved,
// hands that file over and says where it is (a host path). So on a file system with the
// no-replace rename, and on one with neither it nor hard links. qpdf and tiffinfo judge what is
// kept; nothing is left behind but the files.
TEST_F(JobObjectsTest, ATakenNameKeepsThePagesUnderAFreeName) {
  const std::string folder = platform::HostPath("c:\\Scans");
  const std::string elsewhere = scratch_ + "/elsewhere";
  std::ofstream(elsewhere) << "a link's target";
  struct Case {
    const char* what;
    int fileFormat;
    int imageType;
    bool single;
    int sheets;
    bool limited;                    // a file system without the no-replace rename and hard links
    const char* name;                // the name taken
    bool link;                       // a link at the name, else a file
    int plantAtPage;                 // 0 before the job, else while that page is saved
    std::vector<std::string> files;  // what the folder holds afterwards, besides the planted
    std::vector<std::string> moved;  // the files saved beside a taken name
  };
  const Case cases[] = {
      {"PDF batch, a file comes",
       0,
       0,
       false,
       2,
       false,
       "20260103-090005.pdf",
       false,
       2,
       {"20260103-090005 (1).pdf"},
       {"20260103-090005 (1).pdf"}},
      {"PDF batch, a link comes",
       0,
       0,
       false,
       2,
       false,
       "20260103-090005.pdf",
       true,
       2,
       {"20260103-090005 (1).pdf"},
       {"20260103-090005 (1).pdf"}},
      {"PDF batch, a file comes, no rename or links",
       0,
       1,
       false,
       2,
       true,
       "20260103-090005.pdf",
       false,
       1,
       {"20260103-090005 (1).pdf"},
       {"20260103-090005 (1).pdf"}},
      {"PDF per page, a link before",
       0,
       0,
       true,
       2,
       false,
       "20260103-090005-2.pdf",
       true,
       0,
       {"20260103-090005-2 (1).pdf", "20260103-090005.pdf"},
       {"20260103-090005-2 (1).pdf"}},
      {"PDF per page, a file comes, no rename or links",
       0,
       0,
       true,
       2,
       true,
       "20260103-090005.pdf",
       false,
       1,
       {"20260103-090005 (1).pdf", "20260103-090005-2.pdf"},
       {"20260103-090005 (1).pdf"}},
      {"TIFF batch, a file before",
       2,
       1,
       false,
       2,
       false,
       "20260103-090005-1.tif",
       false,
       0,
       {"20260103-090005-1 (1).tif", "20260103-090005-2.tif"},
       {"20260103-090005-1 (1).tif"}},
      {"TIFF batch, a link comes, no rename or links",
       2,
       0,
       false,
       2,
       true,
       "20260103-090005-2.tif",
       true,
       1,
       {"20260103-090005-1.tif", "20260103-090005-2 (1).tif"},
       {"20260103-090005-2 (1).tif"}},
      {"JPEG, a file before, no rename or links",
       3,
       2,
       false,
       1,
       true,
       "20260103-090005-1.jpg",
       false,
       0,
       {"20260103-090005-1 (1).jpg"},
       {"20260103-090005-1 (1).jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    host_ = RecordingHost{};
    platform::SimulateFileSystem({.noReplaceRename = c.limited, .noHardLinks = c.limited});
    const std::string taken = folder + "/" + c.name;
    const auto plant = [&] {
      if (c.link)
        std::filesystem::create_symlink(elsewhere, taken);
      else
        std::ofstream(taken) << "someone else's";
    };
    if (c.plantAtPage == 0) plant();
    int saving = 0;
    const std::string savingLine = LoadUiString(text::kSavingFile) + "...";
    host_.onStatus = [&](const std::string& line) {
      if (line == savingLine && ++saving == c.plantAtPage) plant();
    };
    Sheets(c.sheets);
    ScanToEntry entry = Entry(c.fileFormat, "c:\\Scans");
    entry.entry = 1;  // the mail entry: every file handed over is listed
    entry.imageType = c.imageType;
    entry.single = c.single;
    const ScanToPages pages = ScanToJob(session_, host_, job_).Run(entry);
    platform::SimulateFileSystem();
    EXPECT_EQ(pages.end, ScanToPages::End::Done);
    EXPECT_EQ(pages.pages, c.sheets);
    // The person is told where the pages went, by host paths.
    std::vector<std::pair<std::string, std::string>> moved;
    for (const std::string& name : c.moved) moved.push_back({taken, folder + "/" + name});
    EXPECT_EQ(host_.boxes, std::vector<std::string>{SavedBeside(moved)});
    // What stood at the name is as it was; a link was not followed.
    if (c.link) {
      EXPECT_TRUE(std::filesystem::is_symlink(taken));
      std::ifstream in(elsewhere);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a link's target");
    } else {
      EXPECT_EQ(std::filesystem::file_size(taken), 14u);
    }
    std::vector<std::string> want = c.files;
    want.push_back(c.name);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Names(folder), want);
    // Each file kept is whole, and what is handed over is what is there.
    for (const std::string& name : c.files) ExpectWholeScan(folder + "/" + name, c.fileFormat);
    ASSERT_EQ(pages.files.size(), c.files.size());
    for (const std::string& file : pages.files)
      EXPECT_TRUE(std::filesystem::is_regular_file(platform::HostPath(file))) << file;
    EXPECT_TRUE(std::filesystem::is_regular_file(platform::HostPath(pages.firstFile)))
        << pages.firstFile;
    if (c.fileFormat == 0 && !c.single) {
      EXPECT_EQ(RunProgram({"qpdf", "--show-npages", folder + "/" + c.files[0]}).out,
                std::to_string(c.sheets) + "\n");
    }
  }
}

// Two flatbed pages scanned in one second ask for one name: both are kept, the second under
// the numbered name, and nobody is told of a name the job took itself.
TEST_F(JobObjectsTest, TwoPagesInOneSecondAreBothKept) {
  Sheets(0);
  host_.answers = {true, false};  // one more page from the flatbed, then no more
  const ScanToPages pages = ScanToJob(session_, host_, job_).Run(Entry(2, "c:\\Scans"));
  EXPECT_EQ(pages.end, ScanToPages::End::Done);
  EXPECT_EQ(pages.pages, 2);
  EXPECT_TRUE(host_.boxes.empty()) << host_.boxes[0];
  const std::string folder = platform::HostPath("c:\\Scans");
  EXPECT_EQ(Names(folder),
            (std::vector<std::string>{"20260103-090005 (1).tif", "20260103-090005.tif"}));
  for (const std::string& name : Names(folder))
    EXPECT_EQ(RunProgram({"tiffinfo", folder + "/" + name}).status, 0) << name;
}

// Scan-to-PDF jobs killed (SIGKILL) in the middle of their document leave only hidden
// temporaries, never a file named like a finished one; the next job into the folder removes
// them (a killed job too, at its start), but not the temporary of a writer that is alive. qpdf
// accepts every PDF left. Each killed job runs in a child process and stops, when it comes to
// save its second page, until it is killed.
TEST_F(JobObjectsTest, TheNextJobRemovesWhatKilledJobsLeft) {
  const std::string folder = platform::HostPath("c:\\Scans");
  constexpr int kKilled = 3;
  for (int n = 0; n < kKilled; ++n) {
    SCOPED_TRACE("job " + std::to_string(n));
    Sheets(3);
    int saving[2];
    ASSERT_EQ(::pipe(saving), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(saving[0]);
      RecordingHost host;
      int pages = 0;
      const std::string savingLine = LoadUiString(text::kSavingFile) + "...";
      host.onStatus = [&](const std::string& line) {
        if (line != savingLine || ++pages != 2) return;
        char c = 's';
        if (::write(saving[1], &c, 1) != 1) ::_exit(3);
        for (;;) ::pause();
      };
      ScanToJob(session_, host, job_).Run(Entry(0, "c:\\Scans"));
      ::_exit(2);  // the job ended without saving a second page
    }
    ::close(saving[1]);
    pollfd wait{saving[0], POLLIN, 0};
    const bool reached = ::poll(&wait, 1, 60000) == 1;
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(saving[0]);
    ASSERT_TRUE(reached) << "the job did not come to its second page, status " << status;
    // Only this job's temporary is there: the one before it went at its start.
    const std::vector<std::string> left = Names(folder);
    ASSERT_EQ(left.size(), 1u);
    std::string becomes;
    EXPECT_TRUE(platform::IsWriterTempName(left[0], &becomes)) << left[0];
    EXPECT_EQ(becomes, "20260103-090005.pdf");
    EXPECT_EQ(left[0][0], '.');
    EXPECT_EQ(std::filesystem::path(left[0]).extension(), ".part");
  }
  // A writer of this process is alive: its temporary stays.
  platform::WriterTemp live;
  ASSERT_TRUE(live.Create(folder + "/live.pdf"));

  Sheets(2);
  const ScanToPages pages = ScanToJob(session_, host_, job_).Run(Entry(0, "c:\\Scans"));
  EXPECT_EQ(pages.end, ScanToPages::End::Done);
  EXPECT_TRUE(host_.boxes.empty()) << host_.boxes[0];
  EXPECT_EQ(Names(folder),
            (std::vector<std::string>{std::filesystem::path(live.Path()).filename().string(),
                                      "20260103-090005.pdf"}));
  EXPECT_EQ(RunProgram({"qpdf", "--check", folder + "/20260103-090005.pdf"}).status, 0);
}

// Where no name at all can be given (a file system whose renames fail), the whole document or
// page stays where it was written, and the person is told its host path and why: a rename the
// disk answered with an I/O error is the disk's error, any other is told as a name that could not
// be given. Nothing is handed over.
TEST_F(JobObjectsTest, PagesNoNameCanBeGivenAreKeptAndNamed) {
  const std::string folder = platform::HostPath("c:\\Scans");
  for (int fileFormat : {0, 2}) {
    for (int renameError : {EIO, EPERM}) {
      SCOPED_TRACE(std::string(fileFormat == 0 ? "PDF, " : "TIFF, ") + std::strerror(renameError));
      std::filesystem::remove_all(folder);
      host_ = RecordingHost{};
      Sheets(1);
      platform::SimulateFileSystem({.nameError = renameError});
      const ScanToPages pages =
          ScanToJob(session_, host_, job_).Run(Entry(fileFormat, "c:\\Scans"));
      platform::SimulateFileSystem();
      EXPECT_EQ(pages.end, ScanToPages::End::NotSaved);
      // The page is kept, and counted.
      EXPECT_EQ(pages.pages, 1);
      const std::vector<std::string> names = Names(folder);
      ASSERT_EQ(names.size(), 1u);
      std::string becomes;
      ASSERT_TRUE(platform::IsWriterTempName(names[0], &becomes));
      // (A page from the feeder carries its number.)
      EXPECT_EQ(becomes, fileFormat == 0 ? "20260103-090005.pdf" : "20260103-090005-1.tif");
      const std::string kept = folder + "/" + names[0];
      EXPECT_EQ(LastJobEnd(), fileFormat == 0
                                  ? "job end: 1 pages kept, PDF kept without a name as " + kept +
                                        (renameError == EIO ? ", the scan folder's disk failed"
                                                            : ", no name given in the scan folder")
                                  : "job end: 1 pages kept, page 1 without a name");
      EXPECT_EQ(
          host_.boxes,
          std::vector<std::string>{Naming(
              renameError == EIO ? text::kKeptAfterDiskError : text::kKeptWithoutName, {kept})});
      EXPECT_EQ(RunProgram({fileFormat == 0 ? "qpdf" : "tiffinfo",
                            fileFormat == 0 ? "--check" : "-D", kept})
                    .status,
                0);
      // The next job leaves it: its writer is gone, but it was kept.
      host_ = RecordingHost{};
      Sheets(1);
      EXPECT_EQ(ScanToJob(session_, host_, job_).Run(Entry(fileFormat, "c:\\Scans")).end,
                ScanToPages::End::Done);
      EXPECT_TRUE(std::filesystem::exists(kept));
    }
  }
}

// A job that cannot write its file any further says why and where: no room on the disk, or a
// file size limit, naming the folder's host path. The disk fills (or the limit comes) while the
// second page is saved, or the limit is there from the start. The first page of a TIFF batch
// stays, and the box names its file; a PDF ends with the pages before the failed one, cut back
// to them (which frees the room the failed page took) and handed over as any finished
// document, and the box names it and the pages it holds; where even the end after the first page
// fits nowhere, that page stays in its file without the document's end, and the box names
// it; where no page was kept at all, the box says so. The page in hand of a file a page (TIFF,
// JPEG, a PDF a page) that the full disk refused is kept in the temporary folder and named; under
// the size limit, which the temporary folder meets too, it is not. A document's page that did not
// fit is kept there as a document of its own (one page fits under the limit that stopped the
// document). A job stopped at its first page says the sheet after it was not scanned. Only the
// pages kept are counted. The full disk is a small tmpfs, mounted in a mount namespace of this
// test's own (root only); the size limit is the test's FileSizeLimit, set at the size the document
// has then plus the room the case leaves.
TEST_F(JobObjectsTest, AFullDiskOrASizeLimitSaysSoAndWhere) {
  const std::string folder = platform::HostPath("c:\\Scans");
  std::filesystem::create_directories(folder);
  bool tmpfs = false;
  std::string noTmpfs;
  if (::geteuid() != 0) {
    noTmpfs = "not root";
  } else if (::unshare(CLONE_NEWNS) != 0 ||
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
    noTmpfs = std::string("no private tmpfs: ") + std::strerror(errno);
  } else {
    tmpfs = true;
  }
  FileSizeLimit sizeLimit;  // none yet; the test's, put back at its end
  const std::string savingLine = LoadUiString(text::kSavingFile) + "...";
  struct Case {
    const char* what;
    bool full;  // the disk fills, else the size limit comes
    int fileFormat;
    int atPage;                      // while that page is saved; 0: before the job
    long long room;                  // bytes left (past the file's size, for a limit); -1: none
    std::vector<std::string> files;  // what the folder holds afterwards
    std::string inTemp = {};         // the page kept in the temporary folder
    bool single = false;             // a PDF a page
  } const cases[] = {
      // The page the document could not take is kept in the temporary folder as a document of
      // its own (a file of one page is not past the limit).
      {"PDF, size limit", false, 0, 2, 4096, {"20260103-090005.pdf"}, "20260103-090005-2.pdf"},
      // A limit below the document's size: the document, finished after page 1, takes its name;
      // page 2 fits nowhere.
      {"PDF, size limit below the document", false, 0, 2, -1, {"20260103-090005.pdf"}},
      {"TIFF, size limit", false, 2, 2, -1, {"20260103-090005-1.tif"}},
      {"PDF, size limit from the start", false, 0, 0, -1, {}},
      {"TIFF, size limit from the start", false, 2, 0, -1, {}},
      {"PDF, disk full", true, 0, 2, 4096, {"20260103-090005.pdf"}, "20260103-090005-2.pdf"},
      // The page in hand that the full disk refused is kept in the temporary folder.
      {"TIFF, disk full", true, 2, 2, 0, {"20260103-090005-1.tif"}, "20260103-090005-2.tif"},
      {"JPEG, disk full", true, 3, 2, 0, {"20260103-090005-1.jpg"}, "20260103-090005-2.jpg"},
      {"PDF a page, disk full",
       true,
       0,
       2,
       0,
       {"20260103-090005.pdf"},
       "20260103-090005-2.pdf",
       true},
      // A long batch: its first two and last two files are named.
      {"TIFF, size limit at page 7",
       false,
       2,
       7,
       -1,
       {"20260103-090005-1.tif", "20260103-090005-2.tif", "20260103-090005-3.tif",
        "20260103-090005-4.tif", "20260103-090005-5.tif", "20260103-090005-6.tif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.full && !tmpfs) {
      SkipPart(c.what, noTmpfs);
      continue;
    }
    for (const std::string& name : Names(folder)) std::filesystem::remove(folder + "/" + name);
    const std::string temp = platform::HostPath(platform::TempDirectory());
    std::filesystem::remove_all(temp);
    std::filesystem::create_directories(temp);
    host_ = RecordingHost{};
    int saving = 0;
    const auto limit = [&] {
      // The document's size so far (its temporary's), and the room past it.
      std::uintmax_t size = 0;
      for (const auto& file : std::filesystem::directory_iterator(folder))
        size = std::max(size, file.file_size());
      ASSERT_TRUE(sizeLimit.Set(c.room < 0 ? 1000 : size + static_cast<std::uintmax_t>(c.room)));
    };
    if (c.atPage == 0) limit();
    host_.onStatus = [&](const std::string& line) {
      if (line != savingLine || ++saving != c.atPage) return;
      if (c.full) {
        // Whatever room is left, but the case's, goes to a file of someone else's.
        struct statvfs disk {};
        ASSERT_EQ(::statvfs(folder.c_str(), &disk), 0);
        const long long free = static_cast<long long>(disk.f_bavail) * disk.f_frsize;
        const int filler =
            ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(filler, 0);
        EXPECT_EQ(::posix_fallocate(filler, 0, free - c.room), 0);
        ::close(filler);
      } else {
        limit();
      }
    };
    Sheets(std::max(c.atPage, 2));
    ScanToEntry entry = Entry(c.fileFormat, "c:\\Scans");
    entry.imageType = 1;
    entry.single = c.single;
    const ScanToPages pages = ScanToJob(session_, host_, job_).Run(entry);
    ASSERT_TRUE(sizeLimit.Lift());
    EXPECT_EQ(saving, std::max(c.atPage, 1));
    const bool endsBefore = c.fileFormat == 0 && !c.single && !c.files.empty();
    EXPECT_EQ(pages.end, endsBefore ? ScanToPages::End::Done : ScanToPages::End::NotSaved);
    EXPECT_EQ(pages.pages, static_cast<int>(c.files.size()) + (c.inTemp.empty() ? 0 : 1));
    std::string box = Naming(c.full ? text::kNoRoomForScan : text::kScanFileTooLarge, {folder});
    const std::string inTemp = c.inTemp.empty() ? "" : temp + "/" + c.inTemp;
    const std::string inTempLine =
        inTemp.empty() ? "" : "\n" + Naming(text::kPageKeptInTempFolder, {inTemp});
    if (!endsBefore) box += inTempLine;
    EXPECT_EQ(Names(temp),
              c.inTemp.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.inTemp});
    // The files saved before the failed page are named: the PDF's document with the pages it
    // holds, the TIFF's page 1, the first two and the last two of a long batch.
    const auto at = [&](std::size_t i) { return "\n" + folder + "/" + c.files[i]; };
    if (endsBefore)
      box += CutShort(folder + "/" + c.files[0], "1 of 2") + inTempLine;
    else if (c.files.size() == 1)
      box += "\n" + Naming(text::kPagesBeforeSavedAs, {folder + "/" + c.files[0]});
    else if (c.files.size() == 6)
      box += "\n" + LoadUiString(text::kPagesBeforeSavedAs) + at(0) + at(1) + "\n\u2026" + at(4) +
             at(5);
    // A document none of whose pages could be kept says so; a job that stopped at its first
    // page, that the sheet after it was not scanned.
    std::vector<std::string> names;
    for (const std::string& name : Names(folder))
      if (name != "filler") names.push_back(name);
    if (c.fileFormat == 0 && !c.single && c.atPage == 2 && c.files.empty())
      box += "\n" + LoadUiString(text::kNoPageKept);
    if (c.atPage == 0) box += "\n" + LoadUiString(text::kNoPageKept) + Stopped(1);
    EXPECT_EQ(host_.boxes, std::vector<std::string>{box});
    EXPECT_EQ(names, c.files);
    for (const std::string& name : c.files) {
      const std::string file = folder + "/" + name;
      ExpectWholeScan(file, c.fileFormat, "1\n");
      if (!endsBefore) continue;
      EXPECT_EQ(platform::HostPath(pages.firstFile), file);
      EXPECT_EQ(LastJobEnd(), inTemp.empty()
                                  ? "job end: 1 pages, page 1 of 2 kept, page 2 not saved"
                                  : "job end: 2 pages, page 1 of 2 kept, page 2 kept in the "
                                    "temporary folder as " +
                                        inTemp);
    }
    if (!c.inTemp.empty()) ExpectWholeScan(inTemp, c.fileFormat, "1\n");
    EXPECT_TRUE(platform::pdf::OpenDocumentPath().empty());
  }
  if (tmpfs) ::umount2(folder.c_str(), MNT_DETACH);
}

// A size limit inside page 3's end (what makes the document end after it) in a feeder batch:
// page 3 is a failed page, cut off, and the document of pages 1-2, finished after page 2, takes
// its name, byte for byte the document of the batch of two; page 3, smaller alone than the
// document, is kept in the temporary folder as a document of its own. The box says why page 3
// was not saved, names both and the pages the document holds of those scanned; the trace says the
// same. The job runs in a child under the limit.
TEST_F(JobObjectsTest, APageWhoseEndDoesNotFitEndsTheDocumentBeforeIt) {
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // The batch of two pages and of three with no limit: where page 3's end begins (after its
  // page object).
  ScanToEntry entry = Entry(0, "c:\\Scans\\two");
  entry.imageType = 1;
  Sheets(2);
  const std::string two =
      read(platform::HostPath(ScanToJob(session_, host_, job_).Run(entry).firstFile));
  entry.folder = "c:\\Scans\\three";
  Sheets(3);
  const std::string three =
      read(platform::HostPath(ScanToJob(session_, host_, job_).Run(entry).firstFile));
  ASSERT_TRUE(!two.empty() && three.size() > two.size());
  ASSERT_EQ(three.compare(0, two.size(), two), 0) << "the batch of three begins as that of two";
  const std::size_t pageThreeEnd = three.find("endobj\n", three.rfind("/Type /Page ")) + 7;

  entry.folder = "c:\\Scans\\limited";
  const std::string folder = platform::HostPath(entry.folder);
  const std::string boxes = scratch_ + "/boxes";
  Sheets(3);
  const int answer = RunUnderFileSizeLimit(pageThreeEnd + 50, [&] {
    RecordingHost host;
    const ScanToPages pages = ScanToJob(session_, host, job_).Run(entry);
    {
      std::ofstream out(boxes);
      for (const std::string& box : host.boxes) out << box << "\n";
    }
    return pages.end == ScanToPages::End::Done ? pages.pages : 100 + pages.pages;
  });
  EXPECT_EQ(answer, 3);  // handed over, 3 pages kept
  const std::string temp = platform::HostPath(platform::TempDirectory());
  const std::string pdf = folder + "/20260103-090005.pdf";
  const std::string page3 = temp + "/20260103-090005-3.pdf";
  EXPECT_EQ(Names(folder), std::vector<std::string>{"20260103-090005.pdf"});
  EXPECT_TRUE(read(pdf) == two) << "not the document of pages 1-2";
  ExpectWholeScan(pdf, 0, "2\n");
  ExpectWholeScan(page3, 0, "1\n");
  EXPECT_EQ(read(boxes), Naming(text::kScanFileTooLarge, {folder}) + CutShort(pdf, "1-2 of 3") +
                             "\n" + Naming(text::kPageKeptInTempFolder, {page3}) + "\n");
  EXPECT_EQ(LastJobEnd(),
            "job end: 3 pages, pages 1-2 of 3 kept, page 3 kept in the temporary "
            "folder as " +
                page3);
}

// A feeder batch on a disk (a btrfs) that another program fills to its last block loses no page
// and leaves no document a reader cannot open. Filled after the last page, the document, finished
// after it, takes its name with nothing more to write: the job is done with every page. Filled
// while page 3 is saved, page 3 is refused and cut off, the document of pages 1-2 takes its name,
// the box says so and names page 3, which is kept in the temporary folder as a document of its
// own; the job stops with a sheet left in the feeder. The trace says the same.
TEST_F(JobObjectsTest, ADiskFilledMidJobKeepsTheDocumentOfTheWholePages) {
  const std::string folder = platform::HostPath("c:\\Scans");
  const std::string temp = platform::HostPath(platform::TempDirectory());
  const std::string pdf = folder + "/20260103-090005.pdf";
  const std::string page3 = temp + "/20260103-090005-3.pdf";
  const std::string savingLine = LoadUiString(text::kSavingFile) + "...";
  for (const bool afterTheLastPage : {true, false}) {
    SCOPED_TRACE(afterTheLastPage ? "filled after the last page" : "filled while page 3 is saved");
    std::filesystem::remove_all(temp);
    std::filesystem::create_directories(temp);
    FuseDisk disk(folder, FuseDisk::Kind::Btrfs, 120);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    host_ = RecordingHost{};
    int saving = 0;
    if (afterTheLastPage) {
      // Asked whether to go on from the flatbed after the last sheet: the disk fills meanwhile.
      host_.onAsk = [&](int) { ASSERT_TRUE(FillWithData(folder)); };
    } else {
      host_.onStatus = [&](const std::string& line) {
        if (line == savingLine && ++saving == 3) {
          ASSERT_TRUE(FillWithData(folder));
        }
      };
    }
    Sheets(afterTheLastPage ? 3 : 4);
    ScanToEntry entry = Entry(0, "c:\\Scans");
    entry.imageType = 1;
    const ScanToPages pages = ScanToJob(session_, host_, job_).Run(entry);
    EXPECT_EQ(pages.end, ScanToPages::End::Done);
    EXPECT_EQ(pages.pages, 3);
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"20260103-090005.pdf", "filler"}));
    if (afterTheLastPage) {
      EXPECT_TRUE(Names(temp).empty());
      ExpectWholeScan(pdf, 0, "3\n");
      EXPECT_TRUE(host_.boxes.empty());
      EXPECT_EQ(LastJobEnd(), "job end: 3 pages");
      continue;
    }
    EXPECT_EQ(Names(temp), std::vector<std::string>{"20260103-090005-3.pdf"});
    ExpectWholeScan(pdf, 0, "2\n");
    ExpectWholeScan(page3, 0, "1\n");
    EXPECT_EQ(host_.boxes, std::vector<std::string>{
                               Naming(text::kNoRoomForScan, {folder}) + CutShort(pdf, "1-2 of 3") +
                               "\n" + Naming(text::kPageKeptInTempFolder, {page3}) + Stopped(3)});
    EXPECT_EQ(LastJobEnd(),
              "job end: 3 pages, pages 1-2 of 3 kept, page 3 kept in the temporary "
              "folder as " +
                  page3 + ", the sheets left in the feeder not scanned");
  }
}

// The pages a finished scan file holds, by its judge: qpdf for a PDF, tiffinfo for a TIFF, djpeg
// for a JPEG (a file a page); 0 for a file its judge refuses.
int PagesInScanFile(const std::string& file) {
  const std::string extension = file.substr(file.rfind('.') + 1);
  if (extension == "pdf") {
    const ProgramRun pages = RunProgram({"qpdf", "--show-npages", file});
    return RunProgram({"qpdf", "--check", file}).status == 0 ? std::atoi(pages.out.c_str()) : 0;
  }
  if (extension == "tif") return RunProgram({"tiffinfo", file}).status == 0 ? 1 : 0;
  return RunProgram({"djpeg", "-outfile", "/dev/null", file}).status == 0 ? 1 : 0;
}

// A stick that fails in the middle of a feeder batch (a real ext4 on a loop device, mounted to
// turn read-only at its first error, told of one while page 3 is saved: every write after it
// answers EROFS, on the PDF's open file too) loses no page: the pages held in memory reach the
// user's temporary folder, the page in hand included, for a PDF, a PDF a page, TIFF and JPEG.
// Every scanned page is in a file its judge accepts, the box says the disk can now only be read,
// names where the pages are kept and where the scan stopped, and the job counts them all.
TEST_F(JobObjectsTest, AStickThatFailsMidJobLosesNoPage) {
  const std::string folder = platform::HostPath("c:\\Scans");
  const std::string temp = platform::HostPath(platform::TempDirectory());
  struct Case {
    const char* what;
    int fileFormat;
    bool single;
    std::vector<std::string> inTemp;  // the files kept in the temporary folder
  } const cases[] = {
      {"PDF", 0, false, {"20260103-090005-3.pdf", "20260103-090005.pdf"}},
      {"PDF a page", 0, true, {"20260103-090005-3.pdf"}},
      {"TIFF", 2, false, {"20260103-090005-3.tif"}},
      {"JPEG", 3, false, {"20260103-090005-3.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(temp);
    std::filesystem::create_directories(temp);
    ScanToEntry entry = Entry(c.fileFormat, "c:\\Scans");
    entry.imageType = 1;
    entry.single = c.single;
    const StickRun run = ScanOntoAStickThatFails(entry);
    if (!run.skip.empty()) GTEST_SKIP() << run.skip;
    const ScanToPages& pages = run.pages;
    EXPECT_EQ(pages.pages, 3);
    EXPECT_EQ(Names(temp), c.inTemp);
    int onDisk = 0;
    for (const std::string& name : Names(temp)) onDisk += PagesInScanFile(temp + "/" + name);
    for (const std::string& name : Names(folder))
      if (!platform::IsWriterTempName(name) && name != "lost+found")
        onDisk += PagesInScanFile(folder + "/" + name);
    EXPECT_EQ(onDisk, 3) << "every scanned page in a whole file";
    ASSERT_EQ(host_.boxes.size(), 1u);
    const std::string& box = host_.boxes[0];
    EXPECT_EQ(box.rfind(Naming(text::kScanFolderNowReadOnly, {folder}), 0), 0u) << box;
    for (const std::string& name : c.inTemp)
      EXPECT_NE(box.find(temp + "/" + name), std::string::npos) << box;
    EXPECT_NE(box.find(Stopped(3)), std::string::npos) << box;
    EXPECT_TRUE(platform::pdf::OpenDocumentPath().empty());
  }
}

// The temporary folder, on a small disk of its own, has room for the document of the pages
// before a page the scan folder's failing stick refused, but not for that document and the
// refused page both: the earlier pages go there first, as a finished document holding both,
// and the page in hand, for which no room is left, is told not saved. A first run with room
// for all measures the two documents.
TEST_F(JobObjectsTest, TheEarlierPagesGoToTheTemporaryFolderFirst) {
  const std::string temp = platform::HostPath(platform::TempDirectory());
  const std::string before = "20260103-090005.pdf", inHand = "20260103-090005-3.pdf";
  std::uintmax_t sizes[2] = {0, 0};  // the documents of pages 1-2 and of page 3
  for (const bool measure : {true, false}) {
    SCOPED_TRACE(measure ? "room for all" : "room for one of them");
    std::filesystem::remove_all(temp);
    std::filesystem::create_directories(temp);
    std::unique_ptr<FuseDisk> small;
    if (!measure) {
      small = std::make_unique<FuseDisk>(temp, FuseDisk::Kind::Ext4, 4, 1024);
      if (!small->Mounted()) GTEST_SKIP() << small->Why();
      // Room for the earlier pages' document and half the page's, with a block for each name.
      ASSERT_TRUE(FillWithData(temp));
      const std::string filler = temp + "/filler";
      std::filesystem::resize_file(
          filler, std::filesystem::file_size(filler) - sizes[0] - sizes[1] / 2 - 4096);
      ::sync();
    }
    ScanToEntry entry = Entry(0, "c:\\Scans");
    entry.imageType = 2;
    entry.dpi = 200;
    const StickRun run = ScanOntoAStickThatFails(entry);
    if (!run.skip.empty()) GTEST_SKIP() << run.skip;
    const ScanToPages& pages = run.pages;
    ASSERT_EQ(PagesInScanFile(temp + "/" + before), 2);
    if (measure) {
      ASSERT_EQ(PagesInScanFile(temp + "/" + inHand), 1);
      sizes[0] = std::filesystem::file_size(temp + "/" + before);
      sizes[1] = std::filesystem::file_size(temp + "/" + inHand);
      ASSERT_GT(sizes[1], 16384u) << "a page too small to tell the order by";
      continue;
    }
    EXPECT_FALSE(std::filesystem::exists(temp + "/" + inHand));
    EXPECT_EQ(pages.pages, 2);
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_NE(host_.boxes[0].find(temp + "/" + before), std::string::npos) << host_.boxes[0];
  }
}

// One small ext4 holds both the scan folder and the temporary folder, as a person's home disk
// does, and another program fills it while page 2 of a PDF batch is saved: to its last block, or
// but for two blocks, which page 2 takes before the disk refuses it more. Page 1, the document
// finished after it, keeps its name however little room is left: it is counted and named in the
// box, with where the scan stopped, and nothing is left beside it.
TEST_F(JobObjectsTest, OneFullDiskHoldingBothFoldersKeepsThePagesThatFit) {
  // The user's folders, where the temporary folder is and the default scan folder would be.
  const std::string tempPath = platform::TempDirectory();
  const std::string user = tempPath.substr(0, tempPath.find("\\AppData"));
  const std::string savingLine = LoadUiString(text::kSavingFile) + "...";
  for (const std::uintmax_t left : {8192, 0}) {
    SCOPED_TRACE(left ? "two blocks left" : "full to its last block");
    FuseDisk disk(platform::HostPath("c:\\Users"), FuseDisk::Kind::Ext4, 16);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    const std::string folder = platform::HostPath(user + "\\Scans");
    const std::string temp = platform::HostPath(tempPath);
    std::filesystem::create_directories(temp);
    host_ = RecordingHost{};
    int saving = 0;
    host_.onStatus = [&](const std::string& line) {
      if (line != savingLine || ++saving != 2) return;
      ASSERT_TRUE(FillWithData(disk.Folder()));
      const std::string filler = disk.Folder() + "/filler";
      std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - left);
      const int fd = ::open(filler.c_str(), O_RDONLY | O_CLOEXEC);
      ::syncfs(fd);
      ::close(fd);
    };
    Sheets(3);
    ScanToEntry entry = Entry(0, user + "\\Scans");
    entry.imageType = 1;
    const ScanToPages pages = ScanToJob(session_, host_, job_).Run(entry);
    EXPECT_EQ(pages.pages, 1);
    const std::string pdf = folder + "/20260103-090005.pdf";
    EXPECT_EQ(host_.boxes, std::vector<std::string>{Naming(text::kNoRoomForScan, {folder}) +
                                                    CutShort(pdf, "1 of 2") + Stopped(2)});
    EXPECT_EQ(Names(folder), std::vector<std::string>{"20260103-090005.pdf"});
    EXPECT_EQ(PagesInScanFile(pdf), 1);
  }
}

// This thread's capabilities that let the superuser write where a folder's mode forbids it:
// dropped (`on` false), the thread then writes as any user does, or taken back. The other
// threads (the device's server) keep theirs.
bool OverrideCapabilities(bool on) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    const std::uint32_t bit = 1u << (cap % 32);
    if (on)
      data[cap / 32].effective |= bit & data[cap / 32].permitted;
    else
      data[cap / 32].effective &= ~bit;
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

// A scan folder that stops taking files after the first page (made 0555 for a user without the
// superuser's override, or its disk remounted read-only) loses no scanned page: a page file that
// cannot be made there is saved under its name in the user's temporary folder, the job stops,
// and the box says why and names the folder, where the page is and the file of the page before
// it. A PDF already being written in the folder, which gets no name there, is kept whole in the
// temporary folder, and the box names it. Every page the device scanned is on the disk, judged by
// tiffinfo and qpdf.
TEST_F(JobObjectsTest, AFolderThatStopsTakingPagesMidJobLosesNoPage) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the capabilities of a user, a tmpfs";
  std::string why;
  if (!SmallDisk::CanMount(&why)) GTEST_SKIP() << why;
  const std::string folder = platform::HostPath("c:\\Scans");
  const std::string temp = platform::HostPath(platform::TempDirectory());
  struct Case {
    const char* what;
    int fileFormat;
    int imageType;
    bool single;
    bool readOnlyDisk;          // else made 0555
    std::string first, second;  // the pages' files: in the folder, then where page 2 is
  } const cases[] = {
      {"TIFF, 0555", 2, 0, false, false, "20260103-090005-1.tif", "20260103-090005-2.tif"},
      {"TIFF, read-only disk", 2, 0, false, true, "20260103-090005-1.tif", "20260103-090005-2.tif"},
      {"JPEG, 0555", 3, 1, false, false, "20260103-090005-1.jpg", "20260103-090005-2.jpg"},
      {"PDF per page, read-only disk", 0, 0, true, true, "20260103-090005.pdf",
       "20260103-090005-2.pdf"},
      {"PDF, 0555", 0, 0, false, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(temp);
    std::filesystem::create_directories(temp);
    SmallDisk disk(folder, 1 << 20);
    ASSERT_TRUE(disk.Mounted());
    host_ = RecordingHost{};
    int saving = 0;
    const std::string savingLine = LoadUiString(text::kSavingFile) + "...";
    bool dropped = false;
    host_.onStatus = [&](const std::string& line) {
      if (line != savingLine || ++saving != 2) return;
      if (c.readOnlyDisk) {
        ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
      } else {
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        dropped = OverrideCapabilities(false);
        ASSERT_TRUE(dropped);
      }
    };
    Sheets(2);
    const std::uint32_t before = PagesScanned();
    ScanToEntry entry = Entry(c.fileFormat, "c:\\Scans");
    entry.imageType = c.imageType;
    entry.single = c.single;
    const ScanToPages pages = ScanToJob(session_, host_, job_).Run(entry);
    if (dropped) {
      ASSERT_TRUE(OverrideCapabilities(true));
    }
    EXPECT_EQ(PagesScanned(), before + 2);
    EXPECT_EQ(pages.end, ScanToPages::End::NotSaved);
    EXPECT_EQ(pages.pages, 2);
    std::vector<std::string> files;
    if (c.first.empty()) {
      // The PDF being written, whole, gets no name in the folder: it is kept in the temporary
      // folder under its name. (Its temporary, which the folder no longer lets go, is left to
      // the next job's sweep.)
      const std::string kept = temp + "/20260103-090005.pdf";
      EXPECT_EQ(Names(temp), std::vector<std::string>{"20260103-090005.pdf"});
      for (const std::string& name : Names(folder)) EXPECT_TRUE(platform::IsWriterTempName(name));
      EXPECT_EQ(host_.boxes,
                std::vector<std::string>{Naming(text::kScanFolderNoLongerWritable, {folder}) +
                                         "\n" + Naming(text::kNoNameKeptInTempFolder, {kept})});
      EXPECT_EQ(LastJobEnd(), "job end: 2 pages kept, PDF kept in the temporary folder as " + kept +
                                  ", no name given in the scan folder");
      files = {kept};
    } else {
      EXPECT_EQ(Names(folder), std::vector<std::string>{c.first});
      EXPECT_EQ(Names(temp), std::vector<std::string>{c.second});
      const std::string elsewhere = temp + "/" + c.second;
      EXPECT_EQ(host_.boxes, std::vector<std::string>{
                                 Naming(c.readOnlyDisk ? text::kScanFolderNowReadOnly
                                                       : text::kScanFolderNoLongerWritable,
                                        {folder}) +
                                 "\n" + Naming(text::kPageKeptInTempFolder, {elsewhere}) + "\n" +
                                 Naming(text::kPagesBeforeSavedAs, {folder + "/" + c.first})});
      EXPECT_EQ(LastJobEnd(),
                "job end: 2 pages kept, page 2 kept in the temporary folder as " + elsewhere);
      files = {folder + "/" + c.first, elsewhere};
    }
    for (const std::string& file : files) {
      if (c.fileFormat != 1) {
        ExpectWholeScan(file, c.fileFormat, c.single ? "1\n" : "2\n");
      } else {
        std::ifstream in(file, std::ios::binary);
        char soi[2] = {};
        in.read(soi, 2);
        EXPECT_EQ(std::string(soi, 2), "\xFF\xD8") << file;
      }
    }
    ::chmod(folder.c_str(), 0700);
  }
}

// A cleaner of "*.part" files and their emptied folders (as a sync client runs one) that is never
// late: every file opened on the mount of `folder` with ".part" in its path is removed before its
// open returns (a fanotify permission event), and a ".part" folder it emptied with it, so that
// each copy a writer makes there is taken before it can be renamed. Needs CAP_SYS_ADMIN; Why()
// says why it does not run.
class PartCleaner {
 public:
  explicit PartCleaner(const std::string& folder) {
    fan_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (fan_ < 0 ||
        ::fanotify_mark(fan_, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM, AT_FDCWD,
                        folder.c_str()) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
      why_ = std::string("fanotify: ") + std::strerror(errno);
      return;
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~PartCleaner() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {fan_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }
  PartCleaner(const PartCleaner&) = delete;
  PartCleaner& operator=(const PartCleaner&) = delete;

  bool Running() const { return thread_.joinable(); }
  const std::string& Why() const { return why_; }
  int Taken() const { return taken_; }

 private:
  void Run() {
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{fan_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      ssize_t n = ::read(fan_, buffer, sizeof buffer);
      if (n <= 0) continue;
      for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, n);
           event = FAN_EVENT_NEXT(event, n)) {
        if (event->fd < 0) continue;
        char self[64], path[4096];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", event->fd);
        const ssize_t length = ::readlink(self, path, sizeof path - 1);
        path[length > 0 ? length : 0] = '\0';
        const std::string file = path;
        if (file.find(".part") != std::string::npos &&
            file.find(" (deleted)") == std::string::npos && ::unlink(path) == 0) {
          ++taken_;
          const std::string parent = file.substr(0, file.rfind('/'));
          if (parent.size() > 5 && parent.compare(parent.size() - 5, 5, ".part") == 0)
            ::rmdir(parent.c_str());
        }
        const fanotify_response allow{event->fd, FAN_ALLOW};
        (void)!::write(fan_, &allow, sizeof allow);
        ::close(event->fd);
      }
    }
  }

  int fan_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<int> taken_{0};
  std::string why_;
  std::thread thread_;
};

// The scan folder on a file system without links from a descriptor, hard links, unnamed files or
// the no-replace rename (as exFAT and FAT through FUSE), with a cleaner taking every "*.part" file
// the moment it is made: each copy of the page or document the writer writes anew is taken before
// its rename, so it can be given no name in the folder. It is kept whole, under its name, in the
// user's temporary folder (the PDF with every page scanned), the box says truly why and where it
// is, and the trace says the same; the job counts it and hands nothing over.
TEST_F(JobObjectsTest, AScanTakenEachTimeItIsWrittenIsKeptInTheTemporaryFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a tmpfs, fanotify";
  std::string why;
  if (!SmallDisk::CanMount(&why)) GTEST_SKIP() << why;
  const std::string folder = platform::HostPath("c:\\Scans");
  const std::string temp = platform::HostPath(platform::TempDirectory());
  struct Case {
    const char* what;
    int fileFormat;
    int pages;  // kept
    const char* name;
    const char* trace;  // what the trace says of the page or the PDF
    int keptAs;         // the text that names the file kept
    std::string after;  // what the box and the trace say after the file kept
    const char* traceAfter;
  } const cases[] = {
      {"TIFF", 2, 1, "20260103-090005-1.tif", "page 1 kept in the temporary folder as ",
       text::kPageKeptWholeInTempFolder, Stopped(1), ", the sheets left in the feeder not scanned"},
      {"PDF", 0, 4, "20260103-090005.pdf", "PDF kept in the temporary folder as ",
       text::kNoNameKeptInTempFolder, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(temp);
    std::filesystem::create_directories(temp);
    SmallDisk disk(folder, 8 << 20);
    ASSERT_TRUE(disk.Mounted());
    PartCleaner cleaner(folder);
    if (!cleaner.Running()) GTEST_SKIP() << cleaner.Why();
    host_ = RecordingHost{};
    Sheets(4);
    platform::SimulateFileSystem({.noLinkFromDescriptor = true,
                                  .noUnnamedFiles = true,
                                  .noReplaceRename = true,
                                  .noHardLinks = true});
    const ScanToPages pages =
        ScanToJob(session_, host_, job_).Run(Entry(c.fileFormat, "c:\\Scans"));
    platform::SimulateFileSystem();
    EXPECT_GT(cleaner.Taken(), 3);  // the first file and each copy written anew
    EXPECT_EQ(pages.end, ScanToPages::End::NotSaved);
    EXPECT_EQ(pages.pages, c.pages);
    EXPECT_TRUE(pages.files.empty());
    const std::string kept = temp + "/" + c.name;
    EXPECT_EQ(Names(temp), std::vector<std::string>{c.name});
    ExpectWholeScan(kept, c.fileFormat, "4\n");
    EXPECT_EQ(host_.boxes, std::vector<std::string>{Naming(text::kScanTakenFromFolder, {folder}) +
                                                    "\n" + Naming(c.keptAs, {kept}) + c.after});
    EXPECT_EQ(LastJobEnd(), "job end: " + std::to_string(c.pages) + " pages kept, " + c.trace +
                                kept + ", no name given in the scan folder" + c.traceAfter);
  }
}

// Makes every call of the system call `number` fail with EIO in this process from now on, as a
// disk that reports an error does (a seccomp filter: it cannot be taken back, so only in a child).
bool FailWithEio(long number) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The disk reports an error when a finished file is flushed: before its name is given (the
// file's flush), the whole file stays without a name and the box says the disk's error and where
// it is; after (the folder's flush), the file is there under its name and the box says to check
// it. Every box names a file that is there, which qpdf or tiffinfo accepts, and the trace says
// the same. Each job runs in a child whose flush calls fail.
TEST_F(JobObjectsTest, ADiskErrorIsToldWithWhereTheScanIs) {
  const std::string folder = platform::HostPath("c:\\Scans");
  struct Case {
    const char* what;
    long call;
    int fileFormat;
    bool named;  // the file has its name
    const char* name;
  } const cases[] = {
      {"PDF, the file's flush", SYS_fdatasync, 0, false, "20260103-090005.pdf"},
      {"TIFF, the file's flush", SYS_fdatasync, 2, false, "20260103-090005-1.tif"},
      {"PDF, the folder's flush", SYS_fsync, 0, true, "20260103-090005.pdf"},
      {"TIFF, the folder's flush", SYS_fsync, 2, true, "20260103-090005-1.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    Sheets(1);
    const ChildEnd child = RunWithPrivateMounts({}, [&] {
      if (!FailWithEio(c.call)) return 100;
      RecordingHost host;
      const ScanToPages pages =
          ScanToJob(session_, host, job_).Run(Entry(c.fileFormat, "c:\\Scans"));
      for (const std::string& text : host.boxes) std::fputs((text + "\n").c_str(), stderr);
      return pages.end == ScanToPages::End::NotSaved && pages.pages == 1 ? 0 : 1;
    });
    ASSERT_EQ(child.exitCode, 0) << child.err;
    const std::vector<std::string> names = Names(folder);
    ASSERT_EQ(names.size(), 1u);
    std::string becomes = names[0];
    EXPECT_EQ(platform::IsWriterTempName(names[0], &becomes), !c.named) << names[0];
    EXPECT_EQ(becomes, c.name);
    const std::string file = folder + "/" + names[0];
    EXPECT_EQ(
        child.err,
        Naming(c.named ? text::kSavedButDiskError : text::kKeptAfterDiskError, {file}) + "\n");
    EXPECT_EQ(RunProgram({c.fileFormat == 0 ? "qpdf" : "tiffinfo",
                          c.fileFormat == 0 ? "--check" : "-D", file})
                  .status,
              0);
    const std::string what = c.fileFormat == 0 ? "PDF" : "page 1";
    EXPECT_EQ(LastJobEnd(),
              "job end: 1 pages kept, " +
                  (c.named ? what + " saved as " + file + ", the disk reported an error"
                   : c.fileFormat == 0
                       ? "PDF kept without a name as " + file + ", the scan folder's disk failed"
                       : "page 1 without a name"));
  }
}

// A cleaner that deletes the hidden temporaries ("*.part") of the scan folder takes the PDF's
// temporary while a page is saved: every page is still in the document, which takes its name at
// the end, and nothing is left behind; so also when a size limit then stops the document at that
// page and it ends with the one before. qpdf judges the document.
TEST_F(JobObjectsTest, ACleanerTakingTheDocumentsTemporaryLosesNoPage) {
  const std::string folder = platform::HostPath("c:\\Scans");
  FileSizeLimit sizeLimit;  // none yet; the test's, put back at its end
  for (const int limitAtPage : {0, 2}) {
    SCOPED_TRACE(limitAtPage == 0 ? "4 pages" : "a size limit at page 2");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    host_ = RecordingHost{};
    int saving = 0, taken = 0;
    const std::string savingLine = LoadUiString(text::kSavingFile) + "...";
    host_.onStatus = [&](const std::string& line) {
      if (line != savingLine) return;
      ++saving;
      for (const std::string& name : Names(folder)) {
        if (name[0] != '.') continue;
        if (saving == limitAtPage) {
          ASSERT_TRUE(sizeLimit.Set(std::filesystem::file_size(folder + "/" + name) + 4096));
        }
        if (::unlink((folder + "/" + name).c_str()) == 0) ++taken;
      }
    };
    Sheets(4);
    ScanToEntry entry = Entry(0, "c:\\Scans");
    entry.imageType = 1;
    const ScanToPages pages = ScanToJob(session_, host_, job_).Run(entry);
    ASSERT_TRUE(sizeLimit.Lift());
    const int kept = limitAtPage == 0 ? 4 : limitAtPage - 1;
    EXPECT_EQ(taken, 1);  // while page 2 was saved: the document has no name after it
    EXPECT_EQ(pages.end, ScanToPages::End::Done);
    // The page the limit stopped is kept in the temporary folder as a document of its own.
    EXPECT_EQ(pages.pages, limitAtPage == 0 ? 4 : limitAtPage);
    const std::string inTemp =
        platform::HostPath(platform::TempDirectory()) + "/20260103-090005-2.pdf";
    const std::string pdf = folder + "/20260103-090005.pdf";
    EXPECT_EQ(Names(folder), std::vector<std::string>{"20260103-090005.pdf"});
    EXPECT_EQ(RunProgram({"qpdf", "--check", pdf}).status, 0);
    EXPECT_EQ(RunProgram({"qpdf", "--show-npages", pdf}).out, std::to_string(kept) + "\n");
    if (limitAtPage == 0) {
      EXPECT_TRUE(host_.boxes.empty()) << host_.boxes[0];
      EXPECT_EQ(LastJobEnd(), "job end: 4 pages");
    } else {
      EXPECT_EQ(host_.boxes,
                std::vector<std::string>{
                    Naming(text::kScanFileTooLarge, {folder}) + CutShort(pdf, "1 of 2") + "\n" +
                    Naming(text::kPageKeptInTempFolder, {inTemp}) + Stopped(2)});
      EXPECT_EQ(LastJobEnd(),
                "job end: 2 pages, page 1 of 2 kept, page 2 kept in the temporary "
                "folder as " +
                    inTemp + ", the sheets left in the feeder not scanned");
      ExpectWholeScan(inTemp, 0, "1\n");
    }
  }
}

// A feeder job whose device goes away (unplugged) during its first page shows the device's
// message and ends as after a failed page; the person is never asked to go on from the
// flatbed. Unplugged while the page's strips are read (inside the device, so the engine's
// reading ahead cannot pass it): the half page is not kept. Unplugged while the read page is
// saved: the page is kept and handed over.
TEST_F(JobObjectsTest, UnpluggedDuringAFeederJobShowsTheDevicesMessage) {
  for (bool whileSaving : {false, true}) {
    SCOPED_TRACE(whileSaving ? "while the page is saved" : "while the strips are read");
    host_ = RecordingHost{};
    device_->Replug();
    Sheets(3);
    const std::string savingLine = LoadUiString(text::kSavingFile) + "...";
    host_.onStatus = [&](const std::string& line) {
      if (whileSaving && line == savingLine) device_->Unplug();
    };
    if (!whileSaving) UnplugDuringPage(1);
    // A folder of each case's own: the test clock may name both cases' files alike.
    const std::string folder = whileSaving ? "c:\\Scans\\saving" : "c:\\Scans\\reading";
    ScanToEntry entry = Entry(0, folder);
    entry.imageType = 2;
    entry.dpi = 200;  // more than one strip a page
    const ScanToPages pages = ScanToJob(session_, host_, job_).Run(entry);
    ReadImagesAsBuilt();
    EXPECT_TRUE(host_.asked.empty()) << "the feeder question";
    ASSERT_EQ(host_.boxes.size(), 1u) << host_.boxes[0] << " / " << host_.boxes[1];
    EXPECT_TRUE(FromTheDevice(host_.boxes[0])) << host_.boxes[0];
    EXPECT_EQ(pages.end, ScanToPages::End::Done);
    ASSERT_EQ(pages.pages, whileSaving ? 1 : 0);
    if (whileSaving) {
      const std::string pdf = platform::HostPath(pages.firstFile);
      EXPECT_EQ(RunProgram({"qpdf", "--check", pdf}).status, 0);
      EXPECT_EQ(RunProgram({"qpdf", "--show-npages", pdf}).out, "1\n");
    } else {
      const std::string host = platform::HostPath(folder);
      EXPECT_TRUE(!std::filesystem::exists(host) || Names(host).empty()) << "no half page";
    }
    EXPECT_FALSE(host_.open);
  }
}

// The device goes away after two pages: unplugged while the feeder question is open (the
// person answers Yes), or while the third page is read. The pages before are the person's: the
// document ends with them and they are handed over (the mail entry's list holds them), the box
// is the device's, and the trace and the result count them. A file-size limit at the document's
// size changes nothing: the document, finished after page 2, needs no more room to take its name.
TEST_F(JobObjectsTest, PagesBeforeAFailedPageAreKeptAndHandedOver) {
  FileSizeLimit sizeLimit;  // none yet; the test's, put back at its end
  struct Case {
    const char* what;
    int fileFormat;
    bool single;
    bool atTheQuestion;  // else while page 3 is read
    bool noRoom;         // a size limit at the document's size when the device goes
    std::vector<std::string> files;
  } const cases[] = {
      {"PDF, at the question", 0, false, true, false, {"20260103-090005.pdf"}},
      {"PDF, during page 3", 0, false, false, false, {"20260103-090005.pdf"}},
      {"PDF per page, during page 3",
       0,
       true,
       false,
       false,
       {"20260103-090005-2.pdf", "20260103-090005.pdf"}},
      {"TIFF, at the question",
       2,
       false,
       true,
       false,
       {"20260103-090005-1.tif", "20260103-090005-2.tif"}},
      {"TIFF, during page 3",
       2,
       false,
       false,
       false,
       {"20260103-090005-1.tif", "20260103-090005-2.tif"}},
      {"PDF, at the question, no room past the document",
       0,
       false,
       true,
       true,
       {"20260103-090005.pdf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = platform::HostPath("c:\\Scans");
    std::filesystem::remove_all(folder);
    host_ = RecordingHost{};
    device_->Replug();
    const auto fail = [&] {
      if (c.noRoom) {
        std::uintmax_t size = 0;
        for (const auto& file : std::filesystem::directory_iterator(folder))
          size = std::max(size, file.file_size());
        ASSERT_TRUE(sizeLimit.Set(size));
      }
      device_->Unplug();
    };
    if (c.atTheQuestion) {
      Sheets(2);
      host_.answers = {true};  // Yes: one more page from the flatbed
      host_.onAsk = [&](int) { fail(); };
    } else {
      Sheets(3);
      UnplugDuringPage(3);
    }
    ScanToEntry entry = Entry(c.fileFormat, "c:\\Scans");
    entry.entry = 1;  // the mail entry: the files handed over are listed
    entry.imageType = 2;
    entry.dpi = 200;  // more than one strip a page
    entry.single = c.single;
    const ScanToPages pages = ScanToJob(session_, host_, job_).Run(entry);
    ReadImagesAsBuilt();
    ASSERT_TRUE(sizeLimit.Lift());
    EXPECT_EQ(host_.asked.size(), c.atTheQuestion ? 1u : 0u);
    ASSERT_FALSE(host_.boxes.empty());
    EXPECT_TRUE(FromTheDevice(host_.boxes[0])) << host_.boxes[0];
    EXPECT_EQ(Names(folder), c.files);
    EXPECT_EQ(host_.boxes.size(), 1u) << host_.boxes.back();
    EXPECT_EQ(pages.end, ScanToPages::End::Done);
    EXPECT_EQ(pages.pages, 2);
    EXPECT_EQ(LastJobEnd(), "job end: 2 pages");
    std::vector<std::string> handed;
    for (const std::string& file : pages.files)
      handed.push_back(std::filesystem::path(platform::HostPath(file)).filename().string());
    std::sort(handed.begin(), handed.end());
    EXPECT_EQ(handed, c.files);
    EXPECT_TRUE(std::filesystem::is_regular_file(platform::HostPath(pages.firstFile)));
    for (const std::string& name : c.files)
      ExpectWholeScan(folder + "/" + name, c.fileFormat, c.single ? "1\n" : "2\n");
  }
  device_->Replug();
}

}  // namespace
