/*
 * Serves a Unix-domain stream socket at a filesystem path to processes of the same user only.
 * Start prepares a private folder, replaces a dead socket file of this user, binds with owner-only
 * permissions, creates an eventfd as the stop signal, and starts an acceptor thread. The thread
 * waits for a free slot, accepts, drops peers with another uid, and hands each connection to the
 * serve callback together with the stop fd. Stop writes the eventfd so that every WaitReadable on
 * it returns false, stops the connections, joins the thread, and removes the socket file.
 */
#include "platform/local_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>

#include "platform/local_socket.h"

namespace platform {
namespace {

// Creates the socket folder (0700) or checks that the one there is this user's and private.
bool PrepareFolder(const std::string& dir) {
  // An existing folder is accepted here, and the lstat below checks it. A symlink in its place
  // fails S_ISDIR.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  // A folder with group or other bits set is made 0700 rather than refused.
  return (st.st_mode & 0077) == 0 || ::chmod(dir.c_str(), 0700) == 0;
}

// True when a server answers at the address.
bool Answered(const sockaddr_un& address) {
  // Connecting succeeds only while something listens. A leftover socket file with no server
  // refuses the connection.
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address),
                                            sizeof address) == 0;
  if (probe >= 0) ::close(probe);
  return live;
}

// Closes the folder descriptor that AddressOf opens for long paths, on every return from Start
// after it.
struct FolderCloser {
  int fd;
  ~FolderCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Blocks with no timeout and retries on EINTR. The stop fd is checked first, so a stop wins even
// when fd is readable too. Any event on fd, including hang-up or error, returns true, and the
// caller's accept or read then reports the failure.
bool WaitReadable(int fd, int stopFd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || (fds[1].revents & POLLIN)) return false;
    if (fds[0].revents) return true;
  }
}

struct LocalServer::Impl {
  explicit Impl(Limits l) : limits(l), connections(l.maxConnections) {}

  const Limits limits;
  ServedConnections connections;
  std::string path;
  Serve serve;
  int listenFd = -1;
  int stopFd = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  void AcceptLoop() {
    for (;;) {
      // With a queue limit, the thread waits for room before accepting. Pending connections stay
      // in the listen backlog meanwhile.
      if (limits.queue && !connections.WaitForRoom()) return;
      if (!WaitReadable(listenFd, stopFd)) return;
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (!local_socket::PeerIsSameUser(fd)) {
        ::close(fd);
        continue;
      }
      // Handlers get stopFd so they can wait on the same stop signal through WaitReadable.
      connections.Add(fd, [this](int connection) { serve(connection, stopFd); });
    }
  }
};

LocalServer::LocalServer() : LocalServer(Limits{}) {}

LocalServer::LocalServer(Limits limits) : impl_(std::make_unique<Impl>(limits)) {}

LocalServer::~LocalServer() {
  Stop();
}

LocalServer::Started LocalServer::Start(const std::string& path, Serve serve) {
  Impl& s = *impl_;
  // Calling Start on a running server does nothing and reports Ok.
  if (s.listenFd >= 0) return Ok;
  const auto slash = path.rfind('/');
  // The path needs a folder part: "sock" and "/sock" both give BadPath.
  if (slash == std::string::npos || slash == 0) return BadPath;
  if (!PrepareFolder(path.substr(0, slash))) return FolderRefused;
  sockaddr_un address;
  int folderFd = -1;
  if (!local_socket::AddressOf(path, &address, &folderFd)) return BadPath;
  const FolderCloser closer{folderFd};

  // A leftover socket of ours whose server is gone is replaced; a live one is not.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid() || Answered(address)) return PathTaken;
    ::unlink(path.c_str());
  }

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return NoResources;
  // A umask of 0177 creates the socket 0600 from the start, with no moment where others could
  // connect. The chmod below confirms the mode.
  const mode_t old = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(old);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    // The file is removed only when bind has created it.
    if (bound == 0) ::unlink(path.c_str());
    return BindFailed;
  }
  s.stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (s.stopFd < 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return NoResources;
  }
  s.path = path;
  s.serve = std::move(serve);
  s.listenFd = fd;
  // Cleared so the server can be started again after a Stop.
  s.stopping = false;
  s.connections.Start();
  // The thread refers to *impl_. The destructor calls Stop, which joins the thread before Impl
  // goes away.
  s.acceptor = std::thread([&s] { s.AcceptLoop(); });
  return Ok;
}

void LocalServer::Stop(const std::function<void()>& woken) {
  Impl& s = *impl_;
  if (s.listenFd < 0) return;
  s.stopping = true;
  const std::uint64_t one = 1;
  (void)!::write(s.stopFd, &one, sizeof one);
  // woken runs after the stop signal and before waiting for connections to end.
  if (woken) woken();
  s.connections.Stop();
  if (s.acceptor.joinable()) s.acceptor.join();
  ::close(s.listenFd);
  ::close(s.stopFd);
  ::unlink(s.path.c_str());
  // Resetting both fds lets Running report false and lets Start run again.
  s.listenFd = s.stopFd = -1;
}

bool LocalServer::Running() const {
  return impl_->listenFd >= 0;
}

bool LocalServer::Stopping() const {
  return impl_->stopping.load();
}

void LocalServer::SetIdle(int fd, bool idle) {
  impl_->connections.SetIdle(fd, idle);
}

int LocalServer::Active() const {
  return impl_->connections.Active();
}

}  // namespace platform
