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

// A tone curve: a "curv" element (no entries: identity; one entry: a gamma
// value in u8Fixed8; more: a table) or a "para" element (one of the five
// parametric functions of ICC.1, parameters in s15Fixed16).
class CCurveType : public iccTagBase {
 public:
  std::uint32_t Read(std::uint32_t tagSig, const std::uint8_t* data, std::uint32_t size) override;
  // The curve at x (0 to 1); the answer is held within 0 to 1.
  double Evaluate(double x) const;
  // `count` samples from 0 to 1 on the 0 to 65535 scale, rounded.
  std::vector<std::uint16_t> Sampled(std::uint32_t count) const;
  // Within one unit of 65535 of the identity everywhere.
  bool IsIdentity() const;
  // Bytes of the element before its padding to four.
  std::uint64_t ElementBytes() const;

  std::uint32_t entryCount = 0;
  std::vector<std::uint16_t> entries;
  bool parametric = false;
  std::uint16_t functionType = 0;
  double params[7] = {};  // g, a, b, c, d, e, f as far as the type has them
};

class CLut;
class CLut8Type;

class CLut16Type : public iccTagBase {
 public:
  CLut16Type() = default;
  // A 16-bit lut from a lutAtoB or lutBtoA object. It is usable only when the
  // source holds both curve sets and one cube grid, with an identity matrix and
  // identity M curves (the conversion has no stage for them). Curve sets of
  // "curv" tables of one length are copied; any other set (parametric curves,
  // gammas, tables of differing or more than 4096 entries) is sampled at 4096
  // points. An 8-bit grid is widened as the 8-bit lut below.
  explicit CLut16Type(const CLut& source);
  // A 16-bit lut from an 8-bit AToB table (device to Lab): input curves of
  // 256 entries, 8-bit device value v as 257 v; grid and output curves in the
  // 16-bit Lab encoding of the tables (8-bit Lab v as 256 v), the output
  // curves sampled at 4096 points.
  explicit CLut16Type(const CLut8Type& source);
  std::uint32_t Read(std::uint32_t tagSig, const std::uint8_t* data, std::uint32_t size) override;

  // Three inputs, three to seven outputs, 2 to 255 grid points and at most 4096
  // curve entries: what the colour tables take.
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

// lutAtoB ("mAB ") and lutBtoA ("mBA ") elements. Curves are "curv" or
// "para" elements; the matrix and the M curves are read so that the
// conversion can tell whether they change anything.
class CLut : public iccTagBase {
 public:
  std::uint32_t Read(std::uint32_t tagSig, const std::uint8_t* data, std::uint32_t size) override;
  // No matrix, or the identity with zero offsets.
  bool MatrixIsIdentity() const;

  std::uint8_t inputChannels = 0;
  std::uint8_t outputChannels = 0;
  std::uint32_t offsetB = 0, offsetMatrix = 0, offsetM = 0, offsetClut = 0, offsetA = 0;
  std::vector<CCurveType> bCurves;
  std::vector<CCurveType> mCurve;  // as many as B curves
  bool hasMatrix = false;
  std::int32_t matrix[12] = {};  // 3 x 3 then the three offsets, s15Fixed16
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
// the element is malformed (the reader then keeps a CDataType in its place).
std::unique_ptr<iccTagBase> CreateTagObject(std::uint32_t tagSig, const std::uint8_t* data,
                                            std::uint32_t size, bool* bad);

}  // namespace ICC40::ICCFILE

// One ICC profile: the header and one entry per entry of the tag table.
//
// Entries that list the same element (the same offset and size) share one tag
// object, read once, so that what a profile holds in memory follows the size
// of its file however many entries point at one element. The distinct elements
// of a sound profile do not overlap and so fit in the file together: a tag
// table whose distinct elements add up to more than the file is refused. An
// element the reader cannot take (counts that do not fit it, a curve type it
// does not know) becomes a CDataType, so that only the tags listing it are
// lost, not the whole profile.
class IccProfileFile {
 public:
  static constexpr int kCannotOpen = 0xfffd;
  // The file opened but its header or tag table does not fit the file.
  static constexpr int kMalformed = 0xfffe;

  struct TagEntry {
    std::uint32_t signature = 0;
    std::shared_ptr<ICC40::ICCFILE::iccTagBase> object;
  };

  // 0, kCannotOpen, or kMalformed (then no tags are kept).
  int Open(const char* hostPath);
  ICC40::ICCFILE::iccTagBase* FindTag(std::uint32_t tagSig) const;
  void ClearTags() { tags.clear(); }
  // Header fields in machine order: data colour space and connection space.
  std::uint32_t ColourSpace() const { return HeaderWord(16); }
  std::uint32_t ConnectionSpace() const { return HeaderWord(20); }

  std::uint8_t header[128] = {};
  std::vector<TagEntry> tags;

 private:
  std::uint32_t HeaderWord(int at) const;
  int Read(std::FILE* file, std::uint64_t fileSize);
  int ReadHeader(std::FILE* file);
  // The object for one element (a CDataType when the element is malformed), or
  // none when the element cannot be read from the file.
  std::shared_ptr<ICC40::ICCFILE::iccTagBase> ReadTag(std::FILE* file, std::uint32_t tagSig,
                                                      std::uint32_t offset, std::uint32_t size);
};
