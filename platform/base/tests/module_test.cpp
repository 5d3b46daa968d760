/*
 * Tests the loader against a test library in the folder given by MFP_TEST_MODULE_DIR. Bare names,
 * .DLL names in either case, the host file name and the absolute path all load that one file, and
 * GetModuleFileName reports its absolute path. Names found only on the system path, names with a
 * subfolder and missing files are refused with ERROR_MOD_NOT_FOUND. The library's exports show
 * that a module shares the program's last error and handles. Each test sets the search folder in
 * SetUp, and TearDown clears it again.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"
#include "win/base.h"

namespace {

// Every expected path below is formed from this folder.
const std::string kDir = MFP_TEST_MODULE_DIR;

// An export as the function type it has.
template <class F>
F Proc(HMODULE m, const char* name) {
  // Going through void(*)() keeps both casts between function pointer types.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetModuleSearchDir(kDir); }
  // The search folder is process state, so it is cleared to keep later tests from finding modules
  // there.
  void TearDown() override { platform::SetModuleSearchDir(""); }
};

TEST_F(ModuleTest, LoadsByNameFromModuleFolderAndByAbsolutePath) {
  const char* names[] = {"mfptestmod", "MFPTESTMOD.DLL", "mfptestmod.dll", "libmfptestmod.so"};
  const std::string absolute = kDir + "/libmfptestmod.so";
  // Each spelling must reach the same file, because GetModuleFileNameA has to return the absolute
  // path for all of them.
  for (const char* name : {names[0], names[1], names[2], names[3], absolute.c_str()}) {
    SCOPED_TRACE(name);
    HMODULE m = LoadLibraryA(name);
    ASSERT_NE(m, nullptr);
    auto answer = Proc<int (*)()>(m, "MfpTestAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    char path[4096];
    DWORD n = GetModuleFileNameA(m, path, sizeof path);
    EXPECT_EQ(std::string(path, n), absolute);
    // Each load is released before the next spelling is tried.
    EXPECT_TRUE(FreeLibrary(m));
  }
  HMODULE m = LoadLibraryW(u"mfptestmod.dll");
  ASSERT_NE(m, nullptr);
  FreeLibrary(m);
}

// A loaded module shares the program's last error and handles.
TEST_F(ModuleTest, ModuleSharesLastErrorAndHandles) {
  HMODULE m = LoadLibraryA("mfptestmod");
  ASSERT_NE(m, nullptr);
  auto fail = Proc<BOOL (*)(DWORD)>(m, "MfpTestFail");
  auto makeEvent = Proc<HANDLE (*)()>(m, "MfpTestMakeEvent");
  ASSERT_NE(fail, nullptr);
  ASSERT_NE(makeEvent, nullptr);
  SetLastError(0);
  // The module's own failure sets the last error that the program then reads.
  EXPECT_FALSE(fail(ERROR_NOT_READY));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  HANDLE e = makeEvent();
  // The event made inside the module is already signalled, so a zero wait returns WAIT_OBJECT_0,
  // and the program's CloseHandle accepts it.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(e));
  FreeLibrary(m);
}

TEST_F(ModuleTest, NeverSearchesSystemPaths) {
  // Libraries that exist on the system path but not in the module folder.
  for (const char* name : {"c", "libc.so.6", "m.dll", "nosuchmodule", "sub\\mfptestmod"}) {
    SCOPED_TRACE(name);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  }
  EXPECT_EQ(LoadLibraryA("/no/such/lib.so"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModuleTest, MissingProcedureAndShortBuffer) {
  HMODULE m = LoadLibraryA("mfptestmod");
  ASSERT_NE(m, nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(m, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // A small integer passed as the name is an ordinal lookup, and it is answered as not found.
  EXPECT_EQ(GetProcAddress(m, reinterpret_cast<LPCSTR>(1)), nullptr);  // ordinal
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  const std::string full = kDir + "/libmfptestmod.so";
  char small[8];
  // An 8-char buffer holds 7 path characters plus a terminator, and the call returns the buffer
  // size 8.
  EXPECT_EQ(GetModuleFileNameA(m, small, sizeof small), 8u);  // cut: the size, terminated
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(small), full.substr(0, 7));
  WCHAR wide[4096];
  DWORD n = GetModuleFileNameW(m, wide, 4096);
  EXPECT_EQ(n, full.size());
  EXPECT_EQ(std::u16string(wide, n), std::u16string(full.begin(), full.end()));
  FreeLibrary(m);

  // Null: the program itself.
  char self[4096];
  // A null module names the running test program.
  n = GetModuleFileNameA(nullptr, self, sizeof self);
  ASSERT_GT(n, 0u);
  EXPECT_NE(std::string(self).find("platform_base_tests"), std::string::npos);
}

}  // namespace
