// rq77mxsm: the status monitor program. This build serves the CreateTextBMP command
// (the graphics module's text-watermark bitmap) and the modes' choice.
#include <string>
#include <vector>

#include "drvcommon/debug.h"
#include "statusmon/status_texts.h"
#include "statusmon/text_bmp.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  switch (sm::ModeOf(args)) {
    case sm::Mode::CreateTextBMP:
      if (args.size() >= 2) {
        const int rc = SM_CreateTextBMPUsingIni(args[1].c_str());
        Dbg_Printf(3, "WinMain::SM_CreateTextBMPUsingIni return = %d", rc);
      }
      return 1;
    case sm::Mode::Exit:
      return 0;
    default:
      // The status window is not part of this build.
      return 0;
  }
}
