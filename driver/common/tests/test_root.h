// A fresh root per test (FreshRoot), with the driver library's state reset: the Windows version,
// the cached paths and the debug level.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "drvcommon/debug.h"
#include "drvcommon/paths.h"
#include "platform/system.h"
#include "testsupport/fresh_root.h"
#include "win/base.h"
#include "win/profile.h"

class DriverRoot : public FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    platform::SetWindowsVersion(10, 0, 19045, VER_PLATFORM_WIN32_NT);
    MISC_ResetPathCache();
    SetDebug("DebugLevel", 0);
  }
  void TearDown() override {
    SetDebug("DebugLevel", 0);
    FreshRoot::TearDown();
  }

  // Writes a [Debug] key of RQ77Mx.ini and reads the debug level again.
  void SetDebug(const char* key, int value) {
    char ini[MAX_PATH];
    ASSERT_TRUE(kzGetPathName(ini, sizeof ini, KZ_FILE_SHARED_INI));
    ASSERT_TRUE(WritePrivateProfileStringA("Debug", key, std::to_string(value).c_str(), ini));
    Dbg_ReadDebugLevel();
  }
};
