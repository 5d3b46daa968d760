// Helpers of the flash tests: a fresh root folder, a character table file mapping printable
// ASCII both ways, files, and outside tools started with an argument vector.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/fresh_root.h"
#include "flash/character_table.h"
#include "platform/root.h"

extern char** environ;

namespace flash_test {

class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = NewScratchFolder("flash-");
    ASSERT_FALSE(scratch_.empty());
    platform::SetRoot(scratch_ + "/root");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }

  // table.ini with printable ASCII both ways ("0041=65" and "41=A").
  std::string WriteAsciiTable() {
    const std::string path = scratch_ + "/table.ini";
    std::ofstream out(path, std::ios::binary);
    out << "[Table]\r\n";
    char line[32];
    for (int c = 0x21; c <= 0x7E; ++c) {
      std::snprintf(line, sizeof line, "%04X=%d\r\n", c, c);
      out << line;
      std::snprintf(line, sizeof line, "%02X=%c\r\n", c, c);
      out << line;
    }
    out << "0020=32\r\n";
    return path;
  }
  flash::CharacterTable AsciiTable() { return flash::CharacterTable::Load(WriteAsciiTable()); }

  std::string scratch_;
};

inline std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace flash_test
