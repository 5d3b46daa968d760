// A shell test against the simulated fax MFP (0x0401) served in this process, reached through
// the scanner engine linked into the test.
#pragma once

#include "devsim/catalogue.h"
#include "devsim/device.h"
#include "devsim/memory.h"
#include "flash/flash_upload.h"
#include "platform/usbscan.h"
#include "scanner/export_layer.h"
#include "scanner/marlo.h"
#include "shell_fixture.h"

namespace mervo_test {

inline flash::FlashEngineCalls EngineCalls() {
  flash::FlashEngineCalls calls;
  calls.ReadFlashRAMInfo = &::ReadFlashRAMInfo;
  calls.ReadFlashRAMData = &::ReadFlashRAMData;
  calls.WriteFlashRAMData = &::WriteFlashRAMData;
  return calls;
}

class FaxDeviceTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    platform::SetClockScale(100);
    platform::usbscan::SetBackend(platform::usbscan::Backend::Devsim);
    platform::usbscan::DetachAllDevices();
    marlo::ProcessAttach();
    device_ = devsim::MakeCatalogueDevice(0x0401);
    devsim::Attach(0, device_);
    ASSERT_TRUE(InitializeDriver());
    ASSERT_TRUE(InitializeScanner());
  }
  // Subclasses release their forms first, then call this.
  void TearDown() override {
    StopScan();
    TerminateDriver();
    marlo::ProcessDetach();
    platform::usbscan::DetachAllDevices();
    ShellTest::TearDown();
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (const auto& b : boxes_) out.push_back(b.text);
    boxes_.clear();
    return out;
  }
  std::shared_ptr<devsim::Device> device_;
};

}  // namespace mervo_test
