// The list file is outside input (any program of the user can write it): fuzz its
// loading, and writing back and loading again what was accepted.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/root.h"
#include "ui/marklist.h"

namespace {

// The host path of the list file, empty until the first input runs Setup.
std::string g_file;

void Setup() {
  std::string root = (std::filesystem::temp_directory_path() / "mfp-marklist-fuzzXXXXXX").string();
  if (!mkdtemp(root.data())) std::abort();
  platform::SetRoot(root);
  const std::u16string path = Effects_ListFilePath();
  if (path.empty()) std::abort();
  g_file = platform::HostPath(std::string(path.begin(), path.end()));
  if (g_file.empty()) std::abort();
  std::ofstream(root + "/logo.bmp") << "BM";
}

// Collects the indices of the entries in use, from slot 1 on; slot 0 is never reported.
std::vector<int> Loaded(const WaterMarkBlock* list, int slots) {
  std::vector<int> order;
  for (int i = 1; i < slots; ++i)
    if (list[i].InUse) order.push_back(i);
  return order;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (g_file.empty()) Setup();
  {
    // The stream closes at the end of this block, so every byte is in the file before it is
    // loaded.
    std::ofstream f(g_file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  static PrinterDevMode working;
  // The record is reset to its defaults for each input.
  SetDefaultDevMode(&working, nullptr, 1);
  Effects_LoadMarkList(&working, MARK_KIND_TEXT);
  Effects_LoadMarkList(&working, MARK_KIND_OVERLAY);
  const auto texts = Loaded(TextMarkList, kTextMarkSlots);
  const auto overlays = Loaded(OverlayList, kOverlaySlots);
  // Only what the load accepted is written back, and the written file is then loaded again.
  Effects_WriteMarkList(MARK_KIND_TEXT, texts);
  Effects_WriteMarkList(MARK_KIND_OVERLAY, overlays);
  Effects_LoadMarkList(&working, MARK_KIND_TEXT);
  Effects_LoadMarkList(&working, MARK_KIND_OVERLAY);
  return 0;
}
