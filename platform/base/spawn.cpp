// Starting a program (see platform/spawn.h).
#include "platform/spawn.h"

#include <signal.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {

int SpawnProgram(const std::vector<std::string>& argv, pid_t* pid, const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) return EINVAL;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attributes;
  if (const int rc = posix_spawnattr_init(&attributes); rc != 0) return rc;
  // Every signal back to its default disposition (an ignored one stays ignored across exec
  // otherwise), and none blocked. The set is filled by hand: sigfillset leaves out the two
  // signals the C library keeps for its threads, and posix_spawn hands those on ignored unless
  // they are in the set.
  sigset_t all, none;
  std::memset(&all, 0xff, sizeof all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  char* const* environment = options.environment ? options.environment : environ;
  pid_t child = -1;
  const int rc =
      options.searchPath
          ? posix_spawnp(&child, args[0], options.actions, &attributes, args.data(), environment)
          : posix_spawn(&child, args[0], options.actions, &attributes, args.data(), environment);
  posix_spawnattr_destroy(&attributes);
  if (rc == 0 && pid) *pid = child;
  return rc;
}

}  // namespace platform
