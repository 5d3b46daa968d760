// A job printed from this process to the printer port that the mfp-devsim program serves.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "devsim/program_launch.h"
#include "render_fixture.h"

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
    const devsim::LaunchedProgram launched =
        devsim::LaunchProgram(MFP_DEVSIM_PROGRAM, root_, args, &pid_);
    EXPECT_TRUE(launched.piped);
    EXPECT_TRUE(launched.spawned);
    return launched.readyLine;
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
