// Little-endian TIFF reader and writer: the first image directory, its image
// data gathered into one buffer, written back as one strip.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace KZ_Tiff_STL2 {

// Size in bytes of one value of a field type (types 0 and above 12 count as 1).
std::uint32_t TypeSize(std::uint32_t type);

// An open input file and its length; every read is checked against the length.
struct TiffSource {
  std::FILE* file = nullptr;
  std::uint64_t size = 0;
  bool Read(std::uint64_t offset, void* out, std::uint64_t bytes) const;
};

class TiffTag {
 public:
  // Number in the low and type in the high 16 bits of `entryWord`; out-of-line
  // values are read from `file` when one is given. `ok` is cleared when they do
  // not lie inside the file.
  TiffTag(std::uint32_t entryWord, std::uint32_t count, std::uint32_t value, const TiffSource* file,
          bool* ok);
  virtual ~TiffTag() = default;
  virtual std::uint32_t Value() const;
  virtual bool WriteValues(std::FILE* file) const;

  std::uint64_t ByteSize() const { return std::uint64_t(TypeSize(type)) * count; }
  bool OutOfLine() const { return ByteSize() > 4; }
  // Value `i` of a BYTE, SHORT or LONG field, 0 beyond the values.
  std::uint32_t At(std::uint64_t i) const;

  std::uint32_t number = 0;
  std::uint32_t type = 0;
  std::uint32_t count = 0;
  std::uint32_t value = 0;
  std::vector<std::uint8_t> buffer;
};

class BitsPerSampleTag : public TiffTag {
 public:
  using TiffTag::TiffTag;
};

class ResolutionTag : public TiffTag {
 public:
  using TiffTag::TiffTag;
  // Numerator / denominator of the first rational, 0 for a zero denominator.
  std::uint32_t Value() const override;
};

// The Exif IFD pointer. Its block (the whole Exif directory) is kept only when
// it lies inside the file and holds no out-of-line values, so that it can be
// moved; otherwise the tag is dropped.
class Exif_IFD_Tag : public TiffTag {
 public:
  Exif_IFD_Tag(std::uint32_t entryWord, std::uint32_t count, std::uint32_t value,
               const TiffSource* file, bool* ok);
  std::vector<std::uint8_t> block;
  bool keep = false;
};

class CTiffFile {
 public:
  static constexpr int kNoFile = -1;
  static constexpr int kNotIntel = -2;
  static constexpr int kTooManyTags = -3;
  // Offsets, counts or sizes that do not fit the file.
  static constexpr int kMalformed = -4;

  virtual ~CTiffFile() = default;
  virtual void ClearTags();
  // Opens `hostPath` read-only.
  virtual int Read(const char* hostPath);
  virtual int Write(const char* hostPath);
  virtual std::unique_ptr<TiffTag> CreateTag(std::uint32_t entryWord, std::uint32_t count,
                                             std::uint32_t value, const TiffSource* file, bool* ok);
  virtual bool WriteHeader(std::FILE* file);

  TiffTag* FindTag(std::uint32_t number) const;
  void ReplaceTag(std::unique_ptr<TiffTag> tag);
  std::uint32_t ValueOf(std::uint32_t number) const {
    TiffTag* t = FindTag(number);
    return t ? t->Value() : 0;
  }

  std::uint32_t ifdOffset = 0;
  std::uint16_t tagCount = 0;
  std::vector<std::unique_ptr<TiffTag>> tags;

 protected:
  int ReadPixels(const TiffSource& src);
  bool JoinStrips(const TiffSource& src);
  bool PlanarToChunky(std::uint32_t width, std::uint32_t height, int bytesPerSample);
  // Image data stored with FillOrder 2 (each byte's bits lowest first) gets its
  // bits put back in the usual order, and the tag becomes 1: the buffer always
  // holds samples as they are, and is written back as such.
  void PutBitsInOrder();
  bool WriteIfd(std::FILE* file);
  bool WriteTagValues(std::FILE* file);
  void SetSingleStrip(std::uint64_t bytes);
};

class CTiff : public CTiffFile {
 public:
  // 0, or -1 for any failure of the file's reading.
  int Read(const char* hostPath) override;

  std::int32_t width = 0, height = 0, samplesPerPixel = 0, bitsPerSample = 0, rowBytes = 0;
  std::int32_t xResolution = 0;
  std::uint8_t* pixels = nullptr;
  std::size_t pixelBytes = 0;
};

}  // namespace KZ_Tiff_STL2
