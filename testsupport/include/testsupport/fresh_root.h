// A fresh folder for each test, and a fresh platform root in it. Folders are made under the
// tests' scratch folder: MFP_TEST_TMP (ctest sets it to the build's test-tmp), else the system's
// temporary folder.
//
//   class ScanTest : public FreshRoot { ... };     // root_ is the platform's root in each test
//   const std::string folder = NewScratchFolder("bridge-");   // a folder of one's own
//   const std::string root = NewRoot("colour-");               // one made the root
//
// A fixture that resets a library's own state with each root derives from FreshRoot and
// calls its SetUp and TearDown first and last.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/clock.h"
#include "platform/root.h"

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

// A new scratch folder made the platform's root; "" when none could be made.
inline std::string NewRoot(const std::string& prefix) {
  const std::string root = NewScratchFolder(prefix);
  if (!root.empty()) platform::SetRoot(root);
  return root;
}

// Each test gets a scratch folder of its own (scratch_) with the platform's root in it (root_,
// made by the platform as it makes a person's), on a clock at its normal pace; TearDown removes
// the folder.
class FreshRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = NewScratchFolder("root-");
    ASSERT_FALSE(scratch_.empty());
    root_ = scratch_ + "/root";
    platform::SetRoot(root_);
    platform::SetClockScale(1);
  }
  void TearDown() override {
    platform::SetClockScale(1);
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }
  std::string scratch_;
  std::string root_;
};
