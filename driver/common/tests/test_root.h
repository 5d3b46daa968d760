// A fresh root folder per test, with the platform and library state reset.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "drvcommon/debug.h"
#include "drvcommon/paths.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "platform/system.h"
#include "win/base.h"
#include "win/profile.h"

class FreshRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("MFP_TEST_TMP");
    std::filesystem::path parent = base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(parent);
    std::string tmpl = (parent / "drvcommonXXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    platform::SetRoot(root_);
    platform::SetWindowsVersion(10, 0, 19045, VER_PLATFORM_WIN32_NT);
    platform::SetClockScale(1);
    MISC_ResetPathCache();
    SetDebug("DebugLevel", 0);
  }
  void TearDown() override {
    SetDebug("DebugLevel", 0);
    platform::SetClockScale(1);
    std::filesystem::remove_all(root_);
  }

  // Writes a [Debug] key of RQ77Mx.ini and reads the debug level again.
  void SetDebug(const char* key, int value) {
    char ini[MAX_PATH];
    ASSERT_TRUE(kzGetPathName(ini, sizeof ini, KZ_FILE_SHARED_INI));
    ASSERT_TRUE(WritePrivateProfileStringA("Debug", key, std::to_string(value).c_str(), ini));
    Dbg_ReadDebugLevel();
  }

  std::string root_;
};
