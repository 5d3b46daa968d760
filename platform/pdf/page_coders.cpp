// The page coders of the PDF writer: Group 4 of our own, JPEG through libjpeg. Each reads
// the caller's rows one at a time (a row buffer only where pixels must change form) and decides
// the row's form once, before its loop.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

extern "C" {
#include <jpeglib.h>
}

#include "page_image.h"
#include "platform/pdf.h"
#include "win/base.h"

namespace platform::pdf {

// ---- Group 4 ---------------------------------------------------------------------------------

namespace {

// A code of the ITU-T T.4 and T.6 tables: its bits, most significant first, and their count.
struct Code {
  std::uint16_t bits;
  std::uint8_t length;
};

// Run lengths 0 to 63, then 64 to 1728 by 64 (white, black), then 1792 to 2560 (both).
constexpr Code kWhiteRuns[64] = {
    {0x35, 8}, {0x7, 6},  {0x7, 4},  {0x8, 4},  {0xB, 4},  {0xC, 4},  {0xE, 4},  {0xF, 4},
    {0x13, 5}, {0x14, 5}, {0x7, 5},  {0x8, 5},  {0x8, 6},  {0x3, 6},  {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0xC, 7},  {0x8, 7},  {0x17, 7}, {0x3, 7},  {0x4, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x2, 8},  {0x3, 8},  {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x4, 8},  {0x5, 8},  {0xA, 8},
    {0xB, 8},  {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8}};
constexpr Code kWhiteMakeUp[27] = {{0x1B, 5}, {0x12, 5}, {0x17, 6}, {0x37, 7}, {0x36, 8}, {0x37, 8},
                                   {0x64, 8}, {0x65, 8}, {0x68, 8}, {0x67, 8}, {0xCC, 9}, {0xCD, 9},
                                   {0xD2, 9}, {0xD3, 9}, {0xD4, 9}, {0xD5, 9}, {0xD6, 9}, {0xD7, 9},
                                   {0xD8, 9}, {0xD9, 9}, {0xDA, 9}, {0xDB, 9}, {0x98, 9}, {0x99, 9},
                                   {0x9A, 9}, {0x18, 6}, {0x9B, 9}};
constexpr Code kBlackRuns[64] = {
    {0x37, 10}, {0x2, 3},   {0x3, 2},   {0x2, 2},   {0x3, 3},   {0x3, 4},   {0x2, 4},   {0x3, 5},
    {0x5, 6},   {0x4, 6},   {0x4, 7},   {0x5, 7},   {0x7, 7},   {0x4, 8},   {0x7, 8},   {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x8, 10},  {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12}};
constexpr Code kBlackMakeUp[27] = {
    {0xF, 10},  {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12},
    {0x6C, 13}, {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13},
    {0x73, 13}, {0x74, 13}, {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13},
    {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13}, {0x65, 13}};
constexpr Code kLongMakeUp[13] = {{0x8, 11},  {0xC, 11},  {0xD, 11},  {0x12, 12}, {0x13, 12},
                                  {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, {0x1C, 12},
                                  {0x1D, 12}, {0x1E, 12}, {0x1F, 12}};
// Vertical modes by b1 - a1 = -3 (a1 three dots right of b1) to 3, pass and horizontal modes,
// end of line.
constexpr Code kVertical[7] = {{0x3, 7}, {0x3, 6}, {0x3, 3}, {0x1, 1},
                               {0x2, 3}, {0x2, 6}, {0x2, 7}};
constexpr Code kPass = {0x1, 4};
constexpr Code kHorizontal = {0x1, 3};
constexpr Code kEndOfLine = {0x1, 12};

// Bits into bytes, most significant first.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void Put(Code c) {
    pending_ = (pending_ << c.length) | c.bits;
    count_ += c.length;
    while (count_ >= 8) {
      count_ -= 8;
      out_.push_back(static_cast<std::uint8_t>(pending_ >> count_));
    }
  }
  // A run of one colour: make-up codes of 2560 while more than 2623 remain, one make-up code,
  // then the terminating code.
  void Run(std::uint32_t run, bool black) {
    const Code* runs = black ? kBlackRuns : kWhiteRuns;
    const Code* makeUp = black ? kBlackMakeUp : kWhiteMakeUp;
    for (; run >= 2624; run -= 2560) Put(kLongMakeUp[12]);
    if (run >= 64) {
      const std::uint32_t k = run >> 6;  // 1 to 40
      Put(k <= 27 ? makeUp[k - 1] : kLongMakeUp[k - 28]);
      run &= 63;
    }
    Put(runs[run]);
  }
  // The last bits, padded with zeros to a whole byte.
  void Flush() {
    if (count_ > 0) out_.push_back(static_cast<std::uint8_t>(pending_ << (8 - count_)));
    count_ = 0;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t pending_ = 0;
  int count_ = 0;
};

// A row as 64-bit words, dot 0 in the most significant bit, 1 = black.
class Row {
 public:
  explicit Row(std::uint32_t width) : width_(width), words_((width + 63) / 64 + 1, 0) {}
  void Load(const BYTE* bytes, bool invert) {
    const std::size_t n = (std::size_t(width_) + 7) / 8;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, bytes + i, 8);
      words_[i / 8] = __builtin_bswap64(w) ^ (invert ? ~std::uint64_t{0} : 0);
    }
    if (i < n) {
      std::uint8_t tail[8] = {};
      std::memcpy(tail, bytes + i, n - i);
      std::uint64_t w;
      std::memcpy(&w, tail, 8);
      words_[i / 8] = __builtin_bswap64(w) ^ (invert ? ~std::uint64_t{0} : 0);
    }
  }
  bool Black(std::uint32_t x) const { return (words_[x >> 6] >> (63 - (x & 63))) & 1; }
  // The first dot at or after `from` whose colour is not `black`; the width when none is.
  std::uint32_t Change(std::uint32_t from, bool black) const {
    if (from >= width_) return width_;
    const std::uint64_t flip = black ? ~std::uint64_t{0} : 0;
    std::size_t i = from >> 6;
    std::uint64_t v = (words_[i] ^ flip) & (~std::uint64_t{0} >> (from & 63));
    const std::size_t last = (width_ - 1) >> 6;
    while (v == 0) {
      if (++i > last) return width_;
      v = words_[i] ^ flip;
    }
    return std::min<std::uint32_t>(std::uint32_t(i * 64 + std::uint32_t(__builtin_clzll(v))),
                                   width_);
  }
  void Swap(Row& other) { words_.swap(other.words_); }

 private:
  std::uint32_t width_;
  std::vector<std::uint64_t> words_;
};

// One row coded two-dimensionally against the row above (T.6): a0 the position coded up to,
// a1 and a2 the next changes on the row, b1 the next change on the reference row to the right
// of a0 of the other colour than a0's, b2 the change after it.
void CodeRow(const Row& row, const Row& above, std::uint32_t width, BitWriter& bits) {
  std::uint32_t a0 = 0;
  std::uint32_t a1 = row.Black(0) ? 0 : row.Change(0, false);
  std::uint32_t b1 = above.Black(0) ? 0 : above.Change(0, false);
  for (;;) {
    const std::uint32_t b2 = b1 < width ? above.Change(b1, above.Black(b1)) : width;
    if (b2 >= a1) {
      const std::int64_t d = std::int64_t(b1) - std::int64_t(a1);
      if (d < -3 || d > 3) {
        const std::uint32_t a2 = a1 < width ? row.Change(a1, row.Black(a1)) : width;
        bits.Put(kHorizontal);
        const bool white = a0 + a1 == 0 || !row.Black(a0);
        bits.Run(a1 - a0, !white);
        bits.Run(a2 - a1, white);
        a0 = a2;
      } else {
        bits.Put(kVertical[d + 3]);
        a0 = a1;
      }
    } else {
      bits.Put(kPass);
      a0 = b2;
    }
    if (a0 >= width) break;
    const bool black = row.Black(a0);
    a1 = row.Change(a0, black);
    b1 = above.Change(a0, !black);
    b1 = above.Change(b1, black);
  }
}

}  // namespace

bool EncodeG4(const PDFIMAGE& image, std::vector<std::uint8_t>& out) {
  out.clear();
  if (!CheckImage(image) || image.bitsPerPixel != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Coded rows have 1 = black; a palette whose entry 0 is the darker one flips every bit.
  const bool invert = image.palette && Luminance(image.palette, 0) < Luminance(image.palette, 1);
  const std::uint32_t width = std::uint32_t(image.width);
  Row row(width), above(width);
  BitWriter bits(out);
  for (LONG y = 0; y < image.height; ++y) {
    row.Load(RowAt(image, y), invert);
    CodeRow(row, above, width, bits);
    row.Swap(above);
  }
  // End of facsimile block: two ends of line.
  bits.Put(kEndOfLine);
  bits.Put(kEndOfLine);
  bits.Flush();
  return true;
}

// ---- JPEG ------------------------------------------------------------------------------------

namespace {

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void JpegFail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}
void JpegQuiet(j_common_ptr, int) {}

// Hands the coder's output to the sink in blocks of 64 KiB.
struct SinkDestination {
  jpeg_destination_mgr manager;
  const ByteSink* sink;
  bool sinkFailed;
  std::uint8_t block[65536];
};

void SinkStart(j_compress_ptr info) {
  auto* d = reinterpret_cast<SinkDestination*>(info->dest);
  d->manager.next_output_byte = d->block;
  d->manager.free_in_buffer = sizeof d->block;
}

boolean SinkBlockFull(j_compress_ptr info) {
  auto* d = reinterpret_cast<SinkDestination*>(info->dest);
  if (!(*d->sink)(d->block, sizeof d->block)) {
    d->sinkFailed = true;
    JpegFail(reinterpret_cast<j_common_ptr>(info));
  }
  SinkStart(info);
  return TRUE;
}

void SinkEnd(j_compress_ptr info) {
  auto* d = reinterpret_cast<SinkDestination*>(info->dest);
  std::size_t n = sizeof d->block - d->manager.free_in_buffer;
  if (n && !(*d->sink)(d->block, n)) {
    d->sinkFailed = true;
    JpegFail(reinterpret_cast<j_common_ptr>(info));
  }
}

// What one row of the image becomes before the coder sees it.
enum class RowForm {
  kDirect,      // the caller's row as it is (8-bit grey levels, 24-bit pixels)
  kGreyLevels,  // 4 or 8 bits through a table of grey levels
  kColours,     // 4 or 8 bits through a palette of colours
};

// The compressor's work, apart from the C++ objects of the caller: nothing here needs a
// destructor, so a jump out of libjpeg leaves nothing behind but what jpeg_destroy frees.
bool RunJpeg(jpeg_compress_struct& info, JpegFailure& failure, SinkDestination& destination,
             const PDFIMAGE& image, int quality, RowForm form, const std::uint8_t* grey,
             const std::uint8_t* colours, std::uint8_t* row) {
  if (setjmp(failure.jump)) return false;
  jpeg_create_compress(&info);
  info.dest = &destination.manager;
  info.image_width = JDIMENSION(image.width);
  info.image_height = JDIMENSION(image.height);
  if (image.bitsPerPixel == 24) {
    info.input_components = 3;
    info.in_color_space = image.order == PDFIMAGE_RGB ? JCS_RGB : JCS_EXT_BGR;
  } else if (form == RowForm::kColours) {
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
  } else {
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
  }
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.density_unit = 0;  // the PDF page carries the resolution
  jpeg_start_compress(&info, TRUE);
  const unsigned bits = image.bitsPerPixel;
  const unsigned perByte = bits == 4 ? 2 : 1;
  while (info.next_scanline < info.image_height) {
    const BYTE* source = RowAt(image, LONG(info.next_scanline));
    JSAMPROW rows[1];
    if (form == RowForm::kDirect) {
      rows[0] = const_cast<JSAMPROW>(source);
    } else {
      for (LONG x = 0; x < image.width; ++x) {
        unsigned index = perByte == 2 ? (source[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F : source[x];
        if (form == RowForm::kGreyLevels) {
          row[x] = grey[index];
        } else {
          std::memcpy(row + 3 * x, colours + 3 * index, 3);
        }
      }
      rows[0] = row;
    }
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

}  // namespace

bool EncodeJpeg(const PDFIMAGE& image, int quality, const ByteSink& sink, bool* colour) {
  const unsigned bits = image.bitsPerPixel;
  if (!CheckImage(image) || (bits != 4 && bits != 8 && bits != 24) || quality < 1 ||
      quality > 100) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Decide the row form once: grey levels straight through when they are 0..255 in order,
  // through a table when a grey palette or 4 bits reorder them, through colours otherwise.
  RowForm form = RowForm::kDirect;
  std::uint8_t grey[256];
  std::uint8_t colours[3 * 256];
  if (bits != 24) {
    const unsigned entries = 1u << bits;
    bool greyPalette = true;
    bool identity = bits == 8;
    for (unsigned i = 0; i < entries; ++i) {
      std::uint8_t b, g, r;
      if (image.palette) {
        b = image.palette[4 * i];
        g = image.palette[4 * i + 1];
        r = image.palette[4 * i + 2];
      } else {
        b = g = r = std::uint8_t(i * 255 / (entries - 1));
      }
      greyPalette = greyPalette && b == g && g == r;
      identity = identity && r == i;
      grey[i] = r;
      colours[3 * i] = r;
      colours[3 * i + 1] = g;
      colours[3 * i + 2] = b;
    }
    form = !greyPalette ? RowForm::kColours : identity ? RowForm::kDirect : RowForm::kGreyLevels;
  }
  if (colour) *colour = bits == 24 || form == RowForm::kColours;
  std::vector<std::uint8_t> row(std::size_t(image.width) * 3);

  auto destination = std::make_unique<SinkDestination>();
  destination->manager.init_destination = SinkStart;
  destination->manager.empty_output_buffer = SinkBlockFull;
  destination->manager.term_destination = SinkEnd;
  destination->sink = &sink;
  destination->sinkFailed = false;
  jpeg_compress_struct info;
  JpegFailure failure;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = JpegFail;
  failure.manager.emit_message = JpegQuiet;
  bool ok = RunJpeg(info, failure, *destination, image, quality, form, grey, colours, row.data());
  jpeg_destroy_compress(&info);
  if (!ok) SetLastError(destination->sinkFailed ? ERROR_WRITE_FAULT : ERROR_GEN_FAILURE);
  return ok;
}

}  // namespace platform::pdf
