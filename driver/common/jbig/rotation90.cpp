// Quarter turn of 1-bit bitmaps through bit-spreading tables.
#include "jbig/rotation90.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  std::uint8_t b[8];
  for (DWORD g = 0; g <= groups; ++g) {
    const DWORD n = g < groups ? 8 : rest;
    if (n == 0) break;
    // Missing source rows of a short last group read as 1 bits.
    const BYTE* s = source + static_cast<std::ptrdiff_t>(g) * 8 * step;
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
  }
}

#if defined(__SSE2__)
// 16 byte columns at once, 16 source rows a step: the 16 x 16 bytes are transposed so that each
// column's 16 bytes share a vector, then each movemask takes one dot of every byte, which is
// two destination bytes of one destination row. `first` is where the leftmost column's reading
// starts (direction 1) or the rightmost's (otherwise); answers the source rows done.
template <bool kClockwise>
DWORD Tiles16(const BYTE* first, BYTE* destination, std::ptrdiff_t step, std::ptrdiff_t dstride,
              DWORD rows) {
  const DWORD groups = rows / 16;
  // Lowest address of the 16 columns in a source row.
  const BYTE* base = kClockwise ? first : first - 15;
  for (DWORD g = 0; g < groups; ++g) {
    __m128i r[16];
    // Row m of the step goes to lane 7 - m (m < 8) or 23 - m, so that a movemask has the first
    // row in the top bit of its low byte.
    for (int i = 0; i < 16; ++i) {
      const int m = i < 8 ? 7 - i : 23 - i;
      r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(
          base + (static_cast<std::ptrdiff_t>(g) * 16 + m) * step));
    }
    // Four perfect shuffles transpose a 16 x 16 byte matrix.
    for (int s = 0; s < 4; ++s) {
      __m128i t[16];
      for (int i = 0; i < 8; ++i) {
        t[2 * i] = _mm_unpacklo_epi8(r[i], r[i + 8]);
        t[2 * i + 1] = _mm_unpackhi_epi8(r[i], r[i + 8]);
      }
      for (int i = 0; i < 16; ++i) r[i] = t[i];
    }
    for (int b = 0; b < 16; ++b) {
      const int column = kClockwise ? b : 15 - b;
      BYTE* d = destination + static_cast<std::ptrdiff_t>(column) * 8 * dstride + 2 * g;
      __m128i v = r[b];
      for (int dot = 0; dot < 8; ++dot) {
        const std::uint16_t bits = static_cast<std::uint16_t>(_mm_movemask_epi8(v));
        const int row = kClockwise ? dot : 7 - dot;
        std::memcpy(d + row * dstride, &bits, 2);
        v = _mm_add_epi8(v, v);
      }
    }
  }
  return groups * 16;
}
#endif

template <bool kClockwise>
void Turn(const BYTE* source, BYTE* destination, std::ptrdiff_t step, std::ptrdiff_t dstride,
          DWORD rows, DWORD columns) {
  const std::ptrdiff_t columnRows = 8 * dstride;
  const std::ptrdiff_t next = kClockwise ? 1 : -1;
  DWORD c = 0;
#if defined(__SSE2__)
  for (; c + 16 <= columns; c += 16) {
    const BYTE* first = source + static_cast<std::ptrdiff_t>(c) * next;
    BYTE* d = destination + static_cast<std::ptrdiff_t>(c) * columnRows;
    const DWORD done = Tiles16<kClockwise>(first, d, step, dstride, rows);
    if (done == rows) continue;
    for (DWORD k = 0; k < 16; ++k) {
      Strip<kClockwise>(
          first + static_cast<std::ptrdiff_t>(k) * next + static_cast<std::ptrdiff_t>(done) * step,
          d + static_cast<std::ptrdiff_t>(k) * columnRows + done / 8, step, dstride, rows - done);
    }
  }
#endif
  for (; c < columns; ++c) {
    Strip<kClockwise>(source + static_cast<std::ptrdiff_t>(c) * next,
                      destination + static_cast<std::ptrdiff_t>(c) * columnRows, step, dstride,
                      rows);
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
  if (direction == 1) {
    Turn<true>(source, destination, -static_cast<std::ptrdiff_t>(sourceStride), destinationStride,
               rows, columns);
  } else {
    Turn<false>(source, destination, sourceStride, destinationStride, rows, columns);
  }
}
