// TIFF files for the tests: written by libtiff or laid out by hand, and read
// back through libtiff with every warning and error collected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace colour_test {

struct LibtiffImage {
  int width = 0, height = 0, bits = 8, samples = 3;
  int planar = 1;        // 1 chunky, 2 separate planes
  int rowsPerStrip = 0;  // 0: one strip
  int compression = 1;
  int photometric = 2;
  int fillOrder = 1;  // 2: bits of each byte stored lowest first
  bool bigEndian = false;
  std::vector<std::uint8_t> pixels;  // chunky, samples x bits per pixel, machine order
};

// A deterministic picture of the given shape.
LibtiffImage Picture(int width, int height, int bits, int samples = 3);
// Writes `image` with libtiff; planar images are split into planes.
void WriteWithLibtiff(const std::string& path, const LibtiffImage& image);

struct LibtiffRead {
  bool opened = false;
  int width = 0, height = 0, bits = 0, samples = 0, planar = 0, strips = 0, fillOrder = 0;
  std::uint32_t rowsPerStrip = 0;
  std::vector<std::uint8_t> pixels;   // chunky
  std::vector<std::string> messages;  // warnings and errors libtiff reported
  // Exif colour space (40961) when the file has an Exif IFD, else -1.
  int exifColourSpace = -1;
};
LibtiffRead ReadWithLibtiff(const std::string& path);

// A little-endian TIFF laid out entry by entry.
struct HandTiff {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<std::uint8_t> data;  // values, little-endian
  };
  std::vector<Entry> entries;
  std::vector<std::uint8_t> image;
  std::vector<std::uint8_t> exif;  // an Exif IFD block, written after the image
  bool bigEndianMagic = false;

  void Add(std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values);
  void AddAscii(std::uint16_t tag, const std::string& text);
  // An RGB image of 8-bit samples with its tags in one strip.
  static HandTiff Rgb8(int width, int height);
  std::vector<std::uint8_t> Build() const;
};

}  // namespace colour_test
