// Lab and LCh colour functions: Lab to XYZ to working-space RGB, the LCh offset
// and the 16-bit Lab encoding of a colour grid.
#pragma once

#include <cstdint>

namespace ICC40::ICC_UNIT {

struct LabSample {
  double L = 0, C = 0, h = 0;
  double a = 0, b = 0;
  double R = 0, G = 0, B = 0;
  double X = 0, Y = 0, Z = 0;
  double Xn = 63195.0 / 65535.0, Yn = 1.0, Zn = 54073.0 / 65535.0;
  double toRgb[3][3] = {};
};

// Working spaces: 0 sRGB, 1 Adobe RGB (1998), 2 Apple RGB, 3 ColorMatch RGB.
extern const double kWorkingSpaceMatrices[4][3][3];

// Index 0 or 0xffff selects space 0, 1 to 3 the others; any other index leaves
// the matrix as it was.
void SelectColorMatrices(LabSample& sample, int index);
void LabToRgb(LabSample& sample);
void OffsetLCh(LabSample& sample, double dL, double dC, double dH);

// 16-bit Lab (version 2 connection-space encoding) of a grid point.
void DecodeGridLab(std::int32_t q0, std::int32_t q1, std::int32_t q2, LabSample& sample);
void EncodeGridLab(const LabSample& sample, std::int32_t& q0, std::int32_t& q1, std::int32_t& q2);

}  // namespace ICC40::ICC_UNIT
