// Profiles from anywhere: the reader and, for a profile it accepts, a table
// build and a few converted pixels.
#include <cstdint>

#include "fuzz_file.h"
#include "icc_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchFile(data, size);
  IccProfileFile profile;
  if (profile.Open(path.c_str()) != 0 || profile.tags.empty()) return 0;
  static ICC40::ICC_ENG_S4::CIccEngineS engine;
  const int intent = size > 0 ? data[0] % 4 : 0;
  if (engine.SetProfile(path.c_str(), intent, 0, 8, 0, 0, 0) != 0xffff) {
    std::uint8_t px[12] = {0, 0, 0, 255, 255, 255, 1, 128, 254, 77, 3, 200};
    engine.Convert8(4, px, px);
  }
  engine.SetProfile("NULL", 0, 0, 8, 0, 0, 0);
  return 0;
}
