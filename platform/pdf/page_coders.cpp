// The page coders of the PDF writer: Group 4 through libtiff, JPEG through libjpeg. Each reads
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
#include <tiffio.h>
}

#include "page_image.h"
#include "platform/pdf.h"
#include "win/base.h"

namespace platform::pdf {

namespace {

// ---- Group 4 ---------------------------------------------------------------------------------

// A TIFF file in memory, for libtiff's client calls.
struct MemoryTiff {
  std::vector<std::uint8_t> data;
  std::uint64_t position = 0;
};

tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryTiff*>(handle);
  if (size < 0 || file->position >= file->data.size()) return 0;
  std::size_t n = std::min<std::uint64_t>(std::uint64_t(size), file->data.size() - file->position);
  std::memcpy(buffer, file->data.data() + file->position, n);
  file->position += n;
  return tmsize_t(n);
}

tmsize_t TiffWrite(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryTiff*>(handle);
  if (size < 0) return -1;
  std::uint64_t end = file->position + std::uint64_t(size);
  if (end > file->data.size()) file->data.resize(end);
  std::memcpy(file->data.data() + file->position, buffer, std::size_t(size));
  file->position = end;
  return size;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryTiff*>(handle);
  std::uint64_t base = whence == SEEK_CUR   ? file->position
                       : whence == SEEK_END ? file->data.size()
                                            : 0;
  file->position = base + offset;
  return file->position;
}

int TiffClose(thandle_t) {
  return 0;
}
toff_t TiffSize(thandle_t handle) {
  return static_cast<MemoryTiff*>(handle)->data.size();
}
int TiffMap(thandle_t, void**, toff_t*) {
  return 0;
}
void TiffUnmap(thandle_t, void*, toff_t) {}

// libtiff's complaints go nowhere: the caller hears of a failure through the answer.
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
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
  const std::size_t rowBytes = (std::size_t(image.width) + 7) / 8;
  std::vector<std::uint8_t> row(rowBytes);

  MemoryTiff file;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuiet, nullptr);
  TIFF* tif = TIFFClientOpenExt("page", "w", &file, TiffRead, TiffWrite, TiffSeek, TiffClose,
                                TiffSize, TiffMap, TiffUnmap, options);
  TIFFOpenOptionsFree(options);
  if (!tif) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(image.width)) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(image.height)) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
            TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(image.height));
  for (LONG y = 0; ok && y < image.height; ++y) {
    const BYTE* source = RowAt(image, y);
    if (invert) {
      for (std::size_t i = 0; i < rowBytes; ++i) row[i] = std::uint8_t(~source[i]);
    } else {
      std::memcpy(row.data(), source, rowBytes);
    }
    ok = TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) == 1;
  }
  // Closing writes the strip and the directory; the file read back says where the strip lies.
  TIFFClose(tif);
  if (ok) {
    file.position = 0;
    options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuiet, nullptr);
    tif = TIFFClientOpenExt("page", "r", &file, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                            TiffMap, TiffUnmap, options);
    TIFFOpenOptionsFree(options);
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    ok = tif && TIFFNumberOfStrips(tif) == 1 && TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) &&
         TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && offsets && counts &&
         offsets[0] <= file.data.size() && counts[0] <= file.data.size() - offsets[0];
    if (ok)
      out.assign(file.data.begin() + std::ptrdiff_t(offsets[0]),
                 file.data.begin() + std::ptrdiff_t(offsets[0] + counts[0]));
    if (tif) TIFFClose(tif);
  }
  if (!ok) {
    out.clear();
    SetLastError(ERROR_GEN_FAILURE);
  }
  return ok;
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
