// The limits and the threads of a socket server that serves the simulated device to
// other processes (the usbscan device sockets, and any further socket that mfp-devsim
// serves). One place, so that every such server holds the same bounds:
//
//   platform::ServedConnections connections;          // at most kMaxConnections at once
//   int fd = accept4(listenFd, ...);
//   if (!connections.Add(fd, [](int fd) { ...serve fd until it ends... }))
//     ;                                               // refused: fd already closed
//   ...
//   connections.Stop();                               // shuts every connection, joins all
//
// Each connection is served on a thread of its own; a thread that ends is joined at once
// (by a reaper thread) and its socket closed, so a long-running server holds nothing for
// clients that have gone. A frame's payload is read in steps of kReceiveStep bytes, so
// that a client announcing a large frame and sending nothing costs no more than what it
// sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

inline constexpr int kMaxConnections = 16;
inline constexpr std::uint32_t kReceiveStep = 256u << 10;

class ServedConnections {
 public:
  explicit ServedConnections(int maxConnections = kMaxConnections);
  ~ServedConnections();
  ServedConnections(const ServedConnections&) = delete;
  ServedConnections& operator=(const ServedConnections&) = delete;

  // Serves `fd` with `serve(fd)` on a thread of its own and closes it when `serve`
  // returns. False (and `fd` closed at once) when the limit is reached or after Stop.
  bool Add(int fd, std::function<void(int fd)> serve);
  // Shuts every connection down (their reads and writes fail), waits for their threads
  // and refuses further ones. Start may follow.
  void Stop();
  // Takes connections again after Stop.
  void Start();
  // Connections being served now (their threads not yet joined).
  int Active() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
