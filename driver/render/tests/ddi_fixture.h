// A fresh root with a printer whose port is the simulated device's printer port, and the
// settings record a job prints with.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "scratch_folder.h"
#include "devsim/printer_port.h"
#include "drvcommon/debug.h"
#include "drvcommon/devmode.h"
#include "drvcommon/paths.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "platform/system.h"
#include "platform/engine_host.h"
#include "render/ddi.h"
#include "win/base.h"
#include "win/engine.h"
#include "win/profile.h"
#include "win/spooler.h"

class DdiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = NewScratchFolder("ddi");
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
    SetDefaultDevMode(&dm_, u"MFP", 1);
    dm_.dm.dmPaperSize = DMPAPER_A4;
    dm_.dm.dmPrintQuality = 600;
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
  PrinterDevMode dm_ = {};
};

// A device context enabled in this process as the engine enables one.
class DdiDeviceTest : public DdiTest {
 protected:
  void SetUp() override {
    DdiTest::SetUp();
    ASSERT_TRUE(DrvEnableDriver(0x20000, sizeof ded_, &ded_));
    std::u16string name = u"MFP";
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, nullptr));
  }
  void TearDown() override {
    Disable();
    if (printer_) ClosePrinter(printer_);
    DrvDisableDriver();
    DdiTest::TearDown();
  }

  DrvPDEV* Enable(bool withSurface = true) {
    hdev_ = platform::CreateEngineDevice(&ded_);
    std::u16string name = u"MFP";
    auto dh =
        DrvEnablePDEV(&dm_.dm, nullptr, 0, nullptr, sizeof gdi_, reinterpret_cast<ULONG*>(&gdi_),
                      sizeof devinfo_, &devinfo_, hdev_, name.data(), printer_);
    pdev_ = reinterpret_cast<DrvPDEV*>(dh);
    if (!pdev_) return nullptr;
    platform::SetEngineDevicePdev(hdev_, dh);
    platform::SetEngineDeviceInfo(hdev_, &gdi_, &devinfo_);
    DrvCompletePDEV(dh, hdev_);
    if (withSurface) {
      hsurf_ = DrvEnableSurface(dh);
      if (!hsurf_) return nullptr;
      pso_ = EngLockSurface(hsurf_);
    }
    return pdev_;
  }
  void Disable() {
    if (pdev_) {
      if (hsurf_) DrvDisableSurface(reinterpret_cast<DHPDEV>(pdev_));
      DrvDisablePDEV(reinterpret_cast<DHPDEV>(pdev_));
    }
    pdev_ = nullptr;
    hsurf_ = nullptr;
    pso_ = nullptr;
    if (hdev_) platform::DeleteEngineDevice(hdev_);
    hdev_ = nullptr;
  }

  DRVENABLEDATA ded_ = {};
  HANDLE printer_ = nullptr;
  HDEV hdev_ = nullptr;
  GDIINFO gdi_ = {};
  DEVINFO devinfo_ = {};
  DrvPDEV* pdev_ = nullptr;
  HSURF hsurf_ = nullptr;
  SURFOBJ* pso_ = nullptr;
};
