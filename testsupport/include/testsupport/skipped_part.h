// A part of a test that cannot run here (it needs root to give a file away, a mount namespace of
// its own): the test goes on with the rest and says what it left out and why, in a line of the
// form GoogleTest gives a skipped test, which the test command's summary lists with them:
//
//   [  SKIPPED ] part of PathTest.RootAnotherUserOwnsOrCanWriteIsRefused ("another user's"): needs
//   root to give a folder away
//
// A whole test that cannot run calls GTEST_SKIP() << why.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

inline void SkipPart(const std::string& what, const std::string& why) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::printf("[  SKIPPED ] part of %s.%s (\"%s\"): %s\n", test ? test->test_suite_name() : "?",
              test ? test->name() : "?", what.c_str(), why.c_str());
  std::fflush(stdout);
}
