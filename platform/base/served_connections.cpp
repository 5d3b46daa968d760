#include "platform/served_connections.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace platform {

struct ServedConnections::Impl {
  struct Connection {
    int fd;
    std::thread thread;
    bool done = false;
    bool idle = false;
    bool evicted = false;  // shut to make room; ends soon
    std::uint64_t idleSince = 0;
  };

  const int max;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::list<Connection> connections;
  bool stopping = false;
  bool reaperQuits = false;
  std::thread reaper;

  explicit Impl(int maxConnections) : max(maxConnections) {}

  // A client that has closed its end: its thread ends as soon as it sees so. A client that
  // makes one connection per transfer must not find its last one still counted.
  static bool HungUp(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  // Makes room for one more connection (mutex held): true when fewer than `max` connections
  // are being served, or when (with `evict`) one idle long enough was shut for the new one.
  bool MakeRoom(bool evict) {
    int serving = 0;
    Connection* longest = nullptr;
    for (Connection& c : connections) {
      if (c.evicted || c.done || (c.idle && HungUp(c.fd))) continue;
      ++serving;
      if (c.idle && (longest == nullptr || c.idleSince < longest->idleSince)) {
        longest = &c;
      }
    }
    if (serving < max) return true;
    if (!evict || longest == nullptr || NowMs() - longest->idleSince < kEvictableIdleMs)
      return false;
    longest->evicted = true;
    ::shutdown(longest->fd, SHUT_RDWR);
    return true;
  }

  // Joins each finished thread as soon as it ends.
  void Reap() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [this] {
        if (reaperQuits) return true;
        for (const Connection& c : connections)
          if (c.done) return true;
        return false;
      });
      std::list<Connection> finished;
      for (auto it = connections.begin(); it != connections.end();) {
        auto next = std::next(it);
        if (it->done) finished.splice(finished.end(), connections, it);
        it = next;
      }
      lock.unlock();
      for (Connection& c : finished) {
        if (c.thread.joinable()) c.thread.join();
        ::close(c.fd);
      }
      lock.lock();
      changed.notify_all();
      if (reaperQuits && connections.empty()) return;
    }
  }
};

ServedConnections::ServedConnections(int maxConnections)
    : impl_(std::make_unique<Impl>(maxConnections)) {
  impl_->reaper = std::thread([impl = impl_.get()] { impl->Reap(); });
}

ServedConnections::~ServedConnections() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->reaperQuits = true;
  }
  impl_->changed.notify_all();
  impl_->reaper.join();
}

bool ServedConnections::Add(int fd, std::function<void(int)> serve) {
  Impl& s = *impl_;
  std::unique_lock<std::mutex> lock(s.mutex);
  // A client that makes one connection per transfer may have closed its last one a moment
  // ago while that one's thread has not yet seen it: when there is no room and no connection
  // to evict, the new one waits a little for such a place to be given back (the client
  // meanwhile in the listen queue).
  bool room = !s.stopping && s.MakeRoom(true);
  const std::uint64_t giveUp = NowMs() + kRoomWaitMs;
  while (!s.stopping && !room && NowMs() < giveUp) {
    s.changed.wait_for(lock, std::chrono::milliseconds(5));
    room = s.MakeRoom(false);
  }
  if (s.stopping || !room) {
    ::close(fd);
    return false;
  }
  s.connections.push_back(Impl::Connection{fd, {}, false});
  Impl::Connection* c = &s.connections.back();
  c->thread = std::thread([&s, c, serve = std::move(serve)] {
    serve(c->fd);
    ::shutdown(c->fd, SHUT_RDWR);
    std::lock_guard<std::mutex> hold(s.mutex);
    c->done = true;
    s.changed.notify_all();
  });
  return true;
}

void ServedConnections::SetIdle(int fd, bool idle) {
  Impl& s = *impl_;
  std::lock_guard<std::mutex> lock(s.mutex);
  for (Impl::Connection& c : s.connections) {
    if (c.fd != fd || c.done) continue;
    c.idle = idle;
    if (idle) c.idleSince = NowMs();
    return;
  }
}

bool ServedConnections::WaitForRoom() {
  Impl& s = *impl_;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    if (s.stopping) return false;
    if (s.MakeRoom(false)) return true;
    // A client that hung up while idle is seen by polling, not by a notice.
    s.changed.wait_for(lock, std::chrono::milliseconds(5));
  }
}

void ServedConnections::Stop() {
  Impl& s = *impl_;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.stopping = true;
  s.changed.notify_all();
  for (const Impl::Connection& c : s.connections) ::shutdown(c.fd, SHUT_RDWR);
  // Every thread ends once its socket is shut; the reaper joins it.
  s.changed.wait(lock, [&s] { return s.connections.empty(); });
}

void ServedConnections::Start() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->stopping = false;
}

int ServedConnections::Active() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return static_cast<int>(impl_->connections.size());
}

}  // namespace platform
