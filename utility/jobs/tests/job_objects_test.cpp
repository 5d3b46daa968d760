// The job objects without a window: the scan-to and copy jobs over a device session bound to
// the simulated MFP's scanner, talking to a host that records what a person would see and
// answers the questions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "copy_job.h"
#include "devsim/catalogue.h"
#include "devsim/memory.h"
#include "devsim/scan_commands.h"
#include "device_session.h"
#include "job_host.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "platform/system.h"
#include "platform/usbscan.h"
#include "program_ini.h"
#include "scan_to_job.h"
#include "testsupport/fresh_root.h"
#include "testsupport/run_program.h"
#include "ui_texts.h"
#include "win/base.h"
#include "win/profile.h"
#include "text_ids.h"

namespace {

using namespace mervo;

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
  void Pump(bool) override {}

  bool open = false;
  int opened = 0;
  bool cancel = false;
  bool residentHeld = false;
  std::vector<std::string> statuses, paths, boxes;
  std::vector<int> asked;
  std::deque<bool> answers;
  std::function<void(const std::string&)> onStatus;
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
  }
  void TearDown() override {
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

  std::string scratch_;
  std::shared_ptr<devsim::Device> device_;
  std::unique_ptr<platform::usbscan::SocketServer> server_;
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

TEST_F(JobObjectsTest, ScanToWithoutItsFolderScansNothing) {
  // A file stands where a folder above the target folder would be made.
  const std::string blocked = platform::HostPath("c:\\Blocked");
  std::filesystem::create_directories(std::filesystem::path(blocked).parent_path());
  std::ofstream(blocked) << "x";
  Sheets(1);
  const ScanToPages pages = ScanToJob(session_, host_, job_).Run(Entry(0, "c:\\Blocked\\Scans"));
  EXPECT_EQ(pages.end, ScanToPages::End::NoFolder);
  EXPECT_EQ(pages.pages, 0);
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0], LoadUiString(text::kFolderNotMade) + " " + blocked + "/Scans");
  EXPECT_EQ(host_.opened, 0);
  EXPECT_EQ(PagesScanned(), 0u);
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

}  // namespace
