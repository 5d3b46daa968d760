// Compiled against driver_common_ansi and driver_common_32.
#include <fstream>
#include <iterator>
#include <string>

#include "drvcommon/paths.h"
#include "test_root.h"
#include "win/registry.h"

namespace {

#ifdef MFP_KZ_32BIT
constexpr bool k32 = true;
#else
constexpr bool k32 = false;
#endif

// Returns the path with a backslash at its end, adding one only when missing: "C:\\Temp" becomes
// "C:\\Temp\\" and "C:\\Temp\\" stays as it is. Expects a non-empty string.
std::string Dir(std::string d) {
  return d.back() == '\\' ? d : d + "\\";
}

class Variant : public DriverRoot {
 protected:
  // Asks kzGetPathName for the selector's path in a zeroed buffer; a result other than 1 fails the
  // check with the selector in hex, and the buffer's text is returned anyway.
  std::string Resolve(WORD selector) {
    char path[MAX_PATH] = {};
    EXPECT_EQ(kzGetPathName(path, sizeof path, selector), 1) << std::hex << selector;
    return path;
  }
  // Reads the whole debug log through its host path; a missing file gives an empty string.
  std::string LogText() {
    std::ifstream in(platform::HostPath("c:\\debug.log"));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(Variant, SelectorsAndVersionCode) {
  std::string common = platform::CommonDocumentsDirectory();
  std::filesystem::create_directories(platform::HostPath(common));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                            0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Common Documents", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(common.c_str()),
                           static_cast<DWORD>(common.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Clears the path cache so that the lookups below read the Common Documents value just written.
  MISC_ResetPathCache();

  std::string system = Dir(platform::SystemDirectory());
  std::string temp = Dir(platform::TempDirectory());
  // The 32-bit builds keep the directory byte and know no Common Documents.
  EXPECT_EQ(Resolve(4), (k32 ? temp : Dir(common)) + "RQ77Mx.ini");
  EXPECT_EQ(Resolve(0x0204), (k32 ? system : Dir(common)) + "RQ77Mx.ini");
  // Selector 0x1203 resolves into the system directory in both builds.
  EXPECT_EQ(Resolve(0x1203), system + "RQ77MxSM.exe");

  // Each case gives a Windows version and the code GetOSVersionCode must report for it; only
  // versions 6.0 and 6.3 differ between the builds.
  struct Case {
    DWORD major, minor;
    int code;
  } cases[] = {{6, 0, k32 ? 1024 : 2048}, {6, 3, k32 ? 1024 : 2048}, {10, 0, 128}, {5, 1, 256}};
  for (const Case& c : cases) {
    platform::SetWindowsVersion(c.major, c.minor, 1, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(GetOSVersionCode(), c.code) << c.major << "." << c.minor;
  }
}

TEST_F(Variant, EightBitDirectoryAndFilePath) {
  char dir[MAX_PATH];
  ASSERT_EQ(kzGetDirectory(dir, sizeof dir, 0x1203), 1);
  EXPECT_EQ(std::string(dir), Dir(platform::SystemDirectory()));
  char out[64];
  // The result is 1 with the text up to the last backslash; a name without a backslash gives 0 and
  // comes back whole.
  EXPECT_EQ(kzGetFilePath(out, "C:\\dir\\file.bmp"), 1);
  EXPECT_EQ(std::string(out), "C:\\dir\\");
  EXPECT_EQ(kzGetFilePath(out, "file.bmp"), 0);
  EXPECT_EQ(std::string(out), "file.bmp");
}

TEST_F(Variant, ComponentSwitchesGateTheLog) {
  // Dbg_ReadDebugLevel picks the component, so the level-4 trace passes only while DLL32's switch
  // is read, and it is written with a newline.
  SetDebug("DebugLevel", 2);  // traces of level 1 stay out
  SetDebug("LM", 0);
  SetDebug("DLL32", 1);
  Dbg_ReadDebugLevel(DBG_COMPONENT_LM);
  Dbg_Printf(4, "from the language monitor");
  EXPECT_EQ(LogText(), "");
  Dbg_ReadDebugLevel(DBG_COMPONENT_DLL32);
  Dbg_Printf(4, "from the bridge");
  EXPECT_EQ(LogText(), "from the bridge\n");
  Dbg_ReadDebugLevel(0);
}

}  // namespace
