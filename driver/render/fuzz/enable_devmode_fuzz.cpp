// Feeds arbitrary bytes as the application's settings record to the device state's making
// (the record as DrvEnablePDEV hands it on), in the layout of the build it is linked with.
// A caller vouches for the bytes of a record whose header is sound (a public part of 72 to 220
// bytes), cut where this module's own private part would end, since no more is read; any
// other header gets exactly the bytes given, so that a read past them is caught.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/root.h"
#include "render/ddi.h"

namespace {

constexpr size_t kHeader = 72;

void Setup() {
  std::string root = (std::filesystem::temp_directory_path() / "mfp-enable-fuzzXXXXXX").string();
  if (!mkdtemp(root.data())) std::abort();
  platform::SetRoot(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  std::vector<std::uint8_t> record(data, data + size);
  if (record.size() < kHeader) record.resize(kHeader);
  DEVMODEW head{};
  std::memcpy(&head, record.data(), kHeader);
  if (head.dmSize >= kHeader && head.dmSize <= 220)
    record.resize(size_t{head.dmSize} + std::min(head.dmDriverExtra, kPrivateDevModeSize));
  auto pdev = std::make_unique<DrvPDEV>();
  Enable_FillDevData(pdev.get(), reinterpret_cast<const DEVMODEW*>(record.data()), u"fuzz");
  return 0;
}
