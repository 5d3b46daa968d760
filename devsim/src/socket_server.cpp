/*
 * Runs one Unix-domain stream listener on a thread of its own. Start unlinks whatever is at the
 * path, binds, sets mode 0600, listens and makes an eventfd. Loop then accepts one connection at a
 * time, passes it to the Serve callback only when the peer is the same user, and closes it. Stop
 * writes the eventfd, which ends WaitReadable in Loop and in any callback waiting on that stopFd,
 * then joins the thread and removes the socket file.
 */
#include "socket_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/local_socket.h"

namespace devsim {

bool WaitReadable(int fd, int stopFd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || (fds[1].revents & POLLIN)) return false;
    if (fds[0].revents) return true;
  }
}

bool SocketServer::Start(const std::string& path, Serve serve) {
  // Starting a running server succeeds and changes nothing.
  if (listenFd_ >= 0) return true;
  sockaddr_un address{};
  int folderFd = -1;
  if (!platform::local_socket::AddressOf(path, &address, &folderFd)) return false;
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool bound = fd >= 0 &&
                     ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::chmod(path.c_str(), 0600) == 0 && ::listen(fd, 8) == 0;
  if (folderFd >= 0) ::close(folderFd);
  // The eventfd is made only after a good bind; on any failure the socket is closed and no state
  // is kept.
  const int stopFd = bound ? ::eventfd(0, EFD_CLOEXEC) : -1;
  if (stopFd < 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  path_ = path;
  serve_ = std::move(serve);
  listenFd_ = fd;
  stopFd_ = stopFd;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void SocketServer::Stop() {
  if (listenFd_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(stopFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
  ::close(stopFd_);
  ::unlink(path_.c_str());
  listenFd_ = stopFd_ = -1;
}

void SocketServer::Loop() {
  while (WaitReadable(listenFd_, stopFd_)) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (platform::local_socket::PeerIsSameUser(fd)) serve_(fd, stopFd_);
    ::close(fd);
  }
}

}  // namespace devsim
