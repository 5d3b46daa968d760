/*
 * Checks how the driver builds paths from a selector word (kzGetPathName, kzGetDirectory,
 * kzGetFilePath), the codes GetOSVersionCode gives for each Windows version, starting a program
 * with kzShellExecute and its time-out, kzSleep on the platform clock, and MISC_Rename. Fixture
 * tests start from DriverRoot's fresh root reporting Windows 10. SetCommonDocuments writes the
 * shell's registry value and resets the path cache, so only lookups made after it see the folder.
 */
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "drvcommon/paths.h"
#include "test_root.h"
#include "testsupport/child_signals.h"
#include "win/registry.h"

namespace {

// Adds a trailing backslash only when one is missing, so folders compare with the selector
// results, which end in one.
std::string Dir(std::string d) {
  return d.back() == '\\' ? d : d + "\\";
}

class Paths : public DriverRoot {
 protected:
  // The buffer starts zeroed, so a failed lookup returns an empty string after the failed
  // expectation.
  std::string Resolve(WORD selector) {
    char path[MAX_PATH] = {};
    EXPECT_EQ(kzGetPathName(path, sizeof path, selector), 1) << std::hex << selector;
    return path;
  }
  // Publishes the all-users documents folder as the shell does.
  std::string SetCommonDocuments() {
    // The folder must exist on the host; a registry value naming a missing folder falls back to
    // temp, as the end of SelectorsOnAnNTSystem shows.
    std::string dir = platform::CommonDocumentsDirectory();
    std::filesystem::create_directories(platform::HostPath(dir));
    HKEY key = nullptr;
    EXPECT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                        nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "Common Documents", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(dir.c_str()),
                             static_cast<DWORD>(dir.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Earlier lookups may be cached; resetting keeps them from being reused now that the value
    // exists.
    MISC_ResetPathCache();
    // Returned with a trailing backslash to match Resolve's results.
    return dir + "\\";
  }
};

TEST_F(Paths, SelectorsOnAnNTSystem) {
  std::string temp = Dir(platform::TempDirectory());
  std::string system = Dir(platform::SystemDirectory());
  // Without the Common Documents value everything lands in the temp folder.
  EXPECT_EQ(Resolve(4), temp + "RQ77Mx.ini");
  std::string common = SetCommonDocuments();
  // In these cases the low byte picks the file name (0 for none) and the high byte the folder:
  // 0x00 and 0x02 the common documents folder, 0x12 the system folder, 0x14 the Windows folder.
  struct Case {
    WORD selector;
    std::string expected;
  } cases[] = {
      {0x0204, common + "RQ77Mx.ini"},
      {0x0001, common + "wm_rq.ini"},
      {0x0000, common},
      {0x1204, system + "RQ77Mx.ini"},
      {0x1202, system + "RQ77MxSM.ini"},
      {0x1203, system + "RQ77MxSM.exe"},
      {0x0200, common},
      {0x1400, Dir(platform::WindowsDirectory())},
  };
  for (const Case& c : cases) EXPECT_EQ(Resolve(c.selector), c.expected) << std::hex << c.selector;

  // A Common Documents folder that does not exist falls back to the temp folder.
  std::filesystem::remove_all(platform::HostPath(platform::CommonDocumentsDirectory()));
  EXPECT_EQ(Resolve(4), temp + "RQ77Mx.ini");
}

TEST_F(Paths, DirectoryByteCountsOnWindows9x) {
  // Windows 4.10 on the 9x platform: even with the registry value set, 0x02 resolves to the system
  // folder and 0x00 to temp.
  platform::SetWindowsVersion(4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS);
  SetCommonDocuments();
  EXPECT_EQ(Resolve(0x0204), Dir(platform::SystemDirectory()) + "RQ77Mx.ini");
  EXPECT_EQ(Resolve(0x0004), Dir(platform::TempDirectory()) + "RQ77Mx.ini");
}

TEST_F(Paths, TemporaryFilesAreNewAndEmpty) {
  // Each call creates a new file, so two calls give two different names.
  std::string a = Resolve(6), b = Resolve(6);
  EXPECT_NE(a, b);
  for (const std::string& name : {a, b}) {
    std::string base = name.substr(name.rfind('\\') + 1);
    EXPECT_EQ(base[0], '$') << name;
    struct stat st;
    ASSERT_EQ(stat(platform::HostPath(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_size, 0);
    // No permission bits for group or others.
    EXPECT_EQ(st.st_mode & 077, 0u);  // private to the user
  }
}

TEST_F(Paths, RefusesWhatDoesNotFit) {
  char small[8] = "xxxxxxx";
  // An 8-byte buffer cannot hold the path, and a null buffer is refused; both answer 0.
  EXPECT_EQ(kzGetPathName(small, sizeof small, 4), 0);
  EXPECT_EQ(kzGetPathName(nullptr, 260, 4), 0);
  // A temporary file whose name does not fit is not left behind.
  std::string dir = platform::HostPath(platform::TempDirectory());
  auto count = [&] {
    return std::distance(std::filesystem::directory_iterator(dir),
                         std::filesystem::directory_iterator());
  };
  auto before = count();
  // Selector 5 creates a temporary file; when its name does not fit, the file must be removed
  // again, which the unchanged entry count checks.
  EXPECT_EQ(kzGetPathName(small, sizeof small, 5), 0);
  EXPECT_EQ(count(), before);
}

TEST_F(Paths, DirectoryAsWideText) {
  WCHAR path[MAX_PATH];
  // The narrow-to-wide comparison below copies each char, which holds for ASCII paths only.
  ASSERT_EQ(kzGetDirectory(path, MAX_PATH, 0x1204), 1);  // the file byte is ignored
  std::string system = Dir(platform::SystemDirectory());
  EXPECT_EQ(std::u16string(path), std::u16string(system.begin(), system.end()));
  // A directory that does not exist answers the system directory.
  std::filesystem::remove_all(platform::HostPath(platform::WindowsDirectory() + "\\temp"));
  // 0x1100 names a folder the line above removed, so the system folder is answered.
  ASSERT_EQ(kzGetDirectory(path, MAX_PATH, 0x1100), 1);
  EXPECT_EQ(std::u16string(path), std::u16string(system.begin(), system.end()));
  EXPECT_EQ(kzGetDirectory(nullptr, MAX_PATH, 0x200), 0);
}

TEST(KzFilePath, CutsAfterTheLastBackslash) {
  struct Case {
    const char16_t* full;
    const char16_t* dir;
    int result;
  } cases[] = {{u"C:\\dir\\file.bmp", u"C:\\dir\\", 1},
               {u"file.bmp", u"file.bmp", 0},
               {u"C:\\dir\\", u"C:\\dir\\", 1},
               {u"", u"", 0}};
  for (const Case& c : cases) {
    WCHAR out[64];
    // The result is 1 only when a backslash is found, and the text is cut just after the last one;
    // without one the whole text is copied and 0 returned.
    EXPECT_EQ(kzGetFilePath(out, c.full), c.result);
    EXPECT_EQ(std::u16string(out), std::u16string(c.dir));
  }
  WCHAR out[4];
  // A null input or output answers 0.
  EXPECT_EQ(kzGetFilePath(out, nullptr), 0);
  EXPECT_EQ(kzGetFilePath(nullptr, u"a\\b"), 0);
}

TEST(OsVersion, CodesByVersion) {
  struct Case {
    DWORD platformId, major, minor;
    int code;
  } cases[] = {
      {VER_PLATFORM_WIN32s, 3, 10, 2},        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 4},
      {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 8}, {VER_PLATFORM_WIN32_WINDOWS, 4, 90, 16},
      {VER_PLATFORM_WIN32_NT, 3, 51, 32},     {VER_PLATFORM_WIN32_NT, 4, 0, 64},
      {VER_PLATFORM_WIN32_NT, 5, 0, 128},     {VER_PLATFORM_WIN32_NT, 5, 1, 256},
      {VER_PLATFORM_WIN32_NT, 5, 2, 512},     {VER_PLATFORM_WIN32_NT, 6, 0, 2048},
      {VER_PLATFORM_WIN32_NT, 6, 1, 2048},    {VER_PLATFORM_WIN32_NT, 10, 0, 128},
      {VER_PLATFORM_WIN32_NT, 2, 0, 128},     {7, 10, 0, 128},
  };
  // Versions outside the table, such as NT 10.0, NT 2.0 or platform id 7, give 128.
  for (const Case& c : cases) {
    platform::SetWindowsVersion(c.major, c.minor, 1000, c.platformId);
    EXPECT_EQ(GetOSVersionCode(), c.code) << c.platformId << " " << c.major << "." << c.minor;
  }
  // Windows 10 and 11 (10.0) are an NT-family system, but no "Vista or later" by the code.
  platform::SetWindowsVersion(10, 0, 19045, VER_PLATFORM_WIN32_NT);
  EXPECT_TRUE(IsNTFamily(GetOSVersionCode()));
  // Codes for Vista and 7 are 2048, so a value below 1024 means not "Vista or later".
  EXPECT_LT(GetOSVersionCode(), 1024);
}

class Program : public DriverRoot {};

TEST_F(Program, StartsWithAnArgumentVectorAndWaits) {
  std::string out = root_ + "/args.txt";
  // The quoted part holds a space and ";touch" follows it: both must arrive as plain arguments,
  // not be read by a shell.
  std::string params = out + " CreateTextBMP \"c:\\some dir\\$1.tmp\" ;touch " + root_ + "/x";
  EXPECT_EQ(kzShellExecute(ARGV_RECORDER, params.c_str()), 1);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The recorder writes one argument per line; the quotes are gone and the quoted text stays one
  // argument.
  EXPECT_EQ(text, out + "\nCreateTextBMP\nc:\\some dir\\$1.tmp\n;touch\n" + root_ + "/x\n");
  EXPECT_FALSE(std::filesystem::exists(root_ + "/x"));
}

// The program finds every signal at its default and none blocked, although this process
// ignores the file-size signal and the starting thread blocks one.
TEST_F(Program, StartedProgramGetsTheDefaultSignals) {
  const std::string program = root_ + "/status";
  ASSERT_TRUE(WriteStatusScript(program));
  {
    // While ours is alive the process ignores the file-size signal and this thread blocks one; its
    // destructor undoes both.
    OurSignalsForAStart ours;
    ASSERT_TRUE(OurSignalsForAStart::InForce());
    EXPECT_EQ(kzShellExecute(program.c_str(), "a"), 1);
  }
  const SignalMasks masks = ReadSignalMasks(program + ".status");
  ASSERT_TRUE(masks.read);
  EXPECT_EQ(masks.ignored, 0u);
  EXPECT_EQ(masks.blocked, 0u);
}

TEST_F(Program, FailuresAndTimeOut) {
  EXPECT_EQ(kzShellExecute("/no/such/program", "a"), 0);
  EXPECT_EQ(kzShellExecute(nullptr, "a"), 0);
  // A program that outlives the 7-second limit: the clock runs 1000 times fast.
  platform::SetClockScale(1000);
  ULONGLONG start = platform::NowMs();
  EXPECT_EQ(kzShellExecute("/bin/sleep", "2"), 0);
  // A time-out answers 0 only after at least 7000 platform milliseconds.
  EXPECT_GE(platform::NowMs() - start, 7000u);
}

TEST_F(Program, SleepWaitsOnThePlatformClock) {
  platform::SetClockScale(1000);
  DWORD before = GetTickCount();
  // kzSleep returns the tick count after waiting, so the difference counts platform time.
  DWORD after = kzSleep(5000);
  EXPECT_GT(after - before, 5000u);
}

TEST_F(Program, RenameReplacesTheTarget) {
  std::string dir = Dir(platform::TempDirectory());
  std::string a = dir + "a.bmp", b = dir + "b.bmp";
  std::ofstream(platform::HostPath(a)) << "new";
  std::ofstream(platform::HostPath(b)) << "old";
  // The existing target is replaced and the source removed.
  EXPECT_EQ(MISC_Rename(a.c_str(), b.c_str()), 1);
  std::ifstream in(platform::HostPath(b));
  std::string text;
  in >> text;
  EXPECT_EQ(text, "new");
  EXPECT_FALSE(std::filesystem::exists(platform::HostPath(a)));
  EXPECT_EQ(MISC_Rename(a.c_str(), b.c_str()), 0);  // no source: the rename fails
  EXPECT_EQ(MISC_Rename(nullptr, b.c_str()), 0);
}

}  // namespace
