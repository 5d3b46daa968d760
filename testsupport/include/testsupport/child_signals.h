// What a started program finds of its signals. The suite's programs ignore the file-size signal
// (FailWritesPastSizeLimit) and their threads may block signals; a program started from them
// must find neither. A test starts a status script the way the code under test starts its
// programs, while OurSignalsForAStart has set up both, and reads the masks the script found.
//
//   const std::string script = folder + "/xdg-mime";
//   ASSERT_TRUE(WriteStatusScript(script));
//   ... the code under test runs `script` ...
//   const SignalMasks masks = ReadSignalMasks(script + ".status");
//   EXPECT_TRUE(masks.read);
//   EXPECT_EQ(masks.ignored, 0u);
//   EXPECT_EQ(masks.blocked, 0u);
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/system.h"

// Writes an executable script at `path` that copies its process's status to `path`.status (a
// whole file: written beside and then renamed), whatever arguments it gets, and prints nothing.
inline bool WriteStatusScript(const std::string& path) {
  {
    std::ofstream script(path, std::ios::trunc);
    script << "#!/bin/sh\ncat /proc/self/status > \"$0.status.new\" && mv \"$0.status.new\" "
              "\"$0.status\"\n";
    if (!script) return false;
  }
  return ::chmod(path.c_str(), 0700) == 0;
}

struct SignalMasks {
  bool read = false;          // both lines were found
  std::uint64_t ignored = 0;  // SigIgn: bit n-1 for signal n
  std::uint64_t blocked = 0;  // SigBlk
};

inline SignalMasks ReadSignalMasks(const std::string& statusFile) {
  SignalMasks masks;
  std::ifstream in(statusFile);
  bool ignored = false, blocked = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigIgn:", 0) == 0) {
      masks.ignored = std::stoull(line.substr(7), nullptr, 16);
      ignored = true;
    } else if (line.rfind("SigBlk:", 0) == 0) {
      masks.blocked = std::stoull(line.substr(7), nullptr, 16);
      blocked = true;
    }
  }
  masks.read = ignored && blocked;
  return masks;
}

// While it lives, this process ignores the file-size signal through the programs' own call and
// the calling thread blocks SIGUSR2; both are put back when it ends.
class OurSignalsForAStart {
 public:
  OurSignalsForAStart() {
    ::sigaction(SIGXFSZ, nullptr, &savedAction_);
    platform::FailWritesPastSizeLimit();
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &block, &savedMask_);
  }
  ~OurSignalsForAStart() {
    ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    ::sigaction(SIGXFSZ, &savedAction_, nullptr);
  }
  OurSignalsForAStart(const OurSignalsForAStart&) = delete;
  OurSignalsForAStart& operator=(const OurSignalsForAStart&) = delete;

  // Whether this process now ignores the signal and the thread blocks the other, as the start
  // is meant to see.
  static bool InForce() {
    struct sigaction action {};
    sigset_t mask;
    return ::sigaction(SIGXFSZ, nullptr, &action) == 0 && action.sa_handler == SIG_IGN &&
           ::pthread_sigmask(SIG_SETMASK, nullptr, &mask) == 0 && sigismember(&mask, SIGUSR2);
  }

 private:
  struct sigaction savedAction_ {};
  sigset_t savedMask_;
};
