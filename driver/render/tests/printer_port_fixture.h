// A fresh root with the printer "MFP" installed on the simulated device's printer port,
// served in this process, and the clock and port time-out a printing test runs with.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "devsim/printer_port.h"
#include "drvcommon/debug.h"
#include "drvcommon/paths.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "platform/system.h"
#include "testsupport/fresh_root.h"
#include "win/base.h"
#include "win/spooler.h"

class PrinterPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = NewScratchFolder("print");
    ASSERT_FALSE(root_.empty());
    platform::SetRoot(root_);
    platform::SetWindowsVersion(10, 0, 19045, VER_PLATFORM_WIN32_NT);
    platform::SetClockScale(1000);
    // The device checks each document at real speed: its answer may take seconds of the
    // fast clock.
    platform::SetPortTimeout(0x7FFFFFFF);
    MISC_ResetPathCache();
    Dbg_ReadDebugLevel();
    ASSERT_TRUE(platform::InstallPrinter(u"MFP"));
    ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"DEVSIM:mfp"));
    device_ = std::make_shared<devsim::PrinterPort>();
    server_ = std::make_unique<devsim::PrinterPortServer>("mfp", device_);
    ASSERT_TRUE(server_->Start());
  }

  void TearDown() override {
    if (server_) server_->Stop();
    platform::SetClockScale(1);
    platform::SetPortTimeout(platform::kDefaultPortTimeoutMs);
    std::filesystem::remove_all(root_);
  }

  void ExpectNoDeviceErrors() {
    for (const devsim::PrintError& e : device_->Errors())
      ADD_FAILURE() << e.name << " at " << e.offset << ": " << e.detail;
  }

  std::string root_;
  std::shared_ptr<devsim::PrinterPort> device_;
  std::unique_ptr<devsim::PrinterPortServer> server_;
};
