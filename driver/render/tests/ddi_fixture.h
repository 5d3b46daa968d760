// The printer on the simulated device's printer port, and the settings record a job prints
// with.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "devsim/printer_port.h"
#include "printer_port_fixture.h"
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

// Gives tests the settings record they print with, and a device context enabled in this process.
// DdiTest runs the printer port setup first, then fills `dm_` with the default record for "MFP",
// A4 paper and 600 print quality. DdiDeviceTest enables the driver and opens the printer in SetUp.
// Enable then follows a fixed order: engine device, PDEV, registering that PDEV and its info with
// the engine device, DrvCompletePDEV, and optionally the surface. Disable undoes these steps in
// reverse, and TearDown always calls it.
class DdiTest : public PrinterPortTest {
 protected:
  void SetUp() override {
    PrinterPortTest::SetUp();
    // A fatal failure in the port setup leaves nothing to configure, so the test ends with that
    // failure.
    if (HasFatalFailure()) return;
    SetDefaultDevMode(&dm_, u"MFP", 1);
    dm_.dm.dmPaperSize = DMPAPER_A4;
    dm_.dm.dmPrintQuality = 600;
  }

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

  // Returns null if the PDEV or the surface fails to enable; handles already made stay set so that
  // Disable releases them.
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
      // The surface is released before the PDEV it belongs to.
      if (hsurf_) DrvDisableSurface(reinterpret_cast<DHPDEV>(pdev_));
      DrvDisablePDEV(reinterpret_cast<DHPDEV>(pdev_));
    }
    // Clearing the handles lets TearDown call Disable again after a test has already called it.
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
