// Hive files from anywhere: every line that parses is read, and what is read is written
// back as a file that reads again whole and the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platform::regimpl::Hive;
  Hive hive;
  platform::regimpl::Parse(std::string_view(reinterpret_cast<const char*>(data), size), &hive);
  const std::string text = platform::regimpl::Serialize(hive);
  Hive again;
  if (platform::regimpl::Parse(text, &again) != 0) std::abort();
  if (platform::regimpl::Serialize(again) != text) std::abort();
  return 0;
}
