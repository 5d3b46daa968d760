// Named-object and shared-section blocks as another process may have left them: the
// header check of a block of any content and size, and object names of any UTF-16 text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>

#include "named_object.h"
#include "platform/root.h"

namespace {

// Names derive from the root: a private one, so that nothing is made under the user's own.
bool Setup() {
  std::string dir = (std::filesystem::temp_directory_path() / "sync-fuzz-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  platform::SetRoot(dir);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = Setup();
  (void)ready;
  using platform::syncimpl::Kind;
  if (size < 1) return 0;
  const Kind kind = (data[0] & 1) ? Kind::kSection : Kind::kMutex;
  const std::size_t want = data[0] >> 1;
  // The block, aligned as a mapping is.
  std::vector<std::uint64_t> block((size - 1 + 7) / 8 + 1);
  std::memcpy(block.data(), data + 1, size - 1);
  platform::syncimpl::BlockHeaderFits(block.data(), size - 1, kind, want);
  // The same bytes as an object name.
  std::u16string name((size - 1) / 2, u'\0');
  std::memcpy(name.data(), data + 1, name.size() * 2);
  std::string stem;
  if (platform::syncimpl::MakeStem(kind, name, &stem) == 0) {
    // A stem is one file name: no separator, of a length shared memory takes.
    if (stem.empty() || stem.find('/') != std::string::npos || stem.size() > 250) std::abort();
  }
  return 0;
}
