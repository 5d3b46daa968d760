// Device replies as the engine reads them: an INQUIRY reply turned into both
// ability records, and a sense reply turned into the two codes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "devsim/catalogue.h"
#include "devsim/device.h"
#include "platform/root.h"
#include "platform/usbscan.h"
#include "scanner/scanner_interface.h"

namespace {

bool Setup() {
  std::string dir = (std::filesystem::temp_directory_path() / "scanner-fuzz-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  platform::SetRoot(dir);
  platform::usbscan::SetBackend(platform::usbscan::Backend::Devsim);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = Setup();
  (void)ready;
  devsim::InquiryBytes inquiry{};
  std::memcpy(inquiry.data(), data, std::min<std::size_t>(size, inquiry.size()));

  devsim::DeviceConfig config;
  config.name = "fuzz";
  config.identity = {0x2F1B, 0x0201, 0x0100, 0x0409};
  auto device = std::make_shared<devsim::Device>(config);
  {
    auto lock = device->Lock();
    device->State().inquiry = inquiry;
  }
  devsim::Attach(0, device);
  MfpScanner scanner;
  if (scanner.InitializeScanner()) {
    ScannerAbility basic;
    ScannerAbilityEx extended;
    scanner.GetScannerAbility(&basic);
    scanner.GetScannerAbilityEx(&extended);
    scanner.GetScannerAbility(&basic);  // again, on the texts cut in the kept reply
  }
  devsim::Detach(0);

  BYTE sense[22] = {};
  if (size > inquiry.size()) {
    std::memcpy(sense, data + inquiry.size(), std::min<std::size_t>(size - inquiry.size(), 22));
  }
  BYTE byteCode = 0;
  DWORD dwordCode = 0;
  SenseToErrorCode(sense, &byteCode, &dwordCode);
  return 0;
}
