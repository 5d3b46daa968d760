// Another process that publishes one window: the peer program of the window tests
// (platform/user/tests/window_peer.cpp), started on a root of the test's own. Its standard
// output says what other processes asked of the window, a line at a time; the constructor
// returns once the window is published.
//
//   WindowPeer peer(MFP_WINDOW_PEER, root_, {.minimised = true});
//   PostMessageA(FindWindowA("PeerClass", nullptr), WM_USER, 0, 0);
//   EXPECT_EQ(peer.Line(), "post 1024 0 0");
//   // Mervo's window, on a process that kills itself at the second request, unanswered:
//   WindowPeer mervo(MFP_WINDOW_PEER, root, {.killAt = 2, .className = "TLogoForm",
//                                             .caption = "Mervo"});
//   // One that is there but does not answer: stopped now, or at its second request.
//   peer.Stop();
//   WindowPeer stopping(MFP_WINDOW_PEER, root, {.stopAt = 2});
//   ... stopping.WaitStopped(); ... stopping.Continue();
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/spawn.h"

extern char** environ;

struct WindowPeerOptions {
  bool minimised = false;  // the window starts minimised
  int killAt = 0;          // the peer kills itself once it has read that request (1 the first)
  std::string className = "PeerClass";
  std::string caption = "Peer Window";
  int stopAt = 0;  // the peer stops itself (SIGSTOP) once it has read that request
};

class WindowPeer {
 public:
  using Options = WindowPeerOptions;

  WindowPeer(const std::string& program, const std::string& root, const Options& options = {}) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "MFP_ROOT=", 9) != 0) env.emplace_back(*e);
    }
    env.push_back("MFP_ROOT=" + root);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(platform::SpawnProgram(
                  {program, options.minimised ? "min" : "normal", std::to_string(options.killAt),
                   options.className, options.caption, std::to_string(options.stopAt)},
                  &pid_, {.actions = &actions, .environment = envp.data()}),
              0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = ::fdopen(out[0], "r");
    EXPECT_EQ(Line(), "ready");
  }
  ~WindowPeer() {
    if (pid_ > 0) Kill();
    if (out_) std::fclose(out_);
  }
  WindowPeer(const WindowPeer&) = delete;
  WindowPeer& operator=(const WindowPeer&) = delete;

  // The next line it wrote; empty once it has ended.
  std::string Line() {
    char line[256];
    if (!out_ || !std::fgets(line, sizeof line, out_)) return "";
    std::string s = line;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // Waits for its end; its wait status.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  // Stops it (SIGSTOP) and returns once it has stopped.
  void Stop() {
    ::kill(pid_, SIGSTOP);
    WaitStopped();
  }
  // Returns once it has stopped (by Stop, or by itself at `stopAt`); false when it ended instead.
  bool WaitStopped() {
    int status = 0;
    while (::waitpid(pid_, &status, WUNTRACED) == pid_) {
      if (WIFSTOPPED(status)) return true;
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        pid_ = -1;
        return false;
      }
    }
    return false;
  }
  // Lets a stopped peer go on.
  void Continue() { ::kill(pid_, SIGCONT); }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};
