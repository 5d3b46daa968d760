#include "test_profiles.h"

#include <lcms2.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/root.h"

namespace colour_test {
namespace {

struct SamplerCargo {
  cmsHTRANSFORM toLab;
  double chroma;
};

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

cmsToneCurve* Power(int entries, double power) {
  std::vector<cmsUInt16Number> t(entries);
  for (int i = 0; i < entries; ++i)
    t[i] = cmsUInt16Number(std::lround(std::pow(i / double(entries - 1), power) * 65535.0));
  return cmsBuildTabulatedToneCurve16(nullptr, entries, t.data());
}

cmsPipeline* MakeLut(const ProfileRecipe& recipe, double chroma, cmsHTRANSFORM toLab) {
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
  const int inEntries = recipe.inputEntries == 0 ? 2 : recipe.inputEntries;
  const int outEntries = recipe.outputEntries == 0 ? 2 : recipe.outputEntries;
  cmsToneCurve* in[3] = {Power(inEntries, recipe.inputEntries ? 0.95 : 1.0), Power(inEntries, 1.0),
                         Power(inEntries, recipe.inputEntries ? 1.05 : 1.0)};
  cmsToneCurve* out[3] = {Power(outEntries, recipe.outputEntries ? 0.97 : 1.0),
                          Power(outEntries, 1.0), Power(outEntries, 1.0)};
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, in));
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, recipe.gridPoints, 3, 3, nullptr);
  SamplerCargo cargo{toLab, chroma};
  cmsStageSampleCLut16bit(clut, Sample, &cargo, 0);
  cmsPipelineInsertStage(lut, cmsAT_END, clut);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, out));
  for (auto* c : in) cmsFreeToneCurve(c);
  for (auto* c : out) cmsFreeToneCurve(c);
  return lut;
}

}  // namespace

void WriteProfile(const std::string& path, const ProfileRecipe& recipe) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab =
      cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, recipe.v4 ? 4.3 : 2.1);
  cmsSetDeviceClass(h, cmsSigInputClass);
  cmsSetColorSpace(h, cmsSigRgbData);
  cmsSetPCS(h, cmsSigLabData);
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
  for (auto& t : tags) {
    if (!t.on) continue;
    cmsPipeline* lut = MakeLut(recipe, t.chroma, toLab);
    if (!cmsWriteTag(h, t.sig, lut)) throw std::runtime_error("cmsWriteTag failed");
    cmsPipelineFree(lut);
  }
  if (!cmsSaveProfileToFile(h, path.c_str())) throw std::runtime_error("save failed: " + path);
  cmsCloseProfile(h);
  cmsDeleteTransform(toLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string FreshRoot(const std::string& name) {
  const char* base = std::getenv("MFP_TEST_TMP");
  std::filesystem::path dir = std::filesystem::path(base ? base : "/tmp") /
                              ("colour-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  platform::SetRoot(dir.string());
  return dir.string();
}

}  // namespace colour_test
