// The overlay pipeline's steps read BMP files the user picked: fuzz the header checks and
// the steps that follow a file they accept (grey, scale, tile, line art). Inputs whose
// first byte is odd are laid over a valid 24 x 10 BMP of 8 bits (byte i of the input XORed
// into byte i), so that the steps past the header are reached.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drvcommon/overlay.h"
#include "platform/byte_order.h"
#include "platform/root.h"

namespace {

std::string g_in, g_out;

std::vector<std::uint8_t> ValidBmp() {
  const std::uint32_t w = 24, h = 10, rowBytes = 24, off = 54 + 1024;
  std::vector<std::uint8_t> b(off + rowBytes * h, 0);
  b[0] = 'B';
  b[1] = 'M';
  platform::StoreLe32(b.data() + 2, static_cast<std::uint32_t>(b.size()));
  platform::StoreLe32(b.data() + 10, off);
  platform::StoreLe32(b.data() + 14, 40);
  platform::StoreLe32(b.data() + 18, w);
  platform::StoreLe32(b.data() + 22, h);
  b[26] = 1;
  b[28] = 8;
  for (int i = 0; i < 256; ++i) b[54 + i * 4] = b[55 + i * 4] = b[56 + i * 4] = std::uint8_t(i);
  for (size_t i = off; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
  return b;
}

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
  std::vector<std::uint8_t> file(data, data + size);
  if (size > 0 && (data[0] & 1)) {
    file = ValidBmp();
    for (size_t i = 1; i < size; ++i) file[i % file.size()] ^= data[i];
  }
  {
    std::ofstream f(platform::HostPath(g_in), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  if (kzConvertToGray(g_in.c_str(), g_out.c_str()) == KZ_OK) {
    kzScaleBMP(g_out.c_str(), g_in.c_str(), 40, 30, 0.37f, 1, 3);
    kzFillUpBMP(g_in.c_str(), g_out.c_str(), 64, 48);
    kzGrayToLineArt(g_out.c_str(), g_in.c_str());
  }
  return 0;
}
