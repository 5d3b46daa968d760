// The socket side of published windows: a listener per window that answers post, show and
// is-minimised requests from processes of the same user, and the client that sends them.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "internal.h"
#include "platform/clock.h"
#include "platform/local_socket.h"
#include "win/winuser.h"

namespace platform::user::detail {

namespace {

// A peer gets this long to take a connection, send its request or read the answer: on the
// platform clock, so that a test meets a peer that does not answer (a stopped process) at a
// clock run fast instead of waiting the whole time.
constexpr int kIoTimeoutMs = 2000;
constexpr std::size_t kMaxClassLength = 64;
constexpr std::size_t kMaxCaptionLength = 48;

std::string Hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

bool Unhex(const std::string& hex, std::string* text) {
  if (hex.size() % 2) return false;
  text->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = hex[i + k];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else
        return false;
    }
    text->push_back(static_cast<char>(v));
  }
  return true;
}

bool ParseNumber(const std::string& text, std::uint32_t* value) {
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  *value = static_cast<std::uint32_t>(v);
  return true;
}

// Moves exactly `length` bytes or fails at the time-out.
local_socket::IoStatus Move(int fd, void* data, std::size_t length, bool sending) {
  const platform::Deadline deadline = platform::Deadline::After(kIoTimeoutMs);
  return sending ? local_socket::SendAll(fd, data, length, deadline)
                 : local_socket::ReceiveAll(fd, data, length, deadline);
}

bool Transfer(int fd, void* data, std::size_t length, bool sending) {
  return Move(fd, data, length, sending) == local_socket::IoStatus::Ok;
}

// Connects a new socket to `path`: the socket, or -1 with errno set (ETIMEDOUT when the time-out
// passed). A listener whose queue of connections is full (its process stopped with connections
// left in it unanswered) keeps a connect waiting until it takes one: only as long as the
// time-out, each try bounded by the socket's send time-out.
int Connect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address;
  int folderFd = -1;
  if (!local_socket::AddressOf(path, &address, &folderFd)) {
    ::close(fd);
    errno = ENAMETOOLONG;
    return -1;
  }
  const platform::Deadline deadline = platform::Deadline::After(kIoTimeoutMs);
  int rc = -1;
  int error = ETIMEDOUT;
  for (;;) {
    // The limit is read once: a second look at the clock may find the time up, and a send
    // time-out of 0 would let the connect wait for ever.
    const int ms = deadline.PollTimeoutMs();
    if (ms <= 0) break;
    const timeval limit{ms / 1000, (ms % 1000) * 1000};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
      error = errno;
      break;
    }
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    error = errno;
    if (rc == 0 || (error != EAGAIN && error != EINTR)) break;
    error = ETIMEDOUT;
  }
  if (folderFd >= 0) ::close(folderFd);
  if (rc != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Whether the peer of a connected socket has closed its end (it gave up waiting).
bool PeerHasGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

bool NobodyListens(int error) {
  return error == ECONNREFUSED || error == ENOENT;
}

}  // namespace

RequestHook& Hook() {
  static RequestHook hook;
  return hook;
}

std::string EncodeName(const PublishedName& name) {
  if (name.className.empty() || name.className.size() > kMaxClassLength ||
      name.caption.size() > kMaxCaptionLength) {
    return {};
  }
  return std::to_string(name.processId) + "." + std::to_string(name.threadId) + "." +
         std::to_string(name.sequence) + "." + Hex(name.className) + "." + Hex(name.caption);
}

bool DecodeName(const std::string& fileName, PublishedName* name) {
  std::string parts[5];
  std::size_t start = 0;
  for (int i = 0; i < 5; ++i) {
    const std::size_t dot = fileName.find('.', start);
    if ((dot == std::string::npos) != (i == 4)) return false;
    parts[i] = fileName.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    start = dot + 1;
  }
  return ParseNumber(parts[0], &name->processId) && ParseNumber(parts[1], &name->threadId) &&
         ParseNumber(parts[2], &name->sequence) && Unhex(parts[3], &name->className) &&
         !name->className.empty() && Unhex(parts[4], &name->caption);
}

class SocketListener {
 public:
  SocketListener(int listenFd, int stopFd, std::string path, HWND window)
      : listenFd_(listenFd), stopFd_(stopFd), path_(std::move(path)), window_(window) {
    thread_ = std::thread([this] { Run(); });
  }
  ~SocketListener() {
    const std::uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    thread_.join();
    ::close(listenFd_);
    ::close(stopFd_);
    ::unlink(path_.c_str());
  }

 private:
  void Run() {
    for (;;) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      const int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || fds[1].revents) return;
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Serve(fd);
      ::close(fd);
    }
  }

  void Serve(int fd) {
    Request request{};
    if (!local_socket::PeerIsSameUser(fd) || !Transfer(fd, &request, sizeof request, false)) return;
    if (const RequestHook& hook = Hook()) hook();
    // A request whose asker gave up waiting before it is carried out (this process was stopped
    // meanwhile) is not carried out: the asker was told that the window did not answer.
    if (PeerHasGone(fd)) return;
    Answer answer{-1};
    switch (static_cast<Op>(request.op)) {
      case Op::Post:
        answer.result = PostMessageA(window_, request.message, static_cast<WPARAM>(request.wParam),
                                     static_cast<LPARAM>(request.lParam));
        break;
      case Op::Show:
        answer.result = ShowWindow(window_, static_cast<int>(request.message));
        break;
      case Op::IsIconic:
        answer.result = IsIconic(window_);
        break;
    }
    (void)Transfer(fd, &answer, sizeof answer, true);
  }

  int listenFd_;
  int stopFd_;
  std::string path_;
  HWND window_;
  std::thread thread_;
};

SocketListener* StartListener(const std::string& path, HWND window) {
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // The socket is bound and listening under a name no search decodes, and only then takes its
  // published name: a search that found it between bind and listen would be refused, take it
  // for the leftover of a process that is gone and remove it, and the window would stay unfound.
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    ::close(fd);
    return nullptr;
  }
  static std::atomic<unsigned> counter{0};
  const std::string staging = path.substr(0, slash + 1) + "~bind." + std::to_string(::getpid()) +
                              "." + std::to_string(counter.fetch_add(1));
  ::unlink(staging.c_str());
  sockaddr_un address;
  int folderFd = -1;
  if (!local_socket::AddressOf(staging, &address, &folderFd)) {
    ::close(fd);
    return nullptr;
  }
  const mode_t old = ::umask(0177);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::umask(old);
  if (folderFd >= 0) ::close(folderFd);
  if (!bound || ::chmod(staging.c_str(), 0600) != 0 || ::listen(fd, 8) != 0 ||
      ::rename(staging.c_str(), path.c_str()) != 0) {
    ::close(fd);
    if (bound) ::unlink(staging.c_str());
    return nullptr;
  }
  const int stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return nullptr;
  }
  return new SocketListener(fd, stopFd, path, window);
}

void StopListener(SocketListener* listener) {
  delete listener;
}

namespace {

// One request and its answer on a connection of its own: Gone when nobody listens at `path`,
// Ended when the peer closed the connection unanswered, NoAnswer when it did not take the
// connection or answer in time, Failed on any other failure.
CallStatus Exchange(const std::string& path, const Request& request, Answer* answer) {
  const int fd = Connect(path);
  if (fd < 0) {
    if (NobodyListens(errno)) return CallStatus::Gone;
    return errno == ETIMEDOUT ? CallStatus::NoAnswer : CallStatus::Failed;
  }
  CallStatus status = CallStatus::Failed;
  Request sent = request;
  if (local_socket::PeerIsSameUser(fd)) {
    local_socket::IoStatus moved = Move(fd, &sent, sizeof sent, true);
    if (moved == local_socket::IoStatus::Ok) moved = Move(fd, answer, sizeof *answer, false);
    if (moved == local_socket::IoStatus::Ok && answer->result >= 0)
      status = CallStatus::Ok;
    else if (moved == local_socket::IoStatus::Closed)
      status = CallStatus::Ended;
    else if (moved == local_socket::IoStatus::TimedOut)
      status = CallStatus::NoAnswer;
  }
  ::close(fd);
  return status;
}

}  // namespace

CallStatus CallRemote(const std::string& path, const Request& request, Answer* answer) {
  const CallStatus status = Exchange(path, request, answer);
  if (status != CallStatus::Ended) return status;
  // Closed unanswered: by a peer that refused the call, or by the end of its process. A process
  // that ends closes its connections and its listening socket in no set order, so it is asked
  // once more, a question that changes nothing: a peer that is gone refuses or closes that too.
  Answer again{};
  const CallStatus probe =
      Exchange(path, {static_cast<std::uint32_t>(Op::IsIconic), 0, 0, 0}, &again);
  if (probe == CallStatus::Gone || probe == CallStatus::Ended) return CallStatus::Ended;
  return probe == CallStatus::NoAnswer ? CallStatus::NoAnswer : CallStatus::Failed;
}

}  // namespace platform::user::detail

namespace platform::user {

void SetRequestHook(RequestHook hook) {
  detail::Hook() = std::move(hook);
}

}  // namespace platform::user
