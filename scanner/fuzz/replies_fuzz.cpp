// Device replies of the lamp, feeder, image data, NVRAM, LCD information and application
// list, push buttons and firmware status. A simulated device answers every command, and
// the input replaces what its replies carry (their bytes, and how many of them come), so
// that the engine parses whatever a device may send while the exchange keeps its order.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devsim/catalogue.h"
#include "devsim/device.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "platform/usbscan.h"
#include "scanner/device_records.h"
#include "scanner/scan_records.h"
#include "scanner/scanner_interface.h"
#include "win/base.h"

namespace {

using platform::usbscan::BulkResult;

bool Setup() {
  std::string dir =
      (std::filesystem::temp_directory_path() / "scanner-replies-fuzz-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  platform::SetRoot(dir);
  platform::usbscan::SetBackend(platform::usbscan::Backend::Devsim);
  // A device that answers "warming up" or "busy" is waited for on the platform clock: fast
  // here, so that an input costs its parsing, not its waits.
  platform::SetClockScale(100000);
  return true;
}

// Passes every transfer to the real device; once `fuzzing`, each reply's bytes (and its
// length, never beyond what the device produced) come from the input.
class FuzzedReplies : public platform::usbscan::BulkDevice {
 public:
  FuzzedReplies(std::shared_ptr<devsim::Device> device, const std::uint8_t* data, std::size_t size)
      : device_(std::move(device)), data_(data), size_(size) {}
  platform::usbscan::DeviceIdentity Identity() override { return device_->Identity(); }
  bool Present() override { return device_->Present(); }
  void OnOpen() override { device_->OnOpen(); }
  void OnClose() override { device_->OnClose(); }
  BulkResult BulkOut(const std::uint8_t* data, std::uint32_t length,
                     std::uint32_t* accepted) override {
    return device_->BulkOut(data, length, accepted);
  }
  BulkResult BulkIn(std::uint8_t* data, std::uint32_t length, std::uint32_t* produced) override {
    const BulkResult r = device_->BulkIn(data, length, produced);
    if (!fuzzing || r != BulkResult::Ok || at_ >= size_) return r;
    const std::uint8_t cut = Next();
    if (cut < 16 && *produced > 0) *produced = std::min<std::uint32_t>(*produced, cut);
    for (std::uint32_t i = 0; i < *produced && at_ < size_; ++i) data[i] = Next();
    return r;
  }
  bool fuzzing = false;

 private:
  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  std::shared_ptr<devsim::Device> device_;
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = Setup();
  (void)ready;
  auto replies = std::make_shared<FuzzedReplies>(devsim::MakeCatalogueDevice(0x0401), data, size);
  platform::usbscan::AttachDevice(0, replies);
  FaxMfpScanner::ForgetPanelKeyTable();
  FaxMfpScanner scanner;
  if (scanner.InitializeScanner()) {
    replies->fuzzing = true;
    BYTE light = 0, adf = 0, a = 0, b = 0, c = 0, d = 0;
    scanner.GetLightStatus(&light);
    scanner.LampOn();
    scanner.GetADFStatus(&adf);
    scanner.GetScannerStatus(&a, &b, &c, &d);
    NvmRecord nvm{};
    scanner.ReadNVMData(&nvm);
    LcdInformation lcd{};
    scanner.ReadLcdInformation(&lcd);
    DWORD apps[64] = {};
    scanner.ReadAppList(apps);
    WORD button = 0;
    scanner.CheckPushButton(&button);
    std::vector<BYTE> scratch(4096);
    scanner.ReadPushButton(scratch.data());
    FirmwareStatus firmware{};
    scanner.DetectFirmwareStatus(&firmware);
    // A small grey window: image data as the device sends it.
    ScanParameter window{};
    window.Width = 300;
    window.Length = 30;
    window.PixelNum = 100;
    window.LineNum = 10;
    window.ScanMode = 2;
    window.BitsPerPixel = 8;
    window.XRes = window.YRes = 100;
    if (scanner.SetScanParameter(&window) && scanner.StartScanJob() && scanner.StartScan()) {
      std::vector<BYTE> lines(100 * 10 + 64);
      scanner.ReadScan(lines.data(), scratch.data(), 100 * 10);
      scanner.StopScan();
    }
    scanner.StopScanJob();
  }
  platform::usbscan::DetachDevice(0);
  return 0;
}
