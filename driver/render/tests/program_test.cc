// A job printed from this process to the printer port that the mfp-devsim program serves.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "render_fixture.h"

extern char** environ;

namespace {

class DevsimProgramPort : public RenderTest {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    RenderTest::TearDown();
  }

  // Starts the program and waits for its ready line (bounded, in case it never comes).
  std::string Start(std::vector<std::string> args) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> all = {MFP_DEVSIM_PROGRAM, "--root", root_};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, MFP_DEVSIM_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string line;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    return line;
  }

  pid_t pid_ = -1;
};

TEST_F(DevsimProgramPort, DeviceInAnotherProcessTakesTheJob) {
  ASSERT_EQ(Start({"--printer", "remote"}), "ready printer=remote");
  ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"DEVSIM:remote"));
  PrintDirect({TestPage(1216, 384, 1), TestPage(1216, 384, 2)}, 128);  // ends with EndDoc TRUE

  // A document in which the device finds a fault fails at its end.
  StartDoc();
  DWORD written = 0;
  char garbage[64] = "not a print stream";
  EXPECT_TRUE(WritePrinter(printer_, garbage, sizeof garbage, &written));
  EXPECT_FALSE(EndDocPrinter(printer_));
  EXPECT_EQ(device_->Documents(), 0) << "the in-process port took nothing";
}

}  // namespace
