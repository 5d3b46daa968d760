// The readers take files: each input is written to a scratch file in a folder private to
// the fuzz process (made once, mode 0700), never to a name others could predict.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string ScratchFile(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "colour-fuzz-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    return dir + "/input.bin";
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    if (size != 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}
