// TIFF files through libtiff, in memory: uncompressed (1 bit as line art, 8 bits grey or with
// their palette, 24 bits RGB) and CCITT Group 4 (1 bit). Reading takes any strip or tile
// layout libtiff reads; what is not 1-bit line art, 8-bit grey or palette, or 8-bit RGB comes
// through libtiff's RGBA reader as 24 bits.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

#include "codec.h"

namespace imaging {

namespace {

struct MemoryTiff {
  std::vector<BYTE>* data;
  const BYTE* input = nullptr;  // reading: the file, not copied
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  bool noMemory = false;  // a write failed for want of memory
};

tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size) {
  auto* f = static_cast<MemoryTiff*>(handle);
  const BYTE* base = f->input ? f->input : f->data->data();
  const std::uint64_t length = f->input ? f->size : f->data->size();
  if (size < 0 || f->position >= length) return 0;
  const std::size_t n =
      std::size_t(std::min<std::uint64_t>(std::uint64_t(size), length - f->position));
  std::memcpy(buffer, base + f->position, n);
  f->position += n;
  return tmsize_t(n);
}

tmsize_t TiffWrite(thandle_t handle, void* buffer, tmsize_t size) {
  auto* f = static_cast<MemoryTiff*>(handle);
  if (size < 0 || f->input) return -1;
  const std::uint64_t end = f->position + std::uint64_t(size);
  const auto* bytes = static_cast<const BYTE*>(buffer);
  // No memory for the write fails it (nothing escapes libtiff); the coder then answers so.
  try {
    if (f->position == f->data->size()) {
      f->data->insert(f->data->end(), bytes, bytes + size);  // appending, as a coder mostly does
    } else {
      if (end > f->data->size()) f->data->resize(std::size_t(end));
      std::memcpy(f->data->data() + f->position, bytes, std::size_t(size));
    }
  } catch (const std::bad_alloc&) {
    f->noMemory = true;
    return -1;
  }
  f->position = end;
  return size;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* f = static_cast<MemoryTiff*>(handle);
  const std::uint64_t length = f->input ? f->size : f->data->size();
  const std::uint64_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? length : 0;
  f->position = base + offset;
  return f->position;
}

int TiffClose(thandle_t) {
  return 0;
}
toff_t TiffSize(thandle_t handle) {
  auto* f = static_cast<MemoryTiff*>(handle);
  return f->input ? f->size : f->data->size();
}
// Reading: the file in memory serves as libtiff's mapped file, so uncompressed rows are
// copied once, straight into the bitmap. Writing maps nothing.
int TiffMap(thandle_t handle, void** base, toff_t* size) {
  auto* f = static_cast<MemoryTiff*>(handle);
  if (!f->input) return 0;
  *base = const_cast<BYTE*>(f->input);
  *size = f->size;
  return 1;
}
void TiffUnmap(thandle_t, void*, toff_t) {}

// libtiff's complaints go nowhere: the caller hears of a failure through the answer.
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// libtiff's options for a file opened to read or to write (freed by the caller). A file read
// makes no single allocation of libtiff's beyond the largest picture's RGBA pixels; a bitmap
// written is the caller's, of any size the toolkit makes.
TIFFOpenOptions* Options(bool read) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuiet, nullptr);
  if (read) TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(FilePixelLimit()) * 4);
  return options;
}

TIFF* Open(MemoryTiff* file, const char* mode) {
  TIFFOpenOptions* options = Options(mode[0] == 'r');
  TIFF* tif = TIFFClientOpenExt("picture", mode, file, TiffRead, TiffWrite, TiffSeek, TiffClose,
                                TiffSize, TiffMap, TiffUnmap, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

struct Closer {
  TIFF* tif;
  ~Closer() {
    if (tif) TIFFClose(tif);
  }
};

}  // namespace

INT EncodeTiff(const IMGBITMAP& b, const RowReader& rows, bool g4, const EncodeOptions& options,
               std::vector<BYTE>& out) {
  out.clear();
  const LONG bits = b.BitsPerPixel;
  if (g4 && bits != 1) return IMG_ERROR_BITS_PER_PIXEL;
  const std::size_t used = RowBytes(b.Width, bits);
  const std::uint32_t rowsPerStrip =
      g4 ? std::uint32_t(b.Height) : std::max<std::uint32_t>(1, std::uint32_t(65536 / used));
  // Room for the whole file when it is not compressed, so the coder's writes only append, and
  // for its directory written again with a comment (its strips' offsets and sizes, 16 bytes a
  // strip at most), which then needs no second copy of the file.
  const std::size_t strips = (std::size_t(b.Height) + rowsPerStrip - 1) / rowsPerStrip;
  if (!g4) out.reserve(used * std::size_t(b.Height) + strips * 16 + 65536);
  MemoryTiff file{&out};
  TIFF* tif = Open(&file, "w");
  if (!tif) return IMG_ERROR_NO_MEMORY;
  Closer closer{tif};
  const bool flip = bits == 1 && DarkFirst(b);  // coded with 1 = black (min-is-white)
  const bool grey8 = bits == 8 && (options.greyTiff || GreyPalette(b));
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(b.Width)) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(b.Height)) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits == 24 ? 8 : bits) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, bits == 24 ? 3 : 1) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, g4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) &&
            TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  if (ok && b.XResolution > 0 && b.YResolution > 0)
    ok = TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(b.XResolution)) &&
         TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(b.YResolution)) &&
         TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  std::vector<std::uint16_t> red, green, blue;
  if (ok) {
    if (bits == 1) {
      ok = TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    } else if (bits == 24) {
      ok = TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    } else if (grey8) {
      ok = TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    } else {
      red.resize(256);
      green.resize(256);
      blue.resize(256);
      for (int i = 0; i < 256; ++i) {
        red[std::size_t(i)] = std::uint16_t(b.Palette[i].rgbRed * 257);
        green[std::size_t(i)] = std::uint16_t(b.Palette[i].rgbGreen * 257);
        blue[std::size_t(i)] = std::uint16_t(b.Palette[i].rgbBlue * 257);
      }
      ok = TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE) &&
           TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
  }
  if (!ok) return IMG_ERROR_FILE_WRITE;
  // 8 bits written as grey with a palette that is not grey levels: each index by its brightness.
  const bool mapGrey = grey8 && !GreyPalette(b);
  std::vector<BYTE> line(used);
  for (LONG y = 0; y < b.Height; ++y) {
    const BYTE* row = rows(y);
    if (!row) return IMG_ERROR_USER_ABORT;
    if (bits == 24) {
      for (LONG x = 0; x < b.Width; ++x) {
        line[3 * std::size_t(x)] = row[3 * x + 2];
        line[3 * std::size_t(x) + 1] = row[3 * x + 1];
        line[3 * std::size_t(x) + 2] = row[3 * x];
      }
    } else if (flip) {
      for (std::size_t i = 0; i < used; ++i) line[i] = BYTE(~row[i]);
    } else if (mapGrey) {
      for (std::size_t i = 0; i < used; ++i) line[i] = Luminance(b.Palette[row[i]]);
    } else {
      std::memcpy(line.data(), row, used);
    }
    if (TIFFWriteScanline(tif, line.data(), std::uint32_t(y), 0) != 1)
      return file.noMemory ? IMG_ERROR_NO_MEMORY : IMG_ERROR_FILE_WRITE;
  }
  closer.tif = nullptr;
  // Closing codes the last strip and writes the directory.
  const bool written = TIFFFlush(tif) == 1;
  TIFFClose(tif);
  return written ? IMG_SUCCESS : file.noMemory ? IMG_ERROR_NO_MEMORY : IMG_ERROR_FILE_WRITE;
}

namespace {

INT DecodeOpened(TIFF* tif, IMGBITMAP* out, IMGFILEINFO* info);

}  // namespace

INT DecodeTiff(const BYTE* data, std::size_t size, IMGBITMAP* out, IMGFILEINFO* info) {
  std::vector<BYTE> unused;
  MemoryTiff file{&unused, data, size};
  TIFF* tif = Open(&file, "r");
  if (!tif) return IMG_ERROR_FILE_FORMAT;
  Closer closer{tif};
  return DecodeOpened(tif, out, info);
}

INT DecodeTiffFile(int fd, IMGBITMAP* out, IMGFILEINFO* info) {
  TIFFOpenOptions* options = Options(true);
  // Not mapped ("m"): a file cut short while it is read fails the read instead of faulting.
  // libtiff closes the descriptor it is given: a duplicate, so the caller keeps `fd`.
  const int own = ::dup(fd);
  TIFF* tif = own < 0 ? nullptr : TIFFFdOpenExt(own, "picture", "rm", options);
  TIFFOpenOptionsFree(options);
  if (!tif) {
    if (own >= 0) ::close(own);
    return IMG_ERROR_FILE_FORMAT;
  }
  Closer closer{tif};
  return DecodeOpened(tif, out, info);
}

namespace {

INT DecodeOpened(TIFF* tif, IMGBITMAP* out, IMGFILEINFO* info) {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bitsPerSample = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE,
                planar = PLANARCONFIG_CONTIG, unit = RESUNIT_INCH;
  float xres = 0, yres = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) || !ValidFileSize(width, height))
    return IMG_ERROR_FILE_FORMAT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
  const float perInch = unit == RESUNIT_CENTIMETER ? 2.54f : 1.0f;
  auto dpi = [&](float r) {
    const float v = r * perInch;
    return v > 0 && v < 1e6f ? LONG(v + 0.5f) : LONG(0);
  };

  const bool lineArt =
      bitsPerSample == 1 && samples == 1 &&
      (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
  const bool grey = bitsPerSample == 8 && samples == 1 &&
                    (photometric == PHOTOMETRIC_MINISBLACK ||
                     photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_PALETTE);
  const bool rgb = bitsPerSample == 8 && samples == 3 && photometric == PHOTOMETRIC_RGB &&
                   planar == PLANARCONFIG_CONTIG;
  const bool scanlines = !TIFFIsTiled(tif) && (lineArt || grey || rgb);
  const LONG depth = scanlines ? (lineArt ? 1 : grey ? 8 : 24) : 24;

  IMGBITMAP made;
  if (INT r = ImgCreateBitmap(&made, IMG_MEMORY_CONVENTIONAL, LONG(width), LONG(height), depth,
                              IMG_ORDER_BGR, nullptr, 0, 0);
      r != IMG_SUCCESS)
    return r;
  made.XResolution = dpi(xres);
  made.YResolution = dpi(yres);
  bool ok = true;
  if (scanlines) {
    if (lineArt && photometric == PHOTOMETRIC_MINISBLACK) {
      made.Palette[0] = {0, 0, 0, 0};
      made.Palette[1] = {255, 255, 255, 0};
    }
    if (grey && photometric == PHOTOMETRIC_MINISWHITE)
      for (int i = 0; i < 256; ++i)
        made.Palette[i] = {BYTE(255 - i), BYTE(255 - i), BYTE(255 - i), 0};
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (grey && photometric == PHOTOMETRIC_PALETTE) {
      ok = TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) && red && green && blue;
      for (int i = 0; ok && i < 256; ++i)
        made.Palette[i] = {BYTE(blue[i] >> 8), BYTE(green[i] >> 8), BYTE(red[i] >> 8), 0};
    }
    if (ok && std::size_t(TIFFScanlineSize64(tif)) != RowBytes(made.Width, depth)) ok = false;
    // Rows are read straight into the bitmap (its rows hold a scan line, checked above); RGB
    // is turned into blue, green, red in place.
    for (std::uint32_t y = 0; ok && y < height; ++y) {
      BYTE* dst = Row(made, LONG(y));
      ok = TIFFReadScanline(tif, dst, y, 0) == 1;
      if (ok && rgb)
        for (std::uint32_t x = 0; x < width; ++x) std::swap(dst[3 * x], dst[3 * x + 2]);
    }
  } else {
    // Anything else, through libtiff's RGBA reader (top row first).
    std::vector<std::uint32_t> pixels;
    try {
      pixels.resize(std::size_t(width) * height);
    } catch (const std::bad_alloc&) {
      ImgFreeBitmap(&made);
      return IMG_ERROR_NO_MEMORY;
    }
    ok = TIFFReadRGBAImageOriented(tif, width, height, pixels.data(), ORIENTATION_TOPLEFT, 0) == 1;
    for (std::uint32_t y = 0; ok && y < height; ++y) {
      BYTE* dst = Row(made, LONG(y));
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t p = pixels[std::size_t(y) * width + x];
        dst[3 * x] = BYTE(TIFFGetB(p));
        dst[3 * x + 1] = BYTE(TIFFGetG(p));
        dst[3 * x + 2] = BYTE(TIFFGetR(p));
      }
    }
  }
  if (!ok) {
    ImgFreeBitmap(&made);
    return IMG_ERROR_FILE_FORMAT;
  }
  if (info) {
    info->Format = IMG_FILE_TIF;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_CCITTFAX4) info->Format = IMG_FILE_TIF_G4;
    info->Width = made.Width;
    info->Height = made.Height;
    info->BitsPerPixel = LONG(bitsPerSample) * samples;
    info->XResolution = made.XResolution;
    info->YResolution = made.YResolution;
  }
  ImgFreeBitmap(out);
  *out = made;
  return IMG_SUCCESS;
}

}  // namespace

}  // namespace imaging
