// A fresh root, and fake programs in a folder put first on PATH: each fake writes the
// arguments it received (NUL after each) to a file of its own, and exits with a chosen status.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/fresh_root.h"
#include "platform/shell.h"

class LaunchFixture : public FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    fakeDir_ = scratch_ + "/fake-bin";
    std::filesystem::create_directories(fakeDir_);
    ::setenv("PATH", (fakeDir_ + ":" + oldPath_).c_str(), 1);
    ::unsetenv("MFP_LAUNCH_RECORD");
  }
  void TearDown() override {
    platform::shell::SetLaunchRecorder(nullptr);
    platform::shell::WaitForChildren();
    ::setenv("PATH", oldPath_.c_str(), 1);
    ::unsetenv("MFP_LAUNCH_RECORD");
    FreshRoot::TearDown();
  }

  // Writes an executable fake at `path` that records its arguments (and, with `withFolder`, its
  // working folder first) into `path`.args and exits with `status`.
  static void WriteFake(const std::string& path, int status = 0, bool withFolder = false) {
    std::ofstream(path) << "#!/bin/sh\n"
                        << (withFolder ? "printf '%s\\0' \"$(pwd)\" >> \"$0.args\"\n" : "")
                        << "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$0.args\"; done\n"
                        << "exit " << status << "\n";
    ::chmod(path.c_str(), 0755);
  }
  // A fake named `name` in the folder on PATH; answers its path.
  std::string FakeOnPath(const std::string& name, int status = 0) {
    std::string path = fakeDir_ + "/" + name;
    WriteFake(path, status);
    return path;
  }

  // What a fake received, one entry per argument; empty when it never ran.
  static std::vector<std::string> Received(const std::string& fake) {
    std::ifstream in(fake + ".args", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> args;
    std::string s = all.str();
    std::size_t pos = 0;
    while (pos < s.size()) {
      std::size_t end = s.find('\0', pos);
      if (end == std::string::npos) break;
      args.push_back(s.substr(pos, end - pos));
      pos = end + 1;
    }
    return args;
  }

  // Makes an empty file `name` in the scratch folder; answers its path.
  std::string MakeFile(const std::string& name) const {
    std::string path = scratch_ + "/" + name;
    std::ofstream(path) << "page";
    return path;
  }

  std::string oldPath_;
  std::string fakeDir_;
};
