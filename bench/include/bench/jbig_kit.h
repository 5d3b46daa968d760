// JBIG-KIT's encoder coding a 1-bit page with the options of the device's stream: one
// plane, the page in one stripe, typical prediction on. Include after <jbig.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

inline void JbigKitCollect(unsigned char* start, std::size_t len, void* file) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(file);
  out->insert(out->end(), start, start + len);
}

// Codes `rows` rows of `rowBytes` bytes each (1 = black) into `out`, which it clears first.
inline void JbigKitCode(const std::uint8_t* bits, unsigned long rowBytes, unsigned long rows,
                        std::vector<std::uint8_t>& out) {
  out.clear();
  jbg_enc_state s;
  unsigned char* planes[1] = {const_cast<unsigned char*>(bits)};
  jbg_enc_init(&s, rowBytes * 8, rows, 1, planes, JbigKitCollect, &out);
  jbg_enc_options(&s, JBG_ILEAVE | JBG_SMID, JBG_TPBON, rows, 0, 0);
  jbg_enc_out(&s);
  jbg_enc_free(&s);
}

}  // namespace bench
