// The conversion engine: one loaded profile, its three precomputed stages and
// the per-pixel conversion of 8-bit and 16-bit RGB.
#pragma once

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
  // the three comparisons index a table (two of the eight cannot occur).
  //   fR > fG > fB: T0; fR > fB >= fG: T1; fB >= fR > fG: T2;
  //   fG >= fR > fB: T3; fG > fB >= fR: T4; fB >= fG >= fR: T5.
  static int Tetrahedron(std::int32_t fR, std::int32_t fG, std::int32_t fB) {
    static constexpr std::int8_t kTetrahedron[8] = {5, 4, 0, 3, 2, 0, 1, 0};
    return kTetrahedron[(int(fR > fG) << 2) | (int(fR > fB) << 1) | int(fG > fB)];
  }

  int Status() const { return status; }
  int PixelMode() const { return pixelMode; }
  int Intent() const { return intent; }
  bool HoldsTables() const { return hasTables; }
  const IccProfileFile& Profile() const { return profile; }
  // Stage access for inspection: map entry of channel c, the 72 words of a
  // cell, output table of channel c.
  std::uint32_t InputMap(int c, int v) const { return inputMap[std::size_t(c) * mapEntries + v]; }
  int InputMapEntries() const { return mapEntries; }
  const std::int32_t* Cell(int iR, int iG, int iB) const {
    return cellTable.get() + 72 * ((iR * 16 + iG) * 16 + iB);
  }
  const std::int32_t* OutputTable(int c) const { return outputTable.get() + c * 65536; }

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

  int pixelMode = kNoProfile;
  int status = kNoProfile;
  int intent = 0;
  int lightnessOffset = 0, chromaOffset = 0, hueOffset = 0;
  std::unique_ptr<char[]> profilePath;
  IccProfileFile profile;
  std::unique_ptr<std::uint32_t[]> inputMap;  // 3 x mapEntries
  int mapEntries = 0;
  std::unique_ptr<std::int32_t[]> cellTable;    // 16^3 cells x 6 x 3 x 4
  std::unique_ptr<std::int32_t[]> outputTable;  // 3 x 65536
  int fractionShift = 12;
  bool hasTables = false;
};

}  // namespace ICC40::ICC_ENG_S4
