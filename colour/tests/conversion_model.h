// A double-precision model of the conversion pipeline, written from the
// pipeline's definition rather than from the engine's tables: input curve,
// 17-point grid (resampled by tetrahedral evaluation where needed), output
// curves of the table, Lab to working RGB, tetrahedral interpolation and the
// type code's output curve.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "icc_profile.h"

namespace colour_test {

struct ConversionModel {
  const ICC40::ICCFILE::CLut16Type& lut;
  int code = 8;
  bool sixteen = false;
  double dL = 0, dC = 0, dH = 0;
  double white[3] = {63195.0 / 65535.0, 1.0, 54073.0 / 65535.0};
  const std::uint8_t* custom[3] = {nullptr, nullptr, nullptr};  // 256-entry curves

  static constexpr double kMatrices[4][3][3] = {
      {{3.1341, -1.6174, -0.4907}, {-0.9788, 1.9163, 0.0334}, {0.0720, -0.2290, 1.4054}},
      {{1.9625, -0.6107, -0.3414}, {-0.9788, 1.9163, 0.0334}, {0.0287, -0.1407, 1.3489}},
      {{2.8513, -1.3610, -0.4709}, {-1.0928, 2.0350, 0.0227}, {0.1027, -0.2965, 1.4512}},
      {{2.6416, -1.2231, -0.3929}, {-1.1121, 2.0592, 0.0160}, {0.0822, -0.2808, 1.4562}},
  };

  int Space() const {
    if (code >= 20 && code <= 23) return 1;
    if (code >= 24 && code <= 27) return 2;
    if (code >= 28 && code <= 31) return 3;
    return 0;
  }

  int InputCurve(int c, int x) const {
    const int n = int(lut.inputEntries);
    if (n <= 2) return x;
    const std::uint16_t* s = &lut.inputTables[std::size_t(c) * n];
    if (x == 65535) return s[n - 1];
    const double step = 65535.0 / (n - 1);
    const int i = int(x / step);
    const double f = (x - i * step) / step;
    return int(s[i] * (1 - f) + s[i + 1] * f + 0.5);
  }

  // The table's output curve: samples picked with the curve's spacing and
  // blended with a divisor of 65536 / entries (15 for the 4096-point line).
  int TableOutputCurve(int c, int x) const {
    int n = int(lut.outputEntries);
    std::vector<double> s;
    double step, step2;
    if (n <= 2) {
      n = 4096;
      step = 65535.0 / 4095.0;
      step2 = 15;
      if (x == 65535) return 65535;
      return Blend(x, step, step2, [](int k) { return 16.0 * k; });
    }
    const std::uint16_t* t = &lut.outputTables[std::size_t(c) * n];
    if (x == 65535) return t[n - 1];
    step = 65535.0 / (n - 1);
    step2 = 65536.0 / n;
    return Blend(x, step, step2, [&](int k) { return double(t[k]); });
  }

  template <typename S>
  static int Blend(int x, double step, double step2, S sample) {
    const int i = int(x / step);
    const double f = (x - i * step) / step2;
    return int(sample(i) * (1 - f) + sample(i + 1) * f + 0.5);
  }

  // Original grid node, channel c.
  double Node(int i, int j, int k, int c) const {
    const int n = lut.gridPoints;
    return lut.clut[(std::size_t((i * n + j) * n + k)) * lut.outputChannels + c];
  }

  void OffsetLab(double q[3]) const {
    double L = q[0] * 100.0 / 65280.0, a = (q[1] - 32768) / 256.0, b = (q[2] - 32768) / 256.0;
    double C = std::sqrt(a * a + b * b), h = std::atan2(b, a) * 57.2958;
    if (h < 0) h += 360;
    L = std::min(100.0, std::max(0.0, L + dL));
    C = std::max(0.0, std::min(100.0, C + dC));
    h += dH;
    if (h > 360) h -= 360;
    if (h < 0) h += 360;
    a = C * std::cos(h * 0.0174533);
    b = C * std::sin(h * 0.0174533);
    q[0] = L < 0 ? 0 : L > 100 ? 65280 : int(L * 65280.0 / 100.0);
    q[1] = int(a * 256.0 + 32768) & 0xffff;
    q[2] = int(b * 256.0 + 32768) & 0xffff;
  }

  // Grid value (Lab encoding) at a position of the original grid, evaluated by
  // walking the cell's vertices in the order of decreasing fractions.
  void EvaluateOriginal(const double p[3], bool offsetNodes, double out[3]) const {
    const int n = lut.gridPoints;
    const double step = 65536.0 / (n - 1);
    int idx[3];
    double f[3];
    for (int a = 0; a < 3; ++a) {
      idx[a] = std::min(int(p[a] / step), n - 2);
      f[a] = (p[a] - int(idx[a] * step)) / step;
    }
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int x, int y) { return f[x] > f[y]; });
    auto vertex = [&](const int d[3], double q[3]) {
      for (int c = 0; c < 3; ++c) q[c] = Node(idx[0] + d[0], idx[1] + d[1], idx[2] + d[2], c);
      if (offsetNodes) OffsetLab(q);
    };
    int d[3] = {0, 0, 0};
    double prev[3], v000[3];
    vertex(d, v000);
    std::copy(v000, v000 + 3, prev);
    double sum[3] = {0, 0, 0};
    for (int s = 0; s < 3; ++s) {
      d[order[s]] = 1;
      double next[3];
      vertex(d, next);
      for (int c = 0; c < 3; ++c) sum[c] += f[order[s]] * (next[c] - prev[c]);
      std::copy(next, next + 3, prev);
    }
    for (int c = 0; c < 3; ++c) out[c] = v000[c] + std::trunc(sum[c]);
  }

  // Working-space node of the 17-point grid, times 256.
  void RgbNode(int i, int j, int k, double rgb[3]) const {
    const int n = lut.gridPoints;
    const bool offset = dL != 0 || dC != 0 || dH != 0;
    double q[3];
    if (n == 17) {
      for (int c = 0; c < 3; ++c) q[c] = Node(i, j, k, c);
      if (offset) OffsetLab(q);
    } else {
      const double p[3] = {i == 16 ? 65535.0 : 4096.0 * i, j == 16 ? 65535.0 : 4096.0 * j,
                           k == 16 ? 65535.0 : 4096.0 * k};
      // 9- and 33-point grids take the offsets before resampling.
      EvaluateOriginal(p, offset && (n == 9 || n == 33), q);
      if (offset && n != 9 && n != 33) OffsetLab(q);
    }
    double t[3];
    for (int c = 0; c < 3; ++c) t[c] = TableOutputCurve(c, int(q[c]) & 0xffff);
    const double L = t[0] * 100.0 / 65280.0, a = (t[1] - 32768) / 256.0, b = (t[2] - 32768) / 256.0;
    auto inv = [](double f) { return f > 0.2069 ? f * f * f : (f - 0.137931) / 7.787; };
    double fy, Y;
    if (L > 7.9996) {
      fy = (L + 16) / 116;
      Y = fy * fy * fy;
    } else {
      Y = L / 903.3;
      fy = 7.787 * Y + 0.137931;
    }
    const double XYZ[3] = {inv(fy + a / 500) * white[0], Y * white[1],
                           inv(fy - b / 200) * white[2]};
    for (int r = 0; r < 3; ++r) {
      const double* m = kMatrices[Space()][r];
      double v = (m[0] * XYZ[0] + m[1] * XYZ[1] + m[2] * XYZ[2]) * 255;
      v = std::min(255.0, std::max(0.0, v));
      rgb[r] = std::trunc(v) * 256;
    }
  }

  int OutputCurve(int c, int v) const {
    auto srgb = [](double x) {
      return x < 0.00304 ? 65535 * x * 12.92 : (std::pow(x, 0.4167) * 1.055 - 0.055) * 65535;
    };
    const double x = v / 65535.0;
    const double e = (code == 22 || code == 23) ? 256.0 / 563.0 : 0.5556;
    if (custom[0] != nullptr) {
      int r = v == 65535 ? 65535 : Blend(v, 257, 256, [&](int k) { return custom[c][k] * 256.0; });
      return sixteen ? r : r >> 8;
    }
    switch (code) {
      case 8:
        return v == 65535 ? 255 : int(srgb(x)) >> 8;
      case 9:
        return v == 65535 ? 65535 : int(srgb(x));
      case 10:
      case 20:
      case 24:
      case 28:
        return TableOutputCurve(c, v) >> 8;
      case 22:
      case 26:
      case 30:
        return int(std::pow(x, e) * 65535) >> 8;
      case 23:
      case 27:
      case 31:
        return int(std::pow(x, e) * 65535);
      default:
        return TableOutputCurve(c, v);
    }
  }

  void Convert(const int in[3], int out[3]) const {
    int cell[3];
    double f[3];
    for (int c = 0; c < 3; ++c) {
      int x = sixteen ? in[c] : (in[c] == 255 ? 65535 : 256 * in[c]);
      int t = InputCurve(c, x);
      cell[c] = t >> 12;
      f[c] = (t & 4095) / 4096.0;
    }
    int order[3] = {0, 1, 2};
    std::stable_sort(order, order + 3, [&](int x, int y) { return f[x] > f[y]; });
    int d[3] = {0, 0, 0};
    double v000[3], prev[3], sum[3] = {0, 0, 0};
    RgbNode(cell[0], cell[1], cell[2], v000);
    std::copy(v000, v000 + 3, prev);
    for (int s = 0; s < 3; ++s) {
      d[order[s]] = 1;
      double next[3];
      RgbNode(cell[0] + d[0], cell[1] + d[1], cell[2] + d[2], next);
      for (int c = 0; c < 3; ++c) sum[c] += f[order[s]] * (next[c] - prev[c]);
      std::copy(next, next + 3, prev);
    }
    for (int c = 0; c < 3; ++c) {
      const int v = int(std::floor(v000[c] + sum[c]));
      out[c] = OutputCurve(c, v) & (sixteen ? 0xffff : 0xff);
    }
  }
};

}  // namespace colour_test
