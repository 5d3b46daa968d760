#include "icc_profile.h"

#include <cstring>
#include <sys/stat.h>

#include "regular_file.h"

namespace ICC40::ICCFILE {
namespace {

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         p[3];
}
std::uint16_t Be16(const std::uint8_t* p) {
  return std::uint16_t((p[0] << 8) | p[1]);
}

void ReadWords(const std::uint8_t* p, std::size_t count, std::vector<std::uint16_t>& out) {
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = Be16(p + 2 * i);
}

bool IsAToB(std::uint32_t tagSig) {
  return tagSig == Sig("A2B0") || tagSig == Sig("A2B1") || tagSig == Sig("A2B2");
}

// Reads `count` curve elements starting at `offset` of the element; each next
// one starts at the 4-byte boundary after the previous one.
bool ReadCurveSet(const std::uint8_t* data, std::uint32_t size, std::uint32_t offset, int count,
                  std::vector<CCurveType>& curves) {
  curves.clear();
  std::uint64_t pos = offset;
  for (int i = 0; i < count; ++i) {
    if (pos + 12 > size) return false;
    // Only the "curv" layout is understood; other curve types (parametric
    // curves) would be misread and are refused.
    if (Be32(data + pos) != Sig("curv")) return false;
    CCurveType curve;
    if (curve.Read(0, data + pos, std::uint32_t(size - pos)) == kBadElement) return false;
    std::uint64_t next = pos + 12 + 2ull * curve.entryCount;
    pos = (next + 3) & ~std::uint64_t(3);
    curves.push_back(std::move(curve));
  }
  return true;
}

}  // namespace

std::uint32_t iccTagBase::Read(std::uint32_t tagSig, const std::uint8_t* data,
                               std::uint32_t elementSize) {
  if (elementSize < 8) return kBadElement;
  tagSignature = tagSig;
  typeSignature = Be32(data);
  reserved = 0;
  size = elementSize;
  return size;
}

std::uint32_t CTextType::Read(std::uint32_t tagSig, const std::uint8_t* data,
                              std::uint32_t elementSize) {
  if (iccTagBase::Read(tagSig, data, elementSize) == kBadElement) return kBadElement;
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
  if (elementSize < 20 || iccTagBase::Read(tagSig, data, elementSize) == kBadElement)
    return kBadElement;
  rawX = std::int32_t(Be32(data + 8));
  rawY = std::int32_t(Be32(data + 12));
  rawZ = std::int32_t(Be32(data + 16));
  x = rawX / 65536.0;
  y = rawY / 65536.0;
  z = rawZ / 65536.0;
  return size;
}

std::uint32_t CCurveType::Read(std::uint32_t tagSig, const std::uint8_t* data,
                               std::uint32_t elementSize) {
  if (elementSize < 12 || iccTagBase::Read(tagSig, data, elementSize) == kBadElement)
    return kBadElement;
  std::uint32_t count = Be32(data + 8);
  if (count > (elementSize - 12) / 2) return kBadElement;
  entryCount = count;
  ReadWords(data + 12, count, entries);
  return size;
}

std::uint32_t CLut16Type::Read(std::uint32_t tagSig, const std::uint8_t* data,
                               std::uint32_t elementSize) {
  if (elementSize < 52 || iccTagBase::Read(tagSig, data, elementSize) == kBadElement)
    return kBadElement;
  inputChannels = data[8];
  outputChannels = data[9];
  gridPoints = data[10];
  pad = data[11];
  for (int i = 0; i < 9; ++i) matrix[i] = std::int32_t(Be32(data + 12 + 4 * i));
  inputEntries = Be16(data + 48);
  outputEntries = Be16(data + 50);
  std::uint64_t in = std::uint64_t(inputChannels) * inputEntries;
  std::uint64_t g = gridPoints;
  std::uint64_t grid = g * g * g * outputChannels;
  std::uint64_t out = std::uint64_t(outputChannels) * outputEntries;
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
  return converted && inputChannels == 3 && outputChannels >= 3 && outputChannels <= 7 &&
         gridPoints >= 2 && gridPoints <= 33 && inputEntries <= 4096 && outputEntries <= 4096 &&
         inputTables.size() == std::size_t(inputChannels) * inputEntries &&
         outputTables.size() == std::size_t(outputChannels) * outputEntries &&
         clut.size() == std::size_t(gridPoints) * gridPoints * gridPoints * outputChannels;
}

std::uint32_t CLut8Type::Read(std::uint32_t tagSig, const std::uint8_t* data,
                              std::uint32_t elementSize) {
  if (elementSize < 48 || iccTagBase::Read(tagSig, data, elementSize) == kBadElement)
    return kBadElement;
  inputChannels = data[8];
  outputChannels = data[9];
  gridPoints = data[10];
  pad = data[11];
  for (int i = 0; i < 9; ++i) matrix[i] = std::int32_t(Be32(data + 12 + 4 * i));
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
  offsetB = Be32(data + 12);
  offsetMatrix = Be32(data + 16);
  offsetM = Be32(data + 20);
  offsetClut = Be32(data + 24);
  offsetA = Be32(data + 28);
  bool atob = IsAToB(tagSig);
  if (offsetB != 0 &&
      !ReadCurveSet(data, elementSize, offsetB, atob ? outputChannels : inputChannels, bCurves))
    return kBadElement;
  if (offsetM != 0 && !ReadCurveSet(data, elementSize, offsetM, 1, mCurve)) return kBadElement;
  if (offsetClut != 0) {
    std::uint64_t pos = offsetClut;
    if (pos + 20 > elementSize || inputChannels > 16) return kBadElement;
    std::memcpy(clutRecord.gridPoints, data + pos, 16);
    clutRecord.precision = data[pos + 16];
    if (clutRecord.precision != 1 && clutRecord.precision != 2) return kBadElement;
    std::uint64_t count = outputChannels;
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

CLut16Type::CLut16Type(const CLut& source) {
  typeSignature = source.typeSignature;
  tagSignature = source.tagSignature;
  inputChannels = source.inputChannels;
  outputChannels = source.outputChannels;
  size = 0;
  gridPoints = source.clutRecord.gridPoints[0];
  pad = 0;
  bool atob = IsAToB(source.tagSignature);
  const std::vector<CCurveType>& inSide = atob ? source.aCurves : source.bCurves;
  const std::vector<CCurveType>& outSide = atob ? source.bCurves : source.aCurves;
  // The table classes need one entry count per curve set, a cube grid of 16-bit
  // values and both curve sets: anything else is marked unusable.
  converted = source.hasClut && source.clutRecord.precision == 2 &&
              inSide.size() == inputChannels && outSide.size() == outputChannels &&
              !inSide.empty() && !outSide.empty();
  for (int i = 1; converted && i < inputChannels; ++i)
    converted = source.clutRecord.gridPoints[i] == gridPoints;
  for (const CCurveType& c : inSide) converted = converted && c.entryCount == inSide[0].entryCount;
  for (const CCurveType& c : outSide)
    converted = converted && c.entryCount == outSide[0].entryCount;
  if (!converted) return;
  inputEntries = inSide[0].entryCount;
  outputEntries = outSide[0].entryCount;
  for (const CCurveType& c : inSide)
    inputTables.insert(inputTables.end(), c.entries.begin(), c.entries.end());
  for (const CCurveType& c : outSide)
    outputTables.insert(outputTables.end(), c.entries.begin(), c.entries.end());
  clut = source.clutRecord.data16;
}

std::uint32_t CChad::Read(std::uint32_t tagSig, const std::uint8_t* data,
                          std::uint32_t elementSize) {
  if (elementSize < 44 || iccTagBase::Read(tagSig, data, elementSize) == kBadElement)
    return kBadElement;
  typeSignature = Sig("sf32");
  for (int i = 0; i < 9; ++i) matrix[i / 3][i % 3] = std::int32_t(Be32(data + 8 + 4 * i)) / 65536.0;
  return size;
}

std::unique_ptr<iccTagBase> CreateTagObject(std::uint32_t tagSig, const std::uint8_t* data,
                                            std::uint32_t size, bool* bad) {
  *bad = false;
  if (size < 8) {
    *bad = true;
    return nullptr;
  }
  std::uint32_t type = Be32(data);
  std::unique_ptr<iccTagBase> tag;
  bool btoa = tagSig == Sig("B2A0") || tagSig == Sig("B2A1") || tagSig == Sig("B2A2");
  if (IsAToB(tagSig) || btoa) {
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
  ClearTags();
  if (hostPath == nullptr) return kCannotOpen;
  std::FILE* file = OpenRegularFile(hostPath);
  if (file == nullptr) return kCannotOpen;
  struct stat st {};
  int result = kMalformed;
  if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode))
    result = Read(file, std::uint64_t(st.st_size));
  std::fclose(file);
  if (result != 0) ClearTags();
  return result;
}

int IccProfileFile::ReadHeader(std::FILE* file) {
  if (std::fread(header, 1, 128, file) != 128) return kMalformed;
  auto swap32 = [this](int at) {
    std::uint32_t v = Be32(header + at);
    std::memcpy(header + at, &v, 4);
  };
  auto swap16 = [this](int at) {
    std::uint16_t v = Be16(header + at);
    std::memcpy(header + at, &v, 2);
  };
  for (int at : {0, 4, 8, 12, 16, 20, 36, 40, 44, 48, 52, 64, 68, 72, 76, 80}) swap32(at);
  for (int at : {24, 26, 28, 30, 32, 34}) swap16(at);
  return 0;
}

int IccProfileFile::Read(std::FILE* file, std::uint64_t fileSize) {
  if (fileSize < 132 || ReadHeader(file) != 0) return kMalformed;
  std::uint8_t countBytes[4];
  if (std::fread(countBytes, 1, 4, file) != 4) return kMalformed;
  std::uint64_t count = Be32(countBytes);
  if (count > (fileSize - 132) / 12) return kMalformed;
  std::vector<std::uint8_t> table(count * 12);
  if (count != 0 && std::fread(table.data(), 1, table.size(), file) != table.size())
    return kMalformed;
  // Entries may share an element, and each gets its own object: the elements
  // read in all are bounded so that a small file cannot ask for gigabytes.
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) total += Be32(table.data() + 12 * i + 8);
  if (total > kMaxElementBytes) return kMalformed;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* e = table.data() + 12 * i;
    int r = ReadTag(file, fileSize, Be32(e), Be32(e + 4), Be32(e + 8));
    if (r != 0) return r;
  }
  return 0;
}

int IccProfileFile::ReadTag(std::FILE* file, std::uint64_t fileSize, std::uint32_t tagSig,
                            std::uint32_t offset, std::uint32_t size) {
  if (std::uint64_t(offset) + size > fileSize) return kMalformed;
  std::vector<std::uint8_t> bytes(size);
  if (std::fseek(file, long(offset), SEEK_SET) != 0) return kMalformed;
  if (size != 0 && std::fread(bytes.data(), 1, size, file) != size) return kMalformed;
  bool bad = false;
  std::unique_ptr<iccTagBase> tag = CreateTagObject(tagSig, bytes.data(), size, &bad);
  if (bad) return kMalformed;
  if (tag) tags.push_back(std::move(tag));
  return 0;
}

iccTagBase* IccProfileFile::FindTag(std::uint32_t tagSig) const {
  for (const auto& t : tags)
    if (t->tagSignature == tagSig) return t.get();
  return nullptr;
}
