#include "scanconv/line_convert.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace scanconv {

namespace {

template <class T>
bool Grow(std::vector<T>& v, SIZE_T n) {
  if (v.size() >= n) return true;
  try {
    v.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

inline int Abs(int v) {
  return v < 0 ? -v : v;
}

// Output line of the bilinear filter for one pair of source lines. With fy = 0 the terms of the
// second line are exact zeros and are left out; the sum is the same.
template <DWORD B>
void ResampleRow(const BYTE* l0, const BYTE* l1, double fy, BYTE* out, DWORD dstPixels, DWORD b,
                 const DWORD* left, const DWORD* right, const double* fxs) {
  const DWORD bb = B ? B : b;
  if (fy == 0.0) {
    for (DWORD j = 0; j < dstPixels; ++j) {
      const double fx = fxs[j];
      const double w00 = (1 - fx) * (1 - fy);
      const double w01 = fx * (1 - fy);
      const BYTE* p = l0 + left[j];
      const BYTE* q = l0 + right[j];
      for (DWORD c = 0; c < bb; ++c) {
        out[c] = static_cast<BYTE>(static_cast<int>(w00 * p[c] + w01 * q[c]));
      }
      out += bb;
    }
    return;
  }
  for (DWORD j = 0; j < dstPixels; ++j) {
    const double fx = fxs[j];
    const double w00 = (1 - fx) * (1 - fy);
    const double w01 = fx * (1 - fy);
    const double w10 = (1 - fx) * fy;
    const double w11 = fx * fy;
    const BYTE* p = l0 + left[j];
    const BYTE* q = l0 + right[j];
    const BYTE* s = l1 + left[j];
    const BYTE* t = l1 + right[j];
    for (DWORD c = 0; c < bb; ++c) {
      out[c] =
          static_cast<BYTE>(static_cast<int>(w00 * p[c] + w01 * q[c] + w10 * s[c] + w11 * t[c]));
    }
    out += bb;
  }
}

}  // namespace

const BYTE kDitherMatrix[8][8] = {
    {127, 46, 154, 26, 134, 53, 161, 19}, {73, 208, 100, 188, 80, 215, 120, 181},
    {167, 32, 140, 66, 174, 39, 147, 59}, {113, 194, 86, 228, 120, 201, 93, 221},
    {134, 53, 161, 19, 127, 46, 154, 26}, {80, 215, 120, 181, 73, 208, 100, 188},
    {174, 39, 147, 59, 167, 32, 140, 66}, {120, 201, 93, 221, 113, 194, 86, 228},
};

// ---- Resampling ------------------------------------------------------------------------------

void LineResampler::Reset() {
  started_ = false;
  S_ = 0;
  O_ = 0;
  historyLines_ = 0;
  std::vector<BYTE>().swap(history_);
}

namespace {

// Source lines of the previous block kept in the history: S - integer part of (O / r).
LONGLONG HeldLines(ULONGLONG S, ULONGLONG O, double vr, DWORD historyLines) {
  LONGLONG held = static_cast<LONGLONG>(S) - static_cast<LONGLONG>(static_cast<double>(O) / vr);
  if (held < 0) held = 0;
  if (held > historyLines) held = historyLines;
  return held;
}

}  // namespace

DWORD LineResampler::OutputCount(DWORD lines, double vr) const {
  if (!(vr > 0)) return 0;
  const ULONGLONG S = started_ ? S_ : 0;
  const ULONGLONG O = started_ ? O_ : 0;
  const LONGLONG held = HeldLines(S, O, vr, started_ ? historyLines_ : 0);
  const double s = static_cast<double>(S);
  LONGLONG count;
  if (vr > 1) {
    double span = (s + static_cast<double>(held) + lines - 2) * vr;
    if (span < 0) span = 0;
    count = static_cast<LONGLONG>(span) - static_cast<LONGLONG>(s * vr);
  } else {
    count = static_cast<LONGLONG>((s + lines) * vr) - static_cast<LONGLONG>(s * vr);
  }
  if (count < 0) count = 0;
  if (count > 0xFFFFFFFFll) count = 0xFFFFFFFFll;
  return static_cast<DWORD>(count);
}

bool LineResampler::PrepareColumns(DWORD srcPixels, DWORD dstPixels, double hr, DWORD b) {
  if (colSrc_ == srcPixels && colDst_ == dstPixels && colB_ == b && colHr_ == hr &&
      left_.size() >= dstPixels) {
    return true;
  }
  if (!Grow(left_, dstPixels) || !Grow(right_, dstPixels) || !Grow(fx_, dstPixels)) return false;
  const double last = static_cast<double>(srcPixels - 1);
  for (DWORD j = 0; j < dstPixels; ++j) {
    double x = j / hr;
    if (x > last) x = last;
    const DWORD x0 = static_cast<DWORD>(x);
    const DWORD x1 = x0 + 1 < srcPixels ? x0 + 1 : x0;
    left_[j] = x0 * b;
    right_[j] = x1 * b;
    fx_[j] = x - x0;
  }
  colSrc_ = srcPixels;
  colDst_ = dstPixels;
  colB_ = b;
  colHr_ = hr;
  return true;
}

DWORD LineResampler::ResampleLines(const BYTE* src, DWORD srcPixels, DWORD lines, BYTE* target,
                                   DWORD dstPixels, double hr, double vr, DWORD bits) {
  if (src == nullptr) {
    Reset();
    return 0;
  }
  if (srcPixels == 0 || dstPixels == 0 || !(hr > 0) || !(vr > 0)) return 0;
  const DWORD b = bits < 8 ? 1 : bits / 8;
  const SIZE_T srcLine = SIZE_T{b} * srcPixels;
  const SIZE_T dstLine = SIZE_T{b} * dstPixels;
  if (!started_) {
    started_ = true;
    S_ = 0;
    O_ = 0;
    historyLines_ = 0;
  }
  const DWORD count = OutputCount(lines, vr);
  const LONGLONG held = HeldLines(S_, O_, vr, historyLines_);
  const LONGLONG window = held + lines;
  if (window == 0) return 0;

  // Lines of the window that the next block still needs.
  LONGLONG keep = static_cast<LONGLONG>(S_ + lines) -
                  static_cast<LONGLONG>(static_cast<double>(O_ + count) / vr);
  if (keep < 0) keep = 0;
  if (keep > window) keep = window;
  if (!Grow(history_, static_cast<SIZE_T>(keep > held ? keep : held) * srcLine)) return 0;
  if (!PrepareColumns(srcPixels, dstPixels, hr, b)) return 0;

  const BYTE* hist = history_.data();
  auto lineAt = [&](LONGLONG idx) -> const BYTE* {
    if (idx < 0) idx = 0;
    if (idx >= window) idx = window - 1;
    return idx < held ? hist + idx * srcLine : src + (idx - held) * srcLine;
  };
  const double base = static_cast<double>(static_cast<LONGLONG>(static_cast<double>(O_) / vr));
  const bool identityColumns = srcPixels == dstPixels && hr == 1.0;
  for (DWORD k = 0; k < count; ++k) {
    const double y = static_cast<double>(O_ + k) / vr - base;
    LONGLONG y0 = static_cast<LONGLONG>(y);
    double fy = y - static_cast<double>(y0);
    if (y < 0) {
      y0 = 0;
      fy = 0;
    }
    const BYTE* l0 = lineAt(y0);
    const BYTE* l1 = lineAt(y0 + 1);
    BYTE* out = target + SIZE_T{k} * dstLine;
    if (identityColumns && fy == 0.0) {
      std::memcpy(out, l0, dstLine);
    } else if (identityColumns) {
      // fx is 0 in every column: the right samples weigh exactly 0 and drop out of the sum.
      const double w00 = 1 - fy;
      for (SIZE_T i = 0; i < dstLine; ++i) {
        out[i] = static_cast<BYTE>(static_cast<int>(w00 * l0[i] + fy * l1[i]));
      }
    } else if (b == 1) {
      ResampleRow<1>(l0, l1, fy, out, dstPixels, b, left_.data(), right_.data(), fx_.data());
    } else if (b == 3) {
      ResampleRow<3>(l0, l1, fy, out, dstPixels, b, left_.data(), right_.data(), fx_.data());
    } else {
      ResampleRow<0>(l0, l1, fy, out, dstPixels, b, left_.data(), right_.data(), fx_.data());
    }
  }

  // Keep the last `keep` lines of the window for the next block.
  if (keep > 0) {
    BYTE* h = history_.data();
    if (keep <= lines) {
      std::memcpy(h, src + (lines - keep) * srcLine, static_cast<SIZE_T>(keep) * srcLine);
    } else {
      const LONGLONG fromHistory = keep - lines;
      std::memmove(h, h + (held - fromHistory) * srcLine,
                   static_cast<SIZE_T>(fromHistory) * srcLine);
      std::memcpy(h + fromHistory * srcLine, src, SIZE_T{lines} * srcLine);
    }
  }
  historyLines_ = static_cast<DWORD>(keep);
  S_ += lines;
  O_ += count;
  return count;
}

// ---- 1-bit conversions -----------------------------------------------------------------------

namespace {

// Packs the bits that `dark(x)` gives for pixels [0, outPixels) of a line into `out` and clears
// the bytes after them up to `lineBytes`. `out` may lie over the line's own pixels.
template <class Dark>
inline void PackLine(BYTE* out, DWORD lineBytes, DWORD outPixels, Dark dark) {
  const DWORD full = outPixels / 8;
  for (DWORD k = 0; k < full; ++k) {
    const DWORD x = k * 8;
    BYTE acc = 0;
    for (DWORD t = 0; t < 8; ++t) acc = static_cast<BYTE>((acc << 1) | dark(x + t));
    out[k] = acc;
  }
  DWORD used = full;
  if (outPixels % 8 != 0) {
    BYTE acc = 0;
    for (DWORD x = full * 8; x < outPixels; ++x) acc |= static_cast<BYTE>(dark(x) << (7 - x % 8));
    out[used++] = acc;
  }
  if (used < lineBytes) std::memset(out + used, 0, lineBytes - used);
}

inline DWORD OutPixels(DWORD pixels, DWORD lineBytes) {
  const ULONGLONG room = ULONGLONG{lineBytes} * 8;
  return room < pixels ? static_cast<DWORD>(room) : pixels;
}

}  // namespace

void ThresholdLineart(BYTE* block, DWORD lineBytes, BYTE threshold, DWORD pixels, DWORD lines) {
  if (block == nullptr || lineBytes > pixels) return;
  const DWORD outPixels = OutPixels(pixels, lineBytes);
  for (DWORD i = 0; i < lines; ++i) {
    const BYTE* in = block + SIZE_T{i} * pixels;
    PackLine(block + SIZE_T{i} * lineBytes, lineBytes, outPixels,
             [&](DWORD x) { return in[x] < threshold ? 1 : 0; });
  }
}

void DitherLines(BYTE* block, DWORD lineBytes, DWORD linesDone, DWORD pixels, DWORD lines) {
  if (block == nullptr || lineBytes > pixels) return;
  const DWORD outPixels = OutPixels(pixels, lineBytes);
  for (DWORD i = 0; i < lines; ++i) {
    const BYTE* in = block + SIZE_T{i} * pixels;
    const BYTE* m = kDitherMatrix[(linesDone + i) % 8];
    PackLine(block + SIZE_T{i} * lineBytes, lineBytes, outPixels,
             [&](DWORD x) { return in[x] < m[x % 8] ? 1 : 0; });
  }
}

void ErrorDiffuser::Reset() {
  std::vector<SHORT>().swap(up_);
  std::vector<SHORT>().swap(rows_);
  std::vector<SHORT>().swap(errors_);
  std::vector<BYTE>().swap(dark_);
  pixels_ = 0;
}

namespace {

// The diffusion runs sixteen lines at once, one in each 16-bit lane of two vectors (lines 0 to 7
// in the first, 8 to 15 in the second), each line two pixels behind the line above it: at step t,
// line j is at column t - 2j, where the three errors it needs from line j - 1 (columns x - 1, x,
// x + 1) were made in the three steps before. Eight steps' pixels come at a time from each eight
// lines by a transposition; the dark bits are packed line by line afterwards.
constexpr DWORD kLanes = 8;                // lines per vector
constexpr DWORD kGroupLines = 2 * kLanes;  // lines in flight
constexpr DWORD kLag = 2;
constexpr DWORD kSkew = kLag * (kGroupLines - 1);  // steps the last line runs behind the first
// A line's row: its pixels with room before (the columns a lane passes before its first) and
// after (past its last, up to the end of the last run of eight steps).
constexpr DWORD kRowBefore = 32;
constexpr DWORD kRowAfter = 48;
// A pixel of a row: the grey value, and this bit where the edge test stops the error. Outside
// the line a pixel is grey 0 with no error, so that a lane makes no error there.
constexpr SHORT kNoError = static_cast<SHORT>(0x8000);

inline __m128i AbsDiff8(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// One line's row: grey values with kNoError where D = |BR - B| + |BR - R| + |G - B| + |G - R| is
// above 70 (G the pixel, R its right neighbour, B below, BR below right). The pixel itself stands
// in for its right neighbour at the last column.
void EdgeRow(const BYTE* g, const BYTE* below, DWORD pixels, SHORT* row) {
  const DWORD last = pixels - 1;
  DWORD x = 0;
  // Sixteen pixels at a time in bytes: a sum that saturates at 255 is above 70 as the true one.
  const __m128i limit = _mm_set1_epi8(70);
  const __m128i high = _mm_set1_epi8(static_cast<char>(0x80));
  for (; x + 16 <= last; x += 16) {  // x + 16 is still a pixel of the line
    const __m128i G = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
    const __m128i R = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x + 1));
    const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + x));
    const __m128i BR = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + x + 1));
    const __m128i D = _mm_adds_epu8(_mm_adds_epu8(AbsDiff8(BR, B), AbsDiff8(BR, R)),
                                    _mm_adds_epu8(AbsDiff8(G, B), AbsDiff8(G, R)));
    const __m128i smooth = _mm_cmpeq_epi8(_mm_min_epu8(D, limit), D);  // D <= 70
    const __m128i flag = _mm_andnot_si128(smooth, high);               // 0x80 at an edge
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_unpacklo_epi8(G, flag));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x + 8), _mm_unpackhi_epi8(G, flag));
  }
  for (; x < last; ++x) {
    const int G = g[x], R = g[x + 1], B = below[x], BR = below[x + 1];
    const int D = Abs(BR - B) + Abs(BR - R) + Abs(G - B) + Abs(G - R);
    row[x] = static_cast<SHORT>(G | (D > 70 ? kNoError : 0));
  }
  row[last] = static_cast<SHORT>(g[last] | (2 * Abs(g[last] - below[last]) > 70 ? kNoError : 0));
}

// Transposes eight vectors of eight 16-bit values: out[k] lane j = in[j] lane k.
inline void Transpose8(const __m128i in[8], __m128i out[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(in[0], in[1]), a1 = _mm_unpackhi_epi16(in[0], in[1]);
  const __m128i a2 = _mm_unpacklo_epi16(in[2], in[3]), a3 = _mm_unpackhi_epi16(in[2], in[3]);
  const __m128i a4 = _mm_unpacklo_epi16(in[4], in[5]), a5 = _mm_unpackhi_epi16(in[4], in[5]);
  const __m128i a6 = _mm_unpacklo_epi16(in[6], in[7]), a7 = _mm_unpackhi_epi16(in[6], in[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  out[0] = _mm_unpacklo_epi64(b0, b4);
  out[1] = _mm_unpackhi_epi64(b0, b4);
  out[2] = _mm_unpacklo_epi64(b1, b5);
  out[3] = _mm_unpackhi_epi64(b1, b5);
  out[4] = _mm_unpacklo_epi64(b2, b6);
  out[5] = _mm_unpackhi_epi64(b2, b6);
  out[6] = _mm_unpacklo_epi64(b3, b7);
  out[7] = _mm_unpackhi_epi64(b3, b7);
}

// Eight bits, one from each of eight bytes (bit `lane` of each), packed most significant first.
inline BYTE PackLaneBits(const BYTE* masks, DWORD lane) {
  std::uint64_t v;
  std::memcpy(&v, masks, sizeof v);
  v = (v >> lane) & 0x0101010101010101ull;
  return static_cast<BYTE>((v * 0x8040201008040201ull) >> 56);
}

}  // namespace

bool ErrorDiffuser::DiffuseLines(BYTE* block, DWORD lineBytes, DWORD linesDone, DWORD pixels,
                                 DWORD lines) {
  if (block == nullptr) {
    Reset();
    return true;
  }
  if (pixels == 0 || lineBytes > pixels) return false;
  // Steps of a group, rounded up to whole runs of eight.
  const SIZE_T steps = (SIZE_T{pixels} + kSkew + 7) / 8 * 8;
  const SIZE_T stride = kRowBefore + SIZE_T{pixels} + kRowAfter;
  if (linesDone == 0 || pixels_ != pixels) {
    // A new page: no errors above its first line. The error row has zeros past its end, for
    // the up-right neighbour that the first lane reads there.
    if (!Grow(up_, steps + 2) || !Grow(rows_, kGroupLines * stride) ||
        !Grow(errors_, steps * kGroupLines) || !Grow(dark_, 2 * (steps + 8))) {
      return false;
    }
    std::fill(up_.begin(), up_.begin() + steps + 2, SHORT{0});
    std::fill(rows_.begin(), rows_.begin() + kGroupLines * stride, kNoError);
    std::fill(dark_.begin(), dark_.begin() + 2 * (steps + 8), BYTE{0});
    pixels_ = pixels;
  }
  const DWORD outPixels = OutPixels(pixels, lineBytes);
  const DWORD outBytes = (outPixels + 7) / 8;
  const DWORD last = pixels - 1;
  SHORT* up = up_.data();
  SHORT* errors = errors_.data();  // per step: the first vector's eight lanes, then the second's
  BYTE* darkA = dark_.data();      // per step: the dark bits of lines 0 to 7
  BYTE* darkB = dark_.data() + steps + 8;  // and of lines 8 to 15

  const __m128i zero = _mm_setzero_si128();
  const __m128i c128 = _mm_set1_epi16(128);
  const __m128i c255 = _mm_set1_epi16(255);
  const __m128i greyBits = _mm_set1_epi16(0x00FF);

  // One step of one vector: `pixel` the lanes' pixels, `upRight`, `above`, `upLeft` the errors of
  // the line above each lane, `left` each lane's previous error; `first` is the line of lane 0.
  auto step = [&](SIZE_T t, DWORD first, __m128i pixel, __m128i upRight, __m128i above,
                  __m128i upLeft, __m128i left, __m128i* isDark) {
    // 5 up + 3 up-right + 1 up-left.
    __m128i w =
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(above, 2), above),
                      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(upRight, 1), upRight), upLeft));
    const SIZE_T lastAt = SIZE_T{last} + kLag * first;  // the step of lane 0 at the last column
    if (t >= lastAt && ((t - lastAt) & 1) == 0 && (t - lastAt) / 2 < kLanes) {
      // The lane at the last column takes 9 up-left in place of the three.
      alignas(16) SHORT laneMask[kLanes] = {};
      laneMask[(t - lastAt) / 2] = -1;
      const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(laneMask));
      const __m128i nine = _mm_add_epi16(_mm_slli_epi16(upLeft, 3), upLeft);
      w = _mm_or_si128(_mm_and_si128(m, nine), _mm_andnot_si128(m, w));
    }
    const __m128i seven = _mm_sub_epi16(_mm_slli_epi16(left, 3), left);
    const __m128i stop = _mm_srai_epi16(pixel, 15);  // -1 where the edge test says no
    const __m128i e = _mm_andnot_si128(stop, _mm_srai_epi16(_mm_add_epi16(seven, w), 4));
    const __m128i v = _mm_add_epi16(_mm_and_si128(pixel, greyBits), e);  // -127 .. 382
    *isDark = _mm_cmplt_epi16(v, c128);
    // White: error v - 255 (0 from 255 up); dark: error v (0 at 0 and below).
    const __m128i darkError = _mm_max_epi16(v, zero);
    const __m128i whiteError = _mm_min_epi16(_mm_sub_epi16(v, c255), zero);
    return _mm_or_si128(_mm_and_si128(*isDark, darkError), _mm_andnot_si128(*isDark, whiteError));
  };

  for (DWORD i = 0; i < lines; i += kGroupLines) {
    const DWORD n = std::min(kGroupLines, lines - i);
    const bool two = n > kLanes;
    const SIZE_T groupSteps = (SIZE_T{pixels} + kLag * (n - 1) + 7) / 8 * 8;
    for (DWORD j = 0; j < (two ? kGroupLines : kLanes); ++j) {
      SHORT* row = rows_.data() + j * stride + kRowBefore;
      if (j >= n) {
        std::fill(row, row + pixels, kNoError);  // no line in this lane
        continue;
      }
      const BYTE* g = block + SIZE_T{i + j} * pixels;
      // The last line of the block stands in for the line below it.
      EdgeRow(g, i + j + 1 < lines ? g + pixels : g, pixels, row);
    }

    // The errors one lane up at the columns x + 1, x and x - 1 of each lane: the previous
    // step's errors moved one lane down, three steps in a row. The first vector's lane 0 takes
    // the error row above the group, the second's the first vector's last lane.
    __m128i aUpRight = _mm_insert_epi16(zero, up[0], 0);  // as it stood one step before
    __m128i aAbove = zero;                                // two steps before: column -1
    __m128i aUpLeft = zero;
    __m128i aLeft = zero;  // each lane's error at its previous column
    __m128i bUpRight = zero, bAbove = zero, bUpLeft = zero, bLeft = zero;
    for (SIZE_T t0 = 0; t0 < groupSteps; t0 += 8) {
      __m128i in[kLanes], pa[kLanes], pb[kLanes];
      for (DWORD j = 0; j < kLanes; ++j) {
        // Line j is at column t - 2j.
        const SHORT* p = rows_.data() + j * stride + kRowBefore + t0 - kLag * j;
        in[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      }
      Transpose8(in, pa);
      if (two) {
        for (DWORD j = 0; j < kLanes; ++j) {
          const DWORD line = kLanes + j;
          const SHORT* p = rows_.data() + line * stride + kRowBefore + t0 - kLag * line;
          in[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        }
        Transpose8(in, pb);
      }
      for (DWORD k = 0; k < 8; ++k) {
        const SIZE_T t = t0 + k;
        aUpLeft = aAbove;
        aAbove = aUpRight;
        const __m128i aPrevious = aLeft;
        aUpRight = _mm_insert_epi16(_mm_slli_si128(aLeft, 2), up[t + 1], 0);
        __m128i aDark;
        aLeft = step(t, 0, pa[k], aUpRight, aAbove, aUpLeft, aLeft, &aDark);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(errors + t * kGroupLines), aLeft);
        __m128i bDark = zero;
        if (two) {
          bUpLeft = bAbove;
          bAbove = bUpRight;
          bUpRight = _mm_or_si128(_mm_slli_si128(bLeft, 2), _mm_srli_si128(aPrevious, 14));
          bLeft = step(t, kLanes, pb[k], bUpRight, bAbove, bUpLeft, bLeft, &bDark);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(errors + t * kGroupLines + kLanes), bLeft);
        }
        const int bits = _mm_movemask_epi8(_mm_packs_epi16(aDark, bDark));
        darkA[t] = static_cast<BYTE>(bits);
        darkB[t] = static_cast<BYTE>(bits >> 8);
      }
    }

    // Each line's bits, packed over the start of the block (never past the next group's grey
    // lines, which lie further on), with 0 bits after the pixels that fit the target line.
    for (DWORD j = 0; j < n; ++j) {
      BYTE* out = block + SIZE_T{i + j} * lineBytes;
      const BYTE* masks = (j < kLanes ? darkA : darkB) + kLag * j;
      const DWORD lane = j % kLanes;
      for (DWORD b = 0; b < outBytes; ++b) out[b] = PackLaneBits(masks + SIZE_T{b} * 8, lane);
      if (outPixels % 8 != 0) out[outBytes - 1] &= static_cast<BYTE>(0xFF00 >> (outPixels % 8));
      if (outBytes < lineBytes) std::memset(out + outBytes, 0, lineBytes - outBytes);
    }
    // The errors of the group's last line stand above the next group (and the next block).
    const SHORT* lastLine = errors + SIZE_T{kLag * (n - 1)} * kGroupLines + (n - 1);
    for (DWORD x = 0; x < pixels; ++x) up[x] = lastLine[SIZE_T{x} * kGroupLines];
  }
  return true;
}

}  // namespace scanconv
