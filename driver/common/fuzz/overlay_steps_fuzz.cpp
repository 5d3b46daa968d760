// The overlay pipeline's steps read BMP files the user picked: fuzz the header checks and
// the steps that follow a file they accept (grey, scale, tile, line art).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "drvcommon/overlay.h"
#include "platform/root.h"

namespace {

std::string g_in, g_out;

void Setup() {
  std::string root = (std::filesystem::temp_directory_path() / "mfp-overlay-fuzzXXXXXX").string();
  if (!mkdtemp(root.data())) std::abort();
  platform::SetRoot(root);
  std::filesystem::create_directories(platform::HostPath("c:\\"));
  g_in = "c:\\in.bmp";
  g_out = "c:\\out.bmp";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (g_in.empty()) Setup();
  {
    std::ofstream f(platform::HostPath(g_in), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (kzConvertToGray(g_in.c_str(), g_out.c_str()) == KZ_OK) {
    kzScaleBMP(g_out.c_str(), g_in.c_str(), 40, 30, 0.37f, 1, 3);
    kzFillUpBMP(g_in.c_str(), g_out.c_str(), 64, 48);
    kzGrayToLineArt(g_out.c_str(), g_in.c_str());
  }
  return 0;
}
