// Starting a program: the one call every part of the suite starts a program with (WinExec, the
// shell and mail stand-ins, the desktop's application query, the driver's helper programs).
//
// The program starts as it would from a shell: no signal blocked and every signal at its
// default disposition, whatever this process has set. The suite's programs ignore the
// file-size signal (FailWritesPastSizeLimit) and their threads may block signals; neither
// reaches a program started from here, which sets its own.
//
//   posix_spawn_file_actions_t actions;
//   posix_spawn_file_actions_init(&actions);
//   posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
//   pid_t pid = -1;
//   const int rc = platform::SpawnProgram({program, "query"}, &pid, {.actions = &actions});
//   posix_spawn_file_actions_destroy(&actions);
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

struct SpawnOptions {
  const posix_spawn_file_actions_t* actions = nullptr;  // descriptors, folder; null: none
  char* const* environment = nullptr;                   // "NAME=value" list; null: ours
  bool searchPath = false;  // a name without a folder is looked up on PATH
};

// Starts `argv[0]` with the arguments `argv`. Answers 0 with the child's id in `*pid`, or the
// error number (EINVAL for an empty vector). The caller waits for the child.
int SpawnProgram(const std::vector<std::string>& argv, pid_t* pid,
                 const SpawnOptions& options = {});

}  // namespace platform
