// The conversion engine: one loaded profile, its three precomputed stages and
// the per-pixel conversion of 8-bit and 16-bit RGB.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "icc_profile.h"

namespace ICC40::ICC_ENG_S4 {

constexpr int kNoProfile = 0xffff;

struct ConversionTimer {
  std::uint32_t start = 0;
  std::int32_t count = 0;
  void Start();
  void Pause();
  void Stop();
};

class CIccEngineS {
 public:
  CIccEngineS();
  virtual ~CIccEngineS();
  CIccEngineS(const CIccEngineS&) = delete;
  CIccEngineS& operator=(const CIccEngineS&) = delete;

  // `path` is a host path or a Windows path (mapped under the root).
  int SetProfile(const char* path, int intent, int mode, int typeCode, double dL, double dC,
                 double dH);
  int SetIntent(int intent, int mode, int typeCode);
  int Adjust(double dL, double dC, double dH);
  int AdjustOutputTables(const std::uint8_t* curveR, const std::uint8_t* curveG,
                         const std::uint8_t* curveB, int count);
  int Convert8(int pixelCount, void* data, void* buf);
  int Convert16(int pixelCount, const void* data, void* buf);
  // 0, or -1 when the input cannot be read, does not hold what the engine
  // converts, or the output cannot be written.
  int ConvertFile(const char* inPath, const char* outPath);
  void Reset();

  // The tetrahedron of a cell for three fractions, chosen without branches:
  // the three comparisons make a code that indexes a table (two of the eight
  // codes cannot occur).
  //   fR > fG > fB: T0; fR > fB >= fG: T1; fB >= fR > fG: T2;
  //   fG >= fR > fB: T3; fG > fB >= fR: T4; fB >= fG >= fR: T5.
  static int Code(std::int32_t fR, std::int32_t fG, std::int32_t fB) {
    return (int(fR > fG) << 2) | (int(fR > fB) << 1) | int(fG > fB);
  }
  static constexpr std::int8_t kTetrahedronOfCode[8] = {5, 4, 0, 3, 2, 0, 1, 0};
  static int Tetrahedron(std::int32_t fR, std::int32_t fG, std::int32_t fB) {
    return kTetrahedronOfCode[Code(fR, fG, fB)];
  }

  int Status() const { return status; }
  int PixelMode() const { return pixelMode; }
  int Intent() const { return intent; }
  bool HoldsTables() const { return hasTables; }
  const IccProfileFile& Profile() const { return profile; }
  // Stage access for inspection: map word of channel c (cell index in bits 16
  // and up, fraction below), the 72 words of a cell (T0 to T5, each three
  // channels of base, cR, cG, cB), output table of channel c.
  std::uint32_t InputMap(int c, int v) const {
    const std::uint32_t t = curveValue[std::size_t(c) * mapEntries + v];
    return ((t >> fractionShift) << 16) | (t & ((1u << fractionShift) - 1));
  }
  int InputMapEntries() const { return mapEntries; }
  std::array<std::int32_t, 72> Cell(int iR, int iG, int iB) const;
  const std::uint16_t* OutputTable(int c) const { return outputTable.get() + c * 65536; }

 private:
  // Answers true when the path changed. A path that does not fit the 128-byte
  // buffer is forgotten and reported through `tooLong`.
  bool UpdateProfilePath(const char* path, bool* tooLong);
  const ICC40::ICCFILE::iccTagBase* SelectAToBTag() const;
  // A usable 16-bit form of the selected tag, or none.
  std::unique_ptr<ICC40::ICCFILE::CLut16Type> SelectUsableLut() const;
  int BuildTables(double dL, double dC, double dH);
  void BuildInputTables(const ICC40::ICCFILE::CLut16Type& lut);
  void BuildColorTable(const ICC40::ICCFILE::CLut16Type& lut, double dL, double dC, double dH);
  void BuildOutputTables(const ICC40::ICCFILE::CLut16Type& lut);

  void StoreOutputTables(const std::int32_t* table);

  int pixelMode = kNoProfile;
  int status = kNoProfile;
  int intent = 0;
  int lightnessOffset = 0, chromaOffset = 0, hueOffset = 0;
  std::unique_ptr<char[]> profilePath;
  IccProfileFile profile;
  // The three stages, held so that the per-pixel step reads little memory.
  //
  // Input maps: the 16-bit curve value t of each input value; the map word is
  // the cell index t >> 12 and the fraction t & 4095.
  //
  // Cell table: every grid node holds a whole working-space value times 256,
  // so every base and coefficient is 256 times a number of at most 255 in
  // size, and the table keeps those numbers as 16-bit words: for each cell
  // (R index slowest) and each of the eight codes of Tetrahedron's comparisons
  // (the two that cannot occur repeat T0), three channels of
  //   cR / 256, cG / 256, cB / 256, V000 / 256.
  // The per-pixel sum (V000 << 12) + fR cR + fG cG + fB cB is then 256 S with
  // S = fR w0 + fG w1 + fB w2 + 4096 w3, and its shift right by 12 is S >> 4:
  // the same integer, from four 16-bit products a channel (pairs of them are
  // one instruction on SSE2).
  //
  // Output tables: the low 16 bits of each value, all that a pixel takes.
  std::unique_ptr<std::uint16_t[]> curveValue;  // 3 x mapEntries
  int mapEntries = 0;
  std::unique_ptr<std::int16_t[]> cellTable;     // 16^3 cells x 8 codes x 3 x 4
  std::unique_ptr<std::uint16_t[]> outputTable;  // 3 x 65536
  int fractionShift = 12;
  bool hasTables = false;
};

}  // namespace ICC40::ICC_ENG_S4
