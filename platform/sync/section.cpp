// Shared data sections and the process-liveness check that goes with them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <signal.h>
#include <string>

#include "named_object.h"
#include "win/base.h"
#include "win/sync.h"

namespace platform {

SharedSection::SharedSection(const char* name, std::size_t size) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  syncimpl::AttachResult r =
      syncimpl::Attach(syncimpl::Kind::kSection, syncimpl::WidenName(name), size, false, nullptr);
  if (!r.attachment) {
    SetLastError(r.error);
    return;
  }
  data_ = r.attachment->payload;
  size_ = size;
  impl_ = new std::shared_ptr<syncimpl::Attachment>(std::move(r.attachment));
}

SharedSection::~SharedSection() {
  delete static_cast<std::shared_ptr<syncimpl::Attachment>*>(impl_);
}

bool ProcessAlive(DWORD pid) {
  if (pid == 0 || pid > 0x7fffffffu) return false;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // A zombie has ended; only its parent has not collected it yet.
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return true;  // no /proc: kill's answer stands
  char buf[512];
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The state follows the command name, which is in parentheses and may itself
  // hold parentheses: take the last ')'.
  const char* close = std::strrchr(buf, ')');
  if (!close || close[1] != ' ') return true;
  char state = close[2];
  return state != 'Z' && state != 'X';
}

}  // namespace platform
