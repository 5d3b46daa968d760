/*
 * Builds TIFF files for the tests in two ways and reads them back through libtiff. Picture makes a
 * deterministic pixel buffer, and WriteWithLibtiff writes it chunky or split into planes.
 * ReadWithLibtiff reassembles the pixels into chunky order, records the layout tags, and collects
 * every warning and error libtiff reports through a thread-local pointer. HandTiff lays out a
 * little-endian file entry by entry: Build places the directory at offset 8, then out-of-line
 * values, the image and the Exif block at even offsets, and finally patches the single strip
 * offset and the Exif pointer.
 */
#include "tiff_fixtures.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstring>
#include <stdexcept>

#include "platform/byte_order.h"

namespace colour_test {
namespace {

// Points at the messages vector of the ReadWithLibtiff call in progress on this thread. It is null
// otherwise, so messages arriving outside a read are dropped.
thread_local std::vector<std::string>* g_messages = nullptr;

void Collect(const char* module, const char* fmt, va_list ap) {
  char text[512];
  // A message longer than 511 characters is truncated.
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (g_messages) g_messages->push_back(std::string(module ? module : "") + ": " + text);
}

std::size_t Bytes(const LibtiffImage& im) {
  // Bytes per sample only: 1 for 8 bits, 2 for 16.
  return std::size_t(im.bits / 8);
}

}  // namespace

LibtiffImage Picture(int width, int height, int bits, int samples) {
  LibtiffImage im;
  im.width = width;
  im.height = height;
  im.bits = bits;
  im.samples = samples;
  const std::size_t n = std::size_t(width) * height * samples;
  im.pixels.resize(n * (bits / 8));
  for (std::size_t i = 0; i < n; ++i) {
    // A multiplicative mix of the sample index keeps neighbouring samples different, so a
    // misplaced byte shows up in comparisons.
    const std::uint32_t v = std::uint32_t(i * 2654435761u >> 7);
    if (bits == 8)
      im.pixels[i] = std::uint8_t(v);
    else {
      const std::uint16_t w = std::uint16_t(v);
      // 16-bit samples go in machine order, the order libtiff scanline buffers use.
      std::memcpy(&im.pixels[2 * i], &w, 2);
    }
  }
  return im;
}

void WriteWithLibtiff(const std::string& path, const LibtiffImage& im) {
  // "l" and "b" in the mode choose little- or big-endian byte order for the written file.
  TIFF* t = TIFFOpen(path.c_str(), im.bigEndian ? "wb" : "wl");
  if (!t) throw std::runtime_error("TIFFOpen " + path);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, im.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, im.samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, im.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, im.planar);
  TIFFSetField(t, TIFFTAG_COMPRESSION, im.compression);
  TIFFSetField(t, TIFFTAG_FILLORDER, im.fillOrder);
  // A rowsPerStrip of 0 means one strip holding the whole image.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, im.rowsPerStrip ? im.rowsPerStrip : im.height);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(t, TIFFTAG_SOFTWARE, "colour tests");
  const std::size_t px = Bytes(im);
  const std::size_t row = std::size_t(im.width) * im.samples * px;
  if (im.planar == 1) {
    for (int y = 0; y < im.height; ++y)
      TIFFWriteScanline(t, const_cast<std::uint8_t*>(&im.pixels[y * row]), std::uint32_t(y), 0);
  } else {
    // For separate planes each scanline carries one sample of every pixel. The loop gathers sample
    // s of row y from the chunky buffer and writes each plane in turn.
    std::vector<std::uint8_t> line(std::size_t(im.width) * px);
    for (int s = 0; s < im.samples; ++s)
      for (int y = 0; y < im.height; ++y) {
        for (int x = 0; x < im.width; ++x)
          std::memcpy(&line[x * px], &im.pixels[y * row + (std::size_t(x) * im.samples + s) * px],
                      px);
        TIFFWriteScanline(t, line.data(), std::uint32_t(y), std::uint16_t(s));
      }
  }
  TIFFClose(t);
}

LibtiffRead ReadWithLibtiff(const std::string& path) {
  LibtiffRead r;
  // The handlers must be installed before TIFFOpen so that errors raised while opening are
  // collected too.
  g_messages = &r.messages;
  TIFFErrorHandler oldWarn = TIFFSetWarningHandler(Collect);
  TIFFErrorHandler oldErr = TIFFSetErrorHandler(Collect);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (t) {
    r.opened = true;
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 0, samples = 0, planar = 0, fill = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    // The Defaulted getters fill in the TIFF defaults when a tag is absent, for example 1 for
    // PlanarConfiguration.
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &r.rowsPerStrip);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill);
    r.fillOrder = fill;
    r.width = int(w);
    r.height = int(h);
    r.bits = bits;
    r.samples = samples;
    r.planar = planar;
    r.strips = int(TIFFNumberOfStrips(t));
    const std::size_t px = bits / 8;
    const std::size_t row = std::size_t(w) * samples * px;
    r.pixels.resize(row * h);
    std::vector<std::uint8_t> line(TIFFScanlineSize(t));
    for (std::uint32_t y = 0; y < h; ++y) {
      if (planar == 1) {
        // Chunky rows go straight into place; a failed read is noted as the message "read".
        if (TIFFReadScanline(t, &r.pixels[y * row], y, 0) < 0) r.messages.push_back("read");
      } else {
        for (int s = 0; s < samples; ++s) {
          if (TIFFReadScanline(t, line.data(), y, std::uint16_t(s)) < 0)
            r.messages.push_back("read");
          // Scatters this plane's samples back into chunky order, the inverse of the gather in
          // WriteWithLibtiff.
          for (std::uint32_t x = 0; x < w; ++x)
            std::memcpy(&r.pixels[y * row + (x * samples + s) * px], &line[x * px], px);
        }
      }
    }
    toff_t exif = 0;
    // TIFFReadEXIFDirectory switches the open directory, so this comes after the pixels have been
    // read.
    if (TIFFGetField(t, TIFFTAG_EXIFIFD, &exif) && TIFFReadEXIFDirectory(t, exif)) {
      std::uint16_t cs = 0;
      if (TIFFGetField(t, EXIFTAG_COLORSPACE, &cs)) r.exifColourSpace = cs;
    }
    TIFFClose(t);
  }
  // The previous handlers and pointer are restored, so later libtiff use is not collected into a
  // destroyed vector.
  TIFFSetWarningHandler(oldWarn);
  TIFFSetErrorHandler(oldErr);
  g_messages = nullptr;
  return r;
}

void HandTiff::Add(std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values) {
  Entry e{tag, type, std::uint32_t(values.size()), {}};
  // Bytes per value: SHORT 2, BYTE 1, and 4 for every other type. Each value is split into that
  // many low-order bytes, low byte first.
  const int size = type == 3 ? 2 : type == 1 ? 1 : 4;
  for (std::uint32_t v : values)
    for (int i = 0; i < size; ++i) e.data.push_back(std::uint8_t(v >> (8 * i)));
  entries.push_back(e);
}

void HandTiff::AddAscii(std::uint16_t tag, const std::string& text) {
  // The count includes the terminating NUL, as TIFF ASCII counts do.
  Entry e{tag, 2, std::uint32_t(text.size() + 1), {}};
  e.data.assign(text.begin(), text.end());
  e.data.push_back(0);
  entries.push_back(e);
}

HandTiff HandTiff::Rgb8(int width, int height) {
  HandTiff t;
  // Entries are added in this order, and the tests index them: 2 is BitsPerSample, 5 StripOffsets,
  // 8 StripByteCounts.
  t.Add(256, 4, {std::uint32_t(width)});
  t.Add(257, 4, {std::uint32_t(height)});
  t.Add(258, 3, {8, 8, 8});
  t.Add(259, 3, {1});
  t.Add(262, 3, {2});
  // Build fills in this offset only because the count is 1.
  t.Add(273, 4, {0});  // filled by Build
  t.Add(277, 3, {3});
  t.Add(278, 4, {std::uint32_t(height)});
  t.Add(279, 4, {std::uint32_t(width * height * 3)});
  t.image.resize(std::size_t(width) * height * 3);
  for (std::size_t i = 0; i < t.image.size(); ++i) t.image[i] = std::uint8_t(i * 7 + 3);
  return t;
}

std::vector<std::uint8_t> HandTiff::Build() const {
  const std::size_t n = entries.size();
  // The header and the directory at their full size from the start (growing the header's
  // eight bytes made GCC 12 see a copy past them).
  std::vector<std::uint8_t> f(8 + 2 + 12 * n + 4, 0);
  const std::uint8_t header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  std::memcpy(f.data(), header, sizeof header);
  if (bigEndianMagic) f[0] = f[1] = 'M';
  // Only the two entry-count bytes are set here; the next-IFD offset after the entries keeps its
  // zeros, so the file has one IFD.
  f[8] = std::uint8_t(n);
  f[9] = std::uint8_t(n >> 8);
  std::vector<std::size_t> valueAt(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const Entry& e = entries[i];
    std::size_t at = 10 + 12 * i;
    f[at] = std::uint8_t(e.tag);
    f[at + 1] = std::uint8_t(e.tag >> 8);
    f[at + 2] = std::uint8_t(e.type);
    platform::StoreLe32(f.data() + at + 4, e.count);
    // Up to 4 bytes of data sit inline in the entry. Longer data is appended after whatever came
    // before and its offset stored in the entry.
    if (e.data.size() <= 4) {
      std::memcpy(&f[at + 8], e.data.data(), e.data.size());
    } else {
      if (f.size() % 2) f.push_back(0);
      platform::StoreLe32(f.data() + at + 8, std::uint32_t(f.size()));
      f.insert(f.end(), e.data.begin(), e.data.end());
    }
  }
  if (f.size() % 2) f.push_back(0);
  // The image goes after every out-of-line value, padded to an even offset; the Exif block follows
  // it the same way.
  const std::uint32_t imageAt = std::uint32_t(f.size());
  f.insert(f.end(), image.begin(), image.end());
  if (f.size() % 2) f.push_back(0);
  const std::uint32_t exifAt = std::uint32_t(f.size());
  f.insert(f.end(), exif.begin(), exif.end());
  for (std::size_t i = 0; i < n; ++i) {
    // StripOffsets is patched only with a count of 1, so a multi-strip entry keeps the offsets its
    // data spells out.
    if (entries[i].tag == 273 && entries[i].count == 1)
      platform::StoreLe32(f.data() + 10 + 12 * i + 8, imageAt);
    if (entries[i].tag == 34665) platform::StoreLe32(f.data() + 10 + 12 * i + 8, exifAt);
  }
  return f;
}

}  // namespace colour_test
