// The NVRAM defaults ini (c:\MarloInitNVRam.ini): the input is the file, read while the
// engine builds and writes a new NVRAM image for a valid serial number.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "devsim/catalogue.h"
#include "devsim/device.h"
#include "platform/root.h"
#include "platform/usbscan.h"
#include "scanner/scanner_interface.h"
#include "win/base.h"

namespace {

std::string Setup() {
  std::string dir = (std::filesystem::temp_directory_path() / "scanner-nvram-fuzz-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  platform::SetRoot(dir);
  platform::usbscan::SetBackend(platform::usbscan::Backend::Devsim);
  return platform::HostPath("c:\\MarloInitNVRam.ini");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string ini = Setup();
  if (std::FILE* f = std::fopen(ini.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  devsim::Attach(0, devsim::MakeCatalogueDevice(0x0401));
  FaxMfpScanner scanner;
  if (scanner.InitializeScanner()) {
    NvmInitRecord record{};
    std::strncpy(reinterpret_cast<char*>(&record) + 4, "DV61M5310-SA12345", 18);
    scanner.InitializeNVM(&record);
    NvmInitRecord again{};
    std::strncpy(reinterpret_cast<char*>(&again) + 4, "DV61M5310-SA12345", 18);
    scanner.CheckNVMData(&again);
  }
  devsim::Detach(0);
  return 0;
}
