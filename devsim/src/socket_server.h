// The accept loop the simulator's local servers share: a socket of this user only (0600, and
// every peer checked), one connection at a time, stopped from another thread.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace devsim {

class SocketServer {
 public:
  // Called for each connection of a peer of this user; `stopFd` becomes readable when the
  // server stops. The connection is closed after it.
  using Serve = std::function<void(int fd, int stopFd)>;

  SocketServer() = default;
  ~SocketServer() { Stop(); }
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // Binds `path` (a file left there is replaced) and serves it in a thread of its own.
  bool Start(const std::string& path, Serve serve);
  void Stop();
  bool Running() const { return listenFd_ >= 0; }

 private:
  void Loop();

  std::string path_;
  Serve serve_;
  int listenFd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
};

// Waits until `fd` is readable or `stopFd` fires; false on stop.
bool WaitReadable(int fd, int stopFd);

}  // namespace devsim
