// The application list model: each operation's ini compared key by key with a small expected
// file, and a seeded random sequence of operations with the list's invariants checked after
// each step.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app_list.h"
#include "app_list_record.h"
#include "testsupport/fresh_root.h"
#include "testsupport/size_limit.h"
#include "testsupport/small_disk.h"
#include "platform/root.h"
#include "platform/utf8.h"
#include "win/base.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/shellapi.h"

namespace {

namespace fs = std::filesystem;
using mervo::AppEntry;
using mervo::TargetSettings;
using Ini = std::map<std::string, std::map<std::string, std::string>>;

constexpr const char* kAppPaths = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// Reads a whole ini through the profile calls (the way the program reads it).
Ini ReadIni(const std::string& path) {
  Ini ini;
  std::vector<char> names(65536);
  const DWORD n =
      GetPrivateProfileSectionNamesA(names.data(), static_cast<DWORD>(names.size()), path.c_str());
  for (DWORD at = 0; at < n && names[at];) {
    const std::string section(&names[at]);
    at += static_cast<DWORD>(section.size() + 1);
    std::vector<char> body(65536);
    const DWORD m = GetPrivateProfileSectionA(section.c_str(), body.data(),
                                              static_cast<DWORD>(body.size()), path.c_str());
    auto& keys = ini[section];
    for (DWORD b = 0; b < m && body[b];) {
      const std::string line(&body[b]);
      b += static_cast<DWORD>(line.size() + 1);
      const auto eq = line.find('=');
      if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return ini;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(platform::HostPath(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IsNumber(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

class AppListTest : public FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    platform::SetMachineHiveReadOnly(false);
    ini_ = platform::RootPath("mervo/Mervo.INI");
    fs::create_directories(platform::RootPath("mervo"));
    char documents[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, documents, CSIDL_PERSONAL, FALSE));
    documents_ = documents;
    setup_.toFileName = "Scan to File";
    setup_.productName = "Mervo";
    // The desktop's programs are this test's own: none until a test puts them on PATH.
    bin_ = scratch_ + "/bin";
    fs::create_directories(bin_);
    path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", bin_.c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch_ + "/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (scratch_ + "/data").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", path_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_DIRS");
    FreshRoot::TearDown();
  }
  // A script of this test's desktop, on its PATH.
  void DesktopProgram(const std::string& name, const std::string& body) const {
    std::ofstream(bin_ + "/" + name) << "#!/bin/sh\n" << body;
    ::chmod((bin_ + "/" + name).c_str(), 0755);
  }

  // An empty root (registry, programs and ini gone).
  void Reset() const {
    fs::remove_all(root_);
    fs::create_directories(platform::RootPath("mervo"));
  }

  static void SetValue(HKEY root, const std::string& key, const char* name,
                       const std::string& value) {
    HKEY h = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(h);
  }
  // An executable file at a Windows path under the root.
  static void MakeProgram(const std::string& windowsPath) {
    const std::string host = platform::HostPath(windowsPath);
    fs::create_directories(fs::path(host).parent_path());
    std::ofstream(host) << "#!/bin/sh\n";
    ::chmod(host.c_str(), 0755);
  }
  static void RegisterProgram(const std::string& file, const std::string& windowsPath,
                              bool create = true) {
    SetValue(HKEY_LOCAL_MACHINE, kAppPaths + file, nullptr, windowsPath);
    if (create) MakeProgram(windowsPath);
  }
  static void InstallDocumentApp() {
    SetValue(HKEY_LOCAL_MACHINE, mervo::kDocumentAppKey, "AppPath", "C:\\Scrivane");
  }
  static void InstallSystemPaint() { MakeProgram("C:\\Windows\\System32\\mspaint.exe"); }

  // The expected file with ${DOCS} replaced, as an Ini.
  Ini Expected(const std::string& name) const {
    std::ifstream in(std::string(MERVO_APP_LIST_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    for (std::size_t at; (at = s.find("${DOCS}")) != std::string::npos;)
      s.replace(at, 7, documents_);
    const std::string path = scratch_ + "/expected-" + name;
    std::ofstream(path) << s;
    return ReadIni(path);
  }

  // Every section of the expected file holds exactly its keys and values; with `whole` the file
  // holds no other section, else no other entry section from `firstEntry` on.
  void ExpectIni(const std::string& name, bool whole, int firstEntry = 0) const {
    SCOPED_TRACE(name);
    const Ini expected = Expected(name);
    const Ini actual = ReadIni(ini_);
    for (const auto& [section, keys] : expected) {
      const auto found = actual.find(section);
      ASSERT_NE(found, actual.end()) << "[" << section << "] missing";
      for (const auto& [key, value] : keys) {
        const auto k = found->second.find(key);
        if (k == found->second.end()) {
          ADD_FAILURE() << "[" << section << "] " << key << " missing";
        } else {
          EXPECT_EQ(k->second, value) << "[" << section << "] " << key;
        }
      }
      for (const auto& [key, value] : found->second) {
        EXPECT_TRUE(keys.count(key))
            << "[" << section << "] " << key << "=" << value << " not expected";
      }
    }
    for (const auto& [section, keys] : actual) {
      if (whole || (IsNumber(section) && std::stoi(section) >= firstEntry)) {
        EXPECT_TRUE(expected.count(section)) << "[" << section << "] not expected";
      }
    }
  }

  void Write(const char* section, const char* key, const std::string& value) const {
    WritePrivateProfileStringA(section, key, value.c_str(), ini_.c_str());
  }

  // An entry of the user's own with an existing program.
  static AppEntry UserEntry(const std::string& caption, const std::string& path) {
    AppEntry e;
    e.caption = e.dName = caption;
    e.name = "Program " + caption;
    e.path = path;
    e.format = 1;
    MakeProgram(path);
    return e;
  }

  std::string ini_;
  std::string documents_;
  std::string bin_, path_;
  mervo::AppListSetup setup_;
};

// Without Paint the desktop's program for scanned pages takes entry 2 with Paint's rules:
// the program of the desktop entry xdg-mime names, else the opener xdg-open; a document
// application registered later, and the user's own programs, come from entry 3 on.
TEST_F(AppListTest, TheDesktopsImageProgramTakesThePaintSlot) {
  fs::create_directories(scratch_ + "/data/applications");
  DesktopProgram("xdg-open", "");
  DesktopProgram("viewer", "");
  DesktopProgram("xdg-mime", "[ \"$*\" = 'query default image/tiff' ] && echo viewer.desktop\n");
  const std::string opener = platform::WindowsPath(bin_ + "/xdg-open");
  struct Case {
    const char* name;
    const char* exec;  // the entry's Exec line; null: no entry file
    std::string path;  // [2] Path; empty: no entry 2
  } const cases[] = {
      {"program of the entry", "Exec=viewer %U", platform::WindowsPath(bin_ + "/viewer")},
      {"program with options", "Exec=viewer --slideshow %F", opener},
      {"no entry file", nullptr, opener},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    fs::remove(scratch_ + "/data/applications/viewer.desktop");
    if (c.exec)
      std::ofstream(scratch_ + "/data/applications/viewer.desktop")
          << "[Desktop Entry]\nType=Application\nName=Viewer\n"
          << c.exec << "\n";
    mervo::BuildDefaultAppList(ini_, setup_);
    const Ini ini = ReadIni(ini_);
    EXPECT_EQ(ini.at("2").at("FName"), "Paint|2");
    EXPECT_EQ(ini.at("2").at("Path"), c.path);
    EXPECT_EQ(ini.at("2").at("Format"), "-1");
    EXPECT_EQ(ini.at("Paint").at("File"), "1");
    EXPECT_EQ(ini.at("ApInfo").at("ApNumber"), "3");
  }
  EXPECT_EQ(platform::HostPath(platform::WindowsPath(bin_ + "/viewer")), bin_ + "/viewer");
  EXPECT_EQ(mervo::AddAppEntry(ini_, UserEntry("A", "C:\\Apps\\a.exe"), {}), 3);
  InstallDocumentApp();
  mervo::RegisterDocumentApp(ini_);
  const Ini ini = ReadIni(ini_);
  EXPECT_EQ(ini.at("3").at("FName"), "Scrivane|3");
  EXPECT_EQ(ini.at("4").at("FName"), "A|4");

  // The desktop's program in a folder outside ASCII: kept in the ANSI code page as every value
  // (it reads back as that very program), or left out when the code page has no form for it.
  for (const std::string folder : {"Gr\xC3\xB6\xC3\x9F"
                                   "e",
                                   "\xD0\x93\xD1\x80\xD0\xB0\xD1\x84"}) {
    SCOPED_TRACE(folder);
    Reset();
    const std::string dir = scratch_ + "/" + folder;
    fs::create_directories(dir);
    std::ofstream(dir + "/viewer") << "#!/bin/sh\n";
    ::chmod((dir + "/viewer").c_str(), 0755);
    std::ofstream(scratch_ + "/data/applications/viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" << dir << "/viewer %U\n";
    mervo::BuildDefaultAppList(ini_, setup_);
    const bool latin = folder[0] == 'G';
    const std::string stored = mervo::ReadAppEntry(ini_, 2).path;
    if (latin) {
      EXPECT_EQ(platform::HostPathA(stored), dir + "/viewer");
      EXPECT_EQ(platform::Utf8FromAnsi(stored), platform::WindowsPath(dir + "/viewer"));
    } else {
      EXPECT_EQ(mervo::ReadApNumber(ini_), 2);
      EXPECT_EQ(stored.find('?'), std::string::npos);
    }
  }
  fs::remove(scratch_ + "/data/applications/viewer.desktop");

  // Not even the opener: no entry 2, as without Paint.
  Reset();
  fs::remove_all(bin_);
  mervo::BuildDefaultAppList(ini_, setup_);
  EXPECT_FALSE(ReadIni(ini_).count("2"));
}

TEST_F(AppListTest, DefaultsFollowTheInstalledPrograms) {
  // Nothing installed: To File and Email, every other section of the defaults.
  mervo::BuildDefaultAppList(ini_, setup_);
  ExpectIni("defaults-none.ini", true);
  EXPECT_TRUE(fs::is_directory(platform::HostPath(documents_ + "\\Mervo\\Faxout")));
  EXPECT_TRUE(fs::is_directory(platform::HostPath(documents_ + "\\Mervo\\Faxin")));
  EXPECT_TRUE(fs::is_directory(platform::HostPath("c:\\Mervo")));

  // Paint by its App Paths key; a key that opens on a missing file leaves its program out and
  // its second name untried; the second name is tried when the first key does not open.
  fs::remove(platform::HostPath(ini_));
  RegisterProgram("mspaint.exe", "C:\\Apps\\paint\\mspaint.exe");
  RegisterProgram("AcroRd32.exe", "C:\\Apps\\gone\\AcroRd32.exe", false);
  RegisterProgram("Acrobat.exe", "C:\\Apps\\Acrobat.exe");
  RegisterProgram("Photoshp.exe", "C:\\Apps\\photoshp.exe");
  mervo::BuildDefaultAppList(ini_, setup_);
  ExpectIni("defaults-paint.ini", false);

  // The document application alone is entry 2; its key decides, its program is not looked for.
  Reset();
  InstallDocumentApp();
  mervo::BuildDefaultAppList(ini_, setup_);
  ExpectIni("defaults-document.ini", false);

  fs::remove(platform::HostPath(ini_));
  InstallSystemPaint();
  SetValue(HKEY_CURRENT_USER, mervo::kDocumentAppKey, "Folder", "C:\\Users\\Somebody\\Scans");
  for (const char* program : {"kodakimg.exe", "AcroRd32.exe", "Photoshop.exe", "Winword.exe",
                              "Excel.exe", "PowerPnt.exe"}) {
    RegisterProgram(program, std::string("C:\\Apps\\") + program);
  }
  mervo::BuildDefaultAppList(ini_, setup_);
  ExpectIni("defaults-all.ini", false);
}

TEST_F(AppListTest, DefaultFoldersOfOtherSystemsAndTheStartUpsRebuild) {
  setup_.ntFamily = false;
  Write("Old", "Key", "stays out");
  mervo::RebuildAppList(ini_, setup_, "someone");
  const Ini ini = ReadIni(ini_);
  EXPECT_EQ(ini.at("To File").at("FilePath"), "c:\\Mervo");
  EXPECT_EQ(ini.at("Name").at("UserName"), "someone");
  EXPECT_FALSE(ini.count("Old"));
  EXPECT_FALSE(fs::exists(platform::HostPath(ini_) + ".new"));
}

TEST_F(AppListTest, RegisteringTheDocumentApplication) {
  InstallSystemPaint();
  mervo::BuildDefaultAppList(ini_, setup_);
  AppEntry a = UserEntry("A", "C:\\Apps\\a.exe");
  a.format = 0;
  a.apName = "Acrobat";
  EXPECT_EQ(mervo::AddAppEntry(ini_, a, {}), 3);
  EXPECT_EQ(mervo::AddAppEntry(ini_, UserEntry("B", "C:\\Apps\\b.exe"), {}), 4);
  EXPECT_EQ(mervo::AddAppEntry(ini_, UserEntry("C", "C:\\Apps\\c.exe"), {}), 5);
  Write("BtnNo", "4", "3");
  Write("BtnNo", "5", "4");
  Write("BtnNo", "6", "5");

  // Not installed: Find 1 and nothing else changes.
  const Ini before = ReadIni(ini_);
  mervo::RegisterDocumentApp(ini_);
  Ini after = ReadIni(ini_);
  EXPECT_EQ(after.at("Scrv").at("Find"), "1");
  after.erase("Scrv");
  Ini unchanged = before;
  unchanged.erase("Scrv");
  EXPECT_EQ(after, unchanged);

  InstallDocumentApp();
  mervo::RegisterDocumentApp(ini_);
  ExpectIni("register-6.ini", false, 3);
}

TEST_F(AppListTest, RegisteringOnAShortOrFullList) {
  InstallDocumentApp();
  // Two entries: the document application follows them, nothing lies beyond the count.
  Write("ApInfo", "ApNumber", "2");
  Write("ApInfo", "DefaultNumber", "2");
  Write("0", "FName", "To File|0");
  Write("1", "FName", "Email|1");
  mervo::RegisterDocumentApp(ini_);
  EXPECT_EQ(mervo::ReadApNumber(ini_), 3);
  EXPECT_EQ(mervo::ReadAppEntry(ini_, 2).caption, "Scrivane");
  EXPECT_EQ(ReadIni(ini_).count("3"), 0u);

  // Sixteen entries: no room, the search goes on.
  Write("ApInfo", "ApNumber", "16");
  Write("Scrv", "Find", "2");
  mervo::RegisterDocumentApp(ini_);
  EXPECT_EQ(GetPrivateProfileIntA("ApInfo", "ApNumber", 0, ini_.c_str()), 16u);
  EXPECT_EQ(GetPrivateProfileIntA("Scrv", "Find", 0, ini_.c_str()), 1u);
}

TEST_F(AppListTest, DeletingEntryFourOfSeven) {
  InstallSystemPaint();
  mervo::BuildDefaultAppList(ini_, setup_);
  AppEntry c = UserEntry("C", "C:\\Apps\\c.exe");
  c.format = 0;
  c.apName = "Acrobat";
  AppEntry d = UserEntry("D", "C:\\Apps\\d.exe");
  d.office = 2;
  for (const AppEntry& e :
       {UserEntry("A", "C:\\Apps\\a.exe"), UserEntry("B", "C:\\Apps\\b.exe"), c, d}) {
    mervo::AddAppEntry(ini_, e, {});
  }
  Write("BtnNo", "4", "4");
  Write("BtnNo", "5", "5");
  Write("BtnNo", "6", "6");
  EXPECT_FALSE(mervo::CanDeleteAppEntry(ini_, 2));
  EXPECT_TRUE(mervo::CanDeleteAppEntry(ini_, 3));
  EXPECT_FALSE(mervo::CanDeleteAppEntry(ini_, 7));
  EXPECT_FALSE(mervo::DeleteAppEntry(ini_, 2));
  EXPECT_FALSE(mervo::DeleteAppEntry(ini_, 7));
  ASSERT_TRUE(mervo::DeleteAppEntry(ini_, 4));
  ExpectIni("delete-4-of-7.ini", false, 3);

  // A button on the deleted last entry falls back to entry 0.
  ASSERT_TRUE(mervo::DeleteAppEntry(ini_, 5));
  EXPECT_EQ(GetPrivateProfileIntA("BtnNo", "4", -1, ini_.c_str()), 4u);
  EXPECT_EQ(GetPrivateProfileIntA("BtnNo", "6", -1, ini_.c_str()), 0u);
}

TEST_F(AppListTest, DeleteFollowsTheDocumentApplicationRegisteredLater) {
  // Defaults without the document application, one entry of the user, then the document
  // application: it counts among the defaults, the user's entry (now 4) may go.
  InstallSystemPaint();
  mervo::BuildDefaultAppList(ini_, setup_);
  mervo::AddAppEntry(ini_, UserEntry("Mine", "C:\\Apps\\mine.exe"), {});
  InstallDocumentApp();
  mervo::RegisterDocumentApp(ini_);
  EXPECT_EQ(mervo::ReadDefaultNumber(ini_), 4);
  EXPECT_FALSE(mervo::CanDeleteAppEntry(ini_, 3));
  EXPECT_TRUE(mervo::CanDeleteAppEntry(ini_, 4));
}

// Modify and Delete act only on the entry the form showed: when another process has deleted an
// earlier entry meanwhile, the row holds the next entry, which is left as it was.
TEST_F(AppListTest, ModifyAndDeleteActOnlyOnTheEntryShown) {
  InstallSystemPaint();
  mervo::BuildDefaultAppList(ini_, setup_);
  for (const char* c : {"A", "B", "C"}) {
    ASSERT_GE(mervo::AddAppEntry(ini_, UserEntry(c, std::string("C:\\Apps\\") + c + ".exe"), {}),
              0);
  }
  // The form shows B in row 4; another process deletes A, so C moves into row 4.
  ASSERT_TRUE(mervo::DeleteAppEntry(ini_, 3, "A"));
  const std::string before = Bytes(ini_);
  AppEntry edited = UserEntry("B2", "C:\\Apps\\b.exe");
  TargetSettings target;
  target.filePath = "C:\\Scans\\B";
  SetLastError(0);
  EXPECT_FALSE(mervo::WriteAppEntry(ini_, 4, edited, target, "B"));
  EXPECT_EQ(GetLastError(), mervo::kListChanged);
  SetLastError(0);
  EXPECT_FALSE(mervo::DeleteAppEntry(ini_, 4, "B"));
  EXPECT_EQ(GetLastError(), mervo::kListChanged);
  EXPECT_EQ(Bytes(ini_), before);
  EXPECT_EQ(mervo::ReadAppEntry(ini_, 4).caption, "C");
  // Its own row: changed.
  ASSERT_TRUE(mervo::WriteAppEntry(ini_, 3, edited, target, "B"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(mervo::ReadAppEntry(ini_, 3).caption, "B2");
  EXPECT_EQ(mervo::ReadTargetSettings(ini_, "B2").filePath, "C:\\Scans\\B");
  EXPECT_EQ(mervo::ReadAppEntry(ini_, 4).caption, "C");
}

// Adding, modifying, deleting and rebuilding entries on a file system filled to within a few
// KiB, and under a file-size limit: each change is whole and reported, or refused with its
// reason and the ini byte for byte as it was; no copy of a writer is left beside it.
TEST_F(AppListTest, ChangesOnAFullDiskAreWholeOrRefused) {
  std::string why;
  if (!SmallDisk::CanMount(&why)) GTEST_SKIP() << why;
  struct Row {
    int freeKiB;     // left free on the disk
    long sizeLimit;  // RLIMIT_FSIZE over the ini's size (bytes), or -1
  } const rows[] = {{0, -1},  {4, -1},  {8, -1},  {12, -1},   {16, -1},   {24, -1},
                    {32, -1}, {64, -1}, {256, 0}, {256, 200}, {256, 4096}};
  int done = 0, refused = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE("free " + std::to_string(row.freeKiB) + " KiB, size limit " +
                 std::to_string(row.sizeLimit));
    SmallDisk disk(scratch_ + "/disk", 512 * 1024);
    ASSERT_TRUE(disk.Mounted());
    root_ = disk.Folder() + "/root";
    platform::SetRoot(root_);
    ini_ = platform::RootPath("mervo/Mervo.INI");
    fs::create_directories(platform::RootPath("mervo"));
    InstallSystemPaint();
    ASSERT_TRUE(mervo::RebuildAppList(ini_, setup_, "tester"));
    // Ten entries of the user's: an ini of about 6 KiB, two pages of the file system.
    for (const char* c : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}) {
      TargetSettings t;
      t.filePath = std::string("C:\\Users\\tester\\Documents\\Scans\\") + c;
      ASSERT_GE(mervo::AddAppEntry(ini_, UserEntry(c, std::string("C:\\Apps\\") + c + ".exe"), t),
                0);
    }
    AppEntry added = UserEntry("New", "C:\\Apps\\new.exe");
    AppEntry modified = UserEntry("B2", "C:\\Apps\\b2.exe");
    TargetSettings target;
    target.filePath = "C:\\Scans\\Changed";
    target.resolution = 4;
    target.single = 1;
    int count = 0;
    std::string next, last;
    struct Op {
      const char* name;
      std::function<void()> prepare;  // before the disk is filled
      std::function<bool()> run;
      std::function<void()> expectWhole;  // after it answered true
    } const ops[] = {
        {"add", [] {}, [&] { return mervo::AddAppEntry(ini_, added, target) == 13; },
         [&] {
           EXPECT_EQ(mervo::ReadApNumber(ini_), 14);
           const AppEntry e = mervo::ReadAppEntry(ini_, 13);
           EXPECT_EQ(e.caption, "New");
           EXPECT_EQ(e.path, "C:\\Apps\\new.exe");
           const TargetSettings t = mervo::ReadTargetSettings(ini_, "New");
           EXPECT_EQ(t.filePath, target.filePath);
           EXPECT_EQ(t.single, 1);
         }},
        {"modify", [] {}, [&] { return mervo::WriteAppEntry(ini_, 4, modified, target, "B"); },
         [&] {
           const AppEntry e = mervo::ReadAppEntry(ini_, 4);
           EXPECT_EQ(e.caption, "B2");
           EXPECT_EQ(e.path, "C:\\Apps\\b2.exe");
           EXPECT_EQ(mervo::ReadTargetSettings(ini_, "B2").resolution, 4);
           EXPECT_EQ(mervo::ReadTargetSettings(ini_, "B2").single, 1);
         }},
        {"delete",
         [&] {
           count = mervo::ReadApNumber(ini_);
           next = mervo::ReadAppEntry(ini_, 4).caption;
           last = mervo::ReadAppEntry(ini_, count - 1).caption;
         },
         [&] { return mervo::DeleteAppEntry(ini_, 3, "A"); },
         [&] {
           EXPECT_EQ(mervo::ReadApNumber(ini_), count - 1);
           EXPECT_EQ(mervo::ReadAppEntry(ini_, 3).caption, next);
           EXPECT_EQ(mervo::ReadAppEntry(ini_, count - 2).caption, last);
         }},
        {"rebuild", [&] { Write("Name", "UserName", "previous"); },
         [&] { return mervo::UpdateAppList(ini_, setup_, "tester"); },
         [&] {
           const Ini ini = ReadIni(ini_);
           EXPECT_EQ(ini.at("Name").at("UserName"), "tester");
           EXPECT_EQ(ini.at("C").at("FilePath"), "C:\\Users\\tester\\Documents\\Scans\\C");
           EXPECT_EQ(ini.at("ApInfo").at("ApNumber"), std::to_string(mervo::ReadApNumber(ini_)));
         }},
    };
    int rowDone = 0;
    for (const Op& op : ops) {
      SCOPED_TRACE(op.name);
      op.prepare();
      const std::string kept = Bytes(ini_);
      disk.LeaveFree(static_cast<std::uint64_t>(row.freeKiB) * 1024);
      std::optional<FileSizeLimit> limit;
      if (row.sizeLimit >= 0) limit.emplace(kept.size() + static_cast<rlim_t>(row.sizeLimit));
      SetLastError(0xDEAD);
      const bool ok = op.run();
      const DWORD error = GetLastError();
      limit.reset();
      if (ok) {
        ++rowDone;
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
        op.expectWhole();
      } else {
        ++refused;
        EXPECT_EQ(error,
                  static_cast<DWORD>(row.sizeLimit >= 0 ? ERROR_FILE_TOO_LARGE : ERROR_DISK_FULL));
        EXPECT_EQ(Bytes(ini_), kept);
      }
      disk.LeaveFree(std::uint64_t{1} << 30);  // the filler goes
      for (const auto& file :
           fs::directory_iterator(fs::path(platform::HostPath(ini_)).parent_path())) {
        const std::string name = file.path().filename().string();
        EXPECT_TRUE(name == "Mervo.INI" || name == ".Mervo.INI.lock") << name;
      }
    }
    // Nothing fits on a full disk; every change fits in 64 KiB.
    if (row.freeKiB == 0) {
      EXPECT_EQ(rowDone, 0);
    }
    if (row.freeKiB == 64 && row.sizeLimit < 0) {
      EXPECT_EQ(rowDone, 4);
    }
    done += rowDone;
  }
  // The table spans both sides: changes refused on the fullest disks, made where there is room.
  EXPECT_GT(done, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(AppListTest, UpdateKeepsSettingsAndTheUsersEntries) {
  InstallSystemPaint();
  RegisterProgram("Winword.exe", "C:\\Apps\\Winword.exe");
  mervo::BuildDefaultAppList(ini_, setup_);
  TargetSettings settings;
  settings.filePath = "C:\\Scans";
  settings.imageType = 1;
  settings.brightness = 4;
  mervo::AddAppEntry(ini_, UserEntry("A", "C:\\Apps\\a.exe"), settings);
  mervo::AddAppEntry(ini_, UserEntry("Gone", "C:\\Apps\\gone.exe"), {});
  mervo::AddAppEntry(ini_, UserEntry("L", "C:\\Apps\\l.exe"), {});
  Write("To File", "ImageType", "2");
  Write("To File", "Single", "1");
  Write("Word", "Resolution", "7");
  Write("3", "Name", "My Word");
  Write("Paint", "ScanSize", "3");
  Write("BtnNo", "1", "0");
  Write("BtnNo", "4", "6");
  Write("BtnNo", "5", "5");
  Write("copy", "1", "2");
  Write("copy10", "Scale", "50");
  Write("Fax", "Custom", "Mine");
  Write("Name", "UserName", "previous");

  InstallDocumentApp();
  fs::remove(platform::HostPath("C:\\Apps\\gone.exe"));
  mervo::UpdateAppList(ini_, setup_, "tester");
  ExpectIni("update.ini", false);
  const Ini ini = ReadIni(ini_);
  EXPECT_EQ(ini.at("copy10").at("Scale"), "50");
  EXPECT_EQ(ini.at("copy11").at("Scale"), "100");
  EXPECT_FALSE(ini.count("Gone"));
  EXPECT_FALSE(fs::exists(platform::HostPath(ini_) + ".new"));
}

TEST_F(AppListTest, UpdateMatchesProgramsFromEntryTwoOn) {
  // The old list had no Paint: Word was entry 2. Paint installed since takes entry 2 fresh,
  // Word keeps its settings as entry 3. A missing key stays missing.
  RegisterProgram("Winword.exe", "C:\\Apps\\Winword.exe");
  mervo::BuildDefaultAppList(ini_, setup_);
  Write("Word", "Resolution", "7");
  Write("Word", "Single", "1");
  InstallSystemPaint();
  mervo::UpdateAppList(ini_, setup_, "tester");
  const Ini ini = ReadIni(ini_);
  EXPECT_EQ(ini.at("2").at("FName"), "Paint|2");
  EXPECT_FALSE(ini.at("Paint").count("Resolution"));
  EXPECT_EQ(ini.at("3").at("FName"), "Word|3");
  EXPECT_EQ(ini.at("Word").at("Resolution"), "7");
  EXPECT_EQ(ini.at("Word").at("Single"), "1");
  EXPECT_FALSE(ini.at("Word").count("Brightness"));
  EXPECT_EQ(ini.at("ApInfo").at("ApNumber"), "4");
}

TEST_F(AppListTest, ApNumberIsClampedWhereverItIsRead) {
  struct Case {
    const char* stored;
    int expected;
  } cases[] = {{nullptr, 3}, {"-4", 0}, {"0", 0}, {"16", 16}, {"17", 16}, {"999999", 16}};
  for (const Case& c : cases) {
    WritePrivateProfileStringA("ApInfo", "ApNumber", c.stored, ini_.c_str());
    EXPECT_EQ(mervo::ReadApNumber(ini_), c.expected) << (c.stored ? c.stored : "missing");
    const auto record = mervo::BuildLcdAppList(ini_, {255, 8}, 0);
    EXPECT_EQ(record.count, static_cast<std::uint32_t>(c.expected));
  }
}

TEST_F(AppListTest, ReservedNamesAreRefused) {
  struct Case {
    const char* caption;
    bool reserved;
  } cases[] = {{"a|x", true},      {"|", true},         {"Copy10", true},  {"copy42", true},
               {" COPY21 ", true}, {"0", true},         {"7", true},       {" 15 ", true},
               {"copy", false},    {"CopyDesk", false}, {"copy43", false}, {"copy30", false},
               {"Fax", false},     {"Setup", false},    {"Name", false},   {"ApInfo", false},
               {"16", false},      {"007", false},      {"2024", false},   {"To File", false},
               {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(mervo::IsReservedLcdName(c.caption), c.reserved) << "'" << c.caption << "'";
  }
}

// Seeded random sequences of New, Modify, Delete, Update (with programs installed and removed
// between them); after each step the list's invariants hold.
TEST_F(AppListTest, RandomSequencesKeepTheInvariants) {
  const char* captions[] = {"Scan", "Viewer", "Edit", "Mail2", "Acrobat", "Notes", "X"};
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Reset();
    // Registry writes are made once each (the hive is written through to disk).
    bool document = false;
    bool word = false;
    auto installDocument = [&] {
      if (!document) InstallDocumentApp();
      document = true;
    };
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    if (pick(2)) InstallSystemPaint();
    mervo::RebuildAppList(ini_, setup_, "tester");
    for (int step = 0; step < 60; ++step) {
      const int n = mervo::ReadApNumber(ini_);
      const int op = pick(10);
      std::string what;
      if (op < 4) {
        AppEntry e =
            UserEntry(captions[pick(7)], "C:\\Apps\\p" + std::to_string(pick(12)) + ".exe");
        const int added = mervo::AddAppEntry(ini_, e, {});
        EXPECT_EQ(added, n < 15 ? n : -1);
        what = "new";
      } else if (op < 5 && n > 0) {
        const int r = pick(n);
        AppEntry e = mervo::ReadAppEntry(ini_, r);
        e.name += "+";
        mervo::WriteAppEntry(ini_, r, e, {});
        what = "modify";
      } else if (op < 7 && n > 3) {
        const int r = 3 + pick(n - 3);
        const bool allowed = r >= mervo::ReadDefaultNumber(ini_);
        EXPECT_EQ(mervo::CanDeleteAppEntry(ini_, r), allowed);
        EXPECT_EQ(mervo::DeleteAppEntry(ini_, r), allowed);
        what = "delete " + std::to_string(r);
      } else if (op < 8) {
        fs::remove(platform::HostPath("C:\\Apps\\p" + std::to_string(pick(12)) + ".exe"));
        if (pick(3) == 0) installDocument();
        if (pick(4) == 0 && !word) {
          RegisterProgram("Winword.exe", "C:\\Apps\\Winword.exe");
          word = true;
        }
        mervo::UpdateAppList(ini_, setup_, "tester");
        what = "update";
      } else if (op < 9) {
        // As the start-up does: only while the document application is not in the list.
        installDocument();
        if (GetPrivateProfileIntA("Scrv", "Find", 1, ini_.c_str()) != 0) {
          mervo::RegisterDocumentApp(ini_);
        }
        what = "register";
      } else if (n > 0) {
        Write("BtnNo", std::to_string(4 + pick(3)).c_str(), std::to_string(pick(n)));
        what = "button";
      }
      SCOPED_TRACE("step " + std::to_string(step) + " " + what);

      const Ini ini = ReadIni(ini_);
      const int count = std::stoi(ini.at("ApInfo").at("ApNumber"));
      ASSERT_GE(count, 2);
      ASSERT_LE(count, mervo::kMaxAppEntries);
      const int defaults = std::stoi(ini.at("ApInfo").at("DefaultNumber"));
      EXPECT_LE(defaults, count);
      for (int r = 0; r < count; ++r) {
        const auto& entry = ini.at(std::to_string(r));
        EXPECT_EQ(entry.at("FName"), entry.at("DName") + "|" + std::to_string(r));
        if (entry.count("ApName")) {
          EXPECT_EQ(entry.at("DName"), "Acrobat");
        }
      }
      for (const auto& [section, keys] : ini) {
        if (IsNumber(section)) {
          EXPECT_LT(std::stoi(section), count) << section;
        }
      }
      if (ini.count("BtnNo")) {
        for (const auto& [key, value] : ini.at("BtnNo")) {
          EXPECT_GE(std::stoi(value), 0) << key;
          EXPECT_LT(std::stoi(value), count) << key;
        }
      }
      // The device's record names the same entries (the document application first).
      const auto record = mervo::BuildLcdAppList(ini_, {16, 8}, 0);
      ASSERT_EQ(record.count, static_cast<std::uint32_t>(count));
      std::vector<std::string> shown;
      for (std::uint32_t i = 0; i < record.count; ++i) {
        std::string caption(record.bytes.begin() + 8 + i * 8, record.bytes.begin() + 16 + i * 8);
        shown.push_back(caption.substr(0, caption.find_last_not_of(' ') + 1));
      }
      std::vector<std::string> listed;
      for (int r = 0; r < count; ++r) listed.push_back(ini.at(std::to_string(r)).at("DName"));
      if (mervo::DocumentAppPresent(ini_))
        std::rotate(listed.begin(), listed.begin() + 3, listed.begin() + 4);
      EXPECT_EQ(shown, listed);
      EXPECT_FALSE(fs::exists(platform::HostPath(ini_) + ".new"));
    }
  }
}

}  // namespace

namespace {

// A child process of the test: runs `body`, then ends without running the parent's exit code.
pid_t Child(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  return pid;
}

// Processes adding and deleting entries while others run the start-up's list steps (the user's
// check and the document application's registration): every entry a process was told it added
// and did not delete is in the list once, every deleted one is gone, the document
// application is in it once, and the list's keys agree.
TEST_F(AppListTest, ProcessesChangingTheListAtOnceLoseNothing) {
  constexpr int kAdders = 4, kAdds = 3, kStarts = 2;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Reset();
    InstallSystemPaint();
    mervo::RebuildAppList(ini_, setup_, "tester");
    InstallDocumentApp();
    const int defaults = mervo::ReadApNumber(ini_);
    ASSERT_EQ(defaults, 3);
    std::vector<pid_t> children;
    for (int k = 0; k < kAdders; ++k) {
      children.push_back(Child([&, k] {
        std::ofstream report(scratch_ + "/report-" + std::to_string(k));
        for (int j = 0; j < kAdds; ++j) {
          const std::string caption = "P" + std::to_string(k * 10 + j);
          AppEntry e;
          e.caption = e.dName = caption;
          e.name = "Program " + caption;
          e.path = "C:\\Apps\\p" + std::to_string(k * 10 + j) + ".exe";
          e.format = 1;
          if (mervo::AddAppEntry(ini_, e, {}) >= 0) report << "A " << caption << "\n" << std::flush;
        }
        // The middle one goes again, found by its caption as the editor's row shows it.
        const std::string gone = "P" + std::to_string(k * 10 + 1);
        for (int attempt = 0; attempt < 50; ++attempt) {
          int row = -1;
          for (int r = 0; r < mervo::ReadApNumber(ini_); ++r) {
            if (mervo::ReadAppEntry(ini_, r).caption == gone) row = r;
          }
          if (row < 0) break;
          if (mervo::DeleteAppEntry(ini_, row, gone)) {
            report << "D " << gone << "\n" << std::flush;
            break;
          }
        }
      }));
    }
    for (int k = 0; k < kStarts; ++k) {
      children.push_back(Child([&] {
        mervo::RebuildOtherUsersAppList(ini_, setup_, "tester");
        if (GetPrivateProfileIntA("Scrv", "Find", 1, ini_.c_str()) != 0)
          mervo::RegisterDocumentApp(ini_);
      }));
    }
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::map<std::string, int> expected;  // caption: times it must be in the list
    int added = 0;
    for (int k = 0; k < kAdders; ++k) {
      std::ifstream report(scratch_ + "/report-" + std::to_string(k));
      std::string op, caption;
      while (report >> op >> caption) {
        expected[caption] += op == "A" ? 1 : -1;
        added += op == "A" ? 1 : -1;
      }
    }
    EXPECT_GT(added, 0);
    const Ini ini = ReadIni(ini_);
    const int count = std::stoi(ini.at("ApInfo").at("ApNumber"));
    EXPECT_EQ(count, defaults + 1 + added);
    EXPECT_EQ(ini.at("Name").at("UserName"), "tester");
    EXPECT_EQ(ini.at("Scrv").at("Find"), "0");
    std::map<std::string, int> found;
    for (int r = 0; r < count; ++r) {
      const auto& entry = ini.at(std::to_string(r));
      EXPECT_EQ(entry.at("FName"), entry.at("DName") + "|" + std::to_string(r));
      ++found[entry.at("DName")];
    }
    EXPECT_EQ(ini.at("3").at("DName"), "Scrivane");
    EXPECT_EQ(found["Scrivane"], 1);
    for (const auto& [caption, times] : expected) EXPECT_EQ(found[caption], times) << caption;
    for (int k = 0; k < kAdders; ++k) fs::remove(scratch_ + "/report-" + std::to_string(k));
  }
  // No copy or lock file of a writer is left beside the ini.
  for (const auto& file :
       fs::directory_iterator(fs::path(platform::HostPath(ini_)).parent_path())) {
    const std::string name = file.path().filename().string();
    EXPECT_TRUE(name == "Mervo.INI" || name == ".Mervo.INI.lock") << name;
  }
}

// Writers of the list killed at random points of their rewrites: the next rewrite leaves no
// copy of a dead writer beside the ini, and no entry a writer was told it added is lost.
TEST_F(AppListTest, KilledWritersLeaveNothingBehind) {
  InstallSystemPaint();
  ASSERT_TRUE(mervo::RebuildAppList(ini_, setup_, "tester"));
  const unsigned seed = std::random_device{}();
  std::printf("KilledWritersLeaveNothingBehind seed %u\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::string report = scratch_ + "/added";
  constexpr int kKills = 40;
  for (int kill = 0; kill < kKills; ++kill) {
    const pid_t writer = Child([&, kill] {
      // Adds entries until the list is full, then deletes its own, reporting each one made.
      for (int j = 0;; ++j) {
        const std::string caption = "K" + std::to_string(kill) + "_" + std::to_string(j);
        AppEntry e;
        e.caption = e.dName = e.name = caption;
        e.path = "C:\\Apps\\k.exe";
        e.format = 1;
        if (mervo::AddAppEntry(ini_, e, {}) >= 0) {
          std::ofstream(report, std::ios::app) << caption << "\n" << std::flush;
        } else {
          // Reported before and after: a kill between the two may leave it either way.
          const int last = mervo::ReadApNumber(ini_) - 1;
          const std::string gone = mervo::ReadAppEntry(ini_, last).caption;
          std::ofstream(report, std::ios::app) << "?" << gone << "\n" << std::flush;
          if (mervo::DeleteAppEntry(ini_, last, gone))
            std::ofstream(report, std::ios::app) << "-" << gone << "\n" << std::flush;
        }
      }
    });
    // Killed at a random point after its first change is made and told.
    const auto told = [&] {
      std::error_code ec;
      const auto size = fs::file_size(report, ec);
      return ec ? std::uintmax_t{0} : size;
    };
    const std::uintmax_t before = told();
    const platform::Deadline patience = platform::Deadline::After(60000);
    while (told() == before && !patience.Passed()) Sleep(1);
    Sleep(random() % 30);
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  }
  // The next rewrite.
  AppEntry last;
  last.caption = last.dName = last.name = "Last";
  last.path = "C:\\Apps\\last.exe";
  while (mervo::AddAppEntry(ini_, last, {}) < 0) {
    const int n = mervo::ReadApNumber(ini_);
    ASSERT_GT(n, 3);
    const std::string gone = mervo::ReadAppEntry(ini_, n - 1).caption;
    ASSERT_TRUE(mervo::DeleteAppEntry(ini_, n - 1, gone));
    std::ofstream(report, std::ios::app) << "-" << gone << "\n";
  }
  for (const auto& file :
       fs::directory_iterator(fs::path(platform::HostPath(ini_)).parent_path())) {
    const std::string name = file.path().filename().string();
    EXPECT_TRUE(name == "Mervo.INI" || name == ".Mervo.INI.lock") << name;
  }
  // Every entry a writer was told it added is in the list once, unless it was told it deleted
  // it or was killed while it deleted it.
  std::map<std::string, std::string> state;  // caption: its last report
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] == '-' || line[0] == '?')
      state[line.substr(1)] = line.substr(0, 1);
    else
      state[line] = "+";
  }
  std::map<std::string, int> found;
  const int n = mervo::ReadApNumber(ini_);
  for (int r = 0; r < n; ++r) ++found[mervo::ReadAppEntry(ini_, r).caption];
  for (const auto& [caption, last] : state) {
    if (last == "+") {
      EXPECT_EQ(found[caption], 1) << caption;
    } else if (last == "-") {
      EXPECT_EQ(found[caption], 0) << caption;
    } else {
      EXPECT_LE(found[caption], 1) << caption;
    }
  }
  EXPECT_EQ(found["Last"], 1);
}

// The document application's folder as a setup program may write it: a drive path or a host
// path; its program is joined in the folder's own form and names the file that is there.
TEST_F(AppListTest, TheDocumentProgramIsJoinedInItsFolderForm) {
  const std::string host = scratch_ + "/opt/scrivane";
  fs::create_directories(host);
  std::ofstream(host + "/Ovalpane.exe") << "#!/bin/sh\n";
  MakeProgram("C:\\Scrivane\\Ovalpane.exe");
  for (const std::string& folder : {host, host + "/", std::string("C:\\Scrivane")}) {
    SCOPED_TRACE(folder);
    Reset();
    SetValue(HKEY_LOCAL_MACHINE, mervo::kDocumentAppKey, "AppPath", folder);
    MakeProgram("C:\\Scrivane\\Ovalpane.exe");
    mervo::BuildDefaultAppList(ini_, setup_);
    const std::string built = mervo::ReadAppEntry(ini_, 2).path;
    Write("Scrv", "Find", "1");
    Write("ApInfo", "ApNumber", "2");
    mervo::RegisterDocumentApp(ini_);
    EXPECT_EQ(mervo::ReadAppEntry(ini_, 2).path, built);
    const std::string program = platform::HostPathA(built);
    EXPECT_EQ(program, folder[0] == '/' ? host + "/Ovalpane.exe"
                                        : platform::HostPath("C:\\Scrivane\\Ovalpane.exe"));
    EXPECT_TRUE(fs::is_regular_file(program));
  }
}

}  // namespace
