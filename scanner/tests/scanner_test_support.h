// Fixtures of the engine's tests: a fresh root folder per test, simulated devices
// at chosen device numbers, and a scaled clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/fresh_root.h"
#include "devsim/catalogue.h"
#include "devsim/device.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "platform/usbscan.h"
#include "scanner/scan_records.h"

namespace scanner_test {

// Catalogue products the tests pick by their role.
inline constexpr std::uint16_t kGeneralProduct = 0x0201;
inline constexpr std::uint16_t kPairedProduct = 0x0501;
inline constexpr std::uint16_t kSecondPairedProduct = 0x0502;
inline constexpr std::uint16_t kByte260Product = 0x0301;
inline constexpr std::uint16_t kFaxProduct = 0x0401;
inline constexpr std::uint16_t kSecondFaxProduct = 0x0402;

// A scan of `width` x `length` 300-dpi units at `dpi` both ways.
inline ScanParameter Request(BYTE mode, BYTE bits, WORD dpi, WORD width = 300, WORD length = 300) {
  ScanParameter r{};
  r.Width = width;
  r.Length = length;
  r.PixelNum = static_cast<WORD>(DWORD{width} * dpi / 300);
  r.LineNum = static_cast<WORD>(DWORD{length} * dpi / 300);
  r.ScanMode = mode;
  r.BitsPerPixel = bits;
  r.XRes = dpi;
  r.YRes = dpi;
  return r;
}

// Forwards to a simulated device and records the size of every bulk read and how
// often the device was opened.
class RecordingDevice : public platform::usbscan::BulkDevice {
 public:
  explicit RecordingDevice(std::shared_ptr<devsim::Device> device) : device_(std::move(device)) {}
  platform::usbscan::DeviceIdentity Identity() override { return device_->Identity(); }
  bool Present() override { return device_->Present(); }
  void OnOpen() override {
    ++opens;
    device_->OnOpen();
  }
  void OnClose() override {
    ++closes;
    device_->OnClose();
  }
  platform::usbscan::BulkResult BulkOut(const std::uint8_t* data, std::uint32_t length,
                                        std::uint32_t* accepted) override {
    return device_->BulkOut(data, length, accepted);
  }
  platform::usbscan::BulkResult BulkIn(std::uint8_t* data, std::uint32_t length,
                                       std::uint32_t* produced) override {
    readSizes.push_back(length);
    return device_->BulkIn(data, length, produced);
  }

  int opens = 0;
  int closes = 0;
  std::vector<std::uint32_t> readSizes;

 private:
  std::shared_ptr<devsim::Device> device_;
};

class EngineTest : public FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    platform::usbscan::SetBackend(platform::usbscan::Backend::Devsim);
    platform::usbscan::DetachAllDevices();
  }
  void TearDown() override {
    platform::usbscan::DetachAllDevices();
    FreshRoot::TearDown();
  }

  // A catalogue device of `productId` at device number `number`.
  std::shared_ptr<devsim::Device> AttachProduct(std::uint16_t productId, int number = 0) {
    auto device = devsim::MakeCatalogueDevice(productId);
    devsim::Attach(number, device);
    return device;
  }
};

}  // namespace scanner_test
