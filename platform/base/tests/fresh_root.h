// Gives each test a fresh, empty root folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/root.h"

class FreshRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("MFP_TEST_TMP");
    std::filesystem::path dir = base && *base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(dir);
    std::string pattern = (dir / "base-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    root_ = scratch_ + "/root";
    platform::SetRoot(root_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }
  std::string scratch_;
  std::string root_;
};
