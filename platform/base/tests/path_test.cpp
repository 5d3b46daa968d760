#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "fresh_root.h"
#include "platform/root.h"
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
