// Stream records as the graphics module writes them, for the monitor's tests.
#pragma once

#include <vector>

#include "monitor/stream_parser.h"

namespace lm_test {

// A record of `n` bytes with its checksum, padded to 32 when `pad`.
inline std::vector<BYTE> Record(BYTE code, BYTE n, std::vector<BYTE> fields = {}, bool pad = true) {
  std::vector<BYTE> r(pad ? 32 : n, 0);
  r[0] = lm::kRecordMark;
  r[1] = n;
  r[2] = code;
  for (std::size_t i = 0; i < fields.size(); ++i) r[3 + i] = fields[i];
  BYTE sum = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) sum = static_cast<BYTE>(sum + r[i]);
  r[n - 1] = static_cast<BYTE>(-sum);
  return r;
}

}  // namespace lm_test
