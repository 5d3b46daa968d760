// The hex-coded printer name from the shared ini file: any bytes, both codings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "statusmon/status_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string coded(reinterpret_cast<const char*>(data), size);
  for (bool nt : {true, false}) {
    const std::string name = sm::DecodePrinterName(coded, nt);
    // A name has at most one character a group.
    if (name.size() > coded.size()) std::abort();
  }
  return 0;
}
