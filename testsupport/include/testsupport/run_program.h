// Runs an outside program from a test: a judge of our output (jbgtopbm, tiffinfo, qpdf,
// pdfimages, bmptopnm, …) or one of our own programs. The program gets an argument vector and
// no shell: a path with spaces or quotes is one argument as it is. What a shell would have done
// around it is done here: the standard input read from a file, the standard output and error
// collected (apart, or together as they came), more variables in the environment.
//
//   const ProgramRun run = RunProgram({"tiffinfo", path});
//   EXPECT_EQ(run.status, 0);
//   EXPECT_NE(run.out.find("Compression Scheme: CCITT Group 4"), std::string::npos);
//
//   RunProgram({"pamdepth", "255"}, {.input = pgmPath});             // pamdepth 255 < file
//   RunProgram({program, "uninstall"}, {.environment = {"MFP_ROOT=" + root_}});
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/spawn.h"

extern char** environ;

struct ProgramRun {
  int status = -1;  // exit status; -1 when it could not start or did not exit normally
  std::string out;  // what it wrote on its standard output
  std::string err;  // and on its standard error
};

struct ProgramOptions {
  std::string input = {};                     // file read as standard input; none when empty
  std::vector<std::string> environment = {};  // "NAME=value", added to (or replacing in) ours
  bool errorToOut = false;                    // the standard error goes to `out` too, in order
};

// The program is looked up on PATH unless its name holds a slash.
inline ProgramRun RunProgram(const std::vector<std::string>& args,
                             const ProgramOptions& options = {}) {
  ProgramRun run;
  if (args.empty()) return run;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(
      &actions, 0, options.input.empty() ? "/dev/null" : options.input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, options.errorToOut ? out[1] : err[1], 2);

  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    const std::size_t nameLength = eq ? static_cast<std::size_t>(eq - *e) + 1 : std::strlen(*e);
    bool replaced = false;
    for (const std::string& added : options.environment)
      replaced = replaced || added.compare(0, nameLength, *e, nameLength) == 0;
    if (!replaced) environment.emplace_back(*e);
  }
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = platform::SpawnProgram(
      args, &pid, {.actions = &actions, .environment = envp.data(), .searchPath = true});
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // Both pipes are read as they fill, so that a program that writes much on one of them while
  // the other is not read never stalls.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  int open = spawned == 0 ? 2 : 0;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    run.status = WEXITSTATUS(status);
  return run;
}
