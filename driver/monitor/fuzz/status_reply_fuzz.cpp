// The device's status reply: any bytes, up to and past the longest reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "monitor/status_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that a read past the reply shows.
  std::vector<char> reply(data, data + size);
  const lm::DeviceStatus s = lm::ParseStatusReply(reply.data(), reply.size());
  if (size < 10 && (s.status != 0 || s.detail != 0)) std::abort();
  return 0;
}
