// Quarter turn of 1-bit bitmaps through bit-spreading tables.
#include "jbig/rotation90.h"

#include <cstddef>
#include <cstdint>

namespace {

// kSpread[b][n]: the 4 dots of nibble n (its most significant bit first) placed at bit b of
// the four bytes of a word, the first dot in the most significant byte.
struct SpreadTables {
  std::uint32_t t[8][16];
};

constexpr SpreadTables MakeSpread() {
  SpreadTables s{};
  for (int b = 0; b < 8; ++b) {
    for (std::uint32_t n = 0; n < 16; ++n) {
      std::uint32_t w = 0;
      for (int d = 0; d < 4; ++d) {
        if (n & (8u >> d)) w |= (1u << b) << (8 * (3 - d));
      }
      s.t[b][n] = w;
    }
  }
  return s;
}

constexpr SpreadTables kSpread = MakeSpread();

// Spreads 8 source bytes (b[0] gives the most significant destination bit) into the words for
// the destination rows of their high and low nibbles.
inline void Spread(const std::uint8_t b[8], std::uint32_t& high, std::uint32_t& low) {
  std::uint32_t h = 0;
  std::uint32_t l = 0;
  for (int m = 0; m < 8; ++m) {
    h |= kSpread.t[7 - m][b[m] >> 4];
    l |= kSpread.t[7 - m][b[m] & 0x0F];
  }
  high = h;
  low = l;
}

// Stores a word's bytes into 4 destination rows; Msb puts the most significant byte in the
// first row, Lsb the least significant.
inline void StoreMsb(BYTE* d, std::ptrdiff_t stride, std::uint32_t w) {
  d[0] = static_cast<BYTE>(w >> 24);
  d[stride] = static_cast<BYTE>(w >> 16);
  d[2 * stride] = static_cast<BYTE>(w >> 8);
  d[3 * stride] = static_cast<BYTE>(w);
}

inline void StoreLsb(BYTE* d, std::ptrdiff_t stride, std::uint32_t w) {
  d[0] = static_cast<BYTE>(w);
  d[stride] = static_cast<BYTE>(w >> 8);
  d[2 * stride] = static_cast<BYTE>(w >> 16);
  d[3 * stride] = static_cast<BYTE>(w >> 24);
}

template <bool kClockwise>
void Strip(const BYTE* source, BYTE* destination, std::ptrdiff_t step, std::ptrdiff_t dstride,
           DWORD rows) {
  const DWORD groups = rows / 8;
  const DWORD rest = rows % 8;
  BYTE* d = destination;
  const BYTE* s = source;
  std::uint8_t b[8];
  for (DWORD g = 0; g <= groups; ++g) {
    const DWORD n = g < groups ? 8 : rest;
    if (n == 0) break;
    // Missing source rows of a short last group read as 1 bits.
    for (DWORD m = 0; m < 8; ++m) b[m] = m < n ? s[static_cast<std::ptrdiff_t>(m) * step] : 0xFF;
    std::uint32_t high;
    std::uint32_t low;
    Spread(b, high, low);
    if constexpr (kClockwise) {
      StoreMsb(d, dstride, high);
      StoreMsb(d + 4 * dstride, dstride, low);
    } else {
      StoreLsb(d, dstride, low);
      StoreLsb(d + 4 * dstride, dstride, high);
    }
    ++d;
    s += 8 * step;
  }
}

}  // namespace

void Rotate90Strip1(const BYTE* source, BYTE* destination, LONG sourceStride,
                    LONG destinationStride, DWORD rows) {
  Strip<true>(source, destination, -static_cast<std::ptrdiff_t>(sourceStride), destinationStride,
              rows);
}

void Rotate90Strip2(const BYTE* source, BYTE* destination, LONG sourceStride,
                    LONG destinationStride, DWORD rows) {
  Strip<false>(source, destination, sourceStride, destinationStride, rows);
}

void Rotation90(const BYTE* source, BYTE* destination, LONG sourceStride, LONG destinationStride,
                DWORD rows, DWORD columns, DWORD direction) {
  const std::ptrdiff_t columnRows = 8 * static_cast<std::ptrdiff_t>(destinationStride);
  for (DWORD c = 0; c < columns; ++c) {
    BYTE* d = destination + static_cast<std::ptrdiff_t>(c) * columnRows;
    if (direction == 1) {
      Rotate90Strip1(source + c, d, sourceStride, destinationStride, rows);
    } else {
      Rotate90Strip2(source - static_cast<std::ptrdiff_t>(c), d, sourceStride, destinationStride,
                     rows);
    }
  }
}
