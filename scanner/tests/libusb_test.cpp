// The libusb backend end to end on an emulated composite MFP (see emulated_usb.h): the device is
// found by its descriptors, the scanner interface is chosen by class and claimed for the life of
// a handle, short replies end the data phase, a silent device times out, and a whole page scans
// through libusb against the simulated device. Runs under umockdev-wrapper.
//
// Not here: a device node that the user may not open. umockdev's preload library answers every
// open of an emulated node through its own socket and ends the process when that is refused, so
// the permission failure (and the log line that names the node) cannot be produced under it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "devsim/catalogue.h"
#include "emulated_usb.h"
#include "platform/clock.h"
#include "product/mfp_ids.h"
#include "platform/usbscan.h"
#include "scanner/export_layer.h"
#include "scanner/marlo.h"
#include "scanner/scan_records.h"
#include "scanner/usb_scan_device.h"
#include "scanner_test_support.h"
#include "win/base.h"
#include "win/usbscan.h"

namespace {

using scanner_test::EmulatedUsbMfp;
using scanner_test::EngineTest;

constexpr std::uint16_t kProduct = 0x0101;

class LibusbTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "umockdev") == nullptr) {
      GTEST_SKIP() << "not under umockdev-wrapper";
    }
    platform::usbscan::SetBackend(platform::usbscan::Backend::Libusb);
    platform::usbscan::SetVendorInterfaceDevices(nullptr);  // as in a fresh process
    device_ = devsim::MakeCatalogueDevice(kProduct);
    usb_ = std::make_unique<EmulatedUsbMfp>(mfp::ids::VendorOfProduct(kProduct), kProduct, device_);
    ASSERT_TRUE(usb_->Attached()) << usb_->AttachError();
  }
  void TearDown() override {
    usb_.reset();
    platform::usbscan::SetBackend(platform::usbscan::Backend::Devsim);
    EngineTest::TearDown();
  }

  static HANDLE OpenDevice() {
    return CreateFileA("\\\\.\\usbscan0", GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  std::shared_ptr<devsim::Device> device_;
  std::unique_ptr<EmulatedUsbMfp> usb_;
};

// The composite device's descriptors are read, the vendor interface is chosen over the printer
// interface before it and claimed once for the life of the handle, whatever goes through it;
// the printer interface is never claimed and its driver never asked to go. A vendor interface
// counts only for a device that the engine's product table lists, as the engine tells the
// platform before its search.
TEST_F(LibusbTest, TheScannerInterfaceIsChosenByClassAndClaimedPerHandle) {
  EXPECT_EQ(platform::usbscan::LibusbDeviceCount(), 0);
  platform::usbscan::SetVendorInterfaceDevices(&mfp::ids::IsListed);
  EXPECT_EQ(platform::usbscan::LibusbDeviceCount(), 1);
  HANDLE h = OpenDevice();
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DEVICE_DESCRIPTOR d{};
  DWORD got = 0;
  ASSERT_TRUE(
      DeviceIoControl(h, IOCTL_GET_DEVICE_DESCRIPTOR, &d, sizeof d, &d, sizeof d, &got, nullptr));
  EXPECT_EQ(d.usVendorId, mfp::ids::VendorOfProduct(kProduct));
  EXPECT_EQ(d.usProductId, kProduct);
  EXPECT_EQ(d.usBcdDevice, 0x0100);

  for (int i = 0; i < 3; ++i) {  // TEST UNIT READY and its status, three times on one handle
    const BYTE cdb[10] = {};
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, cdb, sizeof cdb, &n, nullptr)) << GetLastError();
    EXPECT_EQ(n, 10u);
    BYTE status = 0xEE;
    ASSERT_TRUE(ReadFile(h, &status, 1, &n, nullptr)) << GetLastError();
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(usb_->Observed().claimedNow, 1);
  }
  CloseHandle(h);

  const EmulatedUsbMfp::Seen seen = usb_->Observed();
  EXPECT_EQ(seen.claims, 1);
  EXPECT_EQ(seen.claimed, std::set<int>{scanner_test::kScannerInterface});
  EXPECT_EQ(seen.released, std::set<int>{scanner_test::kScannerInterface});
  EXPECT_EQ(seen.claimedNow, 0);
  EXPECT_EQ(seen.disconnected.count(scanner_test::kPrinterInterface), 0u);
  EXPECT_EQ(seen.endpoints,
            (std::set<std::uint8_t>{scanner_test::kScannerOut, scanner_test::kScannerIn}));
}

// A reply shorter than asked ends with a short packet: the engine takes the status next, at
// once. A device that does not answer at all costs the transfer time-out, after which libusb
// cancels the transfer and the engine answers 250.
TEST_F(LibusbTest, ShortRepliesAndTimeOuts) {
  device_->Registry().RegisterRead(0x52, [](devsim::Device&, devsim::Exchange& x) {
    x.dataIn.assign(100, 0x5A);  // 100 bytes, whatever was asked
  });
  ScsiCommandPort port;
  std::vector<BYTE> buffer(256, 0);
  const DWORD length = 256;
  const std::uint64_t before = platform::NowMs();
  EXPECT_EQ(port.SetReadCmd(0x52, &length, 0, buffer.data()), SEC_GOOD);
  EXPECT_LT(platform::NowMs() - before, 5000u);
  EXPECT_EQ(port.LastReadCount(), 100u);
  EXPECT_EQ(buffer[99], 0x5A);
  EXPECT_EQ(buffer[100], 0);

  platform::SetClockScale(1000);
  devsim::Fault stall;
  stall.kind = devsim::Fault::Kind::Stall;
  stall.opcode = 0x00;
  stall.phase = devsim::Fault::Phase::Status;
  device_->AddFault(stall);
  const BYTE tur[6] = {};
  const std::uint64_t start = platform::NowMs();
  EXPECT_EQ(port.OutWithoutIntermediateData(tur, sizeof tur), SEC_IO_FAILED);
  EXPECT_GE(platform::NowMs() - start, 30000u);
  EXPECT_GE(usb_->Observed().discarded, 1);
  EXPECT_EQ(port.OutWithoutIntermediateData(tur, sizeof tur), SEC_GOOD);  // working again
}

// A whole page through the exports, as the desktop utility scans, with every command on libusb.
TEST_F(LibusbTest, AWholePageThroughLibusb) {
  platform::SetClockScale(20);
  marlo::ProcessAttach();
  ASSERT_TRUE(InitializeDriver());
  ASSERT_TRUE(InitializeScanner());
  ScanParameter r{};
  r.Width = 300;
  r.Length = 400;
  r.PixelNum = 150;
  r.LineNum = 200;
  r.ScanMode = 4;
  r.BitsPerPixel = 24;
  r.XRes = r.YRes = 150;
  ASSERT_TRUE(SetScanParameter(&r));
  ASSERT_TRUE(StartScan());
  std::vector<BYTE> line(450);
  for (DWORD y = 0; y < r.LineNum; ++y) {
    ASSERT_TRUE(ReadScan(nullptr, line.data(), 450)) << "line " << y;
    DWORD n = 0;
    for (int i = 0; i < 16; ++i) n = (n << 1) | (line[i * 3] < 128 ? 1 : 0);
    ASSERT_EQ(n, y);
  }
  EXPECT_TRUE(StopScan());
  EXPECT_TRUE(TerminateDriver());
  marlo::ProcessDetach();
  const EmulatedUsbMfp::Seen seen = usb_->Observed();
  EXPECT_EQ(seen.claimed, std::set<int>{scanner_test::kScannerInterface});
  EXPECT_EQ(seen.claimedNow, 0);
  EXPECT_EQ(seen.endpoints,
            (std::set<std::uint8_t>{scanner_test::kScannerOut, scanner_test::kScannerIn}));
}

}  // namespace
