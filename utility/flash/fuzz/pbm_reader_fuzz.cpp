// Feeds arbitrary bytes to the portable-bitmap reader, and small images it accepts to the JBIG
// encoder.
#include <cstdint>
#include <string>
#include <vector>

#include "flash/jbg_convert.h"
#include "flash/pbm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  flash::PbmImage image;
  std::string error;
  if (!flash::ReadPbm(bytes.data(), bytes.size(), &image, &error)) return 0;
  if (image.pixels.size() <= 4096 && image.width <= 4096) {
    std::vector<BYTE> out;
    flash::EncodeJbg(image, &out);
  }
  return 0;
}
