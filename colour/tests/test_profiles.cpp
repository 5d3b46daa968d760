/*
 * Builds ICC profiles with Little CMS for the colour tests. WriteProfile makes an input-class
 * profile whose enabled A2B tags map RGB to Lab. Each tag either holds a pipeline from MakeLut or,
 * for the lut8 form, a raw "mft1" element that Lut8Element derives from the same pipeline. Every
 * pipeline runs input curves, then a grid sampled from an sRGB-to-Lab transform with a per-tag
 * chroma scale, then optionally M curves and a matrix, then output curves. The transform is
 * created once in WriteProfile and must outlive every tag built from it. SharedElementProfile
 * rewrites a saved profile so that many A2B0 entries share one table, and ReadBytes and WriteBytes
 * move whole files.
 */
#include "test_profiles.h"

#include <lcms2.h>
#include <lcms2_plugin.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/root.h"
#include "platform/byte_order.h"

namespace colour_test {
namespace {

// Passed through the grid sampler's void pointer: the sRGB-to-Lab transform and the chroma scale.
struct SamplerCargo {
  cmsHTRANSFORM toLab;
  double chroma;
};

// Converts a grid node from 16-bit RGB to Lab and scales a and b. L is clamped to 0..100 and
// encoded with 100 → 65280. For a and b, (v + 128) × 256 is clamped to 16 bits, so a = 0 → 32768
// and a = -128 → 0. Returning 1 lets Little CMS carry on sampling.
int Sample(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  auto* c = static_cast<SamplerCargo*>(cargo);
  cmsCIELab lab;
  cmsDoTransform(c->toLab, in, &lab, 1);
  lab.a *= c->chroma;
  lab.b *= c->chroma;
  double L = std::clamp(lab.L, 0.0, 100.0);
  out[0] = cmsUInt16Number(std::lround(L * 65280.0 / 100.0));
  out[1] = cmsUInt16Number(std::clamp(std::lround((lab.a + 128.0) * 256.0), 0L, 65535L));
  out[2] = cmsUInt16Number(std::clamp(std::lround((lab.b + 128.0) * 256.0), 0L, 65535L));
  return 1;
}

// Tabulated curve with value (i / (entries - 1))^power × 65535, so it needs at least 2 entries;
// entries 2 with power 1 gives {0, 65535}.
cmsToneCurve* Power(int entries, double power) {
  std::vector<cmsUInt16Number> t(entries);
  for (int i = 0; i < entries; ++i)
    t[i] = cmsUInt16Number(std::lround(std::pow(i / double(entries - 1), power) * 65535.0));
  return cmsBuildTabulatedToneCurve16(nullptr, entries, t.data());
}

// Parametric curves of the five ICC function types (Little CMS types 1 to 5).
cmsToneCurve* Parametric(int iccType, std::initializer_list<double> params) {
  std::vector<double> p(params);
  // The parameters are padded with zeros to 10 values, and Little CMS reads as many as the type
  // uses.
  p.resize(10, 0.0);
  return cmsBuildParametricToneCurve(nullptr, iccType + 1, p.data());
}

cmsPipeline* MakeLut(const ProfileRecipe& recipe, LutForm form, double chroma,
                     cmsHTRANSFORM toLab) {
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
  // Zero entries means 2-point linear curves. Otherwise the R and B input curves and the L output
  // curve get small powers, so the curves are not identities.
  const int inEntries = recipe.inputEntries == 0 ? 2 : recipe.inputEntries;
  const int outEntries = recipe.outputEntries == 0 ? 2 : recipe.outputEntries;
  cmsToneCurve* in[3] = {Power(inEntries, recipe.inputEntries ? 0.95 : 1.0), Power(inEntries, 1.0),
                         Power(inEntries, recipe.inputEntries ? 1.05 : 1.0)};
  cmsToneCurve* out[3] = {Power(outEntries, recipe.outputEntries ? 0.97 : 1.0),
                          Power(outEntries, 1.0), Power(outEntries, 1.0)};
  if (form == LutForm::kParametric) {
    // Input curves of function types 0, 1 and 2; on the output side type 4 on
    // L, and on a and b (which carry the neutral axis) types 3 and 0 that
    // leave the values as they are.
    for (int c = 0; c < 3; ++c) {
      // The default curves are freed before being replaced so they do not leak.
      cmsFreeToneCurve(in[c]);
      cmsFreeToneCurve(out[c]);
    }
    in[0] = Parametric(0, {1.1});
    in[1] = Parametric(1, {1.2, 1.05, -0.05});
    in[2] = Parametric(2, {0.9, 0.98, 0.01, 0.01});
    out[0] = Parametric(4, {1.05, 0.97, 0.02, 0.5, 0.02, 0.005, 0.001});
    out[1] = Parametric(3, {1.0, 1.0, 0.0, 1.0, 0.5});
    out[2] = Parametric(0, {1.0});
  }
  // Little CMS copies the curves into the stage, which is why the originals are freed at the end
  // of this function.
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, in));
  // A grid of gridPoints nodes per axis, 3 inputs and 3 outputs, with every node filled by Sample.
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, recipe.gridPoints, 3, 3, nullptr);
  SamplerCargo cargo{toLab, chroma};
  cmsStageSampleCLut16bit(clut, Sample, &cargo, 0);
  cmsPipelineInsertStage(lut, cmsAT_END, clut);
  if (form == LutForm::kMatrix || form == LutForm::kMCurves) {
    // Either a matrix that turns a little of a and b into each other, or a
    // power on the M curve of b.
    const bool matrixForm = form == LutForm::kMatrix;
    cmsToneCurve* m[3] = {Power(256, 1.0), Power(256, 1.0), Power(256, matrixForm ? 1.0 : 1.1)};
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, m));
    // Row-major 3 × 3 matrix. In the matrix form the second row gives a' = 0.9a + 0.1b and the
    // third b' = 0.1a + 0.9b; in the M-curves form it stays the identity.
    const double matrix[9] = {1,
                              0,
                              0,
                              0,
                              matrixForm ? 0.9 : 1.0,
                              matrixForm ? 0.1 : 0.0,
                              0,
                              matrixForm ? 0.1 : 0.0,
                              matrixForm ? 0.9 : 1.0};
    const double offset[3] = {0, 0, 0};
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, matrix, offset));
    for (auto* c : m) cmsFreeToneCurve(c);
  }
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, out));
  for (auto* c : in) cmsFreeToneCurve(c);
  for (auto* c : out) cmsFreeToneCurve(c);
  return lut;
}

// Maps 16 bits to 8 by dividing by 257, so 65535 → 255 and 32768 → 128 after rounding.
std::uint8_t To8(double v16) {
  return std::uint8_t(std::clamp(std::lround(v16 / 257.0), 0L, 255L));
}

// The "mft1" element of the recipe's table: the 16-bit curves and grid of the
// lut16 form brought to 8 bits.
std::vector<std::uint8_t> Lut8Element(const ProfileRecipe& recipe, double chroma,
                                      cmsHTRANSFORM toLab) {
  // The lut16 form has exactly three stages (curves, grid, curves), and the three stage lookups
  // below depend on that order.
  cmsPipeline* lut = MakeLut(recipe, LutForm::kLut16, chroma, toLab);
  const int n = recipe.gridPoints;
  // Fixed 48-byte head: signature, reserved bytes, channel counts at bytes 8 and 9, grid points at
  // byte 10, then nine 32-bit matrix values from byte 12. 0x10000 is 1.0 in s15Fixed16, placed at
  // indices 0, 4 and 8, the diagonal.
  std::vector<std::uint8_t> e(48, 0);
  std::memcpy(e.data(), "mft1", 4);
  e[8] = 3;
  e[9] = 3;
  e[10] = std::uint8_t(n);
  for (int i : {0, 4, 8}) platform::StoreBe32(e.data() + 12 + 4 * i, 0x10000);  // identity matrix
  cmsStage* first = cmsPipelineGetPtrToFirstStage(lut);
  cmsStage* grid = cmsStageNext(first);
  cmsStage* last = cmsStageNext(grid);
  // Each curve is sampled at 256 points k × 257, so k = 255 reads the curve at 65535.
  auto curves = [&](cmsStage* s) {
    auto* d = static_cast<_cmsStageToneCurvesData*>(cmsStageData(s));
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 256; ++k)
        e.push_back(To8(cmsEvalToneCurve16(d->TheCurves[c], cmsUInt16Number(k * 257))));
  };
  curves(first);
  auto* g = static_cast<_cmsStageCLutData*>(cmsStageData(grid));
  // The grid values are copied in table order, gridPoints³ × 3 of them.
  for (cmsUInt32Number i = 0; i < g->nEntries; ++i) e.push_back(To8(g->Tab.T[i]));
  curves(last);
  cmsPipelineFree(lut);
  return e;
}

}  // namespace

void WriteProfile(const std::string& path, const ProfileRecipe& recipe) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab =
      cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  bool v4 = recipe.v4;
  // Any form other than lut16 or lut8 forces version 4.3; otherwise the profile is 2.1 unless the
  // recipe asks for v4.
  for (LutForm f : recipe.form) v4 = v4 || (f != LutForm::kLut16 && f != LutForm::kLut8);
  cmsSetProfileVersion(h, v4 ? 4.3 : 2.1);
  cmsSetDeviceClass(h, cmsSigInputClass);
  cmsSetColorSpace(h, cmsColorSpaceSignature(recipe.colourSpace));
  cmsSetPCS(h, cmsColorSpaceSignature(recipe.connectionSpace));
  cmsMLU* desc = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(desc, "en", "US", "colour test profile");
  cmsWriteTag(h, cmsSigProfileDescriptionTag, desc);
  cmsMLUfree(desc);
  const cmsCIEXYZ white = {recipe.white[0], recipe.white[1], recipe.white[2]};
  cmsWriteTag(h, cmsSigMediaWhitePointTag, &white);
  struct {
    bool on;
    cmsTagSignature sig;
    double chroma;
  } tags[] = {{recipe.a2b0, cmsSigAToB0Tag, 0.85},
              {recipe.a2b1, cmsSigAToB1Tag, 1.0},
              {recipe.a2b2, cmsSigAToB2Tag, 1.15}};
  for (int i = 0; i < 3; ++i) {
    const auto& t = tags[i];
    if (!t.on) continue;
    if (recipe.form[i] == LutForm::kLut8) {
      const std::vector<std::uint8_t> e = Lut8Element(recipe, t.chroma, toLab);
      if (!cmsWriteRawTag(h, t.sig, e.data(), cmsUInt32Number(e.size())))
        throw std::runtime_error("cmsWriteRawTag failed");
      continue;
    }
    cmsPipeline* lut = MakeLut(recipe, recipe.form[i], t.chroma, toLab);
    if (!cmsWriteTag(h, t.sig, lut)) throw std::runtime_error("cmsWriteTag failed");
    cmsPipelineFree(lut);
  }
  if (!cmsSaveProfileToFile(h, path.c_str())) throw std::runtime_error("save failed: " + path);
  cmsCloseProfile(h);
  cmsDeleteTransform(toLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
}

// Reads the saved profile and takes the offset and size of its last A2B0 entry; the tag count sits
// at byte 128 and each entry is 12 bytes from byte 132. It then writes entries A2B0 entries, with
// entry i pointing at elementAt + stride × i, followed by one copy of the element and stride ×
// entries zero bytes. With stride 0 every entry points at the same bytes. For entries = 3 and
// stride = 4 the offsets are 168, 172 and 176.
std::vector<std::uint8_t> SharedElementProfile(const std::string& path, std::uint32_t entries,
                                               std::uint32_t stride) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  std::uint32_t lutAt = 0, lutSize = 0;
  for (std::uint32_t i = 0, n = platform::LoadBe32(bytes.data() + 128); i < n; ++i)
    if (std::memcmp(&bytes[132 + 12 * i], "A2B0", 4) == 0) {
      lutAt = platform::LoadBe32(bytes.data() + 132 + 12 * i + 4);
      lutSize = platform::LoadBe32(bytes.data() + 132 + 12 * i + 8);
    }
  if (lutSize == 0) throw std::runtime_error("no A2B0 in " + path);
  const std::uint32_t elementAt = 132 + 12 * entries;
  std::vector<std::uint8_t> f(bytes.begin(), bytes.begin() + 132);
  f.resize(elementAt);
  platform::StoreBe32(f.data() + 128, entries);
  for (std::uint32_t i = 0; i < entries; ++i) {
    std::memcpy(&f[132 + 12 * i], "A2B0", 4);
    platform::StoreBe32(f.data() + 132 + 12 * i + 4, elementAt + stride * i);
    platform::StoreBe32(f.data() + 132 + 12 * i + 8, lutSize);
  }
  f.insert(f.end(), bytes.begin() + lutAt, bytes.begin() + lutAt + lutSize);
  f.resize(f.size() + std::size_t(stride) * entries, 0);
  // The size field at byte 0 is updated to the new length.
  platform::StoreBe32(f.data(), std::uint32_t(f.size()));
  return f;
}

// If the file cannot be opened, the stream yields no bytes and the result is empty.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // trunc replaces any existing content instead of overwriting it in place.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace colour_test
