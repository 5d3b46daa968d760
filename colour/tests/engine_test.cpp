#include "icc_engine.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "conversion_model.h"
#include "test_profiles.h"
#include "testsupport/fresh_root.h"

using colour_test::ConversionModel;
using colour_test::ProfileRecipe;
using ICC40::ICC_ENG_S4::CIccEngineS;
using ICC40::ICCFILE::CLut;
using ICC40::ICCFILE::CLut16Type;
using ICC40::ICCFILE::Sig;

namespace {

constexpr int kNone = 0xffff;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { root = NewRoot("colour-engine-"); }
  std::string Make(const ProfileRecipe& recipe, const std::string& name) {
    std::string path = root + "/" + name;
    colour_test::WriteProfile(path, recipe);
    return path;
  }
  static CLut16Type LutOf(const CIccEngineS& e, const char* sig) {
    auto* tag = e.Profile().FindTag(Sig(sig));
    if (auto* l = dynamic_cast<const CLut16Type*>(tag)) return *l;
    return CLut16Type(*dynamic_cast<const CLut*>(tag));
  }
  std::string root;
};

std::vector<std::array<int, 3>> TestPixels(bool sixteen) {
  std::vector<std::array<int, 3>> px;
  const int top = sixteen ? 65535 : 255;
  for (int r : {0, top})
    for (int g : {0, top})
      for (int b : {0, top}) px.push_back({r, g, b});
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> d(0, top);
  for (int i = 0; i < 1500; ++i) px.push_back({d(rng), d(rng), d(rng)});
  for (int v = 0; v <= top; v += sixteen ? 4369 : 17) px.push_back({v, v, v});  // greys
  return px;
}

// Largest difference between the engine and the model over the test pixels.
int MaxModelDifference(CIccEngineS& e, const ConversionModel& model) {
  int worst = 0;
  for (const auto& p : TestPixels(model.sixteen)) {
    int want[3];
    model.Convert(p.data(), want);
    int got[3];
    if (model.sixteen) {
      std::uint16_t px[3] = {std::uint16_t(p[0]), std::uint16_t(p[1]), std::uint16_t(p[2])};
      e.Convert8(1, px, px);
      std::copy(px, px + 3, got);
    } else {
      std::uint8_t px[3] = {std::uint8_t(p[0]), std::uint8_t(p[1]), std::uint8_t(p[2])};
      e.Convert8(1, px, px);
      std::copy(px, px + 3, got);
    }
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got[c] - want[c]));
  }
  return worst;
}

// The v4 (lutAtoB) cases are compared with the model only: their grid is read
// with the version 2 Lab encoding, as the pipeline defines, which a standard
// transform would not do.
TEST_F(EngineTest, ConversionEqualsModelOfThePipeline) {
  struct Case {
    int grid, code, intent;
    bool v4;
  } cases[] = {{17, 8, 0, false},  {17, 9, 1, false},  {9, 8, 1, false},  {33, 9, 2, false},
               {17, 10, 0, false}, {17, 11, 0, false}, {9, 22, 0, false}, {33, 23, 0, false},
               {17, 26, 1, false}, {17, 27, 1, false}, {9, 30, 2, false}, {17, 31, 2, false},
               {17, 21, 0, false}, {17, 8, 0, true},   {17, 9, 1, true},  {5, 8, 0, false},
               {2, 9, 0, false},   {45, 8, 1, false},  {45, 11, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("grid " + std::to_string(c.grid) + " code " + std::to_string(c.code) +
                 (c.v4 ? " v4" : ""));
    ProfileRecipe recipe;
    recipe.gridPoints = c.grid;
    recipe.v4 = c.v4;
    std::string path = Make(recipe, "m" + std::to_string(c.grid) + (c.v4 ? "v4" : "") + ".icc");
    const bool sixteen = c.code % 2 == 1;
    CIccEngineS e;
    const int expectStatus = c.code;
    ASSERT_EQ(e.SetProfile(path.c_str(), c.intent, sixteen ? 1 : 0, c.code, 0, 0, 0), expectStatus);
    const char* sig = c.intent == 2 ? "A2B2" : c.intent == 0 ? "A2B0" : "A2B1";
    CLut16Type lut = LutOf(e, sig);
    ConversionModel model{lut};
    model.code = c.code;
    model.sixteen = sixteen;
    // The engine rounds nodes to whole working-space values and truncates the
    // interpolation: the model follows the same definition, so at most one
    // unit separates them (from the resampling's truncation of Lab values).
    EXPECT_LE(MaxModelDifference(e, model), c.grid == 17 ? 0 : 1);
  }
}

TEST_F(EngineTest, OffsetsAndCustomCurvesEqualModel) {
  for (int grid : {17, 9, 5}) {
    SCOPED_TRACE(grid);
    ProfileRecipe recipe;
    recipe.gridPoints = grid;
    std::string path = Make(recipe, "o" + std::to_string(grid) + ".icc");
    CIccEngineS e;
    ASSERT_EQ(e.SetProfile(path.c_str(), 0, 0, 8, 0, 0, 0), 8);
    CLut16Type lut = LutOf(e, "A2B0");
    // Offsets: the rebuild uses the fractional values.
    ASSERT_EQ(e.Adjust(1.5, -12.0, 30.0), 8);
    ConversionModel model{lut};
    model.dL = 1.5;
    model.dC = -12.0;
    model.dH = 30.0;
    EXPECT_LE(MaxModelDifference(e, model), grid == 17 ? 0 : 1);
    // Caller's curves replace the type code's curve.
    std::vector<std::uint8_t> r(256), g(256), b(256);
    for (int i = 0; i < 256; ++i) {
      r[i] = std::uint8_t(255 - i);
      g[i] = std::uint8_t(i / 2);
      b[i] = std::uint8_t(std::min(255, i * 2));
    }
    ASSERT_EQ(e.AdjustOutputTables(r.data(), g.data(), b.data(), 256), 8);
    model.custom[0] = r.data();
    model.custom[1] = g.data();
    model.custom[2] = b.data();
    EXPECT_LE(MaxModelDifference(e, model), grid == 17 ? 0 : 1);
    // Table value at 257 k is 256 curve[k]; 255 and 65535 stay full scale.
    EXPECT_EQ(e.OutputTable(1)[257 * 100], g[100]);
    EXPECT_EQ(e.OutputTable(0)[65535], 255);
  }
}

struct Difference {
  double mean = 0, worst = 0;
};

// Colour differences (CIE76) between the engine and a Little CMS transform of
// the same profile to sRGB, with the Little CMS intent matching the engine's
// table (relative colorimetric for A2B1, perceptual for A2B0).
Difference CompareWithLittleCms(CIccEngineS& e, const std::string& path, bool sixteen,
                                int lcmsIntent) {
  cmsHPROFILE in = cmsOpenProfileFromFile(path.c_str(), "r");
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  const cmsUInt32Number type = sixteen ? TYPE_RGB_16 : TYPE_RGB_8;
  cmsHTRANSFORM ref = cmsCreateTransform(in, type, srgb, type, lcmsIntent, 0);
  cmsHTRANSFORM toLab =
      cmsCreateTransform(srgb, type, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  Difference d;
  int n = 0;
  for (const auto& p : TestPixels(false)) {
    cmsCIELab a, b;
    if (sixteen) {
      std::uint16_t ours[3], theirs[3];
      for (int c = 0; c < 3; ++c) ours[c] = std::uint16_t(p[c] * 257);
      cmsDoTransform(ref, ours, theirs, 1);
      e.Convert8(1, ours, ours);
      cmsDoTransform(toLab, ours, &a, 1);
      cmsDoTransform(toLab, theirs, &b, 1);
    } else {
      std::uint8_t ours[3] = {std::uint8_t(p[0]), std::uint8_t(p[1]), std::uint8_t(p[2])};
      std::uint8_t theirs[3];
      cmsDoTransform(ref, ours, theirs, 1);
      e.Convert8(1, ours, ours);
      cmsDoTransform(toLab, ours, &a, 1);
      cmsDoTransform(toLab, theirs, &b, 1);
    }
    const double de = cmsDeltaE(&a, &b);
    d.mean += de;
    d.worst = std::max(d.worst, de);
    ++n;
  }
  d.mean /= n;
  cmsDeleteTransform(ref);
  cmsDeleteTransform(toLab);
  cmsCloseProfile(in);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  return d;
}

// Against Little CMS: the same profile to sRGB, relative colorimetric (A2B1),
// 8-bit (code 8) and 16-bit (code 9). Deliberate differences of this pipeline:
// grid nodes cut to whole linear RGB values (always down), interpolation in
// linear RGB with truncation, an 8-bit input v read as 256 v on a grid
// spanning 65536, and the sRGB curve constants 0.00304 and 0.4167. They show
// most in dark colours, where one unit of linear RGB is several units of
// encoded RGB: the mean colour difference stays below 1 and the worst below
// 6.5 (CIE76).
TEST_F(EngineTest, StaysCloseToLittleCms) {
  for (int grid : {9, 17, 33})
    for (bool sixteen : {false, true}) {
      SCOPED_TRACE(std::to_string(grid) + (sixteen ? " 16-bit" : " 8-bit"));
      ProfileRecipe recipe;
      recipe.gridPoints = grid;
      std::string path = Make(recipe, "l" + std::to_string(grid) + ".icc");
      CIccEngineS e;
      const int code = sixteen ? 9 : 8;
      ASSERT_EQ(e.SetProfile(path.c_str(), 1, sixteen ? 1 : 0, code, 0, 0, 0), code);
      const Difference d = CompareWithLittleCms(e, path, sixteen, INTENT_RELATIVE_COLORIMETRIC);
      EXPECT_LT(d.mean, 1.0);
      EXPECT_LT(d.worst, 6.5);
    }
}

// The table forms real scanner profiles ship, each under A2B1 and judged
// against Little CMS as above: 8-bit luts, lutAtoB tables with parametric
// curves, and grids of any size from 2 points (resampled to 17 as 9 and 33
// points are). The lutAtoB cases carry the version 2 Lab encoding that the
// pipeline reads, which Little CMS reads as version 4 (up to 0.4 in L).
TEST_F(EngineTest, TableFormsStayCloseToLittleCms) {
  using colour_test::LutForm;
  struct Case {
    const char* name;
    LutForm form;
    int grid;
    double mean, worst;
  } cases[] = {
      {"lut8 17", LutForm::kLut8, 17, 1.0, 6.5},
      {"lut8 9", LutForm::kLut8, 9, 1.0, 6.5},
      {"lut8 52", LutForm::kLut8, 52, 1.0, 6.5},
      {"para 17", LutForm::kParametric, 17, 1.25, 6.5},
      {"para 5", LutForm::kParametric, 5, 1.25, 6.5},
      {"lutAtoB 40", LutForm::kLutAtoB, 40, 1.25, 6.5},
      {"lut16 2", LutForm::kLut16, 2, 1.0, 6.5},
      {"lut16 3", LutForm::kLut16, 3, 1.0, 6.5},
      {"lut16 34", LutForm::kLut16, 34, 1.0, 6.5},
      {"lut16 65", LutForm::kLut16, 65, 1.0, 6.5},
  };
  for (const Case& c : cases) {
    ProfileRecipe recipe;
    recipe.gridPoints = c.grid;
    recipe.form[1] = c.form;
    recipe.a2b0 = recipe.a2b2 = false;
    std::string path = Make(recipe, std::string(c.name) + ".icc");
    for (bool sixteen : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (sixteen ? " 16-bit" : " 8-bit"));
      CIccEngineS e;
      const int code = sixteen ? 9 : 8;
      ASSERT_EQ(e.SetProfile(path.c_str(), 1, sixteen ? 1 : 0, code, 0, 0, 0), code);
      const Difference d = CompareWithLittleCms(e, path, sixteen, INTENT_RELATIVE_COLORIMETRIC);
      EXPECT_LT(d.mean, c.mean);
      EXPECT_LT(d.worst, c.worst);
    }
  }
}

// Profiles whose tables do not take RGB to Lab are refused whole, with
// nothing kept: read as RGB-to-Lab they would give wrong colours.
TEST_F(EngineTest, ProfilesNotFromRgbToLabAreRefused) {
  ProfileRecipe xyz;
  xyz.connectionSpace = cmsSigXYZData;
  ProfileRecipe xyzV4 = xyz;
  xyzV4.v4 = true;
  ProfileRecipe abstract;
  abstract.colourSpace = cmsSigLabData;
  ProfileRecipe cmyk;
  cmyk.colourSpace = cmsSigCmykData;
  std::vector<std::string> paths = {Make(xyz, "xyz.icc"), Make(xyzV4, "xyz4.icc"),
                                    Make(abstract, "abst.icc"), Make(cmyk, "cmyk.icc")};
  // Profiles Debian ships: Lab to Lab (lut16 grids of 16 and 33 points) and
  // XYZ to XYZ.
  for (const char* p : {"/usr/share/color/icc/LCMSLABI.ICM", "/usr/share/color/icc/ITULab.icc",
                        "/usr/share/color/icc/LCMSXYZI.ICM"}) {
    ASSERT_TRUE(std::filesystem::exists(p)) << p << " (package icc-profiles-free)";
    paths.push_back(p);
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    for (int intent = 0; intent < 4; ++intent) {
      CIccEngineS e;
      EXPECT_EQ(e.SetProfile(path.c_str(), intent, 0, 8, 0, 0, 0), kNone);
      EXPECT_TRUE(e.Profile().tags.empty());
      EXPECT_FALSE(e.HoldsTables());
      EXPECT_EQ(e.SetIntent(intent == 1 ? 0 : 1, 0, 8), kNone);
    }
  }
}

// A table the engine cannot use refuses its own intents only; the others
// convert. A lutAtoB whose matrix or M curves change the colours is such a
// table (the conversion has no stage for them), and so is an element whose
// counts do not fit it; a media white that cannot be read refuses intent 3.
TEST_F(EngineTest, UnusableTableRefusesItsIntentOnly) {
  using colour_test::LutForm;
  auto convert = [](CIccEngineS& e) {
    std::uint8_t px[3] = {200, 40, 90};
    e.Convert8(1, px, px);
    return std::array<int, 3>{px[0], px[1], px[2]};
  };
  ProfileRecipe plain;
  plain.v4 = true;
  std::string plainPath = Make(plain, "plain4.icc");
  CIccEngineS reference;
  std::array<int, 3> want[3];
  for (int intent = 0; intent < 3; ++intent) {
    ASSERT_EQ(reference.SetProfile(plainPath.c_str(), intent, 0, 8, 0, 0, 0), 8);
    want[intent] = convert(reference);
  }
  for (LutForm form : {LutForm::kMatrix, LutForm::kMCurves}) {
    for (int bad = 0; bad < 3; ++bad) {
      ProfileRecipe recipe = plain;
      recipe.form[bad] = form;
      const std::string path =
          Make(recipe, "bad" + std::to_string(bad) + std::to_string(int(form)) + ".icc");
      for (int intent = 0; intent < 4; ++intent) {
        SCOPED_TRACE("form " + std::to_string(int(form)) + " bad table " + std::to_string(bad) +
                     " intent " + std::to_string(intent));
        const int table = intent == 3 ? 1 : intent;
        CIccEngineS e;
        if (table == bad) {
          EXPECT_EQ(e.SetProfile(path.c_str(), intent, 0, 8, 0, 0, 0), kNone);
          std::uint8_t px[3] = {200, 40, 90};
          e.Convert8(1, px, px);
          EXPECT_EQ(px[0], 200);
        } else {
          EXPECT_EQ(e.SetProfile(path.c_str(), intent, 0, 8, 0, 0, 0), 8);
          if (intent < 3) {
            EXPECT_EQ(convert(e), want[table]);
          }
        }
      }
    }
  }
  // Damage inside the A2B0 element, and a "wtpt" element too short for its
  // numbers.
  std::vector<std::uint8_t> bytes = colour_test::ReadBytes(Make(ProfileRecipe{}, "v2.icc"));
  const std::uint32_t count = (bytes[130] << 8) | bytes[131];
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* entry = bytes.data() + 132 + 12 * i;
    const std::size_t at = (entry[4] << 24) | (entry[5] << 16) | (entry[6] << 8) | entry[7];
    if (std::memcmp(entry, "A2B0", 4) == 0) bytes[at + 10] = 200;  // grid points
    if (std::memcmp(entry, "wtpt", 4) == 0) entry[11] = 12;        // size
  }
  const std::string damaged = root + "/damaged.icc";
  colour_test::WriteBytes(damaged, bytes);
  CIccEngineS e;
  EXPECT_EQ(e.SetProfile(damaged.c_str(), 0, 0, 8, 0, 0, 0), kNone);
  EXPECT_EQ(e.SetProfile(damaged.c_str(), 1, 0, 8, 0, 0, 0), 8);
  EXPECT_EQ(e.SetProfile(damaged.c_str(), 2, 0, 8, 0, 0, 0), 8);
  EXPECT_EQ(e.SetProfile(damaged.c_str(), 3, 0, 8, 0, 0, 0), kNone);
}

TEST_F(EngineTest, InputMapsAndTetrahedra) {
  ProfileRecipe recipe;
  recipe.inputEntries = 0;  // identity input curves
  std::string path = Make(recipe, "id.icc");
  CIccEngineS e;
  ASSERT_EQ(e.SetProfile(path.c_str(), 0, 0, 11, 0, 0, 0), 11);
  ASSERT_EQ(e.InputMapEntries(), 256);
  // 255 is looked up as 65535: cell 15 with fraction 4095, not node 16.
  EXPECT_EQ(e.InputMap(0, 255), (15u << 16) | 4095u);
  EXPECT_EQ(e.InputMap(1, 128), (8u << 16) | 0u);
  EXPECT_EQ(e.InputMap(2, 1), 256u);
  // In 16-bit mode with fractions 0 the pixel lands on a grid node; code 11
  // passes the table's (near identity) output curve, so the node values times
  // 256 come back through it.
  ASSERT_EQ(e.SetProfile(path.c_str(), 0, 1, 11, 0, 0, 0), 11);
  const std::array<std::int32_t, 72> cell = e.Cell(3, 5, 7);
  std::uint16_t px[3] = {3 << 12, 5 << 12, 7 << 12};
  e.Convert8(1, px, px);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(px[c], e.OutputTable(c)[cell[c * 4] >> 12]) << c;
  for (int t = 0; t < 6; ++t)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(cell[t * 12 + c * 4], cell[c * 4]);
  // Every order of the fractions, with the ties: fR = fG = fB picks T5,
  // fR = fG > fB picks T3, fR > fG = fB picks T1.
  struct Order {
    int fr, fg, fb, t;
  } orders[] = {{3, 2, 1, 0}, {3, 1, 2, 1}, {2, 1, 3, 2}, {2, 3, 1, 3}, {1, 3, 2, 4},
                {1, 2, 3, 5}, {5, 5, 5, 5}, {5, 5, 1, 3}, {5, 1, 1, 1}, {1, 5, 5, 5},
                {5, 1, 5, 2}, {1, 5, 1, 4}, {1, 1, 5, 5}, {0, 0, 0, 5}};
  for (const Order& o : orders)
    EXPECT_EQ(CIccEngineS::Tetrahedron(o.fr, o.fg, o.fb), o.t) << o.fr << o.fg << o.fb;
  // Data and buffer apart: the data stay as they were.
  std::uint16_t data[6] = {1000, 2000, 3000, 65535, 0, 40000}, out[6] = {};
  const std::uint16_t copy[6] = {1000, 2000, 3000, 65535, 0, 40000};
  e.Convert8(2, data, out);
  EXPECT_TRUE(std::equal(data, data + 6, copy));
  std::uint16_t inPlace[6] = {1000, 2000, 3000, 65535, 0, 40000};
  e.Convert8(2, inPlace, inPlace);
  EXPECT_TRUE(std::equal(inPlace, inPlace + 6, out));
}

TEST_F(EngineTest, OutputCurvesEndAtFullScale) {
  std::string path = Make(ProfileRecipe{}, "ends.icc");
  struct Case {
    int code, mode, last;
  } cases[] = {{8, 0, 255}, {9, 1, 65535}, {22, 0, 255}, {23, 1, 65535}, {27, 1, 65535}};
  for (const Case& c : cases) {
    CIccEngineS e;
    ASSERT_EQ(e.SetProfile(path.c_str(), 0, c.mode, c.code, 0, 0, 0), c.code);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(e.OutputTable(ch)[65535], c.last) << c.code;
  }
  // Adobe RGB (1998) encodes with gamma 563/256; Apple RGB with 1.8.
  CIccEngineS adobe, apple;
  adobe.SetProfile(path.c_str(), 0, 1, 23, 0, 0, 0);
  apple.SetProfile(path.c_str(), 0, 1, 27, 0, 0, 0);
  EXPECT_EQ(adobe.OutputTable(0)[32768], int(std::pow(32768 / 65535.0, 256.0 / 563.0) * 65535));
  EXPECT_EQ(apple.OutputTable(0)[32768], int(std::pow(32768 / 65535.0, 0.5556) * 65535));
}

TEST_F(EngineTest, ProfileLoadingAndStatus) {
  std::string path = Make(ProfileRecipe{}, "load.icc");
  CIccEngineS e;
  for (const char* p : {"NULL", "Lab", static_cast<const char*>(nullptr), "/no/such/file.icc"})
    EXPECT_EQ(e.SetProfile(p, 0, 0, 8, 0, 0, 0), kNone) << (p ? p : "null");
  EXPECT_EQ(e.SetProfile(path.c_str(), 0, 0, 12, 0, 0, 0), 8);
  EXPECT_EQ(e.SetProfile(path.c_str(), 0, 1, 13, 0, 0, 0), 9);
  EXPECT_EQ(e.SetProfile(path.c_str(), 0, 0, 14, 0, 0, 0), kNone);
  EXPECT_EQ(e.SetProfile(path.c_str(), 0, 2, 8, 0, 0, 0), kNone);
  // Same path, intent and mode: answered without reading, other code ignored.
  ASSERT_EQ(e.SetProfile(path.c_str(), 1, 0, 8, 0, 0, 0), 8);
  std::string moved = path + ".moved";
  std::filesystem::rename(path, moved);
  EXPECT_EQ(e.SetProfile(path.c_str(), 1, 0, 10, 0, 0, 0), 8);
  // Another intent reloads (and now finds no file).
  EXPECT_EQ(e.SetProfile(path.c_str(), 2, 0, 8, 0, 0, 0), kNone);
  std::filesystem::rename(moved, path);
  // A path longer than the remembered-path buffer is refused.
  std::string longDir = root + "/" + std::string(130, 'd');
  std::filesystem::create_directories(longDir);
  std::filesystem::copy_file(path, longDir + "/p.icc");
  EXPECT_EQ(e.SetProfile((longDir + "/p.icc").c_str(), 0, 0, 8, 0, 0, 0), kNone);
  EXPECT_EQ(e.SetProfile(path.c_str(), 0, 0, 8, 0, 0, 0), 8);
  // A Windows path is taken under the root.
  std::filesystem::create_directories(root + "/c/prof");
  std::filesystem::copy_file(path, root + "/c/prof/win.icc");
  EXPECT_EQ(e.SetProfile("c:\\prof\\win.icc", 0, 0, 8, 0, 0, 0), 8);
}

TEST_F(EngineTest, IntentSelectsTableWithColorimetricFallback) {
  ProfileRecipe only0;
  only0.a2b1 = only0.a2b2 = false;
  ProfileRecipe only1;
  only1.a2b0 = only1.a2b2 = false;
  std::string full = Make(ProfileRecipe{}, "full.icc");
  std::string p0 = Make(only0, "only0.icc");
  std::string p1 = Make(only1, "only1.icc");
  auto convert = [](CIccEngineS& e) {
    std::uint8_t px[3] = {200, 40, 90};
    e.Convert8(1, px, px);
    return std::array<int, 3>{px[0], px[1], px[2]};
  };
  CIccEngineS e;
  std::array<int, 3> byIntent[4];
  for (int intent = 0; intent < 4; ++intent) {
    ASSERT_EQ(e.SetProfile(full.c_str(), intent, 0, 8, 0, 0, 0), 8);
    byIntent[intent] = convert(e);
  }
  EXPECT_NE(byIntent[0], byIntent[1]);
  EXPECT_NE(byIntent[2], byIntent[1]);
  // Intent 3 uses A2B1 with the profile's media white (D50 here): close to intent 1.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(byIntent[3][c], byIntent[1][c], 2);
  // A profile with only A2B1 serves every intent from it (a standard transform
  // would fall back to A2B0 instead: a deliberate difference).
  for (int intent = 0; intent < 4; ++intent) {
    ASSERT_EQ(e.SetProfile(p1.c_str(), intent, 0, 8, 0, 0, 0), 8);
    EXPECT_EQ(convert(e), byIntent[1]) << intent;
  }
  // A profile with only A2B0: no usable table for the other intents.
  EXPECT_EQ(e.SetProfile(p0.c_str(), 0, 0, 8, 0, 0, 0), 8);
  EXPECT_EQ(convert(e), byIntent[0]);
  EXPECT_EQ(e.SetProfile(p0.c_str(), 1, 0, 8, 0, 0, 0), kNone);
}

// Intent 3 takes A2B1 with the profile's media white in place of the default.
TEST_F(EngineTest, AbsoluteIntentUsesMediaWhite) {
  ProfileRecipe recipe;
  recipe.white[0] = 0.93;
  recipe.white[2] = 1.02;
  std::string path = Make(recipe, "white.icc");
  CIccEngineS e;
  ASSERT_EQ(e.SetProfile(path.c_str(), 3, 0, 8, 0, 0, 0), 8);
  auto* white = dynamic_cast<const ICC40::ICCFILE::CXYZType*>(e.Profile().FindTag(Sig("wtpt")));
  ASSERT_NE(white, nullptr);
  CLut16Type lut = LutOf(e, "A2B1");
  ConversionModel model{lut};
  model.white[0] = white->rawX / 65535.0;
  model.white[1] = white->rawY / 65535.0;
  model.white[2] = white->rawZ / 65535.0;
  EXPECT_EQ(MaxModelDifference(e, model), 0);
  CIccEngineS relative;
  ASSERT_EQ(relative.SetProfile(path.c_str(), 1, 0, 8, 0, 0, 0), 8);
  std::uint8_t a[3] = {250, 250, 250}, b[3] = {250, 250, 250};
  e.Convert8(1, a, a);
  relative.Convert8(1, b, b);
  // Less X and more Z in the white: less red and more blue.
  EXPECT_LT(a[0], b[0]);
  EXPECT_GT(a[2], b[2]);
}

TEST_F(EngineTest, IntentChangeWithoutTableNeverMixesModes) {
  ProfileRecipe only0;
  only0.a2b1 = only0.a2b2 = false;
  std::string p0 = Make(only0, "only0.icc");
  CIccEngineS e;
  ASSERT_EQ(e.SetProfile(p0.c_str(), 0, 0, 8, 0, 0, 0), 8);
  // Same mode, intent without a table: the earlier tables stay in use.
  EXPECT_EQ(e.SetIntent(1, 0, 10), 10);
  std::uint8_t px[3] = {10, 20, 30};
  e.Convert8(1, px, px);
  // 16-bit mode, intent without a table: the 256-entry maps must not serve
  // 16-bit values, so the engine has no usable profile.
  EXPECT_EQ(e.SetIntent(2, 1, 9), kNone);
  // Back to an intent with a table in 16-bit mode: rebuilt for 16 bits.
  EXPECT_EQ(e.SetIntent(0, 1, 9), 9);
  EXPECT_EQ(e.InputMapEntries(), 65536);
  std::uint16_t wide[3] = {65535, 0, 30000};
  e.Convert8(1, wide, wide);
  // Same intent and mode: the new code is ignored.
  EXPECT_EQ(e.SetIntent(0, 1, 11), 9);
  // Signed variants of an 8-bit conversion keep 256-entry maps.
  EXPECT_EQ(e.SetIntent(0, 3, 8), 8);
  EXPECT_EQ(e.InputMapEntries(), 256);
}

TEST_F(EngineTest, AdjustRebuildsOnlyForWholeUnitChanges) {
  std::string path = Make(ProfileRecipe{}, "adj.icc");
  CIccEngineS e;
  ASSERT_EQ(e.SetProfile(path.c_str(), 0, 0, 8, 0, 0, 0), 8);
  auto cells = [&] {
    std::vector<std::int32_t> all;
    for (int i = 0; i < 16 * 16 * 16; ++i) {
      const auto cell = e.Cell(i / 256, i / 16 % 16, i % 16);
      all.insert(all.end(), cell.begin(), cell.end());
    }
    return all;
  };
  const auto plain = cells();
  ASSERT_EQ(e.Adjust(0.2, 0, 0), 8);
  EXPECT_EQ(cells(), plain);  // truncates to 0: nothing rebuilt
  ASSERT_EQ(e.Adjust(1.5, 0, 0), 8);
  const auto at15 = cells();
  EXPECT_NE(at15, plain);
  ASSERT_EQ(e.Adjust(1.9, 0, 0), 8);
  EXPECT_EQ(cells(), at15);  // still 1 after truncation
  // Offsets that are not numbers count as none; huge ones saturate.
  ASSERT_EQ(e.Adjust(NAN, INFINITY, -INFINITY), 8);
  EXPECT_EQ(cells(), plain);
  ASSERT_EQ(e.Adjust(1e300, -1e300, 1e300), 8);
  std::uint8_t px[3] = {90, 120, 200};
  e.Convert8(1, px, px);
  ASSERT_EQ(e.Adjust(1.5, 0, 0), 8);
  EXPECT_EQ(cells(), at15);
  // Count 0 or no curves: the type code's curve stays.
  const std::vector<std::int32_t> out(e.OutputTable(0), e.OutputTable(0) + 65536);
  std::uint8_t curve[256] = {};
  EXPECT_EQ(e.AdjustOutputTables(curve, curve, curve, 0), 8);
  EXPECT_EQ(e.AdjustOutputTables(nullptr, curve, curve, 256), 8);
  EXPECT_EQ(std::vector<std::int32_t>(e.OutputTable(0), e.OutputTable(0) + 65536), out);
  // A new profile load clears the offsets.
  ASSERT_EQ(e.SetProfile(path.c_str(), 1, 0, 8, 0, 0, 0), 8);
  ASSERT_EQ(e.SetProfile(path.c_str(), 0, 0, 8, 0, 0, 0), 8);
  EXPECT_EQ(cells(), plain);
}

TEST_F(EngineTest, UnusableTablesAreRefused) {
  // A lut16 with one input channel (a grey table) under A2B0.
  std::vector<std::uint8_t> lut(52, 0);
  std::memcpy(lut.data(), "mft2", 4);
  lut[8] = 1;
  lut[9] = 3;
  lut[10] = 2;
  lut[49] = 2;  // input entries
  lut[51] = 2;  // output entries
  lut.resize(52 + 2 * (2 + 8 * 3 + 6), 0);
  std::vector<std::uint8_t> f(144 + lut.size(), 0);
  f[131] = 1;
  std::memcpy(&f[132], "A2B0", 4);
  f[139] = 144;
  f[143] = std::uint8_t(lut.size());
  std::copy(lut.begin(), lut.end(), f.begin() + 144);
  std::string path = root + "/grey.icc";
  colour_test::WriteBytes(path, f);
  CIccEngineS e;
  EXPECT_EQ(e.SetProfile(path.c_str(), 0, 0, 8, 0, 0, 0), kNone);
  EXPECT_EQ(e.Adjust(3, 0, 0), kNone);
  std::uint8_t px[3] = {1, 2, 3};
  e.Convert8(1, px, px);
  EXPECT_EQ(px[0], 1);
}

}  // namespace
