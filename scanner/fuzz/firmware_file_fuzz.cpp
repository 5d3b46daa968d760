// The firmware image file (<system folder>\<product>.bin): the input is the file, taken by
// the download path of the engine (size, version search, byte sum) against a simulated
// device that takes the image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "devsim/catalogue.h"
#include "devsim/device.h"
#include "platform/root.h"
#include "platform/usbscan.h"
#include "scanner/scanner_interface.h"
#include "win/base.h"

namespace {

bool Setup() {
  std::string dir =
      (std::filesystem::temp_directory_path() / "scanner-firmware-fuzz-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  platform::SetRoot(dir);
  platform::usbscan::SetBackend(platform::usbscan::Backend::Devsim);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = Setup();
  (void)ready;
  auto device = devsim::MakeCatalogueDevice(0x0201);
  devsim::Attach(0, device);
  MfpScanner scanner;
  if (scanner.InitializeScanner()) {
    // The file is named after the product text of the device's INQUIRY reply.
    std::string product;
    {
      auto lock = device->Lock();
      product.assign(reinterpret_cast<const char*>(device->State().inquiry.data()) + 16, 16);
    }
    while (!product.empty() && (product.back() == ' ' || product.back() == 0)) product.pop_back();
    std::string name;
    for (char c : product)
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
          c == '-' || c == '_')
        name += c;
    const std::string path = platform::HostPath(platform::SystemDirectory() + "\\" + name + ".bin");
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(data, 1, size, f);
      std::fclose(f);
    }
    scanner.DownLoadFirmware(nullptr);
  }
  devsim::Detach(0);
  return 0;
}
