#include "lab_colour.h"

#include <cmath>

namespace ICC40::ICC_UNIT {

const double kWorkingSpaceMatrices[4][3][3] = {
    {{3.1341, -1.6174, -0.4907}, {-0.9788, 1.9163, 0.0334}, {0.0720, -0.2290, 1.4054}},
    {{1.9625, -0.6107, -0.3414}, {-0.9788, 1.9163, 0.0334}, {0.0287, -0.1407, 1.3489}},
    {{2.8513, -1.3610, -0.4709}, {-1.0928, 2.0350, 0.0227}, {0.1027, -0.2965, 1.4512}},
    {{2.6416, -1.2231, -0.3929}, {-1.1121, 2.0592, 0.0160}, {0.0822, -0.2808, 1.4562}},
};

void SelectColorMatrices(LabSample& sample, int index) {
  int space;
  if (index == 0 || index == 0xffff)
    space = 0;
  else if (index >= 1 && index <= 3)
    space = index;
  else
    return;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) sample.toRgb[r][c] = kWorkingSpaceMatrices[space][r][c];
}

void LabToRgb(LabSample& s) {
  double fy, Y;
  if (s.L > 7.9996) {
    fy = (s.L + 16.0) / 116.0;
    Y = fy * fy * fy;
  } else {
    Y = s.L / 903.3;
    fy = 7.787 * Y + 0.137931;
  }
  double fx = fy + s.a / 500.0;
  double X = fx > 0.2069 ? fx * fx * fx : (fx - 0.137931) / 7.787;
  double fz = fy - s.b / 200.0;
  double Z = fz > 0.2069 ? fz * fz * fz : (fz - 0.137931) / 7.787;
  s.X = X * s.Xn;
  s.Y = Y * s.Yn;
  s.Z = Z * s.Zn;
  double* out[3] = {&s.R, &s.G, &s.B};
  for (int r = 0; r < 3; ++r) {
    double v = (s.toRgb[r][0] * s.X + s.toRgb[r][1] * s.Y + s.toRgb[r][2] * s.Z) * 255.0;
    if (v > 255.0) v = 255.0;
    if (v < 0.0) v = 0.0;
    *out[r] = v;
  }
}

void OffsetLCh(LabSample& s, double dL, double dC, double dH) {
  s.L += dL;
  if (s.L > 100.0)
    s.L = 100.0;
  else if (s.L < 0.0)
    s.L = 0.0;
  s.C += dC;
  if (s.C > 100.0) s.C = 100.0;
  if (s.C < 0.0) s.C = 0.0;
  s.h += dH;
  if (s.h > 360.0) s.h -= 360.0;
  if (s.h < 0.0) s.h += 360.0;
  double r = s.h * 0.0174533;
  s.a = s.C * std::cos(r);
  s.b = s.C * std::sin(r);
  LabToRgb(s);
}

void DecodeGridLab(std::int32_t q0, std::int32_t q1, std::int32_t q2, LabSample& s) {
  s.L = q0 * 100.0 / 65280.0;
  s.a = (q1 - 32768) / 256.0;
  s.b = (q2 - 32768) / 256.0;
  s.C = std::sqrt(s.a * s.a + s.b * s.b);
  s.h = std::atan2(s.b, s.a) * 57.2958;
  if (s.h < 0) s.h += 360.0;
}

void EncodeGridLab(const LabSample& s, std::int32_t& q0, std::int32_t& q1, std::int32_t& q2) {
  if (s.L < 0)
    q0 = 0;
  else if (s.L > 100)
    q0 = 65280;
  else
    q0 = std::int32_t(s.L * 65280.0 / 100.0);
  q1 = std::int32_t(s.a * 256.0 + 32768.0) & 0xffff;
  q2 = std::int32_t(s.b * 256.0 + 32768.0) & 0xffff;
}

}  // namespace ICC40::ICC_UNIT
