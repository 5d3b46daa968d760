/*
 * Reads the first IFD of a little-endian TIFF into TiffTag objects, one subclass per tag number
 * chosen by CreateTag, loading out-of-line values along the way. After the tags, Read collects the
 * image into the StripOffsets tag's buffer: strips are joined, separate planes interleaved, bit
 * order reversed when FillOrder is 2. It then rewrites the strip tags to describe one strip. Write
 * lays out header, IFD, out-of-line values, image and Exif block at even offsets into a temporary
 * file, and renames it over the target only when everything has been written. CTiff::Read derives
 * summary fields and a pixel pointer from the tags once CTiffFile::Read succeeds.
 */
#include "tiff_file.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/byte_order.h"
#include "platform/last_error.h"
#include "platform/writer_temp.h"
#include "regular_file.h"
#include "win/base.h"

namespace KZ_Tiff_STL2 {
namespace {

constexpr std::uint32_t kWidth = 256, kHeight = 257, kBits = 258, kSamples = 277;
constexpr std::uint32_t kStripOffsets = 273, kRowsPerStrip = 278, kStripByteCounts = 279;
constexpr std::uint32_t kPlanar = 284, kExif = 34665, kFillOrder = 266;
constexpr std::uint32_t kShort = 3, kLong = 4;

// Treating zero bytes as success avoids calling fwrite at all for empty data.
bool WriteAll(std::FILE* f, const void* data, std::size_t n) {
  return n == 0 || std::fwrite(data, 1, n, f) == n;
}

}  // namespace

std::uint32_t TypeSize(std::uint32_t type) {
  static const std::uint32_t kSizes[13] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  // Indexed by TIFF field type; types outside 0 to 12 count as one byte.
  return type < 13 ? kSizes[type] : 1;
}

bool TiffSource::Read(std::uint64_t offset, void* out, std::uint64_t bytes) const {
  // Written as two comparisons so offset + bytes cannot overflow. A range ending exactly at the
  // end of the file is accepted.
  if (offset > size || bytes > size - offset) return false;
  if (bytes == 0) return true;
  if (std::fseek(file, long(offset), SEEK_SET) != 0) return false;
  return std::fread(out, 1, bytes, file) == bytes;
}

TiffTag::TiffTag(std::uint32_t entryWord, std::uint32_t n, std::uint32_t v, const TiffSource* file,
                 bool* ok)
    : number(entryWord & 0xffff), type(entryWord >> 16), count(n), value(v) {
  if (OutOfLine() && file != nullptr) {
    // Values larger than the whole file cannot be there, so they fail before any buffer is
    // allocated for them.
    if (ByteSize() > file->size) {
      *ok = false;
      return;
    }
    buffer.resize(ByteSize());
    if (!file->Read(value, buffer.data(), buffer.size())) *ok = false;
  }
}

std::uint32_t TiffTag::At(std::uint64_t i) const {
  // An index past count, or past a buffer shorter than count implies, reads as 0.
  if (i >= count) return 0;
  const std::uint32_t size = TypeSize(type);
  std::uint8_t inline_[4];
  // Inline values are turned back into their four file bytes, so they are decoded exactly like
  // out-of-line ones.
  platform::StoreLe32(inline_, value);
  const std::uint8_t* base = OutOfLine() ? buffer.data() : inline_;
  if (OutOfLine() && (i + 1) * size > buffer.size()) return 0;
  const std::uint8_t* p = base + i * size;
  switch (type) {
    case kShort:
    case 8:
      return platform::LoadLe16(p);
    case kLong:
    case 9:
      return platform::LoadLe32(p);
    default:
      return size == 1 ? p[0] : (size >= 4 ? platform::LoadLe32(p) : platform::LoadLe16(p));
  }
}

std::uint32_t TiffTag::Value() const {
  return At(0);
}

bool TiffTag::WriteValues(std::FILE* file) const {
  if (!OutOfLine()) return true;
  return WriteAll(file, buffer.data(), buffer.size());
}

std::uint32_t ResolutionTag::Value() const {
  // Needs the 8-byte RATIONAL loaded out of line. Returns the integer quotient, for example 300/1
  // gives 300, and 0 when the denominator is 0.
  if (buffer.size() < 8) return 0;
  std::uint32_t num = platform::LoadLe32(buffer.data()),
                den = platform::LoadLe32(buffer.data() + 4);
  return den == 0 ? 0 : num / den;
}

Exif_IFD_Tag::Exif_IFD_Tag(std::uint32_t entryWord, std::uint32_t n, std::uint32_t v,
                           const TiffSource* file, bool* ok)
    : TiffTag(entryWord, n, v, file, ok) {
  // keep stays false unless the block is read and checked, and Read discards Exif tags without
  // keep instead of failing.
  if (file == nullptr || count != 1 || !*ok) return;
  std::uint8_t countBytes[2];
  if (!file->Read(value, countBytes, 2)) return;
  const std::uint32_t entries = platform::LoadLe16(countBytes);
  // Sized as 2 count bytes, 12 bytes per entry and a 4-byte next-IFD offset.
  block.resize(2 + 12 * std::size_t(entries) + 4);
  if (!file->Read(value, block.data(), block.size())) return;
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::uint8_t* p = block.data() + 2 + 12 * e;
    // Write copies only this block, so any entry whose values would lie outside it is left unkept.
    if (std::uint64_t(TypeSize(platform::LoadLe16(p + 2))) * platform::LoadLe32(p + 4) > 4) return;
  }
  // The next-IFD link is zeroed, so the copied block never points back into the source file.
  platform::StoreLe32(block.data() + block.size() - 4, 0);
  keep = true;
}

void CTiffFile::ClearTags() {
  tags.clear();
  tagCount = 0;
}

TiffTag* CTiffFile::FindTag(std::uint32_t number) const {
  for (const auto& t : tags)
    if (t->number == number) return t.get();
  return nullptr;
}

void CTiffFile::ReplaceTag(std::unique_ptr<TiffTag> tag) {
  for (auto& t : tags)
    if (t->number == tag->number) {
      // Replacing a tag with itself is a no-op. Without that check the move would empty the same
      // pointer. tagCount changes only when a tag is appended.
      if (t != tag) t = std::move(tag);
      return;
    }
  tags.push_back(std::move(tag));
  tagCount = std::uint16_t(tags.size());
}

std::unique_ptr<TiffTag> CTiffFile::CreateTag(std::uint32_t entryWord, std::uint32_t count,
                                              std::uint32_t value, const TiffSource* file,
                                              bool* ok) {
  switch (entryWord & 0xffff) {
    case kBits:
      return std::make_unique<BitsPerSampleTag>(entryWord, count, value, file, ok);
    case 282:
    case 283:
      return std::make_unique<ResolutionTag>(entryWord, count, value, file, ok);
    case kExif:
      return std::make_unique<Exif_IFD_Tag>(entryWord, count, value, file, ok);
    default:
      return std::make_unique<TiffTag>(entryWord, count, value, file, ok);
  }
}

int CTiffFile::Read(const char* hostPath) {
  // Cleared first, so every return, including kNoFile, leaves no tags from an earlier read.
  ClearTags();
  if (hostPath == nullptr) return kNoFile;
  std::FILE* file = OpenRegularFile(hostPath);
  if (file == nullptr) return kNoFile;
  struct stat st {};
  // Only regular files are read; anything else counts as no file.
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(file);
    return kNoFile;
  }
  TiffSource src{file, std::uint64_t(st.st_size)};
  int result = 0;
  std::uint8_t head[8];
  std::uint8_t countBytes[2];
  // Only the little-endian "II" signature with the magic number 42 is accepted.
  if (!src.Read(0, head, 4) || std::memcmp(head, "II*\0", 4) != 0) {
    result = kNotIntel;
  } else if (!src.Read(4, head + 4, 4) || !src.Read(platform::LoadLe32(head + 4), countBytes, 2)) {
    result = kMalformed;
  } else {
    ifdOffset = platform::LoadLe32(head + 4);
    const std::uint32_t entries = platform::LoadLe16(countBytes);
    std::vector<std::uint8_t> ifd(12 * std::size_t(entries));
    // At most 29 entries are accepted.
    if (entries >= 30) {
      result = kTooManyTags;
    } else if (!src.Read(std::uint64_t(ifdOffset) + 2, ifd.data(), ifd.size())) {
      result = kMalformed;
    } else {
      // Stops at the first entry that fails, so later entries are never parsed.
      for (std::uint32_t e = 0; e < entries && result == 0; ++e) {
        const std::uint8_t* p = ifd.data() + 12 * e;
        bool ok = true;
        auto tag = CreateTag(platform::LoadLe32(p), platform::LoadLe32(p + 4),
                             platform::LoadLe32(p + 8), &src, &ok);
        if (!ok) {
          result = kMalformed;
        } else if (auto* exif = dynamic_cast<Exif_IFD_Tag*>(tag.get());
                   exif == nullptr || exif->keep) {
          tags.push_back(std::move(tag));
        }
      }
      tagCount = std::uint16_t(tags.size());
      if (result == 0) result = ReadPixels(src);
      // Bit order is fixed only after the pixels have been gathered into the strip buffer.
      if (result == 0) PutBitsInOrder();
    }
  }
  std::fclose(file);
  if (result != 0) ClearTags();
  return result;
}

// Requires a StripOffsets tag. Its value is left alone here, because WriteIfd assigns the image
// offset when writing.
void CTiffFile::SetSingleStrip(std::uint64_t bytes) {
  TiffTag* offsets = FindTag(kStripOffsets);
  TiffTag* counts = FindTag(kStripByteCounts);
  offsets->type = kLong;
  offsets->count = 1;
  if (counts != nullptr) {
    counts->buffer.clear();
    counts->type = kLong;
    counts->count = 1;
    counts->value = std::uint32_t(bytes);
  }
  // One strip now holds every row.
  if (TiffTag* rows = FindTag(kRowsPerStrip)) {
    rows->count = 1;
    rows->value = ValueOf(kHeight);
    // A row count above 65535 does not fit a SHORT, so RowsPerStrip becomes LONG.
    if (rows->value > 0xffff) rows->type = kLong;
  }
}

bool CTiffFile::JoinStrips(const TiffSource& src) {
  TiffTag* offsets = FindTag(kStripOffsets);
  TiffTag* counts = FindTag(kStripByteCounts);
  if (offsets == nullptr || counts == nullptr || counts->count != offsets->count) return false;
  std::uint64_t total = 0;
  for (std::uint32_t s = 0; s < counts->count; ++s) {
    std::uint64_t off = offsets->At(s), len = counts->At(s);
    // Every strip must lie inside the file before anything is read.
    if (off > src.size || len > src.size - off) return false;
    total += len;
  }
  // Strips of one image do not overlap: together they fit in the file.
  if (total > src.size) return false;
  std::vector<std::uint8_t> data(total);
  std::uint64_t at = 0;
  for (std::uint32_t s = 0; s < counts->count; ++s) {
    std::uint64_t len = counts->At(s);
    if (!src.Read(offsets->At(s), data.data() + at, len)) return false;
    at += len;
  }
  // Strips are joined in their listed order; the result becomes the image buffer.
  offsets->buffer = std::move(data);
  SetSingleStrip(total);
  return true;
}

bool CTiffFile::PlanarToChunky(std::uint32_t width, std::uint32_t height, int bytesPerSample) {
  TiffTag* offsets = FindTag(kStripOffsets);
  TiffTag* samplesTag = FindTag(kSamples);
  // A SamplesPerPixel of 3 gives three planes. Any other value, or a missing tag, gives four.
  const std::uint64_t planes = samplesTag != nullptr && samplesTag->Value() == 3 ? 3 : 4;
  const std::uint64_t n = std::uint64_t(width) * height;
  const std::uint64_t plane = n * bytesPerSample;
  const std::vector<std::uint8_t>& src = offsets->buffer;
  if (plane * planes > src.size()) return false;
  std::vector<std::uint8_t> out(plane * planes);
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t c = 0; c < planes; ++c)
      std::memcpy(&out[(i * planes + c) * bytesPerSample], &src[c * plane + i * bytesPerSample],
                  bytesPerSample);
  offsets->buffer = std::move(out);
  SetSingleStrip(offsets->buffer.size());
  return true;
}

int CTiffFile::ReadPixels(const TiffSource& src) {
  const std::uint32_t width = ValueOf(kWidth), height = ValueOf(kHeight);
  const std::uint32_t planar = ValueOf(kPlanar), bits = ValueOf(kBits);
  TiffTag* offsets = FindTag(kStripOffsets);
  // A file without StripOffsets is read successfully with no pixels.
  if (offsets == nullptr) return 0;
  if (planar != 0 && planar != 1) {
    TiffTag* samplesTag = FindTag(kSamples);
    // Only three or four planes can be interleaved.
    if (samplesTag != nullptr && samplesTag->Value() != 3 && samplesTag->Value() != 4)
      return kMalformed;
    // This case reads from the first strip offset only, with no interleaving.
    if (bits == 1) {
      const std::uint64_t bytes =
          std::uint64_t(width / 8) * (samplesTag ? samplesTag->Value() : 0) * height;
      if (bytes > src.size) return kMalformed;
      std::vector<std::uint8_t> data(bytes);
      if (!src.Read(offsets->Value(), data.data(), bytes)) return kMalformed;
      offsets->buffer = std::move(data);
      SetSingleStrip(bytes);
    } else if (!JoinStrips(src) || !PlanarToChunky(width, height, bits == 8 ? 1 : 2)) {
      return kMalformed;
    }
    // ValueOf returned a non-zero planar value, so the tag is present. Setting it to 1 records
    // that the buffer is now chunky.
    FindTag(kPlanar)->value = 1;
    return 0;
  }
  if (offsets->count > 1) return JoinStrips(src) ? 0 : kMalformed;
  // The single strip's length comes from StripByteCounts; without that tag it is 0 and the buffer
  // is empty.
  const std::uint64_t bytes = ValueOf(kStripByteCounts);
  if (bytes > src.size) return kMalformed;
  std::vector<std::uint8_t> data(bytes);
  if (!src.Read(offsets->Value(), data.data(), bytes)) return kMalformed;
  offsets->buffer = std::move(data);
  SetSingleStrip(bytes);
  return 0;
}

void CTiffFile::PutBitsInOrder() {
  TiffTag* fill = FindTag(kFillOrder);
  TiffTag* offsets = FindTag(kStripOffsets);
  // Only an inline FillOrder of 2 triggers reversal.
  if (fill == nullptr || fill->Value() != 2 || fill->OutOfLine() || offsets == nullptr) return;
  // Built once: each entry is its index with the bit order reversed, so bit 0 becomes bit 7.
  static const auto kReversed = [] {
    std::array<std::uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v)
      for (int b = 0; b < 8; ++b)
        if (v & (1 << b)) t[v] |= std::uint8_t(0x80 >> b);
    return t;
  }();
  for (std::uint8_t& v : offsets->buffer) v = kReversed[v];
  // The buffer is now highest bit first, so the tag is rewritten to say so.
  fill->value = 1;
}

bool CTiffFile::WriteHeader(std::FILE* file) {
  static const std::uint8_t kHeader[8] = {0x49, 0x49, 42, 0, 8, 0, 0, 0};
  return WriteAll(file, kHeader, 8);
}

// Out-of-line values, the image data and the Exif block each start at an even
// offset, as TIFF requires of offsets.
namespace {
std::uint64_t Even(std::uint64_t v) {
  return (v + 1) & ~std::uint64_t(1);
}
}  // namespace

bool CTiffFile::WriteIfd(std::FILE* file) {
  // Values start right after the IFD: 8 header bytes, 2 count bytes, 12 per entry and 4
  // next-offset bytes. For 10 tags that is offset 134.
  std::uint64_t valueOffset = 12 * std::uint64_t(tagCount) + 14;
  for (auto& t : tags)
    if (t->OutOfLine()) {
      t->value = std::uint32_t(valueOffset);
      valueOffset = Even(valueOffset + t->ByteSize());
    }
  TiffTag* offsets = FindTag(kStripOffsets);
  // The image starts where the last out-of-line value ends.
  offsets->value = std::uint32_t(valueOffset);
  if (TiffTag* exif = FindTag(kExif))
    exif->value = std::uint32_t(Even(valueOffset + ValueOf(kStripByteCounts)));
  std::vector<std::uint8_t> ifd(2 + 12 * std::size_t(tagCount) + 4, 0);
  platform::StoreLe16(ifd.data(), tagCount);
  std::uint8_t* p = ifd.data() + 2;
  for (auto& t : tags) {
    // Entries are written in vector order, with number and type packed back the way the
    // constructor split them.
    platform::StoreLe32(p, (t->type << 16) | t->number);
    platform::StoreLe32(p + 4, t->count);
    platform::StoreLe32(p + 8, t->value);
    p += 12;
  }
  return std::fseek(file, 8, SEEK_SET) == 0 && WriteAll(file, ifd.data(), ifd.size());
}

bool CTiffFile::WriteTagValues(std::FILE* file) {
  for (auto& t : tags)
    if (t->OutOfLine()) {
      if (!t->WriteValues(file)) return false;
      // Odd-sized values get one pad byte, keeping the file in step with the even offsets WriteIfd
      // assigned.
      if (t->ByteSize() % 2 != 0 && std::fputc(0, file) == EOF) return false;
    }
  return true;
}

int CTiffFile::Write(const char* hostPath) {
  TiffTag* offsets = FindTag(kStripOffsets);
  // Requires a successful read: tags present, the count matching the vector, and at least as many
  // image bytes as StripByteCounts declares.
  if (hostPath == nullptr || tagCount == 0 || tags.size() != tagCount || offsets == nullptr ||
      ValueOf(kStripByteCounts) > offsets->buffer.size())
    return -1;
  // Written to a writer's temporary beside the output (platform/writer_temp.h: created
  // exclusively, so no planted link is followed) and renamed over the output's name once whole
  // and flushed; what killed writers of the output left goes first. A failure leaves the output
  // as it was, with the thread's last error saying why.
  const std::string path = hostPath;
  platform::RemoveDeadWriterTempsOf(path);
  platform::WriterTemp temp;
  if (!temp.Create(path)) {
    SetLastError(platform::WriteErrorFromErrno(errno, path));
    return -1;
  }
  // The descriptor is duplicated so fclose closes only the copy, leaving the temporary's own
  // descriptor for Replace and Close.
  const int fd = ::fcntl(temp.Descriptor(), F_DUPFD_CLOEXEC, 0);
  std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (file == nullptr) {
    SetLastError(platform::WriteErrorFromErrno(errno));
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // Cleared so a failing write that sets no errno does not report a stale reason.
  errno = 0;
  const std::size_t imageBytes = ValueOf(kStripByteCounts);
  // The order header, IFD, values, image must match the offsets WriteIfd computes.
  bool ok = WriteHeader(file) && WriteIfd(file) && WriteTagValues(file) &&
            WriteAll(file, offsets->buffer.data(), imageBytes);
  if (ok)
    if (auto* exif = dynamic_cast<Exif_IFD_Tag*>(FindTag(kExif))) {
      if (imageBytes % 2 != 0) ok = std::fputc(0, file) != EOF;
      ok = ok && WriteAll(file, exif->block.data(), exif->block.size());
    }
  // The stream's close writes what it holds: its answer counts, and the first failure's reason
  // is kept.
  int err = ok ? 0 : errno;
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // The temporary replaces the target only after the stream has closed without error.
  if (ok && (!temp.Replace(path) || !temp.Close())) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    SetLastError(platform::WriteErrorFromErrno(err));
    return -1;
  }
  return 0;
}

int CTiff::Read(const char* hostPath) {
  // Every CTiffFile error code becomes -1 here.
  if (CTiffFile::Read(hostPath) != 0) return -1;
  width = std::int32_t(ValueOf(kWidth));
  height = std::int32_t(ValueOf(kHeight));
  samplesPerPixel = std::int32_t(ValueOf(kSamples));
  bitsPerSample = std::int32_t(ValueOf(kBits));
  std::uint64_t bitsPerRow = std::uint64_t(ValueOf(kSamples)) * ValueOf(kWidth) * ValueOf(kBits);
  // Rounded up to whole bytes: 3 samples x 5 pixels x 1 bit = 15 bits, which gives 2 bytes.
  rowBytes = std::int32_t((bitsPerRow + 7) / 8);
  xResolution = std::int32_t(ValueOf(282));
  TiffTag* offsets = FindTag(kStripOffsets);
  // Points into the StripOffsets tag's buffer, so it is valid only until the tags are cleared or
  // replaced, for example by the next Read.
  pixels = offsets && !offsets->buffer.empty() ? offsets->buffer.data() : nullptr;
  pixelBytes = offsets ? offsets->buffer.size() : 0;
  return 0;
}

}  // namespace KZ_Tiff_STL2
