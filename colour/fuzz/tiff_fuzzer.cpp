// TIFF files from anywhere: read, and written back when read.
#include <cstdint>

#include "fuzz_file.h"
#include "tiff_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchFile(data, size);
  KZ_Tiff_STL2::CTiff tiff;
  if (tiff.Read(path.c_str()) == 0) tiff.Write((path + ".out").c_str());
  return 0;
}
