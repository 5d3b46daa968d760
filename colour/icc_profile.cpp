/*
 * Parses an ICC profile into tag objects. Open checks that the path is a regular file and hands it
 * to Read. Read swaps the 128-byte header into host order and reads the 12-byte tag table. It
 * requires every element to lie inside the file and the distinct elements together to be no larger
 * than the file, then builds tags through ReadTag and CreateTagObject. CreateTagObject picks a
 * class from the tag and type signatures, and tags that share one element of one class group share
 * one object. The CLut16Type constructors turn mAB/mBA and 8-bit luts into the 16-bit form with
 * input curves, a cube grid and output curves, and `converted` records whether that worked.
 */
#include "icc_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>
#include <sys/stat.h>

#include "platform/byte_order.h"
#include "regular_file.h"

namespace ICC40::ICCFILE {
namespace {

// Every caller checks beforehand that p holds 2 * count bytes. Each word is big-endian in the file
// and comes out in host order.
void ReadWords(const std::uint8_t* p, std::size_t count, std::vector<std::uint16_t>& out) {
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = platform::LoadBe16(p + 2 * i);
}

// For these tags the A curves sit on the input side and the B curves on the output side; callers
// use this to pick sides and channel counts.
bool IsAToB(std::uint32_t tagSig) {
  return tagSig == Sig("A2B0") || tagSig == Sig("A2B1") || tagSig == Sig("A2B2");
}

// Reads `count` curve elements ("curv" or "para") starting at `offset` of the
// element; each next one starts at the 4-byte boundary after the previous one.
bool ReadCurveSet(const std::uint8_t* data, std::uint32_t size, std::uint32_t offset, int count,
                  std::vector<CCurveType>& curves) {
  curves.clear();
  std::uint64_t pos = offset;
  for (int i = 0; i < count; ++i) {
    // Twelve bytes cover the type signature, reserved word and count, so the signature load stays
    // in bounds even before the curve's own Read checks again.
    if (pos + 12 > size) return false;
    const std::uint32_t type = platform::LoadBe32(data + pos);
    if (type != Sig("curv") && type != Sig("para")) return false;
    CCurveType curve;
    // The rest of the element is passed as the size, so a curve table cannot reach past the
    // element; tag signature 0 is used because a curve inside a set is no tag.
    if (curve.Read(0, data + pos, std::uint32_t(size - pos)) == kBadElement) return false;
    std::uint64_t next = pos + curve.ElementBytes();
    // Rounds up to four bytes: a "curv" with 3 entries takes 18 bytes, so the next curve starts 20
    // bytes later.
    pos = (next + 3) & ~std::uint64_t(3);
    curves.push_back(std::move(curve));
  }
  return true;
}

// A curve set as `entries` values per curve, channel after channel: copied when
// every curve is a "curv" table of one length the tables take (or all are
// identities), sampled at 4096 points otherwise.
void CurveSetTables(const std::vector<CCurveType>& curves, std::uint32_t& entries,
                    std::vector<std::uint16_t>& tables) {
  // One entry is a gamma and parametric curves have no table, so both force sampling; all-empty
  // curves copy as zero entries and leave the tables empty.
  bool copy = true;
  for (const CCurveType& c : curves)
    copy = copy && !c.parametric && c.entryCount == curves[0].entryCount && c.entryCount != 1 &&
           c.entryCount <= 4096;
  tables.clear();
  if (copy) {
    entries = curves[0].entryCount;
    for (const CCurveType& c : curves)
      tables.insert(tables.end(), c.entries.begin(), c.entries.end());
    return;
  }
  // Sampled places the 4096 points at k / 4095, so the first and last fall on 0 and 1.
  entries = 4096;
  for (const CCurveType& c : curves) {
    const std::vector<std::uint16_t> s = c.Sampled(entries);
    tables.insert(tables.end(), s.begin(), s.end());
  }
}

// Widens 8-bit values onto the 16-bit scale (255 becomes 65535).
std::vector<std::uint16_t> Widen(const std::vector<std::uint8_t>& v) {
  std::vector<std::uint16_t> out(v.size());
  // The factor 257 maps 0 to 0 and 255 to 65535 exactly; 128 becomes 32896.
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = std::uint16_t(v[i] * 257);
  return out;
}

// The five parametric functions of ICC.1 (function types 0 to 4).
double Parametric(int type, const double* p, double x) {
  const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
  // A non-positive base gives 0 instead of a pow of a negative number with a fractional exponent.
  auto power = [g](double base) { return base > 0 ? std::pow(base, g) : 0.0; };
  switch (type) {
    case 0:
      return power(x);
    case 1:
      // Below the break -b / a the output is 0; with a == 0 every input gives 0.
      return a != 0 && x >= -b / a ? power(a * x + b) : 0.0;
    case 2:
      return a != 0 && x >= -b / a ? power(a * x + b) + c : c;
    case 3:
      // Types 3 and 4 use the straight segment c x below d, plus f for type 4.
      return x >= d ? power(a * x + b) : c * x;
    default:
      return x >= d ? power(a * x + b) + e : c * x + f;
  }
}

// The parameters each type reads: g; g a b; g a b c; g a b c d; g a b c d e f.
constexpr int kParamCount[5] = {1, 3, 4, 5, 7};

// The header the 8- and 16-bit luts share: channel counts, grid points, padding and matrix.
template <class Lut>
void ReadLutHeader(Lut& lut, const std::uint8_t* data) {
  // The channel counts, grid size and padding are single bytes at 8 to 11, and the nine matrix
  // words at 12 to 47 are kept raw.
  lut.inputChannels = data[8];
  lut.outputChannels = data[9];
  lut.gridPoints = data[10];
  lut.pad = data[11];
  for (int i = 0; i < 9; ++i) lut.matrix[i] = std::int32_t(platform::LoadBe32(data + 12 + 4 * i));
}

}  // namespace

std::uint32_t iccTagBase::Read(std::uint32_t tagSig, const std::uint8_t* data,
                               std::uint32_t elementSize) {
  // Eight bytes are the least that holds the type signature and the reserved word.
  if (elementSize < 8) return kBadElement;
  tagSignature = tagSig;
  typeSignature = platform::LoadBe32(data);
  reserved = 0;
  // The element size doubles as the success result; every caller compares the result against
  // kBadElement.
  size = elementSize;
  return size;
}

std::uint32_t CTextType::Read(std::uint32_t tagSig, const std::uint8_t* data,
                              std::uint32_t elementSize) {
  if (iccTagBase::Read(tagSig, data, elementSize) == kBadElement) return kBadElement;
  // The bytes after the 8-byte type header are kept as they are, terminator included when present.
  text.assign(data + 8, data + elementSize);
  return size;
}

std::uint32_t CTextDescriptionType::Read(std::uint32_t tagSig, const std::uint8_t* data,
                                         std::uint32_t elementSize) {
  if (iccTagBase::Read(tagSig, data, elementSize) == kBadElement) return kBadElement;
  length = elementSize - 8;
  text.assign(data + 8, data + elementSize);
  return size;
}

std::uint32_t CXYZType::Read(std::uint32_t tagSig, const std::uint8_t* data,
                             std::uint32_t elementSize) {
  // Twenty bytes are the header plus one X, Y, Z triple; only that first triple is read.
  if (elementSize < 20 || iccTagBase::Read(tagSig, data, elementSize) == kBadElement)
    return kBadElement;
  rawX = std::int32_t(platform::LoadBe32(data + 8));
  rawY = std::int32_t(platform::LoadBe32(data + 12));
  rawZ = std::int32_t(platform::LoadBe32(data + 16));
  // These are s15Fixed16 values: 0x0000F6D6 is 63190 / 65536, about 0.9642.
  x = rawX / 65536.0;
  y = rawY / 65536.0;
  z = rawZ / 65536.0;
  return size;
}

std::uint32_t CCurveType::Read(std::uint32_t tagSig, const std::uint8_t* data,
                               std::uint32_t elementSize) {
  if (elementSize < 12 || iccTagBase::Read(tagSig, data, elementSize) == kBadElement)
    return kBadElement;
  if (typeSignature == Sig("para")) {
    functionType = platform::LoadBe16(data + 8);
    if (functionType > 4) return kBadElement;
    const int n = kParamCount[functionType];
    // Type 3, for example, needs 12 + 4 * 5 = 32 bytes.
    if (12 + 4u * n > elementSize) return kBadElement;
    parametric = true;
    for (int i = 0; i < n; ++i)
      params[i] = std::int32_t(platform::LoadBe32(data + 12 + 4 * i)) / 65536.0;
    return size;
  }
  std::uint32_t count = platform::LoadBe32(data + 8);
  // The bound is written as a division so a huge count cannot overflow; a 20-byte element allows
  // at most 4 entries.
  if (count > (elementSize - 12) / 2) return kBadElement;
  entryCount = count;
  ReadWords(data + 12, count, entries);
  return size;
}

// ReadCurveSet uses this to find where the next curve starts. It is computed in 64 bits so that 12
// + 2 * count cannot wrap.
std::uint64_t CCurveType::ElementBytes() const {
  if (parametric) return 12 + 4u * kParamCount[functionType];
  return 12 + 2ull * entryCount;
}

double CCurveType::Evaluate(double x) const {
  double y;
  if (parametric) {
    y = Parametric(functionType, params, x);
  } else if (entries.empty()) {
    y = x;
  } else if (entries.size() == 1) {
    y = std::pow(x, entries[0] / 256.0);
  } else {
    const std::size_t last = entries.size() - 1;
    // With 5 entries and x = 0.3, pos is 1.2, so i is 1 and f is 0.2. Capping i at last - 1 makes
    // x = 1 use the last pair with f = 1.
    const double pos = std::clamp(x, 0.0, 1.0) * double(last);
    const std::size_t i = std::min(std::size_t(pos), last - 1);
    const double f = pos - double(i);
    y = (entries[i] + (double(entries[i + 1]) - entries[i]) * f) / 65535.0;
  }
  // A NaN fails y > 0, so it becomes 0 as well. All results are clamped to [0, 1].
  if (!(y > 0)) return 0;  // also a result that is not a number
  return std::min(y, 1.0);
}

std::vector<std::uint16_t> CCurveType::Sampled(std::uint32_t count) const {
  std::vector<std::uint16_t> out(count);
  for (std::uint32_t k = 0; k < count; ++k)
    out[k] = std::uint16_t(std::lround(Evaluate(k / double(count - 1)) * 65535.0));
  return out;
}

bool CCurveType::IsIdentity() const {
  // A curve counts as identity when every sample of 4096 is within one 16-bit step of the straight
  // ramp; for example, sample 4095 must be within one of 65535.
  if (!parametric && entries.empty()) return true;
  const std::vector<std::uint16_t> s = Sampled(4096);
  for (std::uint32_t k = 0; k < 4096; ++k)
    if (std::abs(int(s[k]) - int(std::lround(k * 65535.0 / 4095.0))) > 1) return false;
  return true;
}

std::uint32_t CLut16Type::Read(std::uint32_t tagSig, const std::uint8_t* data,
                               std::uint32_t elementSize) {
  if (elementSize < 52 || iccTagBase::Read(tagSig, data, elementSize) == kBadElement)
    return kBadElement;
  ReadLutHeader(*this, data);
  // The input and output entry counts are at 48 and 50, and the tables start at 52.
  inputEntries = platform::LoadBe16(data + 48);
  outputEntries = platform::LoadBe16(data + 50);
  std::uint64_t in = std::uint64_t(inputChannels) * inputEntries;
  std::uint64_t g = gridPoints;
  std::uint64_t grid = g * g * g * outputChannels;
  std::uint64_t out = std::uint64_t(outputChannels) * outputEntries;
  // The sums are 64-bit so large counts cannot wrap. Three outputs on a 17-point grid need 17^3 *
  // 3 = 14739 words.
  if (52 + 2 * (in + grid + out) > elementSize) return kBadElement;
  const std::uint8_t* p = data + 52;
  ReadWords(p, in, inputTables);
  p += 2 * in;
  ReadWords(p, grid, clut);
  p += 2 * grid;
  ReadWords(p, out, outputTables);
  return size;
}

bool CLut16Type::Usable() const {
  // The 16-bit form is accepted only as 3 inputs, 3 to 7 outputs, at least 2 grid points and at
  // most 4096 entries a curve. Each vector must also match its header counts, which rejects tables
  // that did not read or convert fully.
  return converted && inputChannels == 3 && outputChannels >= 3 && outputChannels <= 7 &&
         gridPoints >= 2 && inputEntries <= 4096 && outputEntries <= 4096 &&
         inputTables.size() == std::size_t(inputChannels) * inputEntries &&
         outputTables.size() == std::size_t(outputChannels) * outputEntries &&
         clut.size() == std::size_t(gridPoints) * gridPoints * gridPoints * outputChannels;
}

std::uint32_t CLut8Type::Read(std::uint32_t tagSig, const std::uint8_t* data,
                              std::uint32_t elementSize) {
  if (elementSize < 48 || iccTagBase::Read(tagSig, data, elementSize) == kBadElement)
    return kBadElement;
  ReadLutHeader(*this, data);
  // The 8-bit lut has fixed 256-entry one-byte tables, and its data starts at 48.
  std::uint64_t in = std::uint64_t(inputChannels) * 256;
  std::uint64_t g = gridPoints;
  std::uint64_t grid = g * g * g * outputChannels;
  std::uint64_t out = std::uint64_t(outputChannels) * 256;
  if (48 + in + grid + out > elementSize) return kBadElement;
  const std::uint8_t* p = data + 48;
  inputTables.assign(p, p + in);
  p += in;
  clut.assign(p, p + grid);
  p += grid;
  outputTables.assign(p, p + out);
  return size;
}

std::uint32_t CLut::Read(std::uint32_t tagSig, const std::uint8_t* data,
                         std::uint32_t elementSize) {
  if (elementSize < 32 || iccTagBase::Read(tagSig, data, elementSize) == kBadElement)
    return kBadElement;
  inputChannels = data[8];
  outputChannels = data[9];
  // Each offset counts from the start of the element, and 0 marks a missing part.
  offsetB = platform::LoadBe32(data + 12);
  offsetMatrix = platform::LoadBe32(data + 16);
  offsetM = platform::LoadBe32(data + 20);
  offsetClut = platform::LoadBe32(data + 24);
  offsetA = platform::LoadBe32(data + 28);
  bool atob = IsAToB(tagSig);
  // For AToB the B and M curves follow the grid and so count output channels; for BToA they count
  // input channels. The A curves take the other count.
  if (offsetB != 0 &&
      !ReadCurveSet(data, elementSize, offsetB, atob ? outputChannels : inputChannels, bCurves))
    return kBadElement;
  if (offsetMatrix != 0) {
    // Twelve s15Fixed16 words: the 3x3 matrix row by row, then three offsets.
    if (std::uint64_t(offsetMatrix) + 48 > elementSize) return kBadElement;
    for (int i = 0; i < 12; ++i)
      matrix[i] = std::int32_t(platform::LoadBe32(data + offsetMatrix + 4 * i));
    hasMatrix = true;
  }
  if (offsetM != 0 &&
      !ReadCurveSet(data, elementSize, offsetM, atob ? outputChannels : inputChannels, mCurve))
    return kBadElement;
  if (offsetClut != 0) {
    std::uint64_t pos = offsetClut;
    // The record holds 16 grid counts, a precision byte and padding, and its data starts at +20.
    // More than 16 inputs cannot be described by it.
    if (pos + 20 > elementSize || inputChannels > 16) return kBadElement;
    std::memcpy(clutRecord.gridPoints, data + pos, 16);
    clutRecord.precision = data[pos + 16];
    if (clutRecord.precision != 1 && clutRecord.precision != 2) return kBadElement;
    std::uint64_t count = outputChannels;
    // Each step keeps count at most elementSize, so the product cannot overflow. A zero grid count
    // ends the loop with count 0. Three outputs on grids of 9, 9, 9 give 2187 values.
    for (int i = 0; i < inputChannels && count != 0; ++i) {
      count *= clutRecord.gridPoints[i];
      if (count > elementSize) return kBadElement;
    }
    if (pos + 20 + count * clutRecord.precision > elementSize) return kBadElement;
    const std::uint8_t* p = data + pos + 20;
    if (clutRecord.precision == 2)
      ReadWords(p, count, clutRecord.data16);
    else
      clutRecord.data8.assign(p, p + count);
    hasClut = true;
  }
  if (offsetA != 0 &&
      !ReadCurveSet(data, elementSize, offsetA, atob ? inputChannels : outputChannels, aCurves))
    return kBadElement;
  return size;
}

bool CLut::MatrixIsIdentity() const {
  if (!hasMatrix) return true;
  for (int i = 0; i < 12; ++i) {
    // Row-major 3x3: entries 0, 4 and 8 must be 1.0 (0x10000), and the other six entries and the
    // three offsets must be 0, each within one unit.
    const std::int32_t want = i < 9 && i % 4 == 0 ? 0x10000 : 0;
    if (std::abs(std::int64_t(matrix[i]) - want) > 1) return false;
  }
  return true;
}

CLut16Type::CLut16Type(const CLut& source) {
  typeSignature = source.typeSignature;
  tagSignature = source.tagSignature;
  inputChannels = source.inputChannels;
  outputChannels = source.outputChannels;
  size = 0;
  // The grid size comes from the first dimension; the loop below requires every other dimension to
  // match it.
  gridPoints = source.clutRecord.gridPoints[0];
  pad = 0;
  bool atob = IsAToB(source.tagSignature);
  // For AToB the A curves feed the grid and the B curves follow it; BToA reverses the two.
  const std::vector<CCurveType>& inSide = atob ? source.aCurves : source.bCurves;
  const std::vector<CCurveType>& outSide = atob ? source.bCurves : source.aCurves;
  // The tables need both curve sets and a cube grid; a matrix or M curves that
  // change the colours have no stage to go to, and dropping them would give
  // wrong colours: such a table is marked unusable.
  converted = source.hasClut && inSide.size() == inputChannels &&
              outSide.size() == outputChannels && !inSide.empty() && !outSide.empty() &&
              source.MatrixIsIdentity();
  // Each M curve must stay within one step of identity, or the lut is marked unconverted.
  for (const CCurveType& c : source.mCurve) converted = converted && c.IsIdentity();
  for (int i = 1; converted && i < inputChannels; ++i)
    converted = source.clutRecord.gridPoints[i] == gridPoints;
  if (!converted) return;
  CurveSetTables(inSide, inputEntries, inputTables);
  CurveSetTables(outSide, outputEntries, outputTables);
  // A 16-bit grid is copied as it is, while an 8-bit grid is widened with the factor 257.
  clut =
      source.clutRecord.precision == 2 ? source.clutRecord.data16 : Widen(source.clutRecord.data8);
}

CLut16Type::CLut16Type(const CLut8Type& source) {
  typeSignature = source.typeSignature;
  tagSignature = source.tagSignature;
  inputChannels = source.inputChannels;
  outputChannels = source.outputChannels;
  gridPoints = source.gridPoints;
  std::copy(source.matrix, source.matrix + 9, matrix);
  // Only the device-to-Lab direction is brought over.
  converted = IsAToB(source.tagSignature) &&
              source.outputTables.size() == std::size_t(outputChannels) * 256;
  if (!converted) return;
  // Device side: 8-bit v stands for 257 v of 16 bits (255 is full scale).
  inputEntries = 256;
  inputTables = Widen(source.inputTables);
  // Lab side: 8-bit L 255 is 100 and a, b 128 are 0, which the 16-bit Lab of
  // the tables holds as 256 v. The output curves run over 8-bit Lab, so they
  // are sampled over the 16-bit scale and read at position u / 256.
  clut.resize(source.clut.size());
  // For example, L 255 becomes 65280 and a, b 128 become 32768.
  for (std::size_t i = 0; i < clut.size(); ++i) clut[i] = std::uint16_t(source.clut[i] << 8);
  outputEntries = 4096;
  outputTables.resize(std::size_t(outputChannels) * outputEntries);
  for (int c = 0; c < outputChannels; ++c) {
    const std::uint8_t* curve = source.outputTables.data() + 256 * c;
    for (std::uint32_t k = 0; k < outputEntries; ++k) {
      // Position k of 4096 is the 16-bit value 16.0037 k read as 8-bit. k = 2048 lands at about
      // 128.03, and k = 4095 is capped at 255, which with i capped at 254 gives curve[255] by f =
      // 1.
      const double at = std::min(k * 65535.0 / 4095.0 / 256.0, 255.0);
      const int i = std::min(int(at), 254);
      const double v = curve[i] + (double(curve[i + 1]) - curve[i]) * (at - i);
      // The interpolated 8-bit value v is stored as 256 v, the same scale as the grid.
      outputTables[std::size_t(c) * outputEntries + k] = std::uint16_t(std::lround(v * 256.0));
    }
  }
}

std::uint32_t CChad::Read(std::uint32_t tagSig, const std::uint8_t* data,
                          std::uint32_t elementSize) {
  if (elementSize < 44 || iccTagBase::Read(tagSig, data, elementSize) == kBadElement)
    return kBadElement;
  // The type is set to "sf32" whatever the element's own signature says.
  typeSignature = Sig("sf32");
  for (int i = 0; i < 9; ++i)
    matrix[i / 3][i % 3] = std::int32_t(platform::LoadBe32(data + 8 + 4 * i)) / 65536.0;
  return size;
}

std::unique_ptr<iccTagBase> CreateTagObject(std::uint32_t tagSig, const std::uint8_t* data,
                                            std::uint32_t size, bool* bad) {
  *bad = false;
  // A failure sets *bad and returns null. The caller tells a failed parse apart from a null it got
  // on success only through *bad.
  if (size < 8) {
    *bad = true;
    return nullptr;
  }
  std::uint32_t type = platform::LoadBe32(data);
  std::unique_ptr<iccTagBase> tag;
  bool btoa = tagSig == Sig("B2A0") || tagSig == Sig("B2A1") || tagSig == Sig("B2A2");
  if (IsAToB(tagSig) || btoa) {
    // A lut tag of its own direction's type ("mAB " or "mBA ") gets CLut, and "mft2" gets
    // CLut16Type. Any other type, "mft1" among them, gets CLut8Type, whose Read then judges the
    // bytes.
    if (type == Sig(btoa ? "mBA " : "mAB "))
      tag = std::make_unique<CLut>();
    else if (type == Sig("mft2"))
      tag = std::make_unique<CLut16Type>();
    else
      tag = std::make_unique<CLut8Type>();
  } else if (tagSig == Sig("rTRC") || tagSig == Sig("gTRC") || tagSig == Sig("bTRC")) {
    tag = std::make_unique<CCurveType>();
  } else if (tagSig == Sig("rXYZ") || tagSig == Sig("gXYZ") || tagSig == Sig("bXYZ") ||
             tagSig == Sig("wtpt") || tagSig == Sig("bkpt")) {
    tag = std::make_unique<CXYZType>();
  } else if (tagSig == Sig("chad")) {
    tag = std::make_unique<CChad>();
  } else if (tagSig == Sig("cprt")) {
    tag = std::make_unique<CTextType>();
  } else if (tagSig == Sig("desc") || type == Sig("text")) {
    tag = std::make_unique<CTextDescriptionType>();
  } else {
    // All remaining tags are kept whole in a CDataType.
    tag = std::make_unique<CDataType>();
  }
  if (tag->Read(tagSig, data, size) == kBadElement) {
    *bad = true;
    return nullptr;
  }
  return tag;
}

}  // namespace ICC40::ICCFILE

using namespace ICC40::ICCFILE;

int IccProfileFile::Open(const char* hostPath) {
  // Tags are cleared first so that a failed open leaves none loaded. They are cleared again at the
  // end if the read fails halfway.
  ClearTags();
  if (hostPath == nullptr) return kCannotOpen;
  std::FILE* file = OpenRegularFile(hostPath);
  if (file == nullptr) return kCannotOpen;
  struct stat st {};
  int result = kMalformed;
  // A file whose status cannot be read, or that is no regular file, gives kMalformed.
  if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode))
    result = Read(file, std::uint64_t(st.st_size));
  std::fclose(file);
  if (result != 0) ClearTags();
  return result;
}

int IccProfileFile::ReadHeader(std::FILE* file) {
  if (std::fread(header, 1, 128, file) != 128) return kMalformed;
  auto swap32 = [this](int at) {
    std::uint32_t v = platform::LoadBe32(header + at);
    std::memcpy(header + at, &v, 4);
  };
  auto swap16 = [this](int at) {
    std::uint16_t v = platform::LoadBe16(header + at);
    std::memcpy(header + at, &v, 2);
  };
  // The 32-bit and 16-bit header fields are converted in place to host order, so HeaderWord can
  // copy them straight out.
  for (int at : {0, 4, 8, 12, 16, 20, 36, 40, 44, 48, 52, 64, 68, 72, 76, 80}) swap32(at);
  for (int at : {24, 26, 28, 30, 32, 34}) swap16(at);
  return 0;
}

namespace {

// Tags whose objects are made alike from one element: the class and what its
// Read keeps depend only on this group and the element's bytes.
int ClassGroup(std::uint32_t sig) {
  if (sig == Sig("A2B0") || sig == Sig("A2B1") || sig == Sig("A2B2")) return 1;
  if (sig == Sig("B2A0") || sig == Sig("B2A1") || sig == Sig("B2A2")) return 2;
  if (sig == Sig("rTRC") || sig == Sig("gTRC") || sig == Sig("bTRC")) return 3;
  if (sig == Sig("rXYZ") || sig == Sig("gXYZ") || sig == Sig("bXYZ") || sig == Sig("wtpt") ||
      sig == Sig("bkpt"))
    return 4;
  if (sig == Sig("chad")) return 5;
  if (sig == Sig("cprt")) return 6;
  if (sig == Sig("desc")) return 7;
  return 0;
}

}  // namespace

// The result is host order only at offsets that ReadHeader swapped as 32-bit words.
std::uint32_t IccProfileFile::HeaderWord(int at) const {
  std::uint32_t v;
  std::memcpy(&v, header + at, 4);
  return v;
}

int IccProfileFile::Read(std::FILE* file, std::uint64_t fileSize) {
  // The minimum of 132 bytes covers the 128-byte header plus the 4-byte tag count.
  if (fileSize < 132 || ReadHeader(file) != 0) return kMalformed;
  std::uint8_t countBytes[4];
  if (std::fread(countBytes, 1, 4, file) != 4) return kMalformed;
  std::uint64_t count = platform::LoadBe32(countBytes);
  // Each table entry is 12 bytes, so count cannot exceed what follows the count; a 1000-byte file
  // allows at most 72 entries.
  if (count > (fileSize - 132) / 12) return kMalformed;
  std::vector<std::uint8_t> table(count * 12);
  if (count != 0 && std::fread(table.data(), 1, table.size(), file) != table.size())
    return kMalformed;
  // Every element inside the file, and the distinct ones together no larger
  // than the file: the work of a load follows the file's size.
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> elements;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* e = table.data() + 12 * i;
    const std::uint32_t offset = platform::LoadBe32(e + 4), size = platform::LoadBe32(e + 8);
    // The sum is done in 64 bits, so offset + size cannot wrap.
    if (std::uint64_t(offset) + size > fileSize) return kMalformed;
    // Only a new (offset, size) pair adds to the total, so many tags may name one element while
    // distinct elements cannot exceed the file.
    if (elements.emplace(std::make_pair(offset, size), 0).second) total += size;
  }
  if (total > fileSize) return kMalformed;
  std::map<std::tuple<std::uint32_t, std::uint32_t, int>, std::shared_ptr<iccTagBase>> objects;
  tags.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* e = table.data() + 12 * i;
    const std::uint32_t sig = platform::LoadBe32(e), offset = platform::LoadBe32(e + 4),
                        size = platform::LoadBe32(e + 8);
    // Tags with the same offset, size and class group reuse one shared object.
    std::shared_ptr<iccTagBase>& object = objects[{offset, size, ClassGroup(sig)}];
    // ReadTag returns null only when seeking or reading fails; a parse failure still yields a
    // placeholder object.
    if (!object) object = ReadTag(file, sig, offset, size);
    if (!object) return kMalformed;
    // Tags keep the table's order, and duplicate signatures are all kept.
    tags.push_back({sig, object});
  }
  return 0;
}

std::shared_ptr<iccTagBase> IccProfileFile::ReadTag(std::FILE* file, std::uint32_t tagSig,
                                                    std::uint32_t offset, std::uint32_t size) {
  std::vector<std::uint8_t> bytes(size);
  if (std::fseek(file, long(offset), SEEK_SET) != 0) return nullptr;
  if (size != 0 && std::fread(bytes.data(), 1, size, file) != size) return nullptr;
  bool bad = false;
  std::unique_ptr<iccTagBase> tag = CreateTagObject(tagSig, bytes.data(), size, &bad);
  if (bad) {
    // Kept without its data: a tag of this signature exists but is of no use.
    tag = std::make_unique<CDataType>();
    // The placeholder keeps the element's type signature when at least 4 bytes exist, otherwise 0,
    // together with the element size.
    tag->Init(tagSig, size >= 4 ? platform::LoadBe32(bytes.data()) : 0);
    tag->size = size;
  }
  return std::shared_ptr<iccTagBase>(std::move(tag));
}

// The first tag of that signature in table order wins, or null when there is none. The pointer
// stays valid only while the tags are kept.
iccTagBase* IccProfileFile::FindTag(std::uint32_t tagSig) const {
  for (const TagEntry& t : tags)
    if (t.signature == tagSig) return t.object.get();
  return nullptr;
}
