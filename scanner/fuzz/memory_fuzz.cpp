// Device replies of the memory, calibration, PRNU and service operations: flash
// information, calibration format and information, reference lines, PRNU data,
// the flash image with its header, the panel key table and the device strings,
// all taken from the input, run through the operations that size buffers by them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devsim/catalogue.h"
#include "devsim/device.h"
#include "devsim/memory.h"
#include "platform/root.h"
#include "platform/usbscan.h"
#include "scanner/scanner_interface.h"
#include "win/base.h"

namespace {

bool Setup() {
  std::string dir =
      (std::filesystem::temp_directory_path() / "scanner-memory-fuzz-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  platform::SetRoot(dir);
  platform::usbscan::SetBackend(platform::usbscan::Backend::Devsim);
  CreateDirectoryA("c:\\fuzz", nullptr);
  return true;
}

// Hands out the input piece by piece; zeros once it is used up.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <std::size_t N>
  void Fill(std::array<std::uint8_t, N>& out) {
    for (auto& b : out) b = Next();
  }
  std::vector<std::uint8_t> Bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = Next();
    return out;
  }
  std::uint32_t Word() { return (Next() << 8) | Next(); }

 private:
  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = Setup();
  (void)ready;
  Input in(data, size);
  auto device = devsim::MakeCatalogueDevice(0x0401);
  {
    auto lock = device->Lock();
    auto& m = device->Extension<devsim::MemoryState>();
    m.info.byte0 = static_cast<std::uint8_t>(in.Word());
    m.info.flags = static_cast<std::uint8_t>(in.Word());
    // Sizes bounded so that every input is cheap: the paths that size buffers by them are
    // the same at 64 KiB as at a megabyte.
    m.info.area1Size = (in.Word() & 0x0FFF) << 4;
    m.info.area2Size = in.Word();
    m.info.prnuSize = in.Word();
    m.info.debugSize = (in.Word() & 0x3FFF) << 2;
    in.Fill(m.calibrationFormat);
    in.Fill(m.calibrationInfo);
    m.calibrationInfo[0] &= 0x01;  // keeps reference blocks small
    in.Fill(m.panelKeyTable);
    in.Fill(m.deviceStrings);
    in.Fill(m.firmwareStatus);
    m.prnuData = in.Bytes(in.Word());
    m.lcdText = in.Bytes(in.Word());
    m.darkData = in.Bytes(in.Word());
    m.whiteData = in.Bytes(in.Word());
    const std::vector<std::uint8_t> image = in.Bytes(in.Word());
    std::copy(image.begin(), image.end(), m.areas[7].bytes.begin());
  }
  devsim::Attach(0, device);
  FaxMfpScanner::ForgetPanelKeyTable();
  FaxMfpScanner scanner;
  if (scanner.InitializeScanner()) {
    FlashRamInfo info;
    scanner.ReadFlashRAMInfo(&info);
    std::vector<BYTE> buffer(70000);
    scanner.ReadFlashRAMData(buffer.data(), 1000, 3);
    char text[256];
    BYTE length = 200;
    scanner.GetLCD_String(text, &length);
    BYTE value = 0;
    scanner.GetControlPanelParm(1, &value);
    scanner.SaveFlashImageBmp("c:\\fuzz\\image.bmp", text);
    RawDataInfo raw;
    scanner.GetRawDataInfo(&raw);
    scanner.DoCalibration(0, 0, 0);
    BYTE strings[512];
    scanner.ReadDeviceStrings(strings);
    scanner.SaveFirmDebug();
    scanner.GetLCDText(reinterpret_cast<char*>(buffer.data()));
  }
  devsim::Detach(0);
  return 0;
}
