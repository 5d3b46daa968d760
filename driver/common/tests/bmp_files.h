// Small BMP files for the overlay steps' tests, the imaging toolkit's modules placed in a
// root's printer-driver folder and the status monitor program in its system folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/root.h"
#include "win/base.h"

struct GreyPicture {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // top row first, one byte a pixel
  std::uint8_t At(std::int32_t x, std::int32_t y) const { return pixels[size_t(y) * width + x]; }
};

// A BMP header field of n = 2 or 4 bytes at `at`.
inline void PutLe(std::vector<std::uint8_t>& b, size_t at, std::uint32_t v, int n = 4) {
  if (n == 2) return platform::StoreLe16(&b[at], static_cast<std::uint16_t>(v));
  platform::StoreLe32(&b[at], v);
}
inline std::uint32_t GetLe(const std::vector<std::uint8_t>& b, size_t at, int n = 4) {
  return n == 2 ? platform::LoadLe16(&b[at]) : platform::LoadLe32(&b[at]);
}

// An 8-bit grey BMP (or 24-bit with grey repeated) of a picture.
inline std::vector<std::uint8_t> GreyBmp(const GreyPicture& p, int bits = 8) {
  const std::uint32_t rowBytes = (std::uint32_t(p.width) * bits + 31) / 32 * 4;
  const std::uint32_t palette = bits == 8 ? 1024 : 0;
  std::vector<std::uint8_t> b(54 + palette + size_t{rowBytes} * p.height, 0);
  b[0] = 'B';
  b[1] = 'M';
  PutLe(b, 2, static_cast<std::uint32_t>(b.size()));
  PutLe(b, 10, 54 + palette);
  PutLe(b, 14, 40);
  PutLe(b, 18, static_cast<std::uint32_t>(p.width));
  PutLe(b, 22, static_cast<std::uint32_t>(p.height));
  PutLe(b, 26, 1, 2);
  PutLe(b, 28, static_cast<std::uint32_t>(bits), 2);
  for (std::uint32_t i = 0; i < palette / 4; ++i)
    b[54 + i * 4] = b[55 + i * 4] = b[56 + i * 4] = std::uint8_t(i);
  for (std::int32_t y = 0; y < p.height; ++y) {
    std::uint8_t* row = b.data() + 54 + palette + size_t(p.height - 1 - y) * rowBytes;
    for (std::int32_t x = 0; x < p.width; ++x)
      for (int k = 0; k < bits / 8; ++k) row[size_t(x) * (bits / 8) + k] = p.At(x, y);
  }
  return b;
}

// A 1-bit BMP (palette black, white) of w x h pixels, `black(x, y)` for each black one.
template <class F>
std::vector<std::uint8_t> MonoBmp(LONG w, LONG h, F black) {
  const size_t rowBytes = size_t(w + 31) / 32 * 4;
  std::vector<std::uint8_t> b(62 + rowBytes * size_t(h), 0xFF);
  std::fill(b.begin(), b.begin() + 62, 0);
  b[0] = 'B';
  b[1] = 'M';
  PutLe(b, 2, static_cast<std::uint32_t>(b.size()));
  PutLe(b, 10, 62);
  PutLe(b, 14, 40);
  PutLe(b, 18, static_cast<std::uint32_t>(w));
  PutLe(b, 22, static_cast<std::uint32_t>(h));
  PutLe(b, 26, 1, 2);
  PutLe(b, 28, 1, 2);
  PutLe(b, 58, 0x00FFFFFF);
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x)
      if (black(x, y)) b[62 + size_t(h - 1 - y) * rowBytes + size_t(x / 8)] &= ~(0x80 >> (x % 8));
  return b;
}

// An 8-bit BMP's pixels (top row first), or empty when it is not one.
inline GreyPicture ReadGreyBmp(const std::vector<std::uint8_t>& b) {
  GreyPicture p;
  if (b.size() < 54 || GetLe(b, 28, 2) != 8) return p;
  p.width = static_cast<std::int32_t>(GetLe(b, 18));
  p.height = static_cast<std::int32_t>(GetLe(b, 22));
  const std::uint32_t rowBytes = (std::uint32_t(p.width) + 3) / 4 * 4, off = GetLe(b, 10);
  p.pixels.resize(size_t(p.width) * p.height);
  for (std::int32_t y = 0; y < p.height; ++y)
    for (std::int32_t x = 0; x < p.width; ++x)
      p.pixels[size_t(y) * p.width + x] = b[off + size_t(p.height - 1 - y) * rowBytes + x];
  return p;
}

inline std::vector<std::uint8_t> ReadHostFile(const std::string& windowsPath) {
  std::ifstream in(platform::HostPath(windowsPath), std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}
inline void WriteHostFile(const std::string& windowsPath, const std::vector<std::uint8_t>& b) {
  std::ofstream out(platform::HostPath(windowsPath), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The root's printer-driver folder (Windows form, with a trailing backslash).
inline std::string PrinterDriverDir() {
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, sizeof system);
  return std::string(system) + "\\spool\\drivers\\x64\\3\\";
}

// Copies the imaging toolkit's modules (host paths) into the printer-driver folder.
inline bool InstallImagingModules(const std::string& kernel, const std::string& file) {
  const std::filesystem::path dir = platform::HostPath(PrinterDriverDir());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::copy_file(kernel, dir / "Ltkrn15x.so",
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
  std::filesystem::copy_file(file, dir / "Ltfil15x.so",
                             std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

// Copies the status monitor program (a host path) to the root's system folder as
// RQ77MxSM.exe, where the graphics module and the language monitor start it.
inline bool InstallStatusMonitor(const std::string& program) {
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, sizeof system);
  const std::filesystem::path dir = platform::HostPath(system);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::copy_file(program, dir / "RQ77MxSM.exe",
                             std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}
