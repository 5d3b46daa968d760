// Quarter turn of 1-bit bitmaps: byte transposes with the Galois-field affine instruction where
// the processor has it, 16 x 16-byte transposes with SSE2, bit-spreading tables otherwise.
#include "jbig/rotation90.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define MFP_ROTATION_WIDE 1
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

#if defined(MFP_ROTATION_WIDE)
// 64 byte columns at once, 64 source rows a step, where the processor has 512-bit vectors
// and the Galois-field affine instruction. Each group of 8 rows is transposed to bytes so
// that a 64-bit lane holds one column's byte of the 8 rows; the affine instruction turns
// each such 8 x 8 dot block in one go; the 8 groups are then transposed to bytes again,
// which leaves in each 64-bit lane the 64 dots of one destination row; the lanes of 8 such
// steps are transposed last, into 64 bytes of each destination row. Every dot passes
// through nine two-vector shuffles, the fewest that move it from its source row to its
// destination row. Tiles64 answers the source rows done.
#define MFP_WIDE_TARGET __attribute__((target("avx512f,avx512bw,gfni,prfchw")))

MFP_WIDE_TARGET inline void Transpose8(const __m512i in[8], __m512i out[8]) {
  // Byte r of lane slot s of out[q] (per 128-bit lane) is byte 2q + s of in[r]'s lane.
  __m512i a[8], b[8];
  for (int i = 0; i < 4; ++i) {
    a[2 * i] = _mm512_unpacklo_epi8(in[2 * i], in[2 * i + 1]);
    a[2 * i + 1] = _mm512_unpackhi_epi8(in[2 * i], in[2 * i + 1]);
  }
  for (int h = 0; h < 2; ++h) {
    b[4 * h + 0] = _mm512_unpacklo_epi16(a[4 * h + 0], a[4 * h + 2]);
    b[4 * h + 1] = _mm512_unpackhi_epi16(a[4 * h + 0], a[4 * h + 2]);
    b[4 * h + 2] = _mm512_unpacklo_epi16(a[4 * h + 1], a[4 * h + 3]);
    b[4 * h + 3] = _mm512_unpackhi_epi16(a[4 * h + 1], a[4 * h + 3]);
  }
  // The zero-masked forms here and below: GCC's plain ones start from an undefined vector
  // it then warns of.
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = _mm512_maskz_unpacklo_epi32(0xFFFF, b[i], b[i + 4]);
    out[2 * i + 1] = _mm512_maskz_unpackhi_epi32(0xFFFF, b[i], b[i + 4]);
  }
}

// Transposes 8 x 8 64-bit lanes: out[l] holds lane l of in[0], ..., in[7] in order.
MFP_WIDE_TARGET inline void TransposeLanes(const __m512i in[8], __m512i out[8]) {
  __m512i t[8], u[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm512_maskz_unpacklo_epi64(0xFF, in[2 * i], in[2 * i + 1]);
    t[2 * i + 1] = _mm512_maskz_unpackhi_epi64(0xFF, in[2 * i], in[2 * i + 1]);
  }
  for (int h = 0; h < 2; ++h) {
    u[4 * h + 0] = _mm512_maskz_shuffle_i64x2(0xFF, t[4 * h + 0], t[4 * h + 2], 0x88);
    u[4 * h + 1] = _mm512_maskz_shuffle_i64x2(0xFF, t[4 * h + 0], t[4 * h + 2], 0xDD);
    u[4 * h + 2] = _mm512_maskz_shuffle_i64x2(0xFF, t[4 * h + 1], t[4 * h + 3], 0x88);
    u[4 * h + 3] = _mm512_maskz_shuffle_i64x2(0xFF, t[4 * h + 1], t[4 * h + 3], 0xDD);
  }
  out[0] = _mm512_maskz_shuffle_i64x2(0xFF, u[0], u[4], 0x88);
  out[4] = _mm512_maskz_shuffle_i64x2(0xFF, u[0], u[4], 0xDD);
  out[2] = _mm512_maskz_shuffle_i64x2(0xFF, u[1], u[5], 0x88);
  out[6] = _mm512_maskz_shuffle_i64x2(0xFF, u[1], u[5], 0xDD);
  out[1] = _mm512_maskz_shuffle_i64x2(0xFF, u[2], u[6], 0x88);
  out[5] = _mm512_maskz_shuffle_i64x2(0xFF, u[2], u[6], 0xDD);
  out[3] = _mm512_maskz_shuffle_i64x2(0xFF, u[3], u[7], 0x88);
  out[7] = _mm512_maskz_shuffle_i64x2(0xFF, u[3], u[7], 0xDD);
}

template <bool kClockwise>
MFP_WIDE_TARGET DWORD Tiles64(const BYTE* first, BYTE* destination, std::ptrdiff_t step,
                              std::ptrdiff_t dstride, DWORD rows) {
  // Byte k of each lane picks dot k of the byte (clockwise) or dot 7 - k, as the
  // destination row within the column's eight.
  const __m512i pick = _mm512_set1_epi64(kClockwise ? 0x0102040810204080LL : 0x8040201008040201LL);
  const BYTE* base = kClockwise ? first : first - 63;
  // Destination row of each 64-bit lane of the second byte transpose: out[q][o], 128-bit
  // lane `lane`, half `half` holds byte position 2o + half of that lane, which is dot
  // position % 8 of the column at byte 16 lane + 2q + position / 8 of the source rows.
  std::ptrdiff_t rowAt[8][8][8];
  for (int q = 0; q < 8; ++q)
    for (int o = 0; o < 8; ++o)
      for (int lane = 0; lane < 4; ++lane)
        for (int half = 0; half < 2; ++half) {
          const int position = 2 * o + half;
          const int address = 16 * lane + 2 * q + position / 8;
          const int column = kClockwise ? address : 63 - address;
          rowAt[q][o][2 * lane + half] = (8 * column + position % 8) * dstride;
        }
  // Up to 512 source rows are turned into a staging block of whole vectors, by vector of
  // the second transpose and then by 64 rows; each vector's lanes of 8 such steps then
  // become one 64-byte piece of a destination row.
  alignas(64) __m512i stage[8][8][8];
  const DWORD groups = rows / 64;
  for (DWORD g0 = 0; g0 < groups; g0 += 8) {
    const DWORD count = std::min<DWORD>(8, groups - g0);
    for (DWORD gi = 0; gi < count; ++gi) {
      __m512i turned[8][8];  // by row group, then by column pair
      const BYTE* rows64 = base + static_cast<std::ptrdiff_t>(g0 + gi) * 64 * step;
      for (int group = 0; group < 8; ++group) {
        __m512i in[8];
        for (int r = 0; r < 8; ++r) in[r] = _mm512_loadu_si512(rows64 + (group * 8 + r) * step);
        __m512i columns[8];
        Transpose8(in, columns);
        for (int q = 0; q < 8; ++q)
          turned[group][q] = _mm512_gf2p8affine_epi64_epi8(pick, columns[q], 0);
      }
      for (int q = 0; q < 8; ++q) {
        __m512i in[8], out[8];
        for (int group = 0; group < 8; ++group) in[group] = turned[group][q];
        Transpose8(in, out);
        for (int o = 0; o < 8; ++o) _mm512_store_si512(&stage[q][o][gi], out[o]);
      }
    }
    const __mmask64 bytes = count == 8 ? ~__mmask64{0} : (__mmask64{1} << (8 * count)) - 1;
    BYTE* d = destination + 8 * static_cast<std::ptrdiff_t>(g0);
    for (int q = 0; q < 8; ++q)
      for (int o = 0; o < 8; ++o) {
        __m512i in[8], out[8];
        for (DWORD gi = 0; gi < 8; ++gi)
          in[gi] = gi < count ? _mm512_load_si512(&stage[q][o][gi]) : _mm512_setzero_si512();
        TransposeLanes(in, out);
        // The destination lines of the next eight rows, fetched for writing while these are
        // stored: each row's piece lies in lines that left the cache since the last block.
        if (q < 7 || o < 7) {
          const int nq = o < 7 ? q : q + 1;
          const int no = o < 7 ? o + 1 : 0;
          for (int l = 0; l < 8; ++l) {
            _mm_prefetch(reinterpret_cast<const char*>(d + rowAt[nq][no][l]), _MM_HINT_ET0);
            _mm_prefetch(reinterpret_cast<const char*>(d + rowAt[nq][no][l] + 63), _MM_HINT_ET0);
          }
        }
        for (int l = 0; l < 8; ++l) _mm512_mask_storeu_epi8(d + rowAt[q][o][l], bytes, out[l]);
      }
  }
  return groups * 64;
}

bool HasWideRotation() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("gfni");
  return has;
}
#endif

template <bool kClockwise>
void Turn(const BYTE* source, BYTE* destination, std::ptrdiff_t step, std::ptrdiff_t dstride,
          DWORD rows, DWORD columns) {
  const std::ptrdiff_t columnRows = 8 * dstride;
  const std::ptrdiff_t next = kClockwise ? 1 : -1;
  DWORD c = 0;
#if defined(MFP_ROTATION_WIDE)
  if (HasWideRotation()) {
    for (; c + 64 <= columns; c += 64) {
      const BYTE* first = source + static_cast<std::ptrdiff_t>(c) * next;
      BYTE* d = destination + static_cast<std::ptrdiff_t>(c) * columnRows;
      const DWORD done = Tiles64<kClockwise>(first, d, step, dstride, rows);
      if (done == rows) continue;
      // The rows left over, 16 columns at a time.
      for (DWORD k = 0; k < 64; k += 16) {
        const BYTE* rest = first + static_cast<std::ptrdiff_t>(k) * next +
                           static_cast<std::ptrdiff_t>(done) * step;
        BYTE* dk = d + static_cast<std::ptrdiff_t>(k) * columnRows + done / 8;
        const DWORD more = Tiles16<kClockwise>(rest, dk, step, dstride, rows - done);
        if (done + more == rows) continue;
        for (DWORD j = 0; j < 16; ++j)
          Strip<kClockwise>(rest + static_cast<std::ptrdiff_t>(j) * next +
                                static_cast<std::ptrdiff_t>(more) * step,
                            dk + static_cast<std::ptrdiff_t>(j) * columnRows + more / 8, step,
                            dstride, rows - done - more);
      }
    }
  }
#endif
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
