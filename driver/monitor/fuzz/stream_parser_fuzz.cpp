// Job streams from any application, offered in writes of the sizes the first byte picks; the
// spans must cover every byte exactly once and never be empty.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "monitor/stream_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr std::size_t kChunks[] = {1, 31, 32, 33, 40, 64, 4096};
  const std::size_t chunk = kChunks[data[0] % 7];
  lm::StreamState state;
  // The first record may open a page's raster: start some inputs after HOST_USE_1.
  if (data[1] & 1) state.lastCommand = lm::kHostUse1Cmd;
  data += 2;
  size -= 2;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t n = std::min(chunk, size - at);
    std::vector<BYTE> offer(data + at, data + at + n);
    const lm::Span span = lm::ParseCommand(state, offer.data(), offer.size());
    if (span.bytes == 0 || span.bytes > n || span.rasterBytes > span.bytes) std::abort();
    lm::NoteTaken(state, span, span.bytes);
    at += span.bytes;
  }
  return 0;
}
