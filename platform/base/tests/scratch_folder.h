// A fresh folder for one test (or one suite) under the tests' scratch folder: MFP_TEST_TMP,
// else the system's temporary folder.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A new empty folder named `prefix` and six unique characters; "" when none could be made.
inline std::string NewScratchFolder(const std::string& prefix) {
  const char* base = std::getenv("MFP_TEST_TMP");
  const std::filesystem::path parent =
      base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}
