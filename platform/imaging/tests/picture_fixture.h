// Test pictures: bitmaps with patterns every pixel of which differs from its neighbours, a
// reader of the PNM files netpbm's converters write, and a way to run those converters.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/fresh_root.h"
#include "platform/root.h"
#include "win/imagekit.h"
#include "testsupport/run_program.h"

namespace picture {

// A bitmap of the given depth whose pixels follow (x, y) so that any misplaced pixel shows: 1 bit
// a pattern of diagonals and blocks, 8 bits (x·7 + y·13) mod 256, 24 bits three such ramps.
inline IMGBITMAP Pattern(LONG width, LONG height, LONG bits, LONG rowLength = 0) {
  IMGBITMAP b;
  EXPECT_EQ(ImgCreateBitmap(&b, IMG_MEMORY_CONVENTIONAL, width, height, bits, IMG_ORDER_BGR,
                            nullptr, 0, rowLength),
            IMG_SUCCESS);
  for (LONG y = 0; y < height; ++y) {
    BYTE* row = b.Data + std::size_t(y) * std::size_t(b.BytesPerLine);
    for (LONG x = 0; x < width; ++x) {
      if (bits == 1) {
        if (((x + 3 * y) % 11 < 4) != ((x / 16 + y / 16) % 2 == 0))
          row[x / 8] |= BYTE(0x80 >> (x % 8));
      } else if (bits == 8) {
        row[x] = BYTE(x * 7 + y * 13);
      } else {
        row[3 * x] = BYTE(x * 5 + y);
        row[3 * x + 1] = BYTE(x + y * 3);
        row[3 * x + 2] = BYTE(x * 11 ^ y * 7);
      }
    }
  }
  return b;
}

// The colour of pixel (x, y) as red, green, blue.
struct Rgb {
  int r, g, b;
};
inline Rgb PixelOf(const IMGBITMAP& b, LONG x, LONG y) {
  const BYTE* row = b.Data + std::size_t(y) * std::size_t(b.BytesPerLine);
  if (b.BitsPerPixel == 24) return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
  const unsigned index = b.BitsPerPixel == 8 ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1u;
  const RGBQUAD& e = b.Palette[index];
  return {e.rgbRed, e.rgbGreen, e.rgbBlue};
}

// A PNM picture as netpbm writes it: P4 (1 = black), P5 (grey) or P6 (RGB), maxval 255.
struct Pnm {
  int width = 0, height = 0;
  char kind = 0;
  std::vector<unsigned char> data;
  Rgb At(int x, int y) const {
    if (kind == '4') {
      const int stride = (width + 7) / 8;
      const bool black = (data[std::size_t(y * stride + x / 8)] >> (7 - x % 8)) & 1;
      return black ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
    }
    if (kind == '5') {
      const int v = data[std::size_t(y) * std::size_t(width) + std::size_t(x)];
      return {v, v, v};
    }
    const unsigned char* p = &data[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
    return {p[0], p[1], p[2]};
  }
};

inline bool ParsePnm(const std::vector<unsigned char>& file, Pnm& pnm) {
  std::size_t at = 0;
  auto token = [&]() {
    std::string t;
    while (at < file.size()) {
      if (file[at] == '#') {
        while (at < file.size() && file[at] != '\n') ++at;
      } else if (std::isspace(file[at])) {
        if (!t.empty()) break;
        ++at;
      } else {
        t += char(file[at++]);
      }
    }
    return t;
  };
  const std::string magic = token();
  if (magic.size() != 2 || magic[0] != 'P') return false;
  pnm.kind = magic[1];
  pnm.width = std::stoi(token());
  pnm.height = std::stoi(token());
  if (pnm.kind != '4' && std::stoi(token()) != 255) return false;
  ++at;  // the single white space before the pixels
  pnm.data.assign(file.begin() + std::ptrdiff_t(at), file.end());
  const std::size_t need = pnm.kind == '4'   ? std::size_t((pnm.width + 7) / 8) * pnm.height
                           : pnm.kind == '5' ? std::size_t(pnm.width) * pnm.height
                                             : std::size_t(pnm.width) * pnm.height * 3;
  return pnm.data.size() >= need;
}

// What an outside program wrote on its standard output, as bytes.
inline std::vector<unsigned char> Bytes(const ProgramRun& run) {
  return std::vector<unsigned char>(run.out.begin(), run.out.end());
}

// Reads a host file whole.
inline std::vector<unsigned char> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace picture
