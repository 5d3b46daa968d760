// The scan-to job end to end on the simulated MFP: entry settings from the program ini, the
// feeder loop and its question, the files written and what is handed to the targets (program
// starts recorded, never run).

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "button_report.h"
#include "edit_ap_form.h"
#include "modal_show.h"
#include "setup_form.h"
#include "ansi_text.h"
#include "shown_path.h"
#include "devsim/catalogue.h"
#include "devsim/memory.h"
#include "devsim/scan_commands.h"
#include "logo_form.h"
#include "settings_form.h"
#include "status_form.h"
#include "platform/clock.h"
#include "platform/pdf.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/user.h"
#include "platform/writer_temp.h"
#include "platform/usbscan.h"
#include "program_entry.h"
#include "shell_fixture.h"
#include "win/imagekit.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/winuser.h"
#include "testsupport/run_program.h"
#include "testsupport/size_limit.h"
#include "testsupport/small_disk.h"
#include "text_ids.h"

namespace {

using namespace mervo;
using mervo_test::SetMachineText;

class ScanToJobTest : public mervo_test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    static HMODULE pinned = LoadLibraryA(MARLO_PATH);
    ASSERT_NE(pinned, nullptr);
    // The engine's time limits run on this clock too (the open probe's 5 s, a transfer's
    // 30 s): four times as fast keeps seconds of real time for the device server on a loaded
    // machine.
    platform::SetClockScale(4);
    platform::shell::SetLaunchRecorder(
        [this](const std::vector<std::string>& argv, const std::string& folder) {
          launches_.push_back(argv);
          folders_.push_back(folder);
          return 0;
        });
    // A product with a document feeder.
    for (std::uint16_t id : devsim::CatalogueProducts()) {
      device_ = devsim::MakeCatalogueDevice(id);
      if (device_->State().inquiry[62] & 0x74) break;
    }
    server_ = std::make_unique<platform::usbscan::SocketServer>(0, device_);
    ASSERT_TRUE(server_->Start());
    SetMachineText("DLLPATH", MARLO_PATH);
    forms_ = CreateForms({});
    logo_ = forms_->logo.get();
    main_ = forms_->main.get();
    ASSERT_EQ(logo_->FConnected.load(), 1);
    // As after start-up: the resident window was shown once and went to the tray, so a job's
    // restore from the tray shows it again, not for the first time.
    logo_->FConnectPending = 0;
    logo_->show();
    logo_->HideToTray();
    main_->FormShow();
    SYSTEMTIME t{};
    t.wYear = 2026, t.wMonth = 1, t.wDay = 3, t.wHour = 9, t.wMinute = 0, t.wSecond = 5;
    platform::SetLocalTime(&t);
  }
  void TearDown() override {
    unsetenv("MERVO_ANSWER");
    platform::SetLocalTime(nullptr);
    platform::ResetDiskFreeSpace();
    platform::shell::SetLaunchRecorder(nullptr);
    if (forms_) {
      forms_->logo->Exit1Click();
      forms_.reset();
    }
    server_->Stop();
    ShellTest::TearDown();
  }
  void Entry(int n, const std::map<std::string, std::string>& target) {
    const std::string ini = ProgramIniPath();
    const std::string section = std::to_string(n);
    WritePrivateProfileStringA(section.c_str(), "DName", ("Target" + section).c_str(), ini.c_str());
    for (const auto& [key, value] : target)
      WritePrivateProfileStringA(("Target" + section).c_str(), key.c_str(), value.c_str(),
                                 ini.c_str());
  }
  void Sheets(int n) {
    auto lock = device_->Lock();
    devsim::ScanStateOf(*device_).sheets = n;
    device_->Extension<devsim::MemoryState>().accessories[0] = 1;  // the feeder is fitted
  }
  void Run(int entry) {
    main_->FuncCombox->setCurrentIndex(entry);
    main_->RunScanToJob();
  }
  // Four entries in the list (the form shows what the ini holds).
  void FourEntries() {
    WritePrivateProfileStringA("ApInfo", "ApNumber", "4", ProgramIniPath().c_str());
    while (main_->FuncCombox->count() > 2) main_->FuncCombox->removeItem(2);
    main_->FormShow();
    ASSERT_EQ(main_->FuncCombox->count(), 4);
  }
  // An executable file at a Windows path; answers its host path.
  static std::string Program(const std::string& windowsPath) {
    const std::string host = platform::HostPath(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host) << "#!/bin/sh\n";
    std::filesystem::permissions(host, std::filesystem::perms::owner_all);
    return host;
  }
  // The App Paths key of `program` with `path` as its default value; null: no key yet.
  static void AppPath(const char* program, const char* path) {
    const std::string key =
        std::string("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + program;
    if (!path) {
      HKEY handle = nullptr;
      EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle),
                ERROR_SUCCESS);
      return;
    }
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                   static_cast<DWORD>(std::strlen(path) + 1));
    RegCloseKey(handle);
  }
  std::vector<std::vector<std::string>> launches_;
  std::vector<std::string> folders_;
  std::shared_ptr<devsim::Device> device_;
  std::unique_ptr<platform::usbscan::SocketServer> server_;
  std::unique_ptr<Forms> forms_;
  TLogoForm* logo_ = nullptr;
  TMainForm* main_ = nullptr;
};

TEST_F(ScanToJobTest, FeederBatchAsGreyTiffToTheFolder) {
  Entry(0, {{"ImageType", "1"},
            {"ScanSize", "4"},
            {"Resolution", "0"},
            {"File", "2"},
            {"FilePath", "c:\\Scans"}});
  Sheets(3);
  setenv("MERVO_ANSWER", "no", 1);
  Run(0);
  EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
  const std::string folder = platform::HostPath("c:\\Scans");
  for (int n = 1; n <= 3; ++n) {
    const std::string file = folder + "/20260103-090005-" + std::to_string(n) + ".tif";
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    const std::string info = RunProgram({"tiffinfo", file}, {.errorToOut = true}).out;
    EXPECT_NE(info.find("Image Width: 400 Image Length: 250"), std::string::npos) << info;
    EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << info;
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/20260103-090005-4.tif"));
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0], (std::vector<std::string>{"xdg-open", folder}));
  EXPECT_EQ(logo_->FJobRunning.load(), 0);
  EXPECT_EQ(JobWindow(), nullptr);
}

// A page whose comment cannot be written is saved all the same: the job counts it and shows
// the folder, and the file under its name is the whole page. The comment cannot be written
// under a file size limit one byte below the commented page's size (measured by a first job).
TEST_F(ScanToJobTest, APageWithoutRoomForItsCommentIsKeptAndCounted) {
  Entry(0, {{"ImageType", "1"},
            {"ScanSize", "4"},
            {"Resolution", "0"},
            {"File", "2"},
            {"FilePath", "c:\\Scans"}});
  setenv("MERVO_ANSWER", "no", 1);
  const std::string folder = platform::HostPath("c:\\Scans");
  const std::string file = folder + "/20260103-090005.tif";
  Run(0);
  ASSERT_TRUE(boxes_.empty()) << boxes_[0].text;
  ASSERT_TRUE(std::filesystem::exists(file));
  const auto commented = std::filesystem::file_size(file);
  std::filesystem::remove(file);
  launches_.clear();

  {
    FileSizeLimit limit;
    ASSERT_TRUE(limit.Set(commented - 1));
    Run(0);
  }

  EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
  ASSERT_EQ(launches_.size(), 1u) << "the job ended as saved";
  EXPECT_EQ(launches_[0], (std::vector<std::string>{"xdg-open", folder}));
  ASSERT_TRUE(std::filesystem::exists(file));
  const ProgramRun tiffinfo = RunProgram({"tiffinfo", file}, {.errorToOut = true});
  EXPECT_EQ(tiffinfo.status, 0) << tiffinfo.out;
  EXPECT_NE(tiffinfo.out.find("Image Width: 400 Image Length: 250"), std::string::npos)
      << tiffinfo.out;
  EXPECT_EQ(tiffinfo.out.find("ImageDescription"), std::string::npos) << tiffinfo.out;
  EXPECT_EQ(logo_->FJobRunning.load(), 0);
}

TEST_F(ScanToJobTest, LineArtPdfPerPageToMail) {
  Entry(1, {{"ImageType", "0"},
            {"ScanSize", "4"},
            {"Resolution", "1"},
            {"File", "0"},
            {"Single", "1"},
            {"FilePath", "c:\\Mail; a $(x)"}});
  Sheets(2);  // two pages in the same second: two files
  setenv("MERVO_ANSWER", "no", 1);
  Run(1);
  EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
  // The folder's ";" does not split the names: another delimiter joins them.
  const std::string folder = platform::HostPath("c:\\Mail; a $(x)");
  const std::string first = folder + "/20260103-090005.pdf";
  const std::string second = folder + "/20260103-090005-2.pdf";
  for (const std::string& file : {first, second}) {
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_EQ(RunProgram({"qpdf", "--check", file}).status, 0);
    EXPECT_NE(RunProgram({"pdfimages", "-list", file}, {.errorToOut = true})
                  .out.find("600   375  gray    1   1  ccitt"),
              std::string::npos);
  }
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0],
            (std::vector<std::string>{"xdg-email", "--attach", first, "--attach", second}));
  EXPECT_EQ(main_->AttachList->count(), 0);
}

// The desktop's mail program (xdg-email, first on PATH) fails, succeeds or is not there: when it
// does not take the message, a box says so and names the saved file as a host path.
TEST_F(ScanToJobTest, AMailHandOffThatFailsNamesTheSavedFile) {
  platform::shell::SetLaunchRecorder(nullptr);
  unsetenv("MFP_LAUNCH_RECORD");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  Entry(1, {{"ImageType", "0"},
            {"ScanSize", "4"},
            {"Resolution", "0"},
            {"File", "0"},
            {"FilePath", "c:\\Mail"}});
  setenv("MERVO_ANSWER", "no", 1);
  const std::string folder = platform::HostPath("c:\\Mail");
  const std::string file = folder + "/20260103-090005.pdf";
  struct Case {
    const char* name;
    const char* script;  // xdg-email's body; null: no xdg-email at all
    bool box;
  } const cases[] = {
      {"no method available", "exit 3", true},
      {"handed over", "exit 0", false},
      {"not installed", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bin = scratch_ + "/bin-" + std::to_string(&c - cases);
    std::filesystem::create_directories(bin);
    if (c.script) {
      std::ofstream(bin + "/xdg-email") << "#!/bin/sh\n" << c.script << "\n";
      std::filesystem::permissions(bin + "/xdg-email", std::filesystem::perms::owner_all);
      setenv("PATH", (bin + ":" + path).c_str(), 1);
    } else {
      setenv("PATH", bin.c_str(), 1);
    }
    std::filesystem::remove_all(folder);
    boxes_.clear();
    Run(1);
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(RunProgram({"qpdf", "--check", file}).status, 0);
    EXPECT_EQ(logo_->FMailBusy, 0);
    if (!c.box) {
      EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
      continue;
    }
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, LoadUiString(text::kMailNotHandedOver) + "\n\n" +
                                  LoadUiString(text::kPagesSavedAs) + "\n" + file);
    EXPECT_EQ(boxes_[0].style, kStyleWarning);
  }
}

TEST_F(ScanToJobTest, OfficeDocumentShowsEveryPage) {
  const std::string ini = ProgramIniPath();
  WritePrivateProfileStringA("ApInfo", "ApNumber", "4", ini.c_str());
  WritePrivateProfileStringA("2", "FName", "Paint|2", ini.c_str());
  WritePrivateProfileStringA("3", "FName", "Word|3", ini.c_str());
  WritePrivateProfileStringA("3", "Office", "0", ini.c_str());
  main_->FuncCombox->setCurrentIndex(0);
  while (main_->FuncCombox->count() > 2) main_->FuncCombox->removeItem(2);
  main_->FormShow();
  ASSERT_EQ(main_->FuncCombox->count(), 4);
  Entry(3, {{"ImageType", "2"},
            {"ScanSize", "4"},
            {"Resolution", "0"},
            {"File", "3"},
            {"FilePath", "c:\\Office"}});
  Sheets(2);
  setenv("MERVO_ANSWER", "no", 1);
  Run(3);
  EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
  const std::string folder = platform::HostPath("c:\\Office");
  const std::string document = folder + "/20260103-90005.doc";
  std::ifstream in(document, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::string page1 =
      "<body><p>\r\n<img border=0 src='20260103-090005-1.jpg' width=800 "
      "height=500></p>\r\n</body>\r\n";
  const std::string want =
      "<html>\r\n<head>\r\n<title>\xB7\x73\xBA\xF4\xAD\xB6\x31</title>\r\n"
      "</head>\r\n" +
      page1 + std::string(page1).replace(page1.find("-1.jpg"), 6, "-2.jpg") + "</html>\r\n";
  EXPECT_EQ(text, want);
  // Written beside, then renamed: no temporary file stays.
  for (const auto& f : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(f.path().filename().string().find("tmp"), std::string::npos) << f.path();
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0], (std::vector<std::string>{"xdg-open", document}));
}

TEST_F(ScanToJobTest, HandOffVectorsByEntry) {
  const std::string ini = ProgramIniPath();
  WritePrivateProfileStringA("ApInfo", "ApNumber", "4", ini.c_str());
  while (main_->FuncCombox->count() > 2) main_->FuncCombox->removeItem(2);
  main_->FormShow();
  ASSERT_EQ(main_->FuncCombox->count(), 4);
  // A program (a script) and a page file.
  const std::string program = platform::HostPath("c:\\Tools\\viewer");
  std::filesystem::create_directories(std::filesystem::path(program).parent_path());
  std::ofstream(program) << "#!/bin/sh\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const std::string page = "c:\\Scans\\20260103-090005.tif";
  std::filesystem::create_directories(platform::HostPath("c:\\Scans"));
  const std::string hostPage = platform::HostPath(page);
  std::ofstream(hostPage) << "page";
  struct Case {
    const char* name;
    int entry;
    const char* path;  // [n] Path
    const char* find;  // [Scrv] Find
    const char* first;
    std::vector<std::string> want;  // empty: nothing started
  } const cases[] = {
      {"folder", 0, "", "1", page.c_str(), {"xdg-open", platform::HostPath("c:\\Scans")}},
      {"paint program", 2, "c:\\Tools\\viewer", "1", page.c_str(), {program, hostPage}},
      {"program with the page", 3, "c:\\Tools\\viewer", "1", page.c_str(), {program, hostPage}},
      {"document application", 3, "c:\\Tools\\viewer", "0", page.c_str(), {program}},
      {"no page file", 3, "c:\\Tools\\viewer", "1", "c:\\Scans\\gone.tif", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launches_.clear();
    WritePrivateProfileStringA(std::to_string(c.entry).c_str(), "Path", c.path, ini.c_str());
    WritePrivateProfileStringA("Scrv", "Find", c.find, ini.c_str());
    main_->FuncCombox->setCurrentIndex(c.entry);
    main_->FTargetFolder = "c:\\Scans";
    main_->HandOffPages(c.first, false);
    if (c.want.empty()) {
      EXPECT_TRUE(launches_.empty());
    } else {
      ASSERT_EQ(launches_.size(), 1u);
      EXPECT_EQ(launches_[0], c.want);
    }
  }
}

// Every target gets host paths that a real program opens: a probe that reads each argument it
// is given (a folder's names, a file's first bytes) stands in for the programs and, on PATH,
// for xdg-open and xdg-email. The pages go to a folder outside the root, stored as the
// Preferences dialog stores a folder picked with Browse.
TEST_F(ScanToJobTest, EveryTargetHandsARealProgramPathsItOpens) {
  platform::shell::SetLaunchRecorder(nullptr);
  unsetenv("MFP_LAUNCH_RECORD");
  const std::string bin = scratch_ + "/bin";
  std::filesystem::create_directories(bin);
  const std::string record = scratch_ + "/probe.txt";
  const std::string script =
      "#!/bin/sh\n"
      "for a in \"$@\"; do\n"
      "  case \"$a\" in --*) continue ;; esac\n"
      "  if [ -d \"$a\" ]; then printf 'dir %s:%s\\n' \"$a\" \"$(ls \"$a\" | tr '\\n' ' ')\";\n"
      "  elif [ -f \"$a\" ]; then printf 'file %s:%s\\n' \"$a\" \"$(head -c 5 \"$a\" | tr -c "
      "'A-Za-z<*' '.')\";\n"
      "  else printf 'none %s\\n' \"$a\"; fi\n"
      "done >> \"$PROBE_RECORD\"\n";
  for (const char* name : {"xdg-open", "xdg-email"}) {
    std::ofstream(bin + "/" + name) << script;
    std::filesystem::permissions(bin + "/" + name, std::filesystem::perms::owner_all);
  }
  const std::string probe = Program("c:\\Tools\\probe");
  std::ofstream(probe) << script;
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  setenv("PROBE_RECORD", record.c_str(), 1);

  const std::string folder = scratch_ + "/srv scans";
  std::filesystem::create_directories(folder);
  const std::string stored = platform::WindowsPath(folder);
  ASSERT_EQ(stored.rfind("Z:\\", 0), 0u) << stored;
  const std::string ini = ProgramIniPath();
  WritePrivateProfileStringA("ApInfo", "ApNumber", "5", ini.c_str());
  WritePrivateProfileStringA("Scrv", "Find", "1", ini.c_str());
  for (const char* n : {"2", "3"}) {
    WritePrivateProfileStringA(n, "Path", "c:\\Tools\\probe", ini.c_str());
    WritePrivateProfileStringA(n, "Office", "-1", ini.c_str());
  }
  WritePrivateProfileStringA("4", "Office", "0", ini.c_str());
  while (main_->FuncCombox->count() > 2) main_->FuncCombox->removeItem(2);
  main_->FormShow();
  ASSERT_EQ(main_->FuncCombox->count(), 5);
  setenv("MERVO_ANSWER", "no", 1);
  struct Case {
    const char* name;
    int entry;
    const char* file;  // File: 2 TIFF, 3 JPEG for colour
    const char* imageType;
    std::string want;  // the probe's line, up to the page's name
  } const cases[] = {
      {"folder", 0, "2", "1", "dir " + folder + ":20260103-090005.tif"},
      {"mail", 1, "2", "1", "file " + folder + "/20260103-090005.tif:II*"},
      {"paint slot", 2, "2", "1", "file " + folder + "/20260103-090005.tif:II*"},
      {"program entry", 3, "2", "1", "file " + folder + "/20260103-090005.tif:II*"},
      {"office document", 4, "3", "2", "file " + folder + "/20260103-90005.doc:<html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& f : std::filesystem::directory_iterator(folder))
      std::filesystem::remove(f.path());
    std::filesystem::remove(record);
    boxes_.clear();
    Entry(c.entry, {{"File", c.file}, {"ImageType", c.imageType}, {"FilePath", stored}});
    Run(c.entry);
    EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
    platform::shell::WaitForChildren();
    std::ifstream in(record);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line.substr(0, c.want.size()), c.want);
  }
  setenv("PATH", path.c_str(), 1);
  unsetenv("PROBE_RECORD");
}

// A target folder whose stored name has a byte above 0x7F (the ini is in the ANSI code page):
// the page is saved where every other call looks for it, so the entry's program is started
// with it. (The save once took the bytes as a host name and the check for the page decoded
// them: the page landed in a folder the check never looked in.)
TEST_F(ScanToJobTest, AFolderNameBeyondAsciiReceivesThePageAndStartsTheProgram) {
  FourEntries();
  const std::string program = Program("c:\\Tools\\viewer");
  const std::string ini = ProgramIniPath();
  WritePrivateProfileStringA("3", "Path", "c:\\Tools\\viewer", ini.c_str());
  WritePrivateProfileStringA("3", "Office", "-1", ini.c_str());
  WritePrivateProfileStringA("Scrv", "Find", "1", ini.c_str());
  Entry(3, {{"File", "2"}, {"ImageType", "1"}, {"FilePath", "c:\\Sc\xE4ns"}});
  setenv("MERVO_ANSWER", "no", 1);
  Run(3);
  EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
  const std::string page = platform::HostPath("c:\\Sc\xC3\xA4ns") + "/20260103-090005.tif";
  EXPECT_TRUE(std::filesystem::is_regular_file(page));
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0], (std::vector<std::string>{program, page}));
}

// Folders and programs a person picks in the Preferences dialog, with names the ini may or may
// not keep: a kept one reads back as that very path, the job saves into that very folder and
// starts that very program; any other is refused at the pick with a box naming it, the entry
// keeps what it had, and no "?" stand-in is ever made.
TEST_F(ScanToJobTest, PickedNamesAreKeptExactlyOrRefusedAtThePick) {
  FourEntries();
  const std::string viewer = Program("c:\\Tools\\viewer");
  const std::string ini = ProgramIniPath();
  WritePrivateProfileStringA("3", "Path", "c:\\Tools\\viewer", ini.c_str());
  WritePrivateProfileStringA("3", "Name", "Viewer", ini.c_str());
  WritePrivateProfileStringA("3", "FName", "Target3|3", ini.c_str());
  WritePrivateProfileStringA("3", "Office", "-1", ini.c_str());
  WritePrivateProfileStringA("3", "Format", "1", ini.c_str());
  WritePrivateProfileStringA("Scrv", "Find", "1", ini.c_str());
  Entry(3, {{"File", "2"}, {"File Format", "2"}, {"ImageType", "1"}});
  std::optional<std::string> answer;
  SetFileDialogHook([&](const FileDialogRequest&) { return answer; });
  auto* setup = static_cast<TSetupForm*>(logo_->SetupForm);
  auto* editor = static_cast<TEditApForm*>(logo_->EditApForm);
  // A program path of 1,100 bytes: folders of 200 bytes and a name making up the rest.
  std::string longProgram = scratch_ + "/long";
  while (longProgram.size() + 201 < 1100 - 20) longProgram += "/" + std::string(200, 'd');
  std::filesystem::create_directories(longProgram);
  longProgram += "/" + std::string(1100 - longProgram.size() - 1, 'v');
  ASSERT_EQ(longProgram.size(), 1100u);
  const struct Case {
    const char* what;
    std::string name;  // a folder's name, or a program's whole path
    bool program;
    bool kept;
  } cases[] = {
      {"Latin-1",
       "Gr\xC3\xB6\xC3\x9F"
       "e Scans",
       false, true},
      {"Cyrillic", "\xD0\xA1\xD0\xBA\xD0\xB0\xD0\xBD\xD1\x8B", false, false},
      {"CJK", "\xE6\x89\xAB\xE6\x8F\x8F", false, false},
      {"emoji", "Scans \xF0\x9F\x93\x84", false, false},
      {"trailing blank", "Scans ", false, true},
      {"newline", "Sc\nans", false, false},
      {"1,100-byte program", longProgram, true, true},
      {"Cyrillic program", scratch_ + "/\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB3", true, false},
  };
  const std::string scans = platform::HostPath("c:\\Scans");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WritePrivateProfileStringA("Target3", "FilePath", "c:\\Scans", ini.c_str());
    WritePrivateProfileStringA("3", "Path", "c:\\Tools\\viewer", ini.c_str());
    const std::string host = c.program ? c.name : scratch_ + "/picked/" + c.name;
    if (c.program) {
      std::ofstream(host) << "#!/bin/sh\n";
      std::filesystem::permissions(host, std::filesystem::perms::owner_all);
    } else {
      std::filesystem::create_directories(host);
    }
    boxes_.clear();
    launches_.clear();
    main_->FSetupMode = 1;
    editor->FEditIndex = 3;
    setup->show();
    answer = host;
    if (c.program) {
      setup->BrowseBtnClick();
      EXPECT_EQ(setup->PathEdit->text().toStdString(), c.kept ? host : viewer);
    } else {
      setup->BrowBtnClick();
      EXPECT_EQ(setup->PathEdt->text().toStdString(), c.kept ? host : scans);
    }
    setup->ApplyButtonClick();
    setup->hide();
    if (c.kept) {
      EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
      // The stored text leads back to the very path; the dialog shows it whole again.
      const std::string stored = c.program ? ProgramIniString("3", "Path", "")
                                           : ProgramIniString("Target3", "FilePath", "");
      EXPECT_EQ(platform::HostPathA(stored), host);
      setup->show();
      EXPECT_EQ((c.program ? setup->PathEdit : setup->PathEdt)->text().toStdString(), host);
      setup->hide();
    } else {
      ASSERT_EQ(boxes_.size(), 1u) << boxes_[1].text;
      EXPECT_EQ(boxes_[0].text,
                LoadUiString(text::kNameNotKept) + " " + ShownName(QString::fromStdString(host)));
      // Apply kept what the entry had.
      EXPECT_EQ(platform::HostPathA(ProgramIniString("Target3", "FilePath", "")), scans);
      EXPECT_EQ(platform::HostPathA(ProgramIniString("3", "Path", "")), viewer);
    }
    boxes_.clear();
    setenv("MERVO_ANSWER", "no", 1);
    Run(3);
    EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
    ASSERT_EQ(launches_.size(), 1u);
    ASSERT_EQ(launches_[0].size(), 2u);
    const std::filesystem::path page = launches_[0][1];
    EXPECT_TRUE(std::filesystem::is_regular_file(page));
    EXPECT_EQ(page.parent_path().string(), !c.program && c.kept ? host : scans);
    EXPECT_EQ(launches_[0][0], c.program && c.kept ? host : viewer);
    std::filesystem::remove(page);  // the next case's page has the same name
  }
  SetFileDialogHook(nullptr);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch_)) {
    EXPECT_EQ(entry.path().filename().string().find('?'), std::string::npos) << entry.path();
  }
}

TEST_F(ScanToJobTest, RefusalsScanNothing) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> target;
    std::int64_t freeBytes;  // -2: the file system's figure
    int text;
    int sheets = 0;  // in the feeder: the box says where the scan stopped
  } const cases[] = {
      {"paper index 11",
       {{"ScanSize", "11"}, {"Brightness", "50"}, {"Resolution", "99"}},
       -2,
       text::kScanNotStarted},
      {"too little space",
       {{"ScanSize", "0"}, {"Resolution", "4"}, {"FilePath", "c:\\Scans"}},
       500 * 1024,
       text::kNotEnoughDiskSpace},
      // A paper of the table is estimated by its own size: 3.5 x 5 in, colour, 600 dpi, about
      // 18 MB a page.
      {"too little space for paper 6",
       {{"ScanSize", "6"}, {"ImageType", "2"}, {"Resolution", "9"}, {"FilePath", "c:\\Scans"}},
       30 * 1024 * 1024,
       text::kNotEnoughDiskSpace},
      {"too little space, sheets in the feeder",
       {{"ScanSize", "0"}, {"Resolution", "4"}, {"FilePath", "c:\\Scans"}},
       500 * 1024,
       text::kNotEnoughDiskSpace,
       2},
  };
  setenv("MERVO_ANSWER", "no", 1);  // a page scanned by mistake ends the job, not the run
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    launches_.clear();
    Entry(0, c.target);
    Sheets(c.sheets);
    if (c.freeBytes >= 0) {
      platform::SetDiskFreeSpace(c.freeBytes);
    } else {
      platform::ResetDiskFreeSpace();
    }
    const std::uint32_t pages = [&] {
      auto lock = device_->Lock();
      return devsim::ScanStateOf(*device_).pagesStarted;
    }();
    Run(0);
    ASSERT_FALSE(boxes_.empty());
    // A box of too little space names the folder whose disk it is.
    const std::string stopped = c.sheets ? "\n" + LoadUiString(text::kScanStoppedAtPage) + " 1\n" +
                                               LoadUiString(text::kSheetsLeftNotScanned)
                                         : "";
    EXPECT_EQ(boxes_[0].text, c.text == text::kNotEnoughDiskSpace
                                  ? LoadUiString(c.text) + "\n" +
                                        LoadUiString(text::kTheScanFolder) + " " +
                                        platform::HostPath("c:\\Scans") + stopped
                                  : LoadUiString(c.text));
    auto lock = device_->Lock();
    EXPECT_EQ(devsim::ScanStateOf(*device_).pagesStarted, pages);
    EXPECT_TRUE(launches_.empty());
  }
}

TEST_F(ScanToJobTest, LaunchTargetApplicationByEntry) {
  FourEntries();
  const std::string ini = ProgramIniPath();
  const std::string viewer = Program("c:\\Tools\\viewer");
  const std::string paint = Program("c:\\Apps\\paint");
  const std::string excel = Program("c:\\Apps\\excel");
  const std::string systemPaint = platform::HostPath(platform::SystemDirectory() + "\\mspaint.exe");
  const char* home = std::getenv("HOME");
  WritePrivateProfileStringA("3", "Path", "c:\\Tools\\viewer", ini.c_str());
  AppPath("Excel.exe", "c:\\Apps\\excel");
  // Without Paint the slot's own program (the desktop's image program) is started.
  WritePrivateProfileStringA("2", "Path", "c:\\Tools\\viewer", ini.c_str());
  main_->FuncCombox->setCurrentIndex(2);
  main_->LaunchTargetApplication();
  EXPECT_EQ(launches_, (std::vector<std::vector<std::string>>{{viewer}}));
  WritePrivateProfileStringA("2", "Path", "", ini.c_str());
  struct Case {
    const char* name;
    int entry;
    bool paintInSystemFolder;
    const char* paintKey;           // App Paths of mspaint.exe, null for none
    const char* office;             // [3] Office
    std::vector<std::string> want;  // empty: nothing started
    std::string folder;             // the program's working folder
  } const cases[] = {
      {"no paint anywhere", 2, false, nullptr, "-1", {}, ""},
      {"file manager", 0, false, nullptr, "-1", {"xdg-open", home && *home ? home : "/"}, ""},
      {"new mail", 1, false, nullptr, "-1", {"xdg-email"}, ""},
      {"paint in the system folder",
       2,
       true,
       "c:\\Apps\\paint",
       "-1",
       {systemPaint},
       platform::HostPath(platform::SystemDirectory())},
      {"paint by App Paths", 2, false, "c:\\Apps\\paint", "-1", {paint}, ""},
      {"the entry's program", 3, false, nullptr, "-1", {viewer}, ""},
      {"spreadsheet program", 3, false, nullptr, "1", {excel}, ""},
      {"presentation program not installed", 3, false, nullptr, "2", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launches_.clear();
    folders_.clear();
    if (c.paintInSystemFolder) {
      Program(platform::SystemDirectory() + "\\mspaint.exe");
    } else {
      std::filesystem::remove(systemPaint);
    }
    if (c.paintKey) AppPath("mspaint.exe", c.paintKey);
    WritePrivateProfileStringA("3", "Office", c.office, ini.c_str());
    main_->FuncCombox->setCurrentIndex(c.entry);
    main_->LaunchTargetApplication();
    if (c.want.empty()) {
      EXPECT_TRUE(launches_.empty());
    } else {
      ASSERT_EQ(launches_.size(), 1u);
      EXPECT_EQ(launches_[0], c.want);
      EXPECT_EQ(folders_[0], c.folder);
    }
    EXPECT_EQ(logo_->FMailBusy, 0);
  }
}

TEST_F(ScanToJobTest, PaintHandOffFallsBackToAppPaths) {
  FourEntries();
  const std::string paint = Program("c:\\Apps\\paint");
  const std::string page = "c:\\Scans\\20260103-090005.bmp";
  std::filesystem::create_directories(platform::HostPath("c:\\Scans"));
  std::ofstream(platform::HostPath(page)) << "page";
  // The entry's Path names no file: App Paths' program gets the page; without the key the
  // shell is asked to show the missing path, which starts nothing.
  WritePrivateProfileStringA("2", "Path", "c:\\Gone\\paint", ProgramIniPath().c_str());
  struct Case {
    const char* key;
    std::vector<std::string> want;
  } const cases[] = {{nullptr, {}}, {"c:\\Apps\\paint", {paint, platform::HostPath(page)}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key ? c.key : "no key");
    launches_.clear();
    AppPath("mspaint.exe", c.key);
    main_->FuncCombox->setCurrentIndex(2);
    main_->HandOffPages(page, false);
    if (c.want.empty()) {
      EXPECT_TRUE(launches_.empty());
    } else {
      ASSERT_EQ(launches_.size(), 1u);
      EXPECT_EQ(launches_[0], c.want);
    }
  }
}

TEST_F(ScanToJobTest, OfficeDocumentsByKindAndPerPage) {
  const std::string folder = platform::HostPath("c:\\Office");
  std::filesystem::create_directories(folder);
  // Page files of three sizes, and a name whose file is gone.
  const auto page = [&](const char* name, int width, int height) {
    IMGBITMAP b{};
    EXPECT_EQ(ImgCreateBitmap(&b, IMG_MEMORY_CONVENTIONAL, width, height, 1, IMG_ORDER_BGR, nullptr,
                              0, 0),
              IMG_SUCCESS);
    const std::string file = std::string("c:\\Office\\") + name;
    EXPECT_EQ(ImgSaveFile(file.c_str(), &b, IMG_FILE_BMP, 1, 0, 0, nullptr, nullptr, nullptr),
              IMG_SUCCESS);
    ImgFreeBitmap(&b);
    return file;
  };
  const std::string a4 = page("a4.bmp", 2480, 3506);
  const std::string wide = page("wide.bmp", 640, 320);
  const std::string small = page("small.bmp", 96, 48);
  const std::string gone = "c:\\Office\\gone.bmp";
  const std::string head =
      "<html>\r\n<head>\r\n<title>\xB7\x73\xBA\xF4\xAD\xB6\x31</title>\r\n</head>\r\n";
  const auto body = [](const std::string& picture) {
    return "<body><p>\r\n" + (picture.empty() ? "" : picture + "\r\n") + "</body>\r\n";
  };
  const auto img = [](const char* name, const char* w, const char* h) {
    return std::string("<img border=0 src='") + name + "' width=" + w + " height=" + h + "></p>";
  };
  struct Case {
    const char* name;
    int kind;
    bool single;
    std::vector<std::string> pages;
    std::vector<std::pair<std::string, std::string>> documents;  // file, text
    int attachLeft;
  } const cases[] = {
      {"word, one document, a page gone",
       0,
       false,
       {a4, gone},
       {{"20260103-90005.doc",
         head + body(img("a4.bmp", "800", "1130.96771240234")) + body("") + "</html>\r\n"}},
       0},
      {"spreadsheet, one per page",
       1,
       true,
       {a4, wide, small},
       {{"20260103-900050.xls", head + body(img("a4.bmp", "2480", "3506")) + "</html>\r\n"},
        {"20260103-900051.xls", head + body(img("wide.bmp", "640", "320")) + "</html>\r\n"},
        {"20260103-900052.xls", head + body(img("small.bmp", "96", "48")) + "</html>\r\n"}},
       3},
      {"presentation, one document",
       2,
       false,
       {wide, small},
       {{"20260103-90005.ppt", head + body(img("wide.bmp", "640", "320")) +
                                   body(img("small.bmp", "96", "48")) + "</html>\r\n"}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launches_.clear();
    main_->AttachList->clear();
    for (const std::string& p : c.pages) main_->AttachList->addItem(QString::fromStdString(p));
    main_->FTargetFolder = "c:\\Office";
    main_->InsertIntoOffice(c.kind, c.single);
    for (const auto& [file, text] : c.documents) {
      std::ifstream in(folder + "/" + file, std::ios::binary);
      ASSERT_TRUE(in) << file;
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), text) << file;
    }
    // Only the last document is opened.
    ASSERT_EQ(launches_.size(), 1u);
    EXPECT_EQ(launches_[0],
              (std::vector<std::string>{"xdg-open", folder + "/" + c.documents.back().first}));
    EXPECT_EQ(main_->AttachList->count(), c.attachLeft);
  }
  const auto noTemporary = [&] {
    for (const auto& e : std::filesystem::directory_iterator(folder))
      EXPECT_NE(e.path().filename().string().rfind('.', 0), 0u)
          << "a temporary stays: " << e.path();
  };
  noTemporary();
  // A document that cannot be written whole (a file-size limit) leaves the one of its name as it
  // was, nothing is opened, and the person learns why and where the pages are.
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string doc = folder + "/20260103-90005.doc";
  const std::string before = read(doc);
  ASSERT_FALSE(before.empty());
  launches_.clear();
  boxes_.clear();
  main_->AttachList->clear();
  main_->AttachList->addItem(QString::fromStdString(small));
  {
    FileSizeLimit limit;
    ASSERT_TRUE(limit.Set(64));
    main_->InsertIntoOffice(0, false);
  }
  EXPECT_TRUE(launches_.empty());
  EXPECT_EQ(read(doc), before);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, LoadUiString(text::kDocumentTooLarge) + " " + doc + "\n\n" +
                                LoadUiString(text::kPagesSavedAs) + "\n" + folder + "/small.bmp");
  EXPECT_EQ(boxes_[0].style, kStyleError);
  noTemporary();
}

// A document per page on a disk with room for the first only, on a disk whose flush fails
// before the name is given or after it, and on a disk that can only be read: no document is
// opened, not even one written before the failure, and the box says why, names the document and
// where the pages are.
TEST_F(ScanToJobTest, AnOfficeDocumentNotSavedIsToldAndNothingIsOpened) {
  std::string why;
  if (!SmallDisk::CanMount(&why)) GTEST_SKIP() << why;
  const std::string pages = platform::HostPath("c:\\Office");
  std::filesystem::create_directories(pages);
  std::vector<std::string> files;
  for (const char* name : {"one.bmp", "two.bmp"}) {
    IMGBITMAP b{};
    ASSERT_EQ(ImgCreateBitmap(&b, IMG_MEMORY_CONVENTIONAL, 64, 32, 1, IMG_ORDER_BGR, nullptr, 0, 0),
              IMG_SUCCESS);
    files.push_back(std::string("c:\\Office\\") + name);
    ASSERT_EQ(
        ImgSaveFile(files.back().c_str(), &b, IMG_FILE_BMP, 1, 0, 0, nullptr, nullptr, nullptr),
        IMG_SUCCESS);
    ImgFreeBitmap(&b);
  }
  const std::string folder = platform::HostPath("c:\\Full");
  SmallDisk disk(folder, 256 * 1024);
  ASSERT_TRUE(disk.Mounted());
  const std::string pagesSaved =
      "\n\n" + LoadUiString(text::kPagesSavedAs) + "\n" + pages + "/one.bmp\n" + pages + "/two.bmp";
  enum class Disk { RoomForOne, FlushFails, FolderFlushFails, ReadOnly };
  struct Case {
    const char* name;
    Disk disk;
    int text;
    const char* document;  // the one named in the box
    std::vector<std::string> written;
  } const cases[] = {
      {"room for one document",
       Disk::RoomForOne,
       text::kDocumentNoRoom,
       "20260103-900051.xls",
       {"20260103-900050.xls"}},
      {"the flush fails", Disk::FlushFails, text::kDocumentDiskError, "20260103-900050.xls", {}},
      {"the folder's flush fails after the name",
       Disk::FolderFlushFails,
       text::kDocumentNamedDiskError,
       "20260103-900050.xls",
       {"20260103-900050.xls"}},
      {"a disk that can only be read",
       Disk::ReadOnly,
       text::kDocumentNotAllowed,
       "20260103-900050.xls",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : std::filesystem::directory_iterator(folder))
      std::filesystem::remove(e.path());
    platform::SimulatedFileSystem simulated;
    if (c.disk == Disk::RoomForOne) disk.LeaveFree(4096);
    if (c.disk == Disk::FlushFails) simulated.flushError = EIO;
    if (c.disk == Disk::FolderFlushFails) simulated.folderFlushError = EIO;
    if (c.disk == Disk::ReadOnly) {
      ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    }
    launches_.clear();
    boxes_.clear();
    main_->AttachList->clear();
    for (const std::string& f : files) main_->AttachList->addItem(QString::fromStdString(f));
    main_->FTargetFolder = "c:\\Full";
    platform::SimulateFileSystem(simulated);
    main_->InsertIntoOffice(1, true);
    platform::SimulateFileSystem();
    EXPECT_TRUE(launches_.empty());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, LoadUiString(c.text) + " " + folder + "/" + c.document + pagesSaved);
    EXPECT_EQ(boxes_[0].style, kStyleError);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename() != ".filler") left.push_back(e.path().filename().string());
    EXPECT_EQ(left, c.written);
  }
}

// Breaks the page after the first: the device's cancel arrives at the first strip of the
// device's second page (the colour conversion runs for each strip), or the device answers the
// first read of that page with a fault (set as the page starts, so that the engine's reading
// ahead cannot pass it).
devsim::Device* gFaultDevice = nullptr;
TMainForm* gFaultMain = nullptr;
std::atomic<bool> gFaultArmed{false};
std::uint32_t gFaultSecondPage = 2;  // the device's count of pages started at that page
int CancelOnSecondPage(void*, void*, int) {
  auto lock = gFaultDevice->Lock();
  if (!gFaultArmed && devsim::ScanStateOf(*gFaultDevice).pagesStarted == gFaultSecondPage) {
    gFaultArmed = true;
    PostMessageA(gFaultMain->Handle(), WM_DEVICE_COMMAND, 0, dcCancelJob);
  }
  return -1;
}

// A read fault or a cancel inside the second page of a PDF batch: the page's own message, the
// document ends with the first page (whole, by qpdf) and is handed over; the next job is good.
TEST_F(ScanToJobTest, AFaultOrCancelInsideAPdfKeepsThePageBeforeIt) {
  Entry(0, {{"ImageType", "2"},
            {"ScanSize", "4"},
            {"Resolution", "2"},  // two strips a page
            {"File", "0"},
            {"FilePath", "c:\\Scans"}});
  setenv("MERVO_ANSWER", "no", 1);
  const std::string pdf = platform::HostPath("c:\\Scans") + "/20260103-090005.pdf";
  gFaultDevice = device_.get();
  gFaultMain = main_;
  devsim::Cdb scanCdb{};
  scanCdb[0] = devsim::kOpScan;
  const devsim::CommandHandler scan = *device_->Registry().Find(scanCdb);
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "read fault");
    boxes_.clear();
    launches_.clear();
    std::filesystem::remove(pdf);
    gFaultArmed = false;
    {
      auto lock = device_->Lock();
      gFaultSecondPage = devsim::ScanStateOf(*device_).pagesStarted + 2;
    }
    if (cancel) {
      logo_->Colour.pConvert2 = CancelOnSecondPage;
    } else {
      devsim::CommandHandler faulty = scan;
      faulty.run = [&scan](devsim::Device& device, devsim::Exchange& x) {
        scan.run(device, x);
        devsim::ScanState& s = devsim::ScanStateOf(device);
        if (s.pagesStarted == gFaultSecondPage) {
          gFaultArmed = true;
          s.pageFaults.push_back(devsim::PageFault{0});
        }
      };
      auto lock = device_->Lock();
      device_->Registry().Register(devsim::kOpScan, faulty);
    }
    Sheets(3);
    Run(0);
    logo_->Colour.pConvert2 = nullptr;
    {
      auto lock = device_->Lock();
      device_->Registry().Register(devsim::kOpScan, scan);
    }
    EXPECT_TRUE(gFaultArmed);
    ASSERT_EQ(boxes_.size(), 1u);  // the page's own message
    if (cancel) {
      EXPECT_EQ(boxes_[0].text, LoadUiString(text::kCancelledByUser));
    }
    ASSERT_TRUE(std::filesystem::exists(pdf));
    EXPECT_EQ(RunProgram({"qpdf", "--check", pdf}).status, 0);
    EXPECT_EQ(RunProgram({"qpdf", "--show-npages", pdf}).out, "1\n");
    EXPECT_TRUE(platform::pdf::OpenDocumentPath().empty());
    // The first page was kept: the target is shown.
    ASSERT_EQ(launches_.size(), 1u);
    EXPECT_EQ(launches_[0],
              (std::vector<std::string>{"xdg-open", platform::HostPath("c:\\Scans")}));
    EXPECT_EQ(logo_->FJobRunning.load(), 0);

    std::filesystem::remove(pdf);
    boxes_.clear();
    Sheets(2);
    Run(0);
    EXPECT_TRUE(boxes_.empty());
    ASSERT_TRUE(std::filesystem::exists(pdf));
    EXPECT_EQ(RunProgram({"qpdf", "--check", pdf}).status, 0);
    const std::string list = RunProgram({"pdfimages", "-list", pdf}, {.errorToOut = true}).out;
    EXPECT_NE(list.find("\n   2     1 image"), std::string::npos) << list;
    EXPECT_EQ(list.find("\n   3     "), std::string::npos) << list;
  }
}

// Asks the program to end in the middle of the first page.
TMainForm* gExitMain = nullptr;
int gExitStrips = 0;
int ExitInTheMiddle(void*, void*, int) {
  if (gExitStrips++ == 1) PostMessageA(gExitMain->Handle(), WM_DEVICE_COMMAND, 0, dcExit);
  return -1;
}

TEST_F(ScanToJobTest, ExitDuringAJobCancelsItAndEndsAfterIt) {
  Entry(0, {{"ImageType", "2"},
            {"ScanSize", "4"},
            {"Resolution", "2"},
            {"File", "2"},
            {"FilePath", "c:\\Scans"}});
  setenv("MERVO_ANSWER", "no", 1);
  gExitMain = main_;
  gExitStrips = 0;
  logo_->Colour.pConvert2 = ExitInTheMiddle;
  Run(0);
  logo_->Colour.pConvert2 = nullptr;
  EXPECT_GE(gExitStrips, 2);
  // The job ended first, on its engine; the program ends after it.
  EXPECT_FALSE(logo_->ExitRequested());
  EXPECT_NE(logo_->FDriverModule.load(), nullptr);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text,
            LoadUiString(text::kCancelledByUser));  // cancelled as the cancel command does
  EXPECT_EQ(JobWindow(), nullptr);
  EXPECT_EQ(logo_->FJobRunning.load(), 0);
  QCoreApplication::processEvents();
  EXPECT_TRUE(logo_->ExitRequested());
  EXPECT_EQ(logo_->FDriverModule.load(), nullptr);
}

TEST_F(ScanToJobTest, OddEntrySettingsScanAsTheRulesSay) {
  setenv("MERVO_ANSWER", "no", 1);
  struct Case {
    const char* name;
    std::map<std::string, std::string> target;  // empty: the entry names no target section
    std::string file;
    LONG width, height, bits;
  } const cases[] = {
      // No target section: line art, A4, 200 dpi, a PDF in the folder named for the program.
      {"no target section", {}, "c:\\Mervo\\20260103-090005.pdf", 0, 0, 0},
      // An image type beyond the list scans as line art; a size beyond the flatbed sizes is a
      // paper of the table (3.5 x 5 inches).
      {"image type 7, size 6",
       {{"ImageType", "7"},
        {"ScanSize", "6"},
        {"Resolution", "0"},
        {"File", "1"},
        {"FilePath", "c:\\Odd"}},
       "c:\\Odd\\20260103-090005.bmp",
       344,
       500,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    const std::string ini = ProgramIniPath();
    if (c.target.empty()) {
      WritePrivateProfileStringA("0", "DName", nullptr, ini.c_str());
    } else {
      Entry(0, c.target);
    }
    Run(0);
    EXPECT_TRUE(boxes_.empty());
    const std::string host = platform::HostPath(c.file);
    ASSERT_TRUE(std::filesystem::exists(host)) << host;
    if (c.bits == 0) {
      const std::string list = RunProgram({"pdfimages", "-list", host}, {.errorToOut = true}).out;
      // A4 held to the flatbed's 11 inches, line-art rows of whole bytes.
      EXPECT_NE(list.find("1648  2200  gray    1   1  ccitt"), std::string::npos) << list;
      EXPECT_NE(list.find("200   200"), std::string::npos) << list;
      continue;
    }
    IMGBITMAP b{};
    ASSERT_EQ(ImgLoadFile(c.file.c_str(), &b, 0, IMG_ORDER_BGR, nullptr), IMG_SUCCESS);
    EXPECT_EQ(b.Width, c.width);
    EXPECT_EQ(b.Height, c.height);
    EXPECT_EQ(b.BitsPerPixel, c.bits);
    ImgFreeBitmap(&b);
  }
}

// A press on an LCD line with no entry behind it scans with the default settings (line art, A4,
// 200 dpi, one PDF) into the folder named for the program, and starts no program.
TEST_F(ScanToJobTest, AnLcdLineWithoutAnEntryScansWithTheDefaults) {
  setenv("MERVO_ANSWER", "no", 1);
  ASSERT_LT(main_->FuncCombox->count(), 9);
  logo_->FLaunchOrigin = 2;
  main_->HandleDeviceCommand(9, dcScanToEntry);
  EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
  EXPECT_EQ(main_->JobCalls, std::vector<std::string>{"scan-to -1"});
  const std::string pdf = platform::HostPath("c:\\Mervo\\20260103-090005.pdf");
  ASSERT_TRUE(std::filesystem::exists(pdf)) << pdf;
  EXPECT_EQ(RunProgram({"qpdf", "--check", pdf}).status, 0);
  const std::string list = RunProgram({"pdfimages", "-list", pdf}, {.errorToOut = true}).out;
  EXPECT_NE(list.find("1648  2200  gray    1   1  ccitt"), std::string::npos) << list;
  EXPECT_TRUE(launches_.empty());
  EXPECT_EQ(logo_->FJobRunning.load(), 0);
}

// The target folder is made with every folder missing above it before the first page; one that
// cannot be made stops the job before anything is scanned, with a message naming it.
TEST_F(ScanToJobTest, MissingFoldersAreMadeOrTheJobStopsBeforeScanning) {
  setenv("MERVO_ANSWER", "no", 1);
  const auto pagesStarted = [&] {
    auto lock = device_->Lock();
    return devsim::ScanStateOf(*device_).pagesStarted;
  };
  Entry(0, {{"ImageType", "1"},
            {"ScanSize", "4"},
            {"Resolution", "0"},
            {"File", "1"},
            {"FilePath", "c:\\New\\Deeper\\Scans"}});
  ASSERT_FALSE(std::filesystem::exists(platform::HostPath("c:\\New")));
  Run(0);
  EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
  EXPECT_TRUE(
      std::filesystem::exists(platform::HostPath("c:\\New\\Deeper\\Scans\\20260103-090005.bmp")));

  // A file stands where a folder above the target must go.
  std::ofstream(platform::HostPath("c:\\Blocker")) << "not a folder";
  Entry(0, {{"FilePath", "c:\\Blocker\\Scans"}});
  const std::uint32_t before = pagesStarted();
  launches_.clear();
  Run(0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, LoadUiString(text::kScanFolderFileInTheWay) + " " +
                                platform::HostPath("c:\\Blocker\\Scans"));
  EXPECT_EQ(pagesStarted(), before);
  EXPECT_TRUE(launches_.empty());
  EXPECT_EQ(logo_->FJobRunning.load(), 0);
  EXPECT_EQ(JobWindow(), nullptr);
}

// Records the resident window's border icons while a page is read.
TLogoForm* gIconsLogo = nullptr;
bool gIconsSeen = false;
Qt::WindowFlags gIconsDuringScan;
TMainForm* gIconsMain = nullptr;
int RecordIconsAndCancel(void*, void*, int) {
  if (!gIconsSeen) {
    gIconsDuringScan = gIconsLogo->windowFlags();
    PostMessageA(gIconsMain->Handle(), WM_DEVICE_COMMAND, 0, dcCancelJob);
  }
  gIconsSeen = true;
  return -1;
}

// The job takes the resident window's border icons at its start, gives them back at its end and
// brings the window back from the tray: the e-mail entry leaves it shown, here after a page
// that was cancelled and saved nothing.
TEST_F(ScanToJobTest, TheResidentWindowLosesItsIconsAndComesBackFromTheTray) {
  setenv("MERVO_ANSWER", "no", 1);
  Entry(1, {{"ImageType", "2"},
            {"ScanSize", "4"},
            {"Resolution", "0"},
            {"File", "1"},
            {"FilePath", "c:\\Mail"}});
  logo_->HideToTray();
  ASSERT_FALSE(logo_->isVisible());
  const Qt::WindowFlags saved = logo_->windowFlags();
  const Qt::WindowFlags icons = Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                                Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint;
  ASSERT_NE(saved & icons, Qt::WindowFlags{});
  gIconsLogo = logo_;
  gIconsMain = main_;
  gIconsSeen = false;
  // The device's cancel arrives while the first page is read.
  logo_->Colour.pConvert2 = RecordIconsAndCancel;
  Run(1);
  logo_->Colour.pConvert2 = nullptr;
  ASSERT_TRUE(gIconsSeen);
  EXPECT_EQ(gIconsDuringScan & icons, Qt::WindowFlags{});
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, LoadUiString(text::kCancelledByUser));
  EXPECT_TRUE(launches_.empty());  // no page, no e-mail
  EXPECT_EQ(logo_->windowFlags(), saved);
  EXPECT_TRUE(logo_->isVisible());
  EXPECT_EQ(logo_->FJobRunning.load(), 0);
}

// Mean and standard deviation of the samples of a grey TIFF, decoded by libtiff's tifftopnm.
std::pair<double, double> GreyMeanAndSpread(const std::string& tiff) {
  const std::string pgm = RunProgram({"tifftopnm", tiff}).out;
  int width = 0, height = 0, maxValue = 0, consumed = 0;
  if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &width, &height, &maxValue, &consumed) != 3 ||
      maxValue != 255) {
    ADD_FAILURE() << "not an 8-bit PGM: " << pgm.substr(0, 60);
    return {-1, -1};
  }
  const std::size_t start = static_cast<std::size_t>(consumed) + 1;  // one blank after the header
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (count == 0 || pgm.size() != start + count) {
    ADD_FAILURE() << "PGM of " << pgm.size() << " bytes for " << width << " x " << height;
    return {-1, -1};
  }
  double sum = 0, squares = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double v = static_cast<unsigned char>(pgm[start + i]);
    sum += v;
    squares += v * v;
  }
  const double mean = sum / static_cast<double>(count);
  return {mean, std::sqrt(squares / static_cast<double>(count) - mean * mean)};
}

// The brightness and contrast steps of an entry reach the page: the device applies the tone
// tables the job sends, so brighter steps raise the page's mean and higher contrast widens its
// spread.
TEST_F(ScanToJobTest, BrightnessAndContrastReachThePage) {
  setenv("MERVO_ANSWER", "no", 1);
  const std::string folder = platform::HostPath("c:\\Tone");
  const auto scan = [&](int brightness, int contrast) {
    std::filesystem::remove_all(folder);
    Entry(0, {{"ImageType", "1"},
              {"ScanSize", "4"},
              {"Resolution", "0"},
              {"File", "2"},
              {"Brightness", std::to_string(brightness)},
              {"Contrast", std::to_string(contrast)},
              {"FilePath", "c:\\Tone"}});
    boxes_.clear();
    Run(0);
    EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
    std::vector<std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(folder))
      files.push_back(f.path().string());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::pair<double, double>{-1, -1} : GreyMeanAndSpread(files[0]);
  };
  const auto dark = scan(-10, 0);
  const auto neutral = scan(0, 0);
  const auto bright = scan(10, 0);
  ASSERT_GT(neutral.first, 0);
  EXPECT_LT(dark.first + 20, neutral.first);
  EXPECT_LT(neutral.first + 20, bright.first);
  const auto flat = scan(0, -10);
  const auto steep = scan(0, 10);
  EXPECT_LT(flat.second + 10, neutral.second);
  EXPECT_LT(neutral.second + 10, steep.second);
  std::printf(
      "brightness -10/0/+10: mean %.1f %.1f %.1f; contrast -10/0/+10: spread %.1f %.1f %.1f\n",
      dark.first, neutral.first, bright.first, flat.second, neutral.second, steep.second);
}

struct NoSink : platform::user::WindowSink {
  void Post(UINT, WPARAM, LPARAM) override {}
};

TEST_F(ScanToJobTest, TheDataSourceWindowRefusesTheJobOnlyByItsName) {
  setenv("MERVO_ANSWER", "no", 1);
  Entry(0, {{"ImageType", "0"},
            {"ScanSize", "4"},
            {"Resolution", "0"},
            {"File", "1"},
            {"FilePath", "c:\\Scans"}});
  std::filesystem::create_directories(platform::HostPath("c:\\twain"));
  SetMachineText("DSLOC", "c:\\twain\\ds.ini");
  struct Case {
    const char* family;   // [DS] PRODUCTFAMILY
    const char* caption;  // of a window open meanwhile
    bool scanned;
  } const cases[] = {{"Kestrane Scan", "Kestrane Scan", false},
                     {"Kestrane Scan", "Other", true},
                     {"", "", true}};  // an empty name matches no untitled window
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " / " + c.caption);
    boxes_.clear();
    std::filesystem::remove_all(platform::HostPath("c:\\Scans"));
    WritePrivateProfileStringA("DS", "PRODUCTFAMILY", c.family, "c:\\twain\\ds.ini");
    platform::user::WindowOptions options;
    options.className = "TDataSource";
    options.caption = c.caption;
    options.visible = true;
    HWND window = platform::user::CreateWindowRecord(options, std::make_shared<NoSink>());
    ASSERT_NE(window, nullptr);
    Run(0);
    platform::user::DestroyWindowRecord(window);
    EXPECT_EQ(std::filesystem::exists(platform::HostPath("c:\\Scans\\20260103-090005.bmp")),
              c.scanned);
    if (c.scanned) {
      EXPECT_TRUE(boxes_.empty());
    } else {
      ASSERT_EQ(boxes_.size(), 1u) << boxes_[1].text;
      EXPECT_EQ(boxes_[0].text, LoadUiString(text::kDriverBusy));
    }
  }
}

}  // namespace
