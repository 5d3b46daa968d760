/*
 * Builds the three stages of a conversion from a 16-bit lut. InputTable33 turns the lut's input
 * curves into per-channel maps of 65536 entries, which the mode can cut to 256. ColorTable33
 * copies the lut's grid, evaluates it tetrahedrally, resamples other sizes to 17 points per axis,
 * and rewrites each node from Lab into a working RGB space through the output curves.
 * OutputTable33 holds 3 x 65536 output maps, either interpolated from the lut's curves or replaced
 * by sRGB, power or caller curves. Grid nodes stay on a 16-bit scale throughout, with RGB stored
 * as whole values times 256.
 */
#include "colour_tables.h"

#include <algorithm>
#include <cmath>

#include "lab_colour.h"

namespace ICC40::ICC_UNIT {
namespace {

// Cuts toward zero, so 2.9 gives 2; used where the fraction is split off by hand.
inline std::int32_t Truncate(double v) {
  return std::int32_t(v);
}
// Adds 0.5 before truncating, so 2.5 gives 3 and 2.4 gives 2 for the non-negative values used
// here.
inline std::int32_t Round(double v) {
  return std::int32_t(v + 0.5);
}

}  // namespace

// Codes 20 to 23 give space 1, 24 to 27 give 2 and 28 to 31 give 3; every other code, 8 to 13
// included, falls to space 0.
int WorkingSpaceOfCode(int code) {
  if (code >= 20 && code <= 23) return 1;
  if (code >= 24 && code <= 27) return 2;
  if (code >= 28 && code <= 31) return 3;
  return 0;
}

double PowerExponentOfCode(int code) {
  // Adobe RGB (1998) encodes with gamma 563/256; Apple RGB and ColorMatch RGB
  // with gamma 1.8.
  if (code == 22 || code == 23) return 256.0 / 563.0;
  // Every code other than 22 and 23 gets 0.5556, so 26, 27, 30 and 31 share one exponent.
  return 0.5556;
}

// ---------------------------------------------------------------- input stage

InputTable33::InputTable33() : Base("InputTable33"), samples(3 * 4096, 0), table(3 * 65536, 0) {}

// Linear interpolation between a channel's samples: with 256 samples step is 257, so x = 600 gives
// idx 2 and f = (600 - 514) / 257 ≈ 0.33, blending s[2] and s[3]. Capping idx at 4094 keeps idx +
// 1 inside the 4096 samples.
void InputTable33::EvaluatePixel(std::uint16_t* r, std::uint16_t* g, std::uint16_t* b) const {
  std::uint16_t* v[3] = {r, g, b};
  for (int c = 0; c < 3; ++c) {
    double x = *v[c];
    int idx = Truncate(x / step);
    if (idx > 4094) idx = 4094;
    double f = (x - idx * step) / step;
    const std::int32_t* s = Samples(c);
    *v[c] = std::uint16_t(Round(s[idx] * (1 - f) + s[idx + 1] * f));
  }
}

void InputTable33::Build(const CLut16Type& lut, int mode) {
  const int n = int(lut.inputEntries);
  // Two or fewer entries give no curve shape, so the stage is an identity: samples climb by 16 and
  // each map sends i to i.
  if (n <= 2) {
    step = 65535.0 / 4095.0;
    for (int c = 0; c < 3; ++c) {
      std::int32_t* s = samples.data() + c * 4096;
      for (int k = 0; k < 4096; ++k) s[k] = 16 * k;
      std::int32_t* t = Table(c);
      for (int i = 0; i < 65536; ++i) t[i] = i;
    }
  } else {
    step = 65535.0 / (n - 1);
    for (int c = 0; c < 3; ++c) {
      std::int32_t* s = samples.data() + c * 4096;
      for (int k = 0; k < n; ++k) s[k] = lut.inputTables[std::size_t(c) * n + k];
    }
    // Values 0 to 65534 go through the interpolation; 65535 is then set from the last sample so
    // full scale lands exactly on it.
    for (int i = 0; i < 65535; ++i) {
      std::uint16_t r = std::uint16_t(i), g = r, b = r;
      EvaluatePixel(&r, &g, &b);
      Table(0)[i] = r;
      Table(1)[i] = g;
      Table(2)[i] = b;
    }
    for (int c = 0; c < 3; ++c) Table(c)[65535] = Samples(c)[n - 1];
  }
  // Mode 1 keeps the 16-bit maps, modes 2 and 3 rearrange channels 1 and 2 by their top index bit,
  // and any other mode cuts the maps to 256 entries.
  switch (mode) {
    case 1:
      break;
    case 2:
      SignedByteVariant();
      break;
    case 3:
      SignedWordVariant();
      break;
    default:
      ReduceTo256();
      break;
  }
}

// Entry i of the 8-bit map is the 16-bit entry for i * 256; slot 255 takes entry 65535 rather than
// 65280 so that 255 still maps to full scale.
void InputTable33::ReduceTo256() {
  for (int c = 0; c < 3; ++c) {
    std::int32_t* t = Table(c);
    for (int i = 0; i < 255; ++i) t[i] = t[256 * i];
    t[255] = t[65535];
  }
  bits = 8;
}

// Channel 0 is cut to every 256th entry; channels 1 and 2 are read with the top bit of the byte
// index flipped, then lowered by one in the lower half and raised by one in the upper half.
void InputTable33::SignedByteVariant() {
  std::int32_t* r = Table(0);
  for (int i = 0; i < 256; ++i) r[i] = r[256 * i];
  for (int c = 1; c < 3; ++c) {
    std::int32_t* t = Table(c);
    for (int i = 0; i < 128; ++i) t[i] = t[256 * (i ^ 128)] - 1;
    for (int i = 128; i < 256; ++i) t[i] = t[256 * (i ^ 128)] + 1;
  }
  bits = 8;
}

// Swapping each entry with the one 32768 away exchanges the halves of channels 1 and 2; channel 0
// and the full 65536-entry width stay.
void InputTable33::SignedWordVariant() {
  for (int c = 1; c < 3; ++c) {
    std::int32_t* t = Table(c);
    for (int i = 0; i < 32768; ++i) std::swap(t[i], t[i ^ 32768]);
  }
  bits = 16;
}

// --------------------------------------------------------------- output stage

OutputTable33::OutputTable33() : Base("OutputTable33"), samples(3 * 4096), table(3 * 65536) {
  SetIdentity();
}

void OutputTable33::SetIdentity() {
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 4096; ++k) samples[c * 4096 + k] = k;
    std::int32_t* t = Table(c);
    for (int i = 0; i < 65536; ++i) t[i] = i;
  }
}

// The index comes from step and the fraction from step2: with 256 output entries step is 257 and
// step2 256, so v = 600 gives idx 2 and f ≈ 0.34. The clamp keeps idx + 1 inside the 4096 samples.
void OutputTable33::Interpolate(std::int32_t* v) const {
  for (int c = 0; c < 3; ++c) {
    double x = v[c];
    int idx = Truncate(x / step);
    idx = std::clamp(idx, 0, 4094);
    double f = (x - idx * step) / step2;
    const std::int32_t* s = samples.data() + c * 4096;
    v[c] = Round(s[idx] * (1 - f) + s[idx + 1] * f);
  }
}

void OutputTable33::FillFromSamples() {
  for (int i = 0; i < 65535; ++i) {
    std::int32_t v[3] = {i, i, i};
    Interpolate(v);
    for (int c = 0; c < 3; ++c) Table(c)[i] = v[c];
  }
}

void OutputTable33::BuildFromLut16(const CLut16Type& lut) {
  const int n = int(lut.outputEntries);
  channels = lut.outputChannels;
  entries = n;
  const int used = std::min(channels, 3);
  if (n <= 2) {
    step = 65535.0 / 4095.0;
    entries = 4096;
    // 65535 / 4096 is integer division, so step2 is 15.
    step2 = double(65535 / 4096);
    for (int c = 0; c < used; ++c)
      for (int k = 0; k < 4096; ++k) samples[c * 4096 + k] = 16 * k;
    FillFromSamples();
    for (int c = 0; c < 3; ++c) Table(c)[65535] = 65535;
  } else {
    step = 65535.0 / (n - 1);
    step2 = 65536.0 / n;
    for (int c = 0; c < used; ++c)
      for (int k = 0; k < n; ++k) samples[c * 4096 + k] = lut.outputTables[std::size_t(c) * n + k];
    FillFromSamples();
    for (int c = 0; c < 3; ++c) Table(c)[65535] = samples[c * 4096 + n - 1];
  }
}

// Caller curves are bytes raised to the 16-bit scale by 256, so 255 becomes 65280; count is
// clamped to 4096 and samples past it keep their earlier values.
void OutputTable33::SetCustomCurves(const std::uint8_t* r, const std::uint8_t* g,
                                    const std::uint8_t* b, int count) {
  const std::uint8_t* curve[3] = {r, g, b};
  const int n = std::clamp(count, 0, 4096);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < n; ++k) samples[c * 4096 + k] = curve[c][k] * 256;
  // 256 samples 257 apart span the whole range, since 255 * 257 = 65535.
  step = 257;
  step2 = 256;
  FillFromSamples();
  for (int c = 0; c < 3; ++c) Table(c)[65535] = 65535;
}

// Drops the low byte of every entry, so 65535 becomes 255 and the maps hand out 8-bit values.
void OutputTable33::ShiftToEightBit() {
  for (std::int32_t& v : table) v >>= 8;
}

void OutputTable33::SetSrgbCurve16() {
  for (int i = 0; i < 65536; ++i) {
    double x = i / 65535.0;
    // Linear with slope 12.92 below x = 0.00304, otherwise 1.055 * x^0.4167 - 0.055; scaled to
    // 65535, truncated and shared by all three channels.
    double v = x < 0.00304 ? 65535.0 * x * 12.92 : (std::pow(x, 0.4167) * 1.055 - 0.055) * 65535.0;
    std::int32_t t = Truncate(v);
    for (int c = 0; c < 3; ++c) Table(c)[i] = t;
  }
  // Full scale stays full scale (the formula lands a hair below it).
  for (int c = 0; c < 3; ++c) Table(c)[65535] = 65535;
}

void OutputTable33::SetSrgbCurve8() {
  SetSrgbCurve16();
  ShiftToEightBit();
}

// Exponent 0.5556 sends i = 32768 to about 0.68 * 65535 ≈ 44590; the top entry needs no pinning,
// since 1 to any power is 1.
void OutputTable33::SetPowerCurve16(double exponent) {
  for (int i = 0; i < 65536; ++i) {
    std::int32_t t = Truncate(std::pow(i / 65535.0, exponent) * 65535.0);
    for (int c = 0; c < 3; ++c) Table(c)[i] = t;
  }
}

void OutputTable33::SetPowerCurve8(double exponent) {
  SetPowerCurve16(exponent);
  ShiftToEightBit();
}

// ---------------------------------------------------------------- colour grid

ColorTable33::ColorTable33()
    : Base("ColorTable33"), positions(kRoom, 0), grid(std::size_t(3) * kRoom * kRoom * kRoom, 0) {}

void ColorTable33::Build(const CLut16Type& lut) {
  const int n = lut.gridPoints;
  gridPoints = n;
  inputChannels = lut.inputChannels;
  outputChannels = lut.outputChannels;
  // shift is 13 for 9 points, 12 for 17 and 11 otherwise, and step places the points 65536 / (n -
  // 1) apart: 4096 for 17 points, up to 65536.
  shift = n == 9 ? 13 : n == 17 ? 12 : 11;
  mask = (1 << shift) - 1;
  step = 65536.0 / (n - 1);
  // EvaluateCellOf reads positions[idx] up to n - 2, so grids larger than kRoom need one slot per
  // point.
  positions.assign(std::max(kRoom, n), 0);
  for (int i = 0; i < n; ++i) positions[i] = Truncate(i * step);
  if (n > kRoom) {
    // Larger than the grid has room for: resampled straight from the table's
    // grid, as a grid of this size would be resampled.
    const int channels = outputChannels;
    // The lut's grid is read in place with a stride of outputChannels, so the kRoom-sized grid
    // never has to hold it.
    const std::uint16_t* clut = lut.clut.data();
    Resample([=](int i, int j, int k, int c) {
      return double(clut[(std::size_t((i * n + j) * n + k)) * channels + c]);
    });
    return;
  }
  // Nodes come in the lut's order, last input fastest; next steps over every output channel, so
  // channels past the third are skipped without losing the stride.
  std::size_t next = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        std::int32_t* p = Point(i, j, k);
        for (int l = 0; l < outputChannels; ++l) {
          std::int32_t v = lut.clut[next++];
          if (l < 3) p[l] = v;
        }
      }
  if (n != 9 && n != 17 && n != 33) ResampleTo17();
}

// Tetrahedral interpolation: idx is clamped to gridPoints - 2 and the ordering of the fractions
// picks one of six paths from v000 to v111. With fr = 0.5, fg = 0.2 and fb = 0.1 the first branch
// walks through V(1,0,0) and V(1,1,0) with weights 0.5, 0.2 and 0.1; ties fall to the later
// branches. The sum is truncated and added to v000.
template <typename Node>
void ColorTable33::EvaluateCellOf(const Node& node, double x, double y, double z,
                                  std::int32_t* out) const {
  const double p[3] = {x, y, z};
  int idx[3];
  double f[3];
  for (int a = 0; a < 3; ++a) {
    idx[a] = std::clamp(Truncate(p[a] / step), 0, gridPoints - 2);
    f[a] = (p[a] - positions[idx[a]]) / step;
  }
  const double fr = f[0], fg = f[1], fb = f[2];
  const int i = idx[0], j = idx[1], k = idx[2];
  for (int c = 0; c < 3; ++c) {
    auto V = [&](int r, int g, int b) { return node(i + r, j + g, k + b, c); };
    const double v000 = V(0, 0, 0), v111 = V(1, 1, 1);
    double s;
    if (fr > fg) {
      if (fr > fb) {
        if (fg > fb)
          s = fr * (V(1, 0, 0) - v000) + fg * (V(1, 1, 0) - V(1, 0, 0)) + fb * (v111 - V(1, 1, 0));
        else
          s = fr * (V(1, 0, 0) - v000) + fb * (V(1, 0, 1) - V(1, 0, 0)) + fg * (v111 - V(1, 0, 1));
      } else {
        s = fb * (V(0, 0, 1) - v000) + fr * (V(1, 0, 1) - V(0, 0, 1)) + fg * (v111 - V(1, 0, 1));
      }
    } else if (fg > fb) {
      if (fr > fb)
        s = fg * (V(0, 1, 0) - v000) + fr * (V(1, 1, 0) - V(0, 1, 0)) + fb * (v111 - V(1, 1, 0));
      else
        s = fg * (V(0, 1, 0) - v000) + fb * (V(0, 1, 1) - V(0, 1, 0)) + fr * (v111 - V(0, 1, 1));
    } else {
      s = fb * (V(0, 0, 1) - v000) + fg * (V(0, 1, 1) - V(0, 0, 1)) + fr * (v111 - V(0, 1, 1));
    }
    out[c] = std::int32_t(v000) + Truncate(s);
  }
}

void ColorTable33::EvaluateCell(double x, double y, double z, std::int32_t* out) const {
  EvaluateCellOf([this](int i, int j, int k, int c) { return double(Point(i, j, k)[c]); }, x, y, z,
                 out);
}

// All 17^3 values are evaluated into a separate buffer before any node is written, because node
// may read the very grid being rewritten, still with its old gridPoints and step.
template <typename Node>
void ColorTable33::Resample(const Node& node) {
  double target[17];
  for (int i = 0; i < 16; ++i) target[i] = 4096.0 * i;
  target[16] = 65535.0;
  std::vector<std::int32_t> points(std::size_t(3) * 17 * 17 * 17);
  std::size_t at = 0;
  for (int i = 0; i < 17; ++i)
    for (int j = 0; j < 17; ++j)
      for (int k = 0; k < 17; ++k, at += 3)
        EvaluateCellOf(node, target[i], target[j], target[k], &points[at]);
  StoreResampledGrid(points);
  step = 4096;
  positions.assign(kRoom, 0);
  for (int i = 0; i < 16; ++i) positions[i] = 4096 * i;
  // The positions follow the targets, so the last is 65535 while step is 4096.
  positions[16] = 65535;
}

void ColorTable33::ResampleTo17() {
  if (gridPoints == 17) return;
  // 9- and 33-point grids are resampled from their own nodes.
  Resample([this](int i, int j, int k, int c) { return double(Point(i, j, k)[c]); });
}

void ColorTable33::StoreResampledGrid(const std::vector<std::int32_t>& points) {
  gridPoints = 17;
  shift = 12;
  mask = 4095;
  std::size_t at = 0;
  for (int i = 0; i < 17; ++i)
    for (int j = 0; j < 17; ++j)
      for (int k = 0; k < 17; ++k, at += 3) {
        std::int32_t* p = Point(i, j, k);
        p[0] = points[at];
        p[1] = points[at + 1];
        p[2] = points[at + 2];
      }
}

// Each node of the first gridPoints entries per axis is decoded to Lab, shifted and encoded back
// in place.
void ColorTable33::ApplyLChOffset(double dL, double dC, double dH) {
  for (int i = 0; i < gridPoints; ++i)
    for (int j = 0; j < gridPoints; ++j)
      for (int k = 0; k < gridPoints; ++k) {
        std::int32_t* p = Point(i, j, k);
        LabSample s;
        DecodeGridLab(p[0], p[1], p[2], s);
        OffsetLCh(s, dL, dC, dH);
        EncodeGridLab(s, p[0], p[1], p[2]);
      }
}

int ColorTable33::ApplyOutputCurves(const CLut16Type& lut, int code, const CXYZType* white) {
  OutputTable33 curves;
  curves.BuildFromLut16(lut);
  return ConvertToWorkingRgb(curves, code, white);
}

int ColorTable33::ConvertToWorkingRgb(const OutputTable33& curves, int code,
                                      const CXYZType* white) {
  // A given white replaces the prototype's, with its raw values divided by 65535.
  const int space = WorkingSpaceOfCode(code);
  LabSample proto;
  SelectColorMatrices(proto, space);
  if (white != nullptr) {
    proto.Xn = white->rawX / 65535.0;
    proto.Yn = white->rawY / 65535.0;
    proto.Zn = white->rawZ / 65535.0;
  }
  for (int i = 0; i < gridPoints; ++i)
    for (int j = 0; j < gridPoints; ++j)
      for (int k = 0; k < gridPoints; ++k) {
        std::int32_t* p = Point(i, j, k);
        std::int32_t t[3];
        // Masking to 16 bits keeps every lookup inside the 65536-entry map, whatever a node holds.
        for (int c = 0; c < 3; ++c) t[c] = curves.Table(c)[p[c] & 0xffff] & 0xffff;
        LabSample s = proto;
        DecodeGridLab(t[0], t[1], t[2], s);
        LabToRgb(s);
        // Whole RGB values times 256 keep the node on the 16-bit scale: R = 200.7 is stored as
        // 51200.
        p[0] = Truncate(s.R) * 256;
        p[1] = Truncate(s.G) * 256;
        p[2] = Truncate(s.B) * 256;
      }
  // Space 0 returns 11, 1 returns 21, 2 returns 25 and 3 returns 31.
  static const int kAnswer[4] = {11, 21, 25, 31};
  return kAnswer[space];
}

}  // namespace ICC40::ICC_UNIT
