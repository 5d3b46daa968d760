// A server on a local (Unix-domain) socket, private to this user: the one listen-and-accept
// loop behind every socket the platform and the simulated device serve (the usbscan and HID
// device sockets, the printer port and its status socket, the simulator's control socket).
// Each user brings only its protocol:
//
//   platform::LocalServer server;                        // kMaxConnections at once
//   if (server.Start(path, [](int fd, int stopFd) { ...serve fd... }) != LocalServer::Ok)
//     ...;                                                // folder or path refused, path served
//   ...
//   server.Stop();                                        // wakes and joins every thread
//
// Start prepares the socket's folder: made 0700 when missing; refused when it is not a folder
// of this user (a symlink, someone else's); tightened to 0700 when it is looser. A file at the
// socket's path that is not a socket of this user is refused, and so is a socket a server
// still answers at; a socket left by a server that is gone is replaced. The socket is 0600.
//
// Every accepted peer is checked: one of another user is closed before a byte is read or sent.
// Each connection is served on a thread of its own (ServedConnections: the limit, the wait for
// a freed place, the idle connection that gives its place up). With `queue`, a client over the
// limit waits in the listen queue instead until a connection ends: with a limit of one, clients
// are served one after the other.
//
// Stop makes `stopFd` readable (a serve that waits on its client should wait on it too, see
// WaitReadable), calls the `woken` hook (for a serve that waits elsewhere), shuts every
// connection down, and joins every thread before it removes the socket.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/served_connections.h"

namespace platform {

class LocalServer {
 public:
  struct Limits {
    int maxConnections = kMaxConnections;
    bool queue = false;
  };
  enum Started {
    Ok,
    FolderRefused,  // the folder could not be made, or is not this user's private folder
    BadPath,        // no socket address reaches the path
    PathTaken,      // a file not ours, or a live server, is at the path
    NoResources,    // no socket or event could be made
    BindFailed,     // bind, chmod or listen failed
  };
  // Serves one connection until it returns; the connection is closed after it.
  using Serve = std::function<void(int fd, int stopFd)>;

  LocalServer();
  explicit LocalServer(Limits limits);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Binds `path` and serves it in threads of its own; Ok while running already.
  Started Start(const std::string& path, Serve serve);
  // Stops serving (see above); `woken` runs after the stop is signalled and before the
  // connections are shut and joined. Start may follow.
  void Stop(const std::function<void()>& woken = {});
  bool Running() const;
  // True from the start of Stop until the next Start.
  bool Stopping() const;
  // For a serve: its connection waits for the client (see ServedConnections::SetIdle).
  void SetIdle(int fd, bool idle);
  // Connections being served now.
  int Active() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Waits until `fd` is readable (or closed) or `stopFd` fires; false on stop.
bool WaitReadable(int fd, int stopFd);

}  // namespace platform
