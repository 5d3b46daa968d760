/*
 * Checks that IccProfileFile reads ICC profiles into tag objects that agree with what Little CMS
 * reads from the same bytes. Test profiles come from colour_test recipes, from raw bytes laid out
 * by ProfileBytes and Element, or from files Little CMS writes itself. Each test opens a file with
 * Open, then inspects its tags through FindTag, dynamic casts and the CLut16Type conversion.
 * Broken files must return kMalformed and leave the tag list empty, while damage inside a single
 * element only turns that tag into a CDataType. Every file is written under the root path that
 * SetUp takes from NewRoot.
 */
#include "icc_profile.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <cstring>

#include "test_profiles.h"
#include "platform/byte_order.h"
#include "testsupport/fresh_root.h"

using namespace ICC40::ICCFILE;
using colour_test::ProfileRecipe;

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { root = NewRoot("colour-profile-"); }
  // Writes the recipe's profile to root/name and returns that path for Open and for Little CMS to
  // read.
  std::string Make(const ProfileRecipe& recipe, const std::string& name) {
    std::string path = root + "/" + name;
    colour_test::WriteProfile(path, recipe);
    return path;
  }
  std::string root;
};

// Copies the estimated 16-bit table that Little CMS keeps for a tone curve, so curves of any kind
// can be compared as plain vectors of samples.
std::vector<std::uint16_t> CurveTable(const cmsToneCurve* c) {
  const cmsUInt16Number* t = cmsGetToneCurveEstimatedTable(c);
  return std::vector<std::uint16_t>(t, t + cmsGetToneCurveEstimatedTableEntries(c));
}

// What Little CMS reads from the AToB tag: input curves, grid, output curves.
struct LcmsLut {
  std::vector<std::vector<std::uint16_t>> in, out;
  std::vector<std::uint16_t> grid;
  int gridPoints = 0;
};

// Walks the pipeline Little CMS builds for the tag. The first curve-set stage gives the input
// curves, any later curve set gives the output curves, and the CLUT stage gives the grid entries
// and its point count.
LcmsLut ReadWithLcms(const std::string& path, cmsTagSignature sig) {
  LcmsLut r;
  cmsHPROFILE h = cmsOpenProfileFromFile(path.c_str(), "r");
  auto* lut = static_cast<cmsPipeline*>(cmsReadTag(h, sig));
  EXPECT_NE(lut, nullptr);
  int curveSets = 0;
  for (cmsStage* s = cmsPipelineGetPtrToFirstStage(lut); s; s = cmsStageNext(s)) {
    if (cmsStageType(s) == cmsSigCurveSetElemType) {
      auto* d = static_cast<_cmsStageToneCurvesData*>(cmsStageData(s));
      // curveSets++ == 0 is true only for the first curve set, so only that set fills r.in and
      // every later one appends to r.out.
      auto& dst = curveSets++ == 0 ? r.in : r.out;
      for (cmsUInt32Number i = 0; i < d->nCurves; ++i) dst.push_back(CurveTable(d->TheCurves[i]));
    } else if (cmsStageType(s) == cmsSigCLutElemType) {
      auto* d = static_cast<_cmsStageCLutData*>(cmsStageData(s));
      r.grid.assign(d->Tab.T, d->Tab.T + d->nEntries);
      // Only the first dimension's count is kept, because it is compared with the single
      // gridPoints value of CLut16Type.
      r.gridPoints = int(d->Params->nSamples[0]);
    }
  }
  cmsCloseProfile(h);
  return r;
}

// Our 16-bit form of a tag: the tag itself or the conversion of a lutAtoB.
CLut16Type AsLut16(const IccProfileFile& p, std::uint32_t sig) {
  // A lut16 tag is copied as it is; any other tag must be a CLut and goes through the converting
  // constructor. This lets both table forms be checked against Little CMS in one shape.
  const iccTagBase* tag = p.FindTag(sig);
  EXPECT_NE(tag, nullptr);
  if (auto* l = dynamic_cast<const CLut16Type*>(tag)) return *l;
  auto* ab = dynamic_cast<const CLut*>(tag);
  EXPECT_NE(ab, nullptr);
  return CLut16Type(*ab);
}

// For v2 lut16 grids of 9, 17 and 33 points and for a v4 lutAtoB, each A2B tag must match Little
// CMS in type, point count, grid and per-channel curves. The media white must be the D50 X and Z
// within 1e-4.
TEST_F(ProfileTest, CurvesAndGridEqualWhatLittleCmsReads) {
  struct Case {
    int grid;
    bool v4;
    const char* type;
  } cases[] = {{9, false, "mft2"}, {17, false, "mft2"}, {33, false, "mft2"}, {17, true, "mAB "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.grid) + (c.v4 ? " v4" : " v2"));
    ProfileRecipe recipe;
    recipe.gridPoints = c.grid;
    recipe.v4 = c.v4;
    std::string path = Make(recipe, "p" + std::to_string(c.grid) + (c.v4 ? "v4" : "") + ".icc");
    IccProfileFile p;
    ASSERT_EQ(p.Open(path.c_str()), 0);
    const std::pair<std::uint32_t, cmsTagSignature> sigs[] = {{Sig("A2B0"), cmsSigAToB0Tag},
                                                              {Sig("A2B1"), cmsSigAToB1Tag},
                                                              {Sig("A2B2"), cmsSigAToB2Tag}};
    for (auto [ours, theirs] : sigs) {
      EXPECT_EQ(p.FindTag(ours)->typeSignature, Sig(c.type));
      CLut16Type lut = AsLut16(p, ours);
      ASSERT_TRUE(lut.Usable());
      LcmsLut ref = ReadWithLcms(path, theirs);
      EXPECT_EQ(lut.gridPoints, ref.gridPoints);
      EXPECT_EQ(lut.clut, ref.grid);
      ASSERT_EQ(ref.in.size(), 3u);
      ASSERT_EQ(ref.out.size(), 3u);
      for (int ch = 0; ch < 3; ++ch) {
        // The three channels are stored one after another, inputEntries values each, so channel ch
        // spans [ch * inputEntries, (ch + 1) * inputEntries); the output tables use the same
        // layout.
        std::vector<std::uint16_t> in(lut.inputTables.begin() + ch * lut.inputEntries,
                                      lut.inputTables.begin() + (ch + 1) * lut.inputEntries);
        std::vector<std::uint16_t> out(lut.outputTables.begin() + ch * lut.outputEntries,
                                       lut.outputTables.begin() + (ch + 1) * lut.outputEntries);
        EXPECT_EQ(in, ref.in[ch]);
        EXPECT_EQ(out, ref.out[ch]);
      }
    }
    auto* white = dynamic_cast<const CXYZType*>(p.FindTag(Sig("wtpt")));
    ASSERT_NE(white, nullptr);
    EXPECT_NEAR(white->x, 0.9642, 1e-4);
    EXPECT_NEAR(white->z, 0.8249, 1e-4);
  }
}

// Builds a profile from tag elements, big-endian as in the file.
struct ProfileBytes {
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> tags;
  // Entries that point at an earlier tag's element: (signature, index of that tag).
  std::vector<std::pair<std::uint32_t, int>> shared;

  // Lays out a 128-byte header, the entry count at byte 128 and 12-byte entries (signature,
  // offset, size) from byte 132, then each element. Shared entries reuse the offset and size of
  // the tag at their index. For example, with one tag and one shared entry the table ends at 132 +
  // 24 = 156, so the element starts at byte 156.
  std::vector<std::uint8_t> Build() const {
    const std::size_t entries = tags.size() + shared.size();
    std::vector<std::uint8_t> f(132 + 12 * entries, 0);
    platform::StoreBe32(f.data() + 128, std::uint32_t(entries));
    std::vector<std::uint32_t> offsets;
    std::size_t e = 0;
    for (auto& [sig, data] : tags) {
      offsets.push_back(std::uint32_t(f.size()));
      platform::StoreBe32(f.data() + 132 + 12 * e, sig);
      platform::StoreBe32(f.data() + 136 + 12 * e, offsets.back());
      platform::StoreBe32(f.data() + 140 + 12 * e, std::uint32_t(data.size()));
      f.insert(f.end(), data.begin(), data.end());
      while (f.size() % 4) f.push_back(0);
      ++e;
    }
    for (auto& [sig, index] : shared) {
      platform::StoreBe32(f.data() + 132 + 12 * e, sig);
      platform::StoreBe32(f.data() + 136 + 12 * e, offsets[index]);
      platform::StoreBe32(f.data() + 140 + 12 * e, std::uint32_t(tags[index].second.size()));
      ++e;
    }
    // The profile's first header field is its total size, which is known only after every element
    // has been appended.
    platform::StoreBe32(f.data(), std::uint32_t(f.size()));
    return f;
  }
};

// A tag element begins with a four-byte type signature and four zero reserved bytes, followed by
// the body.
std::vector<std::uint8_t> Element(const char* type, std::vector<std::uint8_t> body) {
  std::vector<std::uint8_t> e(8, 0);
  std::memcpy(e.data(), type, 4);
  e.insert(e.end(), body.begin(), body.end());
  return e;
}

TEST_F(ProfileTest, TagClassesFollowSignatureAndType) {
  ProfileBytes pb;
  pb.tags.push_back({Sig("zzzz"), Element("text", {'h', 'i', 0})});
  pb.tags.push_back({Sig("yyyy"), Element("abcd", {1, 2, 3, 4})});
  // A curve with no entries, and an XYZ element holding two numbers.
  pb.tags.push_back({Sig("rTRC"), Element("curv", {0, 0, 0, 0})});
  pb.tags.push_back(
      {Sig("wtpt"), Element("XYZ ", {0, 1, 0, 0, 0, 0, 0x80, 0, 0xff, 0xff, 0x80, 0,
                                     0, 2, 0, 0, 0, 3, 0,    0, 0,    4,    0,    0})});
  // bTRC points at the element of tag index 2 (rTRC) rather than at bytes of its own.
  pb.shared.push_back({Sig("bTRC"), 2});
  std::string path = root + "/classes.icc";
  colour_test::WriteBytes(path, pb.Build());
  IccProfileFile p;
  ASSERT_EQ(p.Open(path.c_str()), 0);
  // Five entries in all: four tags with their own elements plus the shared bTRC.
  ASSERT_EQ(p.tags.size(), 5u);
  auto* text = dynamic_cast<CTextDescriptionType*>(p.FindTag(Sig("zzzz")));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->length, 3u);
  EXPECT_EQ(text->text, (std::vector<std::uint8_t>{'h', 'i', 0}));
  auto* data = p.FindTag(Sig("yyyy"));
  EXPECT_EQ(typeid(*data), typeid(CDataType));
  // The unknown type "abcd" falls back to CDataType, whose size of 12 counts the 8-byte type
  // header plus the 4 body bytes.
  EXPECT_EQ(data->size, 12u);
  auto* curve = dynamic_cast<CCurveType*>(p.FindTag(Sig("rTRC")));
  ASSERT_NE(curve, nullptr);
  EXPECT_TRUE(curve->entries.empty());
  // An entry listing the same element shares its object.
  EXPECT_EQ(p.FindTag(Sig("bTRC")), curve);
  auto* white = dynamic_cast<CXYZType*>(p.FindTag(Sig("wtpt")));
  ASSERT_NE(white, nullptr);
  // The raw values are the signed fixed-point numbers as read, and x, y, z are raw / 65536:
  // 0x10000 gives 1.0 and -0x8000 gives -0.5.
  EXPECT_EQ(white->rawX, 0x10000);
  EXPECT_EQ(white->rawY, 0x8000);
  EXPECT_EQ(white->rawZ, -0x8000);
  EXPECT_DOUBLE_EQ(white->x, 1.0);
  EXPECT_DOUBLE_EQ(white->z, -0.5);

  // A profile with an empty tag table still opens with status 0, while a missing file gives
  // kCannotOpen.
  pb = {};
  path = root + "/empty.icc";
  colour_test::WriteBytes(path, pb.Build());
  EXPECT_EQ(p.Open(path.c_str()), 0);
  EXPECT_TRUE(p.tags.empty());
  EXPECT_EQ(p.Open((root + "/missing.icc").c_str()), IccProfileFile::kCannotOpen);
}

TEST_F(ProfileTest, LutAtoBCurvesAreFoundAtFourByteSteps) {
  // Three identity curves of 12 bytes, a 2-point 16-bit grid and three curves
  // of 3 entries (18 bytes, the next one 20 bytes on).
  std::vector<std::uint8_t> body(24, 0);
  // Body bytes 0 and 1 are the input and output channel counts. The offsets stored at body bytes
  // 4, 16 and 20 are counted from the element start, hence bAt = 8 + 24 and the + 8 in clutAt and
  // aAt.
  body[0] = 3;
  body[1] = 3;
  // The curve count sits in byte 11, so at most 255 entries fit. An empty curve takes 12 bytes,
  // and a three-entry curve takes 18 bytes padded to 20.
  auto curve = [&](std::vector<std::uint16_t> entries) {
    std::vector<std::uint8_t> c = {'c', 'u', 'r', 'v', 0, 0,
                                   0,   0,   0,   0,   0, std::uint8_t(entries.size())};
    for (auto e : entries) c.push_back(std::uint8_t(e >> 8)), c.push_back(std::uint8_t(e));
    while (c.size() % 4) c.push_back(0);
    return c;
  };
  const std::uint32_t bAt = 32;
  for (int i = 0; i < 3; ++i) {
    auto c = curve({});
    body.insert(body.end(), c.begin(), c.end());
  }
  const std::uint32_t clutAt = std::uint32_t(body.size() + 8);
  // The CLUT record holds 16 bytes of per-axis point counts (2 × 2 × 2 here), then precision 2
  // (16-bit) at byte 16 and padding. After that come 8 nodes × 3 outputs = 24 values v * 1000,
  // ending at 23000.
  std::vector<std::uint8_t> clut(20, 0);
  clut[0] = clut[1] = clut[2] = 2;
  clut[16] = 2;
  for (int v = 0; v < 24; ++v)
    clut.push_back(std::uint8_t(v * 1000 >> 8)), clut.push_back(std::uint8_t(v * 1000));
  body.insert(body.end(), clut.begin(), clut.end());
  const std::uint32_t aAt = std::uint32_t(body.size() + 8);
  for (int i = 0; i < 3; ++i) {
    auto c = curve({0, std::uint16_t(1000 * (i + 1)), 65535});
    body.insert(body.end(), c.begin(), c.end());
  }
  platform::StoreBe32(body.data() + 4, bAt);
  platform::StoreBe32(body.data() + 16, clutAt);
  platform::StoreBe32(body.data() + 20, aAt);
  ProfileBytes pb;
  pb.tags.push_back({Sig("A2B0"), Element("mAB ", body)});
  std::string path = root + "/mab.icc";
  colour_test::WriteBytes(path, pb.Build());
  IccProfileFile p;
  ASSERT_EQ(p.Open(path.c_str()), 0);
  auto* lut = dynamic_cast<CLut*>(p.FindTag(Sig("A2B0")));
  ASSERT_NE(lut, nullptr);
  ASSERT_EQ(lut->bCurves.size(), 3u);
  ASSERT_EQ(lut->aCurves.size(), 3u);
  EXPECT_EQ(lut->aCurves[2].entries, (std::vector<std::uint16_t>{0, 3000, 65535}));
  EXPECT_EQ(lut->clutRecord.data16.size(), 24u);
  EXPECT_EQ(lut->clutRecord.data16[23], 23000);
  CLut16Type converted(*lut);
  EXPECT_EQ(converted.inputEntries, 3u);
  EXPECT_EQ(converted.outputEntries, 0u);
  EXPECT_EQ(converted.gridPoints, 2);
  // Channel 1 (index 3 to 5) takes the A curve {0, 2000, 65535}, so the input tables come from the
  // A curves; the empty B curves leave outputEntries at 0.
  EXPECT_EQ(converted.inputTables[4], 2000);
  EXPECT_TRUE(converted.Usable());
}

// Curves of every kind a profile may hold, written by Little CMS into the
// TRC tags of a version 4 profile, read back by both and evaluated.
TEST_F(ProfileTest, CurvesEvaluateAsLittleCmsEvaluatesThem) {
  struct Case {
    int lcmsType;  // 0: a table of 200 entries; -1: a gamma ("curv" of one entry)
    std::vector<double> params;
  } cases[] = {
      {1, {2.2}},
      {2, {1.2, 1.05, -0.05}},
      {3, {0.9, 0.98, 0.01, 0.01}},
      {4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}},
      {5, {1.05, 0.97, 0.02, 0.5, 0.02, 0.005, 0.001}},
      {5, {0.45, 1.099, -0.099, 4.5, 0.018, -0.1, 0.002}},
      {0, {}},
      {-1, {1.8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcmsType);
    cmsToneCurve* curve;
    // The three branches cover a 200-entry table sampled from x^0.6, a plain gamma, and a
    // parametric curve whose parameters are zero-padded to the ten that Little CMS accepts.
    if (c.lcmsType == 0) {
      std::vector<cmsUInt16Number> t(200);
      for (int i = 0; i < 200; ++i)
        t[i] = cmsUInt16Number(std::lround(std::pow(i / 199.0, 0.6) * 65535));
      curve = cmsBuildTabulatedToneCurve16(nullptr, 200, t.data());
    } else if (c.lcmsType < 0) {
      curve = cmsBuildGamma(nullptr, c.params[0]);
    } else {
      std::vector<double> p = c.params;
      p.resize(10);
      curve = cmsBuildParametricToneCurve(nullptr, c.lcmsType, p.data());
    }
    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    // The plain gamma case is saved as a version 2 profile and every other case as version 4.
    // parametric is then expected to be true exactly for the types above 0.
    cmsSetProfileVersion(h, c.lcmsType < 0 ? 2.1 : 4.3);
    cmsWriteTag(h, cmsSigRedTRCTag, curve);
    const std::string path = root + "/trc.icc";
    ASSERT_TRUE(cmsSaveProfileToFile(h, path.c_str()));
    cmsCloseProfile(h);
    cmsFreeToneCurve(curve);

    IccProfileFile p;
    ASSERT_EQ(p.Open(path.c_str()), 0);
    auto* ours = dynamic_cast<CCurveType*>(p.FindTag(Sig("rTRC")));
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(ours->parametric, c.lcmsType > 0);
    cmsHPROFILE back = cmsOpenProfileFromFile(path.c_str(), "r");
    auto* theirs = static_cast<cmsToneCurve*>(cmsReadTag(back, cmsSigRedTRCTag));
    ASSERT_NE(theirs, nullptr);
    // On the 16-bit scale, to which Little CMS takes a table's input.
    for (int i = 0; i <= 65535; i += 65) {
      const double x = i / 65535.0;
      const double want = std::clamp(double(cmsEvalToneCurveFloat(theirs, float(x))), 0.0, 1.0);
      ASSERT_NEAR(ours->Evaluate(x), want, 2e-5) << "x " << x;
    }
    EXPECT_FALSE(ours->IsIdentity());
    cmsCloseProfile(back);
  }
}

// Entries that list one element share one object, read once: 7,000 entries at
// one 32 KB table (a profile of 116 KB) hold one table in memory. Distinct
// elements that overlap so that together they exceed the file are refused.
TEST_F(ProfileTest, SharedElementsAreReadOnce) {
  const std::string good = Make(ProfileRecipe{}, "one.icc");
  // The last argument is the step between entries: 0 makes all 7000 entries list the same element.
  const std::vector<std::uint8_t> shared = colour_test::SharedElementProfile(good, 7000, 0);
  EXPECT_GT(shared.size(), 110000u);
  const std::string path = root + "/shared.icc";
  colour_test::WriteBytes(path, shared);
  IccProfileFile p;
  ASSERT_EQ(p.Open(path.c_str()), 0);
  ASSERT_EQ(p.tags.size(), 7000u);
  for (const auto& t : p.tags) ASSERT_EQ(t.object, p.tags[0].object);
  // Every entry holds the same object, so its use count equals the entry count of 7000.
  EXPECT_EQ(p.tags[0].object.use_count(), 7000);
  EXPECT_TRUE(AsLut16(p, Sig("A2B0")).Usable());

  // Each entry one step further into the same bytes: distinct elements.
  colour_test::WriteBytes(path, colour_test::SharedElementProfile(good, 7000, 4));
  EXPECT_EQ(p.Open(path.c_str()), IccProfileFile::kMalformed);
  EXPECT_TRUE(p.tags.empty());
}

// Every prefix of a good profile, and a damaged tag table, is refused without
// reading outside the file (the sanitizer build checks the reads); a damaged
// element loses only the tags that list it.
TEST_F(ProfileTest, DamagedProfilesAreRefused) {
  ProfileRecipe recipe;
  recipe.gridPoints = 9;
  std::string good = Make(recipe, "good.icc");
  const std::vector<std::uint8_t> bytes = colour_test::ReadBytes(good);
  std::string bad = root + "/bad.icc";
  IccProfileFile p;
  // The end of the last element: every shorter file cuts some element.
  std::size_t end = 0;
  // Only bytes 130 and 131 are read as the count here. A recipe profile has few tags, so those two
  // bytes hold the whole count.
  for (std::uint32_t i = 0, n = (bytes[130] << 8) | bytes[131]; i < n; ++i) {
    const std::uint8_t* e = bytes.data() + 132 + 12 * i;
    std::size_t at = (e[4] << 24) | (e[5] << 16) | (e[6] << 8) | e[7];
    std::size_t size = (e[8] << 24) | (e[9] << 16) | (e[10] << 8) | e[11];
    end = std::max(end, at + size);
  }
  // Lengths below 400 are tried byte by byte, then every 97th length up to the end of the last
  // element, so each file written cuts some element or the table.
  for (std::size_t len = 0; len < end; len += (len < 400 ? 1 : 97)) {
    colour_test::WriteBytes(bad, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + len));
    ASSERT_EQ(p.Open(bad.c_str()), IccProfileFile::kMalformed) << "length " << len;
    ASSERT_TRUE(p.tags.empty());
  }
  // Find the A2B0 element to damage its counts.
  std::uint32_t count = (bytes[128] << 24) | (bytes[129] << 16) | (bytes[130] << 8) | bytes[131];
  std::size_t lutAt = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = bytes.data() + 132 + 12 * i;
    if (std::memcmp(e, "A2B0", 4) == 0) lutAt = (e[4] << 24) | (e[5] << 16) | (e[6] << 8) | e[7];
  }
  ASSERT_NE(lutAt, 0u);
  // Damage to the file's structure refuses the whole profile.
  struct Damage {
    const char* what;
    std::size_t at;
    std::vector<std::uint8_t> value;
  };
  // These values claim 0x10000000 entries, an offset near 2^31, and an element of 0x100000 bytes,
  // all far past the end of the file.
  const Damage fileDamages[] = {
      {"tag count", 128, {0x10, 0, 0, 0}},
      {"tag offset", 136, {0x7f, 0xff, 0xff, 0xf0}},
      {"tag size", 140, {0x00, 0x10, 0, 0}},
  };
  for (const Damage& d : fileDamages) {
    std::vector<std::uint8_t> b = bytes;
    std::copy(d.value.begin(), d.value.end(), b.begin() + d.at);
    colour_test::WriteBytes(bad, b);
    EXPECT_EQ(p.Open(bad.c_str()), IccProfileFile::kMalformed) << d.what;
    EXPECT_TRUE(p.tags.empty());
  }
  // Counts inside the A2B0 element that do not fit it lose that tag only: it
  // is kept without data, and the other tables stay usable.
  const Damage elementDamages[] = {
      {"grid points", lutAt + 10, {255}},
      {"input entries", lutAt + 48, {0xff, 0xff}},
      {"output channels", lutAt + 9, {15}},
  };
  // Each damaged file still opens: the A2B0 tag stays as a CDataType that keeps its "mft2"
  // signature, while A2B1 still converts into a usable lut.
  for (const Damage& d : elementDamages) {
    std::vector<std::uint8_t> b = bytes;
    std::copy(d.value.begin(), d.value.end(), b.begin() + d.at);
    colour_test::WriteBytes(bad, b);
    ASSERT_EQ(p.Open(bad.c_str()), 0) << d.what;
    const auto* tag = p.FindTag(Sig("A2B0"));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(typeid(*tag), typeid(CDataType)) << d.what;
    EXPECT_EQ(tag->typeSignature, Sig("mft2"));
    EXPECT_TRUE(AsLut16(p, Sig("A2B1")).Usable()) << d.what;
  }
}

}  // namespace
