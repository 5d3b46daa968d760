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
//
// Idle connections must not starve the clients that talk: a server marks a connection idle
// while it waits for the client's next frame (SetIdle), waits for that frame at most
// kIdleLimitMs on the platform clock and then closes the connection. When the limit of
// connections is reached, a new one takes the place of the connection that has been idle the
// longest, once that one has been idle for kEvictableIdleMs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

inline constexpr int kMaxConnections = 16;
inline constexpr std::uint32_t kReceiveStep = 256u << 10;
// Three of a client's transfer time-outs (30 s): a client waits one out after a stalled
// transfer before its next frame.
inline constexpr std::uint32_t kIdleLimitMs = 90000;
inline constexpr std::uint32_t kEvictableIdleMs = 1000;
// How long a new connection waits for a connection to end before it is refused.
inline constexpr std::uint32_t kRoomWaitMs = 1000;

class ServedConnections {
 public:
  explicit ServedConnections(int maxConnections = kMaxConnections);
  ~ServedConnections();
  ServedConnections(const ServedConnections&) = delete;
  ServedConnections& operator=(const ServedConnections&) = delete;

  // Serves `fd` with `serve(fd)` on a thread of its own and closes it when `serve`
  // returns. At the limit, the connection idle the longest (at least kEvictableIdleMs) is
  // shut to make room; when none is, the new one waits at most kRoomWaitMs (platform clock)
  // for a connection to end. False (and `fd` closed) when no room came, or after Stop.
  bool Add(int fd, std::function<void(int fd)> serve);
  // Called by `serve` on its own connection: true while it waits for the client, false while
  // it serves a request. A connection starts out busy.
  void SetIdle(int fd, bool idle);
  // Waits, without making room, until fewer than the limit are served: true then, false once
  // stopped.
  bool WaitForRoom();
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
