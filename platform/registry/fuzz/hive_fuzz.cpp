// Hive files from anywhere: every line that parses is read, and what is read is written
// back as a file that reads again whole and the same. What the hive holds grows with the
// file, never faster: the names and data it keeps take at most 4 bytes per byte of file (a
// text unit, 2 bytes, stored as given and folded, per byte at least that it took in the file).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hive.h"

namespace {

std::size_t BytesHeld(const platform::regimpl::Hive& hive) {
  std::size_t bytes = 0;
  for (const auto& [folded, key] : hive.keys) {
    bytes += 2 * (folded.size() + key.path.size());
    for (const auto& [name, value] : key.values)
      bytes += 2 * (name.size() + value.name.size()) + value.data.size();
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platform::regimpl::Hive;
  Hive hive;
  platform::regimpl::Parse(std::string_view(reinterpret_cast<const char*>(data), size), &hive);
  if (BytesHeld(hive) > 4 * size) std::abort();
  const std::string text = platform::regimpl::Serialize(hive);
  Hive again;
  if (platform::regimpl::Parse(text, &again) != 0) std::abort();
  if (platform::regimpl::Serialize(again) != text) std::abort();
  return 0;
}
