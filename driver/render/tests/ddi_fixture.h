// A fresh root with a printer whose port is the simulated device's printer port, and the
// settings record a job prints with.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "devsim/printer_port.h"
#include "drvcommon/debug.h"
#include "drvcommon/devmode.h"
#include "drvcommon/paths.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "platform/system.h"
#include "win/base.h"
#include "win/profile.h"
#include "win/spooler.h"

class DdiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("MFP_TEST_TMP");
    std::filesystem::path parent = base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(parent);
    std::string tmpl = (parent / "ddiXXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    platform::SetRoot(root_);
    platform::SetWindowsVersion(10, 0, 19045, VER_PLATFORM_WIN32_NT);
    platform::SetClockScale(1000);
    MISC_ResetPathCache();
    if (std::getenv("DDI_DEBUG")) {
      char ini[MAX_PATH];
      kzGetPathName(ini, sizeof ini, KZ_FILE_SHARED_INI);
      WritePrivateProfileStringA("Debug", "DebugLevel", "3", ini);
    }
    Dbg_ReadDebugLevel();
    ASSERT_TRUE(platform::InstallPrinter(u"MFP"));
    ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"DEVSIM:mfp"));
    device_ = std::make_shared<devsim::PrinterPort>();
    server_ = std::make_unique<devsim::PrinterPortServer>("mfp", device_);
    ASSERT_TRUE(server_->Start());
    SetDefaultDevMode(&dm_, u"MFP", 1);
    dm_.dm.dmPaperSize = DMPAPER_A4;
    dm_.dm.dmPrintQuality = 600;
  }

  void TearDown() override {
    if (server_) server_->Stop();
    platform::SetClockScale(1);
    if (!std::getenv("DDI_DEBUG")) std::filesystem::remove_all(root_);
  }

  void ExpectNoDeviceErrors() {
    for (const devsim::PrintError& e : device_->Errors())
      ADD_FAILURE() << e.name << " at " << e.offset << ": " << e.detail;
  }

  std::string root_;
  std::shared_ptr<devsim::PrinterPort> device_;
  std::unique_ptr<devsim::PrinterPortServer> server_;
  PrinterDevMode dm_ = {};
};
