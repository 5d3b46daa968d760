// ICC profile reader: header, tag table and one object per tag element.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace ICC40::ICCFILE {

enum ColorSpaceSignature : std::uint32_t {};

constexpr std::uint32_t Sig(const char* s) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Reading a tag element fails (answers kBadElement) when the counts it holds do
// not fit the element.
constexpr std::uint32_t kBadElement = 0xffffffffu;

class iccTagBase {
 public:
  virtual ~iccTagBase() = default;
  int Init(std::uint32_t tagSig, std::uint32_t typeSig) {
    tagSignature = tagSig;
    typeSignature = typeSig;
    size = 0;
    return 0;
  }
  // `data` points at the element's type signature; answers `size`, or
  // kBadElement when the element is too short for what it declares.
  virtual std::uint32_t Read(std::uint32_t tagSig, const std::uint8_t* data, std::uint32_t size);
  virtual int Reserved1(int) { return 0; }
  virtual int Reserved2(int) { return 0; }

  std::uint32_t typeSignature = 0;
  std::uint32_t reserved = 0;
  std::uint32_t tagSignature = 0;
  std::uint32_t size = 0;
};

class CDataType : public iccTagBase {};

class CTextType : public iccTagBase {
 public:
  std::uint32_t Read(std::uint32_t tagSig, const std::uint8_t* data, std::uint32_t size) override;
  std::vector<std::uint8_t> text;
};

class CTextDescriptionType : public iccTagBase {
 public:
  std::uint32_t Read(std::uint32_t tagSig, const std::uint8_t* data, std::uint32_t size) override;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> text;
};

class CXYZType : public iccTagBase {
 public:
  std::uint32_t Read(std::uint32_t tagSig, const std::uint8_t* data, std::uint32_t size) override;
  std::int32_t rawX = 0, rawY = 0, rawZ = 0;
  double x = 0, y = 0, z = 0;
};

class CCurveType : public iccTagBase {
 public:
  std::uint32_t Read(std::uint32_t tagSig, const std::uint8_t* data, std::uint32_t size) override;
  std::uint32_t entryCount = 0;
  std::vector<std::uint16_t> entries;
};

class CLut;

class CLut16Type : public iccTagBase {
 public:
  CLut16Type() = default;
  // A 16-bit lut from a lutAtoB or lutBtoA object; `usable` tells whether the
  // source held what the conversion needs (both curve sets, a 16-bit CLUT).
  explicit CLut16Type(const CLut& source);
  std::uint32_t Read(std::uint32_t tagSig, const std::uint8_t* data, std::uint32_t size) override;

  // Three inputs, three to seven outputs, 2 to 33 grid points and at most 4096
  // curve entries: what the colour tables have room for.
  bool Usable() const;

  std::uint8_t inputChannels = 0;
  std::uint8_t outputChannels = 0;
  std::uint8_t gridPoints = 0;
  std::uint8_t pad = 0;
  std::int32_t matrix[9] = {};
  std::uint32_t inputEntries = 0;
  std::uint32_t outputEntries = 0;
  std::vector<std::uint16_t> inputTables;   // inputChannels x inputEntries
  std::vector<std::uint16_t> clut;          // gridPoints^3 x outputChannels
  std::vector<std::uint16_t> outputTables;  // outputChannels x outputEntries
  bool converted = true;
};

class CLut8Type : public iccTagBase {
 public:
  std::uint32_t Read(std::uint32_t tagSig, const std::uint8_t* data, std::uint32_t size) override;
  std::uint8_t inputChannels = 0;
  std::uint8_t outputChannels = 0;
  std::uint8_t gridPoints = 0;
  std::uint8_t pad = 0;
  std::int32_t matrix[9] = {};
  std::vector<std::uint8_t> inputTables;
  std::vector<std::uint8_t> clut;
  std::vector<std::uint8_t> outputTables;
};

struct ClutRecord {
  std::uint8_t gridPoints[16] = {};
  std::uint8_t precision = 0;
  std::uint8_t pad[3] = {};
  std::vector<std::uint8_t> data8;    // precision 1
  std::vector<std::uint16_t> data16;  // precision 2, machine order
};

// lutAtoB ("mAB ") and lutBtoA ("mBA ") elements.
class CLut : public iccTagBase {
 public:
  std::uint32_t Read(std::uint32_t tagSig, const std::uint8_t* data, std::uint32_t size) override;
  std::uint8_t inputChannels = 0;
  std::uint8_t outputChannels = 0;
  std::uint32_t offsetB = 0, offsetMatrix = 0, offsetM = 0, offsetClut = 0, offsetA = 0;
  std::vector<CCurveType> bCurves;
  std::vector<CCurveType> mCurve;
  bool hasClut = false;
  ClutRecord clutRecord;
  std::vector<CCurveType> aCurves;
};

class CChad : public iccTagBase {
 public:
  std::uint32_t Read(std::uint32_t tagSig, const std::uint8_t* data, std::uint32_t size) override;
  double matrix[3][3] = {};
};

// The tag object for one element, or none; a null result with `bad` set means
// the element is malformed.
std::unique_ptr<iccTagBase> CreateTagObject(std::uint32_t tagSig, const std::uint8_t* data,
                                            std::uint32_t size, bool* bad);

}  // namespace ICC40::ICCFILE

class IccProfileFile {
 public:
  static constexpr int kCannotOpen = 0xfffd;
  // The file opened but its tag table or an element does not fit the file.
  static constexpr int kMalformed = 0xfffe;
  // Most bytes of tag elements one profile may have read (shared ones counted
  // each time they are listed).
  static constexpr std::uint64_t kMaxElementBytes = 256u << 20;

  // 0, kCannotOpen, or kMalformed (then no tags are kept).
  int Open(const char* hostPath);
  ICC40::ICCFILE::iccTagBase* FindTag(std::uint32_t tagSig) const;
  void ClearTags() { tags.clear(); }

  std::uint8_t header[128] = {};
  std::vector<std::unique_ptr<ICC40::ICCFILE::iccTagBase>> tags;

 private:
  int Read(std::FILE* file, std::uint64_t fileSize);
  int ReadHeader(std::FILE* file);
  int ReadTag(std::FILE* file, std::uint64_t fileSize, std::uint32_t tagSig, std::uint32_t offset,
              std::uint32_t size);
};
