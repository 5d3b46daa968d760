// The page a job scans into: width, height, bits per pixel (1, 8 or 24), bytes from one row
// to the next, palette and resolution, rows top first. The jobs hold pages in this record
// until the imaging stand-in's bitmap takes its place; the saving steps read it the same way.
#pragma once

#include <cstdint>
#include <vector>

namespace mervo {

struct PageBitmap {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  int rowBytes = 0;
  int colourCount = 0;
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB per entry
  int xResolution = 0;
  int yResolution = 0;
  std::vector<std::uint8_t> bits;  // height * rowBytes
  bool accessed = false;           // data access begun and not ended

  bool Allocated() const { return !bits.empty(); }
  std::uint8_t* Row(int y) { return bits.data() + static_cast<std::size_t>(y) * rowBytes; }
  const std::uint8_t* Row(int y) const {
    return bits.data() + static_cast<std::size_t>(y) * rowBytes;
  }
  // Creates the page; false (nothing allocated) when a size is out of range or memory fails.
  bool Create(int w, int h, int bits, int row);
  void Free() { *this = PageBitmap{}; }
};

}  // namespace mervo
