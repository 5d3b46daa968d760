#include "lab_colour.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>

using namespace ICC40::ICC_UNIT;

namespace {

TEST(LabColour, LabToRgbAtKnownPoints) {
  struct Case {
    double L, a, b;
    double X, Y, Z, R, G, B;
  } cases[] = {
      {50, 0, 0, 0.17761, 0.18419, 0.15197, 46.96, 46.96, 46.96},
      {100, 0, 0, 0.96429, 1.0, 0.82510, 254.98, 255, 255},
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    LabSample s;
    SelectColorMatrices(s, 0);
    s.L = c.L;
    s.a = c.a;
    s.b = c.b;
    LabToRgb(s);
    EXPECT_NEAR(s.X, c.X, 5e-5) << c.L;
    EXPECT_NEAR(s.Y, c.Y, 5e-5) << c.L;
    EXPECT_NEAR(s.Z, c.Z, 5e-5) << c.L;
    EXPECT_NEAR(s.R, c.R, 0.01) << c.L;
    EXPECT_NEAR(s.G, c.G, 0.01) << c.L;
    EXPECT_NEAR(s.B, c.B, 0.01) << c.L;
  }
  // The linear branch below L = 7.9996, the cube above it.
  LabSample lin, cube;
  lin.L = 7.9996;
  cube.L = 8;
  LabToRgb(lin);
  LabToRgb(cube);
  EXPECT_DOUBLE_EQ(lin.Y, 7.9996 / 903.3);
  EXPECT_DOUBLE_EQ(cube.Y, std::pow(24.0 / 116.0, 3));
}

// Chroma is capped at 100 by any offset, also a zero one (a deliberate
// difference from a plain LCh shift).
TEST(LabColour, LChOffsetClampsAndWraps) {
  struct Case {
    double L, C, h, dL, dC, dH;
    double wantL, wantC, wantH;
  } cases[] = {
      {90, 20, 30, 14, 0, 0, 100, 20, 30}, {5, 20, 30, -10, 0, 0, 0, 20, 30},
      {50, 10, 30, 0, -13, 0, 50, 0, 30},  {50, 130, 30, 0, 0, 0, 50, 100, 30},
      {50, 20, 350, 0, 0, 20, 50, 20, 10}, {50, 20, 10, 0, 0, -20, 50, 20, 350},
      {50, 20, 10, 0, 0, 400, 50, 20, 50},
  };
  for (const Case& c : cases) {
    LabSample s;
    SelectColorMatrices(s, 0);
    s.L = c.L;
    s.C = c.C;
    s.h = c.h;
    OffsetLCh(s, c.dL, c.dC, c.dH);
    EXPECT_DOUBLE_EQ(s.L, c.wantL);
    EXPECT_DOUBLE_EQ(s.C, c.wantC);
    EXPECT_NEAR(s.h, c.wantH, 1e-9);
    EXPECT_NEAR(s.a, c.wantC * std::cos(c.wantH * 0.0174533), 1e-9);
    EXPECT_NEAR(s.b, c.wantC * std::sin(c.wantH * 0.0174533), 1e-9);
  }
}

TEST(LabColour, GridEncoding) {
  LabSample s;
  DecodeGridLab(32768, 32768, 32768, s);
  EXPECT_NEAR(s.L, 50.196, 1e-3);
  EXPECT_EQ(s.a, 0);
  EXPECT_EQ(s.h, 0);
  DecodeGridLab(65280, 32768 - 256, 32768 - 256, s);  // a = b = -1: h = 225
  EXPECT_NEAR(s.h, 225, 1e-3);
  std::int32_t q0, q1, q2;
  s.L = 50;
  s.a = -1.3;
  s.b = 2;
  EncodeGridLab(s, q0, q1, q2);
  EXPECT_EQ(q0, 32640);
  EXPECT_EQ(q1, 32435);
  EXPECT_EQ(q2, 33280);
  s.L = 101;
  EncodeGridLab(s, q0, q1, q2);
  EXPECT_EQ(q0, 65280);
  s.L = -1;
  EncodeGridLab(s, q0, q1, q2);
  EXPECT_EQ(q0, 0);
}

// The working spaces' matrices against the ones Little CMS builds from each
// space's primaries and white (adapted to D50).
TEST(LabColour, WorkingSpacesMatchLittleCms) {
  struct Space {
    double wx, wy, p[6];
  } spaces[] = {
      {0.3127, 0.3290, {0.64, 0.33, 0.30, 0.60, 0.15, 0.06}},     // sRGB
      {0.3127, 0.3290, {0.64, 0.33, 0.21, 0.71, 0.15, 0.06}},     // Adobe RGB (1998)
      {0.3127, 0.3290, {0.625, 0.34, 0.28, 0.595, 0.155, 0.07}},  // Apple RGB
      {0.3457, 0.3585, {0.63, 0.34, 0.295, 0.605, 0.15, 0.075}},  // ColorMatch RGB
  };
  for (int i = 0; i < 4; ++i) {
    const Space& sp = spaces[i];
    cmsCIExyY white = {sp.wx, sp.wy, 1.0};
    cmsCIExyYTRIPLE prim = {{sp.p[0], sp.p[1], 1}, {sp.p[2], sp.p[3], 1}, {sp.p[4], sp.p[5], 1}};
    cmsToneCurve* lin = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {lin, lin, lin};
    cmsHPROFILE rgb = cmsCreateRGBProfile(&white, &prim, curves);
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    // XYZ (D50) to linear RGB through Little CMS, column by column.
    cmsHTRANSFORM t = cmsCreateTransform(xyz, TYPE_XYZ_DBL, rgb, TYPE_RGB_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    LabSample s;
    SelectColorMatrices(s, i == 0 ? 0xffff : i);
    for (int col = 0; col < 3; ++col) {
      // A small XYZ step keeps every channel inside the range.
      cmsCIEXYZ base = {0.3, 0.3, 0.3}, step = base;
      (&step.X)[col] += 0.01;
      double a[3], b[3];
      cmsDoTransform(t, &base, a, 1);
      cmsDoTransform(t, &step, b, 1);
      for (int row = 0; row < 3; ++row)
        EXPECT_NEAR(s.toRgb[row][col], (b[row] - a[row]) / 0.01, 5e-4)
            << "space " << i << " row " << row << " col " << col;
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(rgb);
    cmsCloseProfile(xyz);
    cmsFreeToneCurve(lin);
  }
  LabSample s;
  SelectColorMatrices(s, 2);
  SelectColorMatrices(s, 7);  // unknown index: matrix kept
  EXPECT_EQ(s.toRgb[0][0], 2.8513);
}

}  // namespace
