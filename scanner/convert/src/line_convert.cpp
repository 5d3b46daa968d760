#include "scanconv/line_convert.h"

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
  std::vector<SHORT>().swap(cur_);
  std::vector<SHORT>().swap(next_);
  std::vector<LONG>().swap(weighed_);
  std::vector<LONG>().swap(keep_);
  std::vector<BYTE>().swap(bits_);
  pixels_ = 0;
}

namespace {

// One line of the error diffusion in flight.
struct DiffusionLine {
  const BYTE* grey;
  const LONG* keep;  // -1 to diffuse, 0 at an edge
  SHORT* err;
  BYTE* bits;
  int left = 0;  // error of the previous pixel; 0 left of the first column
  BYTE acc = 0;

  inline void Step(DWORD x, int weighed) {
    const int e = ((7 * left + weighed) >> 4) & keep[x];
    const int v = grey[x] + e;  // within -127 .. 382
    const int dark = v < 128;
    // White: error v - 255 (0 from 255 up); dark: error v (0 at 0 and below).
    const int error = dark ? (v > 0 ? v : 0) : (v < 255 ? v - 255 : 0);
    err[x] = static_cast<SHORT>(error);
    left = error;
    acc = static_cast<BYTE>((acc << 1) | dark);
    if ((x & 7) == 7) {
      bits[x >> 3] = acc;
      acc = 0;
    }
  }

  // Puts the packed line over the block: only the pixels that fit the target line, and 0 bits
  // after them.
  void Emit(DWORD pixels, DWORD outPixels, BYTE* out, DWORD lineBytes) {
    if (pixels % 8 != 0) bits[pixels / 8] = static_cast<BYTE>(acc << (8 - pixels % 8));
    const DWORD outBytes = (outPixels + 7) / 8;
    if (outPixels % 8 != 0) bits[outBytes - 1] &= static_cast<BYTE>(0xFF00 >> (outPixels % 8));
    std::memcpy(out, bits, outBytes);
    if (outBytes < lineBytes) std::memset(out + outBytes, 0, lineBytes - outBytes);
  }
};

// The previous line's share of the error sum at column x: 5 up, 3 up-right, 1 up-left; at the
// last column up-left stands in for the other two; 0 left of the first column.
inline int Weighed(const SHORT* up, DWORD x, DWORD last) {
  if (x == last) return x > 0 ? 9 * up[x - 1] : 0;
  return 5 * up[x] + 3 * up[x + 1] + (x > 0 ? up[x - 1] : 0);
}

// The edge test on the grey values as read: no error where D is above 70. The pixel itself
// stands in for its right neighbour at the last column.
void EdgeMask(const BYTE* g, const BYTE* below, DWORD pixels, LONG* keep) {
  const DWORD last = pixels - 1;
  for (DWORD x = 0; x < last; ++x) {
    const int G = g[x], R = g[x + 1], B = below[x], BR = below[x + 1];
    const int D = Abs(BR - B) + Abs(BR - R) + Abs(G - B) + Abs(G - R);
    keep[x] = -static_cast<LONG>(D <= 70);
  }
  keep[last] = -static_cast<LONG>(2 * Abs(g[last] - below[last]) <= 70);  // R = G, BR = B
}

}  // namespace

bool ErrorDiffuser::DiffuseLines(BYTE* block, DWORD lineBytes, DWORD linesDone, DWORD pixels,
                                 DWORD lines) {
  if (block == nullptr) {
    Reset();
    return true;
  }
  if (pixels == 0 || lineBytes > pixels) return false;
  if (linesDone == 0 || pixels_ != pixels) {
    // A new page: no errors above its first line.
    const SIZE_T packed = SIZE_T{pixels} / 8 + 1;
    if (!Grow(up_, pixels) || !Grow(cur_, pixels) || !Grow(next_, pixels) ||
        !Grow(weighed_, pixels) || !Grow(keep_, 2 * SIZE_T{pixels}) || !Grow(bits_, 2 * packed)) {
      return false;
    }
    std::fill(up_.begin(), up_.begin() + pixels, SHORT{0});
    pixels_ = pixels;
  }
  const DWORD outPixels = OutPixels(pixels, lineBytes);
  const DWORD last = pixels - 1;
  const SIZE_T packed = SIZE_T{pixels} / 8 + 1;
  SHORT* up = up_.data();
  SHORT* cur = cur_.data();
  SHORT* next = next_.data();
  LONG* weighed = weighed_.data();
  LONG* keepA = keep_.data();
  LONG* keepB = keep_.data() + pixels;
  BYTE* bitsA = bits_.data();
  BYTE* bitsB = bits_.data() + packed;

  // Lines go in pairs: the second line runs two pixels behind the first, where the errors it
  // needs from the first are known, so that the two running errors overlap in time.
  DWORD i = 0;
  for (; i < lines; i += 2) {
    const BYTE* g = block + SIZE_T{i} * pixels;
    const bool pair = i + 1 < lines;
    // The last line of the block stands in for the line below it.
    const BYTE* below = pair ? g + pixels : g;
    for (DWORD x = 0; x < pixels; ++x) weighed[x] = Weighed(up, x, last);
    EdgeMask(g, below, pixels, keepA);
    DiffusionLine a{g, keepA, cur, bitsA};
    if (!pair) {
      for (DWORD x = 0; x < pixels; ++x) a.Step(x, weighed[x]);
      a.Emit(pixels, outPixels, block + SIZE_T{i} * lineBytes, lineBytes);
      std::swap(up, cur);
      break;
    }
    const BYTE* g2 = below;
    const BYTE* below2 = i + 2 < lines ? g2 + pixels : g2;
    EdgeMask(g2, below2, pixels, keepB);
    DiffusionLine b{g2, keepB, next, bitsB};
    if (pixels < 4) {
      for (DWORD t = 0; t < pixels + 2; ++t) {
        if (t < pixels) a.Step(t, weighed[t]);
        if (t >= 2) b.Step(t - 2, Weighed(cur, t - 2, last));
      }
    } else {
      a.Step(0, weighed[0]);
      a.Step(1, weighed[1]);
      a.Step(2, weighed[2]);
      b.Step(0, Weighed(cur, 0, last));
      for (DWORD t = 3; t < pixels; ++t) {
        a.Step(t, weighed[t]);
        const DWORD x = t - 2;  // neither the first nor the last column
        b.Step(x, 5 * cur[x] + 3 * cur[x + 1] + cur[x - 1]);
      }
      b.Step(last - 1, Weighed(cur, last - 1, last));
      b.Step(last, Weighed(cur, last, last));
    }
    // Both lines are read through; the packed lines go over the start of the block.
    a.Emit(pixels, outPixels, block + SIZE_T{i} * lineBytes, lineBytes);
    b.Emit(pixels, outPixels, block + SIZE_T{i + 1} * lineBytes, lineBytes);
    std::swap(up, next);
  }
  // Keep the errors of the last line in `up_`.
  if (up != up_.data()) std::memcpy(up_.data(), up, SIZE_T{pixels} * sizeof(SHORT));
  return true;
}

}  // namespace scanconv
