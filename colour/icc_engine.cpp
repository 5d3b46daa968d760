/*
 * Runs RGB pixels through a profile. SetProfile opens the profile, accepts only RGB data with a
 * Lab connection space, picks an A-to-B lut by intent and builds three stages from it. The input
 * maps (curveValue, 256 or 65536 entries per channel by pixel mode) give each sample a 16-bit
 * value whose top four bits pick one of 16 cells per axis and whose low 12 bits are its fraction.
 * cellTable holds integer coefficients per cell and tetrahedron code, taken from a 17-point
 * working-RGB grid, and outputTable maps the interpolated 16-bit result back to samples.
 * SetIntent, Adjust and AdjustOutputTables rebuild parts of this from the profile already open;
 * conversions run only once hasTables is set and mapEntries matches the sample width.
 */
#include "icc_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "colour_tables.h"
#include "platform/root.h"
#include "tiff_file.h"
#include "win/base.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ICC40::ICC_ENG_S4 {

using ICC40::ICCFILE::CLut;
using ICC40::ICCFILE::CLut16Type;
using ICC40::ICCFILE::CXYZType;
using ICC40::ICCFILE::iccTagBase;
using ICC40::ICCFILE::Sig;
using namespace ICC40::ICC_UNIT;

namespace {

// The stored path plus its terminator must fit, so paths of 128 or more characters are refused.
constexpr int kPathRoom = 128;

// Flushes after each line so that timing lines appear at once.
void PrintLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The status a type code leaves when no build runs: 12 and 13 stand for 8 and
// 9, codes outside the accepted set mean no usable profile.
int StatusOfCode(int code) {
  if (code == 12) return 8;
  if (code == 13) return 9;
  if ((code >= 8 && code <= 11) || (code >= 20 && code <= 31)) return code;
  return kNoProfile;
}

// Offsets from the caller: a value that is not a finite number counts as no
// offset, and whole units are kept within the range of an int.
double FiniteOffset(double v) {
  return std::isfinite(v) ? v : 0.0;
}
int WholeUnits(double v) {
  return int(std::clamp(FiniteOffset(v), -1e9, 1e9));
}

}  // namespace

// Start records the tick count and clears count, Pause adds the ticks since Start, and Stop prints
// the total and clears it again.
void ConversionTimer::Start() {
  start = GetTickCount();
  count = 0;
  PrintLine("Start : Start Conversion");
}

void ConversionTimer::Pause() {
  std::uint32_t diff = GetTickCount() - start;
  count += std::int32_t(diff);
  PrintLine("Pause : End Conversion(count : " + std::to_string(diff) + ")");
}

void ConversionTimer::Stop() {
  PrintLine("Stop  : End Conversion(count : " + std::to_string(count) + ")");
  count = 0;
}

CIccEngineS::CIccEngineS() = default;

CIccEngineS::~CIccEngineS() {
  Reset();
  profile.ClearTags();
  profilePath.reset();
}

// Clears the pixel state and input maps but keeps the cell and output allocations; hasTables false
// blocks every conversion until a build succeeds.
void CIccEngineS::Reset() {
  pixelMode = kNoProfile;
  status = kNoProfile;
  lightnessOffset = chromaOffset = hueOffset = 0;
  curveValue.reset();
  mapEntries = 0;
  hasTables = false;
}

// Returns whether the stored path changes. A path of kPathRoom characters or more clears the
// stored one and counts as a change; null counts only when a path was stored; an equal string
// keeps the profile from being reopened.
bool CIccEngineS::UpdateProfilePath(const char* path, bool* tooLong) {
  *tooLong = path != nullptr && std::strlen(path) >= kPathRoom;
  if (*tooLong) {
    profilePath.reset();
    return true;
  }
  if (path == nullptr) {
    if (!profilePath) return false;
    profilePath.reset();
    return true;
  }
  if (profilePath && std::strcmp(profilePath.get(), path) == 0) return false;
  if (!profilePath) profilePath = std::make_unique<char[]>(kPathRoom);
  std::strcpy(profilePath.get(), path);
  return true;
}

int CIccEngineS::SetProfile(const char* path, int newIntent, int mode, int typeCode, double dL,
                            double dC, double dH) {
  dL = FiniteOffset(dL);
  dC = FiniteOffset(dC);
  dH = FiniteOffset(dH);
  bool tooLong = false;
  const bool changed = UpdateProfilePath(path, &tooLong);
  // The early return keeps the tables when path, intent and mode are unchanged and a usable status
  // is held; offsets and typeCode are not compared there.
  if (!changed && status != kNoProfile && newIntent == intent && mode == pixelMode) return status;
  Reset();
  pixelMode = mode;
  status = typeCode;
  intent = newIntent;
  profile.ClearTags();
  // The names NULL and Lab, a refused path, and pixel modes other than 0 (8-bit) and 1 (16-bit)
  // leave the engine without a profile.
  if (tooLong || path == nullptr || std::strcmp(path, "NULL") == 0 ||
      std::strcmp(path, "Lab") == 0 || (mode != 0 && mode != 1)) {
    status = kNoProfile;
    return status;
  }
  if (profile.Open(platform::HostPath(path).c_str()) != 0) {
    status = kNoProfile;
    return status;
  }
  // The tables take RGB in and give Lab out: any other profile would be read
  // as if it were one and convert to wrong colours.
  if (profile.ColourSpace() != Sig("RGB ") || profile.ConnectionSpace() != Sig("Lab ")) {
    profile.ClearTags();
    status = kNoProfile;
    return status;
  }
  // status holds the raw type code while the stages are built; BuildOutputTables may turn it into
  // 8, 9 or kNoProfile.
  status = BuildTables(dL, dC, dH);
  return status;
}

const iccTagBase* CIccEngineS::SelectAToBTag() const {
  std::uint32_t sig;
  // Intents 1 and 3 use A2B1, 2 uses A2B2 and any other value A2B0.
  switch (intent) {
    case 1:
    case 3:
      sig = Sig("A2B1");
      break;
    case 2:
      sig = Sig("A2B2");
      break;
    default:
      sig = Sig("A2B0");
      break;
  }
  if (const iccTagBase* tag = profile.FindTag(sig)) return tag;
  // A profile without the intent's own table falls back to the colorimetric one.
  return profile.FindTag(Sig("A2B1"));
}

std::unique_ptr<CLut16Type> CIccEngineS::SelectUsableLut() const {
  // The absolute intent needs the media white: a "wtpt" tag that could not be
  // read would silently give the default white instead.
  if (intent == 3) {
    const iccTagBase* white = profile.FindTag(Sig("wtpt"));
    if (white != nullptr && dynamic_cast<const CXYZType*>(white) == nullptr) return nullptr;
  }
  const iccTagBase* tag = SelectAToBTag();
  std::unique_ptr<CLut16Type> lut;
  // Each of the three lut forms is copied into a CLut16Type so the builders see one format; a tag
  // of another type, or a lut that fails Usable, gives null.
  if (auto* lut16 = dynamic_cast<const CLut16Type*>(tag))
    lut = std::make_unique<CLut16Type>(*lut16);
  else if (auto* lutAB = dynamic_cast<const CLut*>(tag))
    lut = std::make_unique<CLut16Type>(*lutAB);
  else if (auto* lut8 = dynamic_cast<const ICC40::ICCFILE::CLut8Type*>(tag))
    lut = std::make_unique<CLut16Type>(*lut8);
  if (lut && !lut->Usable()) lut.reset();
  return lut;
}

int CIccEngineS::BuildTables(double dL, double dC, double dH) {
  std::unique_ptr<CLut16Type> lut = SelectUsableLut();
  if (!lut) return kNoProfile;
  // BuildColorTable reads status before BuildOutputTables rewrites codes 12 and 13, so this order
  // matters.
  BuildInputTables(*lut);
  BuildColorTable(*lut, dL, dC, dH);
  BuildOutputTables(*lut);
  hasTables = true;
  return status;
}

int CIccEngineS::SetIntent(int newIntent, int mode, int typeCode) {
  if (mode == pixelMode && newIntent == intent) return status;
  const int oldEntries = mapEntries;
  pixelMode = mode;
  intent = newIntent;
  status = typeCode;
  // The open profile is reused, and the colour grid is rebuilt with the stored whole-unit offsets.
  std::unique_ptr<CLut16Type> lut = SelectUsableLut();
  if (!lut) {
    // The earlier tables stay in use only when their input maps fit the new
    // pixel mode; maps of the other width are never indexed with its values.
    const bool fits = hasTables && oldEntries == (mode == 1 ? 65536 : 256);
    status = fits ? StatusOfCode(typeCode) : kNoProfile;
    return status;
  }
  BuildInputTables(*lut);
  BuildColorTable(*lut, lightnessOffset, chromaOffset, hueOffset);
  BuildOutputTables(*lut);
  hasTables = true;
  return status;
}

int CIccEngineS::Adjust(double dL, double dC, double dH) {
  dL = FiniteOffset(dL);
  dC = FiniteOffset(dC);
  dH = FiniteOffset(dH);
  // Offsets are compared in whole units, so moving dL from 2.3 to 2.8 keeps l at 2 and builds
  // nothing, while a build that does run uses the unrounded values. Only the colour grid is
  // rebuilt; input and output maps stay.
  const int l = WholeUnits(dL), c = WholeUnits(dC), h = WholeUnits(dH);
  bool differ = false;
  if (l != lightnessOffset) lightnessOffset = l, differ = true;
  if (c != chromaOffset) chromaOffset = c, differ = true;
  if (h != hueOffset) hueOffset = h, differ = true;
  if (!differ) return status;
  std::unique_ptr<CLut16Type> lut = SelectUsableLut();
  if (!lut) return kNoProfile;
  BuildColorTable(*lut, dL, dC, dH);
  return status;
}

int CIccEngineS::AdjustOutputTables(const std::uint8_t* curveR, const std::uint8_t* curveG,
                                    const std::uint8_t* curveB, int count) {
  // Missing or empty curves leave the tables as they are.
  if (count <= 0 || curveR == nullptr || curveG == nullptr || curveB == nullptr) return status;
  std::unique_ptr<CLut16Type> lut = SelectUsableLut();
  if (!lut) return kNoProfile;
  auto table = std::make_unique<OutputTable33>();
  table->BuildFromLut16(*lut);
  table->SetCustomCurves(curveR, curveG, curveB, count);
  // In 8-bit mode the output maps must hand out bytes, as BuildOutputTables makes them for its
  // 8-bit codes.
  if (pixelMode == 0) table->ShiftToEightBit();
  StoreOutputTables(table->table.data());
  return status;
}

void CIccEngineS::StoreOutputTables(const std::int32_t* table) {
  // Allocated once and refilled in place, with each entry narrowed to 16 bits.
  if (!outputTable) outputTable = std::make_unique<std::uint16_t[]>(3 * 65536);
  for (int i = 0; i < 3 * 65536; ++i) outputTable[i] = std::uint16_t(table[i]);
}

void CIccEngineS::BuildInputTables(const CLut16Type& lut) {
  auto table = std::make_unique<InputTable33>();
  table->Build(lut, pixelMode);
  curveValue.reset();
  mapEntries = 0;
  int entries = 65536;
  // Outside mode 1 the maps keep 256 entries, so an 8-bit sample indexes them directly; mapEntries
  // records the stored width for the convert calls.
  if (pixelMode != 1) {
    table->ReduceTo256();
    entries = 256;
  }
  auto maps = std::make_unique<std::uint16_t[]>(3 * std::size_t(entries));
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < entries; ++i)
      maps[std::size_t(c) * entries + i] = std::uint16_t(table->Table(c)[i]);
  curveValue = std::move(maps);
  mapEntries = entries;
}

void CIccEngineS::BuildColorTable(const CLut16Type& lut, double dL, double dC, double dH) {
  auto grid = std::make_unique<ColorTable33>();
  grid->Build(lut);
  if (dL != 0 || dC != 0 || dH != 0) grid->ApplyLChOffset(dL, dC, dH);
  // Seventeen points give 16 cells per axis, matching the four cell bits of each mapped sample;
  // after the next call the nodes hold working RGB times 256.
  grid->ResampleTo17();
  const CXYZType* white =
      intent == 3 ? dynamic_cast<const CXYZType*>(profile.FindTag(Sig("wtpt"))) : nullptr;
  grid->ApplyOutputCurves(lut, status, white);
  // Node values in units of 256 (whole working-space values, 0 to 255).
  auto K = [&](int i, int j, int k, int c) { return std::int16_t(grid->Point(i, j, k)[c] >> 8); };
  // 16^3 cells, 8 tetrahedron codes each and 12 words per code: for each channel the coefficients
  // of fR, fG and fB, then the base node.
  if (!cellTable) cellTable = std::make_unique<std::int16_t[]>(16 * 16 * 16 * 8 * 12);
  std::int16_t* cell = cellTable.get();
  for (int iR = 0; iR < 16; ++iR)
    for (int iG = 0; iG < 16; ++iG)
      for (int iB = 0; iB < 16; ++iB)
        for (int code = 0; code < 8; ++code, cell += 12)
          for (int c = 0; c < 3; ++c) {
            auto V = [&](int r, int g, int b) { return K(iR + r, iG + g, iB + b, c); };
            const std::int16_t v000 = V(0, 0, 0), v100 = V(1, 0, 0), v010 = V(0, 1, 0),
                               v001 = V(0, 0, 1), v110 = V(1, 1, 0), v101 = V(1, 0, 1),
                               v011 = V(0, 1, 1), v111 = V(1, 1, 1);
            // Each row holds the steps along one tetrahedron's path from v000 to v111, ordered as
            // the weights of fR, fG and fB: row 0 walks R, G, B, row 3 walks G, R, B and row 5
            // walks B, G, R.
            const std::int16_t coeff[6][3] = {
                {std::int16_t(v100 - v000), std::int16_t(v110 - v100), std::int16_t(v111 - v110)},
                {std::int16_t(v100 - v000), std::int16_t(v111 - v101), std::int16_t(v101 - v100)},
                {std::int16_t(v101 - v001), std::int16_t(v111 - v101), std::int16_t(v001 - v000)},
                {std::int16_t(v110 - v010), std::int16_t(v010 - v000), std::int16_t(v111 - v110)},
                {std::int16_t(v111 - v011), std::int16_t(v010 - v000), std::int16_t(v011 - v010)},
                {std::int16_t(v111 - v011), std::int16_t(v011 - v001), std::int16_t(v001 - v000)},
            };
            const std::int16_t* t = coeff[kTetrahedronOfCode[code]];
            std::int16_t* w = cell + c * 4;
            w[0] = t[0];
            w[1] = t[1];
            w[2] = t[2];
            w[3] = v000;
          }
}

// Unpacks one cell as six tetrahedra of three channels, four words each, rescaled for a 12-bit
// fraction: a base node of 100 becomes (100 * 256) << 12 = 104857600 and a coefficient of 5
// becomes 1280.
std::array<std::int32_t, 72> CIccEngineS::Cell(int iR, int iG, int iB) const {
  static constexpr int kCodeOfTetrahedron[6] = {7, 6, 4, 3, 1, 0};
  std::array<std::int32_t, 72> words{};
  const std::int16_t* cell = cellTable.get() + 8 * 12 * ((iR * 16 + iG) * 16 + iB);
  for (int t = 0; t < 6; ++t)
    for (int c = 0; c < 3; ++c) {
      const std::int16_t* w = cell + 12 * kCodeOfTetrahedron[t] + 4 * c;
      std::int32_t* out = &words[12 * t + 4 * c];
      out[0] = (w[3] * 256) << 12;
      out[1] = w[0] * 256;
      out[2] = w[1] * 256;
      out[3] = w[2] * 256;
    }
  return words;
}

void CIccEngineS::BuildOutputTables(const CLut16Type& lut) {
  auto table = std::make_unique<OutputTable33>();
  table->BuildFromLut16(lut);
  // Codes 12 and 13 become 8 and 9 with sRGB curves; 10, 20, 24 and 28 keep the lut curves as
  // bytes; 11, 21, 25 and 29 keep them at 16 bits; any other code leaves no usable profile.
  switch (status) {
    case 8:
    case 12:
      table->SetSrgbCurve8();
      status = 8;
      break;
    case 9:
    case 13:
      table->SetSrgbCurve16();
      status = 9;
      break;
    case 10:
    case 20:
    case 24:
    case 28:
      table->ShiftToEightBit();
      break;
    case 11:
    case 21:
    case 25:
    case 29:
      break;
    case 22:
    case 26:
    case 30:
      table->SetPowerCurve8(PowerExponentOfCode(status));
      break;
    case 23:
    case 27:
    case 31:
      table->SetPowerCurve16(PowerExponentOfCode(status));
      break;
    default:
      status = kNoProfile;
      break;
  }
  StoreOutputTables(table->table.data());
}

namespace {

// The per-pixel step over `count` pixels of R, G, B samples (Sample is 8 or
// 16 bits), with the stages as the engine keeps them. `in` and `out` may be
// the same: each pixel is read whole before it is written.
template <typename Sample>
void ConvertPixels(const Sample* in, Sample* out, int count, const std::uint16_t* curves,
                   int entries, const std::int16_t* cells, const std::uint16_t* output) {
  // Input maps lie channel after channel, entries long each; the output maps are always 65536
  // long.
  const std::uint16_t* mR = curves;
  const std::uint16_t* mG = mR + entries;
  const std::uint16_t* mB = mG + entries;
  const std::uint16_t* oR = output;
  const std::uint16_t* oG = oR + 65536;
  const std::uint16_t* oB = oG + 65536;
  for (int n = 0; n < count; ++n, in += 3, out += 3) {
    // A mapped value's top four bits pick the cell and its low 12 bits the fraction: tR = 0x5A3C
    // gives cell 5 and fR = 0xA3C = 2620.
    const std::uint32_t tR = mR[in[0]], tG = mG[in[1]], tB = mB[in[2]];
    const std::int32_t fR = std::int32_t(tR & 4095), fG = std::int32_t(tG & 4095),
                       fB = std::int32_t(tB & 4095);
    const int code = CIccEngineS::Code(fR, fG, fB);
    // Three 4-bit cell numbers make the cell index, times 8 code slots plus the code, and each
    // slot is 12 words long.
    const std::int16_t* w =
        cells + 12 * ((((tR >> 12) << 8 | (tG >> 12) << 4 | (tB >> 12)) << 3) | code);
#if defined(__SSE2__)
    // Words 0 to 7 are channels 0 and 1, words 8 to 11 channel 2; each pair
    // of products lands in one 32-bit lane, and adjacent lanes are added.
    __m128i f = _mm_unpacklo_epi32(_mm_cvtsi32_si128(fR | (fG << 16)),
                                   _mm_cvtsi32_si128(fB | (4096 << 16)));
    // Both halves hold fR, fG, fB and 4096, so a single multiply covers two channels.
    f = _mm_unpacklo_epi64(f, f);
    __m128i rg = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)), f);
    __m128i b = _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 8)), f);
    // Adding each lane to its upper neighbour leaves the channel sums in lanes 0 and 2, read next
    // as vR and vG.
    rg = _mm_srai_epi32(_mm_add_epi32(rg, _mm_srli_epi64(rg, 32)), 4);
    b = _mm_srai_epi32(_mm_add_epi32(b, _mm_srli_epi64(b, 32)), 4);
    const std::int32_t vR = _mm_cvtsi128_si32(rg);
    const std::int32_t vG = _mm_cvtsi128_si32(_mm_srli_si128(rg, 8));
    const std::int32_t vB = _mm_cvtsi128_si32(b);
#else
    // 4096 * w[3] shifted right by 4 is w[3] * 256, so results land on the 16-bit scale of the
    // output maps: base 100 with zero fractions gives 25600.
    const std::int32_t vR = (fR * w[0] + fG * w[1] + fB * w[2] + 4096 * w[3]) >> 4;
    const std::int32_t vG = (fR * w[4] + fG * w[5] + fB * w[6] + 4096 * w[7]) >> 4;
    const std::int32_t vB = (fR * w[8] + fG * w[9] + fB * w[10] + 4096 * w[11]) >> 4;
#endif
    out[0] = Sample(oR[vR]);
    out[1] = Sample(oG[vG]);
    out[2] = Sample(oB[vB]);
  }
}

}  // namespace

int CIccEngineS::Convert8(int pixelCount, void* data, void* buf) {
  // Converts data in place; in pixel mode 1 the call goes to Convert16, and the 256-entry maps
  // must be present so that every byte indexes inside them.
  if (pixelMode == 1) return Convert16(pixelCount, data, buf);
  if (pixelCount <= 0 || !hasTables || mapEntries != 256) return 0;
  std::uint8_t* p = static_cast<std::uint8_t*>(data);
  ConvertPixels(p, p, pixelCount, curveValue.get(), 256, cellTable.get(), outputTable.get());
  return 0;
}

int CIccEngineS::Convert16(int pixelCount, const void* data, void* buf) {
  // 16-bit samples need the 65536-entry maps; pixels are read from data and written to buf.
  if (pixelCount <= 0 || !hasTables || mapEntries != 65536) return 0;
  ConvertPixels(static_cast<const std::uint16_t*>(data), static_cast<std::uint16_t*>(buf),
                pixelCount, curveValue.get(), 65536, cellTable.get(), outputTable.get());
  return 0;
}

int CIccEngineS::ConvertFile(const char* inPath, const char* outPath) {
  // Returns -1 on any refusal or write failure, 0 once the converted image is written.
  if (inPath == nullptr || outPath == nullptr) return -1;
  KZ_Tiff_STL2::CTiff tiff;
  if (tiff.Read(platform::HostPath(inPath).c_str()) != 0) return -1;
  // The buffer is converted as interleaved, uncompressed RGB of the engine's
  // depth; anything else is refused rather than misread.
  const int bits = pixelMode == 1 ? 16 : 8;
  // Tags 258, 259 and 284 are BitsPerSample, Compression and PlanarConfiguration; absent
  // compression and planar tags count as 1, and every BitsPerSample value must equal the engine's
  // depth.
  const KZ_Tiff_STL2::TiffTag* bitsTag = tiff.FindTag(258);
  const std::uint32_t compression = tiff.FindTag(259) ? tiff.ValueOf(259) : 1;
  const std::uint32_t planar = tiff.FindTag(284) ? tiff.ValueOf(284) : 1;
  if (compression != 1 || planar != 1 || tiff.samplesPerPixel != 3 || bitsTag == nullptr) return -1;
  for (std::uint32_t i = 0; i < bitsTag->count; ++i)
    if (bitsTag->At(i) != std::uint32_t(bits)) return -1;
  // Width (tag 256) times length (tag 257) must fit an int, and the buffer must hold three samples
  // of bits / 8 bytes for each pixel.
  const std::uint64_t pixels = std::uint64_t(tiff.ValueOf(256)) * tiff.ValueOf(257);
  if (pixels == 0 || pixels > 0x7fffffff || pixels * 3 * (bits / 8) > tiff.pixelBytes) return -1;

  ConversionTimer timer;
  timer.Start();
  Convert8(int(pixels), tiff.pixels, tiff.pixels);
  timer.Pause();
  // count is read before Stop clears it.
  const std::int32_t measured = timer.count;
  timer.Stop();
  PrintLine("Total : End." + std::to_string(measured));
  return tiff.Write(platform::HostPath(outPath).c_str()) == 0 ? 0 : -1;
}

}  // namespace ICC40::ICC_ENG_S4
