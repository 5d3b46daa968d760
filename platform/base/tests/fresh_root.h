// Gives each test a fresh, empty root folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "scratch_folder.h"
#include "platform/root.h"

class FreshRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = NewScratchFolder("base-");
    ASSERT_FALSE(scratch_.empty());
    // The root sits inside the scratch folder, so removing the scratch folder in TearDown also
    // clears the root and anything a test put beside it.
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
