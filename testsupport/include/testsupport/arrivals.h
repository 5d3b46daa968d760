// The names that appear in a folder, as a program that takes files out of it the moment they
// appear sees them: every name made there or moved in, hidden names (a writer's temporaries)
// left out. The kernel queues each event as the call that makes it returns, so what a finished
// call did is read at once, without waiting.
//
//   Arrivals arrivals(folder);
//   Save(folder + "/page.tif");
//   EXPECT_EQ(arrivals.Take(), std::vector<std::string>{"page.tif"});   // named once
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

class Arrivals {
 public:
  explicit Arrivals(const std::string& folder)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        watching_(fd_ >= 0 &&
                  ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0) {}
  ~Arrivals() {
    if (fd_ >= 0) ::close(fd_);
  }
  Arrivals(const Arrivals&) = delete;
  Arrivals& operator=(const Arrivals&) = delete;

  // Whether the folder is watched (false: no watch could be set, and Take answers nothing).
  bool Watching() const { return watching_; }

  // The names that appeared since the watch began or the last Take, in order, each time it
  // appeared.
  std::vector<std::string> Take() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (std::size_t at = 0; at < std::size_t(n);) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len ? std::string(event->name) : std::string();
        if (!name.empty() && name[0] != '.') names.push_back(name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int fd_;
  bool watching_;
};
