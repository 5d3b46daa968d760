#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "testsupport/child_signals.h"
#include "testsupport/fresh_root.h"
#include "testsupport/skipped_part.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/root.h"
#include "win/process.h"
#include "win/base.h"

namespace fs = std::filesystem;

namespace {

using PathTest = FreshRoot;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST_F(PathTest, StandardFoldersExistAndArePrivate) {
  EXPECT_EQ(platform::Root(), root_);
  EXPECT_EQ(platform::WindowsDirectory(), "C:\\Windows");
  EXPECT_EQ(platform::SystemDirectory(), "C:\\Windows\\System32");
  EXPECT_EQ(platform::TempDirectory().rfind("C:\\Users\\", 0), 0u);
  EXPECT_EQ(platform::CommonDocumentsDirectory(), "C:\\Users\\Public\\Documents");
  EXPECT_EQ(ModeOf(root_), 0700u);
  EXPECT_EQ(ModeOf(platform::HostPath(platform::TempDirectory())), 0700u);
  EXPECT_EQ(ModeOf(platform::HostPath(platform::CommonDocumentsDirectory())), 0700u);
  EXPECT_EQ(ModeOf(platform::RuntimeDirectory()), 0700u);
  EXPECT_TRUE(fs::is_directory(root_ + "/c/Windows/System32"));
  EXPECT_EQ(platform::HostPath(platform::TempDirectory()).rfind(root_ + "/c/Users/", 0), 0u);
}

TEST_F(PathTest, RootAnotherUserOwnsOrCanWriteIsRefused) {
  // A root someone else controls could name the libraries this user's programs load.
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;  // 0: this user
    gid_t group;  // 0: the user's own group
    const char* why;
  };
  // (A group that holds the user alone is the user's own: private_group_test tries that rule.)
  const Case cases[] = {
      {"writable by all", 0777, 0, 0, "can be written by other users"},
      {"writable by a group with others in it", 0770, 0, 65534,
       "can be written by its group, which is not this user's own private group"},
      {"sticky and writable by all", 01777, 0, 0, "can be written by other users"},
      {"another user's", 0700, 65534, 65534, "belongs to another user"},
      {"another user's, closed to them", 0500, 65534, 65534, "belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.owner != 0 || c.group != 0) && geteuid() != 0) {
      SkipPart(c.what, "needs root to give a folder away");
      continue;
    }
    const std::string root = scratch_ + "/" + std::to_string(&c - cases);
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(root.c_str(), c.mode), 0);
    if (c.owner != 0 || c.group != 0) {
      ASSERT_EQ(::chown(root.c_str(), c.owner != 0 ? c.owner : geteuid(), c.group), 0);
    }
    testing::internal::CaptureStderr();
    platform::SetRoot(root);
    EXPECT_EQ(platform::RootPath("registry"), "");
    EXPECT_EQ(platform::RuntimeDirectory(), "");
    EXPECT_EQ(platform::HostPath("c:\\Windows\\win.ini"), "");
    EXPECT_EQ(platform::HostPath("\\\\srv\\share\\x"), "");
    EXPECT_EQ(platform::HostPath("z:\\etc"), "/etc");  // the host's own folders stay
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find(root + ": the root folder " + c.why), std::string::npos) << told;
    EXPECT_TRUE(fs::is_empty(root));  // nothing was made in it

    // Given back to this user alone, it is used.
    ASSERT_EQ(::chown(root.c_str(), geteuid(), getegid()), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    EXPECT_EQ(platform::RootPath("registry"), root + "/registry");
    EXPECT_EQ(platform::HostPath("c:\\x"), root + "/c/x");
  }
}

TEST_F(PathTest, WindowsPathsMapUnderTheRoot) {
  fs::create_directories(root_ + "/c/Temp/Sub");
  std::ofstream(root_ + "/c/Windows/Win.ini") << "";
  struct Case {
    const char* windows;
    std::string host;
  };
  const Case cases[] = {
      {"c:\\temp\\twain32.ini", root_ + "/c/Temp/twain32.ini"},  // existing folder's case
      {"C:\\WINDOWS\\win.INI", root_ + "/c/Windows/Win.ini"},
      {"C:/Windows/win.ini", root_ + "/c/Windows/Win.ini"},
      {"\\\\?\\c:\\TEMP\\sub\\x.txt", root_ + "/c/Temp/Sub/x.txt"},
      {"c:\\temp\\..\\..\\..\\etc\\passwd", root_ + "/c/etc/passwd"},  // stays on the drive
      {"c:\\temp\\.\\sub\\\\new\\file", root_ + "/c/Temp/Sub/new/file"},
      {"D:\\Data\\x", root_ + "/d/Data/x"},
      {"\\windows\\win.ini", root_ + "/c/Windows/Win.ini"},
      {"c:\\", root_ + "/c"},
      {"C:\\Windows\\", root_ + "/c/Windows"},
      {"/already/host/path", "/already/host/path"},
      {"rel\\dir\\f.txt", "rel/dir/f.txt"},
      {"..\\up\\f.txt", "../up/f.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::HostPath(c.windows), c.host) << c.windows;
  EXPECT_EQ(platform::HostPath(""), "");
}

// The rule at the host boundary, both ways: drive folders of the root and shares give their
// drive paths, any other host path is on Z:, and each converts back to the same host path.
TEST_F(PathTest, DrivePathsAndHostPathsConvertBothWays) {
  fs::create_directories(root_ + "/c/Scans");
  fs::create_directories(scratch_ + "/srv scans");
  struct Case {
    std::string host;
    std::string windows;
  };
  const Case cases[] = {
      {root_ + "/c/Scans/a.tif", "C:\\Scans\\a.tif"},
      {root_ + "/c", "C:\\"},
      {root_ + "/d/x", "D:\\x"},
      {root_ + "/unc/srv/share/x", "\\\\srv\\share\\x"},
      {scratch_ + "/srv scans", "Z:" +
                                    [&] {
                                      std::string w = scratch_ + "/srv scans";
                                      for (char& ch : w)
                                        if (ch == '/') ch = '\\';
                                      return w;
                                    }()},
      {"/", "Z:\\"},
      {root_ + "/registry", "Z:" +
                                [&] {
                                  std::string w = root_ + "/registry";
                                  for (char& ch : w)
                                    if (ch == '/') ch = '\\';
                                  return w;
                                }()},  // the root's own folders are no drive
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::WindowsPath(c.host), c.windows) << c.host;
    EXPECT_EQ(platform::HostPath(c.windows), c.host) << c.windows;
  }
  EXPECT_EQ(platform::WindowsPath(root_ + "/c/./Scans//a.tif"), "C:\\Scans\\a.tif");
  EXPECT_EQ(platform::WindowsPath("c:\\Mervo"), "c:\\Mervo");  // a drive path stays
  EXPECT_EQ(platform::WindowsPath("rel/x"), "");               // no drive path names these
  EXPECT_EQ(platform::WindowsPath("/srv/a\\b"), "");
  EXPECT_EQ(platform::HostPath("z:\\..\\etc"), "/etc");  // Z: never climbs above "/"

  // Joins keep the folder's form; a folder stored as a host path still receives its files.
  EXPECT_EQ(platform::JoinPath("c:\\Mervo", "a.tif"), "c:\\Mervo\\a.tif");
  EXPECT_EQ(platform::JoinPath("Z:\\srv\\", "a.tif"), "Z:\\srv\\a.tif");
  EXPECT_EQ(platform::JoinPath("/srv/scans", "a.tif"), "/srv/scans/a.tif");
  EXPECT_EQ(platform::HostPath(
                platform::JoinPath(platform::WindowsPath(scratch_ + "/srv scans"), "a.tif")),
            scratch_ + "/srv scans/a.tif");
}

// Names of A-calls are in the ANSI code page (1252 here): their host names are UTF-8.
TEST_F(PathTest, AnsiNamesMapToTheirUtf8HostNames) {
  EXPECT_EQ(platform::HostPathA("c:\\Sc\xE4ns\\a.tif"), root_ + "/c/Sc\xC3\xA4ns/a.tif");
  EXPECT_EQ(platform::HostPathA("c:\\Scans"), platform::HostPath("c:\\Scans"));
  fs::create_directories(root_ + "/c/Sc\xC3\xA4ns");
  EXPECT_NE(GetFileAttributesA("c:\\Sc\xE4ns"), INVALID_FILE_ATTRIBUTES);
}

// Paths below the root itself are built by RootPath, which refuses a link leading out of the
// root anywhere on the way, the last component included.
TEST_F(PathTest, RootPathsRefuseLinksOutOfTheRoot) {
  const std::string outside = scratch_ + "/outside";
  fs::create_directories(outside);
  fs::create_directories(root_ + "/inside");
  EXPECT_EQ(platform::RootPath("mervo/Mervo.INI"), root_ + "/mervo/Mervo.INI");
  fs::create_symlink(outside, root_ + "/mervo");
  EXPECT_EQ(platform::RootPath("mervo/Mervo.INI"), "");
  EXPECT_EQ(platform::RootPath("mervo"), "");
  fs::create_symlink(root_ + "/inside", root_ + "/spool");
  EXPECT_EQ(platform::RootPath("spool/forms"), root_ + "/spool/forms");
  EXPECT_EQ(platform::RootPath("../x"), "");
  fs::create_symlink(outside, root_ + "/run/sync");
  EXPECT_EQ(platform::RuntimePath("sync"), "");
  EXPECT_EQ(platform::RuntimePath("hid"), root_ + "/run/hid");
}

// A program started by a Windows command line gets the host paths of the drive paths among
// its arguments; other arguments reach it as they are.
TEST_F(PathTest, WinExecHandsHostPaths) {
  const std::string program = platform::HostPath("c:\\Tools\\args");
  const std::string record = scratch_ + "/args.txt";
  fs::create_directories(root_ + "/c/Tools");
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << record
                         << ".new'\nmv '" << record << ".new' '" << record << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  EXPECT_GT(WinExec("c:\\Tools\\args c:\\Scans\\a.tif plain \"Z:\\srv\\my scans\"", 0), 31u);
  platform::Deadline deadline = platform::Deadline::After(60000);
  while (!fs::exists(record) && !deadline.Passed()) Sleep(20);
  std::ifstream in(record);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, root_ + "/c/Scans/a.tif\nplain\n/srv/my scans\n");
}

// A program started for its process handle: the handle is signalled once the process has
// ended, not before; a program that is not there starts nothing.
TEST_F(PathTest, StartedProgramsHandleIsSignalledWhenItEnds) {
  const std::string program = platform::HostPath("c:\\Tools\\waits");
  const std::string go = scratch_ + "/go";
  fs::create_directories(root_ + "/c/Tools");
  std::ofstream(program) << "#!/bin/sh\nwhile [ ! -e '" << go << "' ]; do sleep 0.01; done\n";
  fs::permissions(program, fs::perms::owner_all);
  HANDLE process = platform::StartProgram("c:\\Tools\\waits");
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  std::ofstream(go) << "";
  EXPECT_EQ(WaitForSingleObject(process, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(CloseHandle(process));
  SetLastError(0);
  EXPECT_EQ(platform::StartProgram("c:\\Tools\\missing"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A started program finds every signal at its default and none blocked, although this process
// ignores the file-size signal and the starting thread blocks one. (WinExec starts the same way.)
TEST_F(PathTest, StartedProgramGetsTheDefaultSignals) {
  const std::string program = platform::HostPath("c:\\Tools\\status");
  fs::create_directories(root_ + "/c/Tools");
  ASSERT_TRUE(WriteStatusScript(program));
  HANDLE process = nullptr;
  {
    OurSignalsForAStart ours;
    ASSERT_TRUE(OurSignalsForAStart::InForce());
    process = platform::StartProgram("c:\\Tools\\status");
  }
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(CloseHandle(process));
  const SignalMasks masks = ReadSignalMasks(program + ".status");
  ASSERT_TRUE(masks.read);
  EXPECT_EQ(masks.ignored, 0u);
  EXPECT_EQ(masks.blocked, 0u);
}

// Another copy of the library (a module links its own) moved the root through
// the environment; this copy follows and builds the layout there.
TEST_F(PathTest, FollowsRootSetByAnotherCopy) {
  std::string other = scratch_ + "/other";
  ::setenv("MFP_ROOT", other.c_str(), 1);
  EXPECT_EQ(platform::Root(), other);
  EXPECT_EQ(platform::HostPath("C:\\x.ini"), other + "/c/x.ini");
  EXPECT_TRUE(fs::is_directory(other + "/c/Windows/System32"));
  EXPECT_EQ(ModeOf(other), 0700u);
}

TEST_F(PathTest, DirectoryQueriesUseWindowsSizes) {
  char buffer[64];
  const UINT len = static_cast<UINT>(std::string("C:\\Windows").size());
  EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), len);
  EXPECT_STREQ(buffer, "C:\\Windows");
  EXPECT_EQ(GetWindowsDirectoryA(buffer, len), len + 1);  // no room for the terminator
  EXPECT_EQ(GetWindowsDirectoryA(nullptr, 0), len + 1);
  WCHAR wide[64];
  EXPECT_EQ(GetSystemDirectoryW(wide, 64), 19u);
  EXPECT_EQ(std::u16string(wide), u"C:\\Windows\\System32");

  DWORD need = GetTempPathA(0, nullptr);
  std::string temp(need, '\0');
  EXPECT_EQ(GetTempPathA(need, temp.data()), need - 1);
  temp.resize(need - 1);
  EXPECT_EQ(temp.back(), '\\');
  EXPECT_EQ(temp, platform::TempDirectory() + "\\");
  std::u16string wtemp(need, u'\0');
  EXPECT_EQ(GetTempPathW(need, wtemp.data()), need - 1);
}

}  // namespace
