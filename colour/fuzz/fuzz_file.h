// The readers take files: each input is written to a private scratch file.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string ScratchFile(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/colour-fuzz-" + std::to_string(getpid()) + ".bin";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    if (size != 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}
