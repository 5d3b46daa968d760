// The three table builders of a conversion: input curves, the colour grid with
// its working-space conversion, and the output curves.
#pragma once

#include <cstdint>
#include <vector>

#include "icc_profile.h"

namespace ICC40::ICC_UNIT {

using ICC40::ICCFILE::CLut16Type;
using ICC40::ICCFILE::CXYZType;

class Base {
 public:
  explicit Base(const char* n) : name(n) {}
  virtual ~Base() = default;
  virtual void DoNothing(int, int) {}
  const char* name;
};

class InputTable33 : public Base {
 public:
  InputTable33();
  void Build(const CLut16Type& lut, int mode);
  void ReduceTo256();
  void SignedByteVariant();
  void SignedWordVariant();
  // Three 16-bit values through the input curves, in place.
  void EvaluatePixel(std::uint16_t* r, std::uint16_t* g, std::uint16_t* b) const;

  double step = 0;
  std::vector<std::int32_t> samples;  // 3 x 4096
  std::vector<std::int32_t> table;    // 3 x 65536
  int bits = 16;

  std::int32_t* Table(int c) { return table.data() + c * 65536; }
  const std::int32_t* Samples(int c) const { return samples.data() + c * 4096; }
};

class OutputTable33 : public Base {
 public:
  OutputTable33();
  void SetIdentity();
  void BuildFromLut16(const CLut16Type& lut);
  void Interpolate(std::int32_t* values) const;  // channels 0 to 2, in place
  void ShiftToEightBit();
  void SetSrgbCurve8();
  void SetSrgbCurve16();
  // `exponent` is the curve's power (1 / gamma of the working space).
  void SetPowerCurve8(double exponent);
  void SetPowerCurve16(double exponent);
  void SetCustomCurves(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
                       int count);

  double step = 0;
  double step2 = 0;
  int channels = 0;
  int entries = 0;
  // Only channels 0 to 2 feed the working-space conversion and the pixels.
  std::vector<std::int32_t> samples;  // 3 x 4096
  std::vector<std::int32_t> table;    // 3 x 65536

  std::int32_t* Table(int c) { return table.data() + c * 65536; }
  const std::int32_t* Table(int c) const { return table.data() + c * 65536; }

 private:
  void FillFromSamples();
};

class ColorTable33 : public Base {
 public:
  static constexpr int kRoom = 33;
  ColorTable33();
  void Build(const CLut16Type& lut);
  void ResampleTo17();
  // Floating-point tetrahedral evaluation of the grid at three positions on the
  // 0 to 65536 scale; `out` gets channels 0 to 2.
  void EvaluateCell(double x, double y, double z, std::int32_t* out) const;
  void ApplyLChOffset(double dL, double dC, double dH);
  int ApplyOutputCurves(const CLut16Type& lut, int code, const CXYZType* white);
  int ConvertToWorkingRgb(const OutputTable33& curves, int code, const CXYZType* white);

  std::int32_t* Point(int i, int j, int k) { return &grid[3 * ((i * kRoom + j) * kRoom + k)]; }
  const std::int32_t* Point(int i, int j, int k) const {
    return &grid[3 * ((i * kRoom + j) * kRoom + k)];
  }

  std::vector<std::int32_t> positions;  // gridPoints entries, at least kRoom
  double step = 0;
  int shift = 0, mask = 0;
  int gridPoints = 0, inputChannels = 0, outputChannels = 0;
  std::vector<std::int32_t> grid;  // 33^3 points x channels 0 to 2

 private:
  // `node(i, j, k, c)` is channel c of grid point (i, j, k).
  template <typename Node>
  void EvaluateCellOf(const Node& node, double x, double y, double z, std::int32_t* out) const;
  template <typename Node>
  void Resample(const Node& node);
  void StoreResampledGrid(const std::vector<std::int32_t>& points);
};

// Working-space index (matrix pair) of a conversion type code.
int WorkingSpaceOfCode(int code);
// Exponent of the power output curve of a type code (22/23, 26/27, 30/31).
double PowerExponentOfCode(int code);

}  // namespace ICC40::ICC_UNIT
