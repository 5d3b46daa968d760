// The local socket server shared by the device, printer and control sockets: its folder and
// socket, the peer it serves, its limit of connections and its stop.
#include "platform/local_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testsupport/fresh_root.h"
#include "platform/clock.h"
#include "platform/local_socket.h"
#include "win/base.h"

namespace {

class LocalServerTest : public FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    path_ = root_ + "/sockets/test";
  }
  void TearDown() override {
    platform::SetClockScale(1);
    FreshRoot::TearDown();
  }

  // A client connected to `path_`; -1 when the connect fails.
  int Connect() const {
    sockaddr_un address;
    int folderFd = -1;
    if (!platform::local_socket::AddressOf(path_, &address, &folderFd)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      fd = -1;
    }
    if (folderFd >= 0) ::close(folderFd);
    return fd;
  }

  // The byte the serve greets with; kClosed when the server closed the connection first.
  static constexpr int kClosed = -1;
  static int Greeting(int fd) {
    char byte = 0;
    switch (platform::local_socket::ReceiveAll(fd, &byte, 1, platform::Deadline::After(600000))) {
      case platform::local_socket::IoStatus::Ok:
        return byte;
      case platform::local_socket::IoStatus::Closed:
        return kClosed;
      default:
        return -2;
    }
  }

  // Greets with `byte`, then holds the connection until the client closes it; it does not
  // watch the stop.
  platform::LocalServer::Serve Holding(char byte) {
    return [this, byte](int fd, int) {
      ++serving_;
      (void)::send(fd, &byte, 1, MSG_NOSIGNAL);
      char sink[16];
      while (::recv(fd, sink, sizeof sink, 0) > 0) {
      }
      --serving_;
    };
  }

  std::string path_;
  std::atomic<int> serving_{0};
};

// The socket lives in a private folder of this user, is this user's alone, and a second server
// cannot take it over; a peer of this user is served.
TEST_F(LocalServerTest, PrivateSocketServesThisUser) {
  platform::LocalServer server;
  ASSERT_EQ(server.Start(path_, Holding('a')), platform::LocalServer::Ok);
  struct stat st;
  ASSERT_EQ(::lstat((root_ + "/sockets").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const int client = Connect();
  ASSERT_GE(client, 0);
  EXPECT_EQ(Greeting(client), 'a');

  platform::LocalServer second;
  EXPECT_EQ(second.Start(path_, Holding('b')), platform::LocalServer::PathTaken);
  ::close(client);
  server.Stop();
  EXPECT_FALSE(std::filesystem::exists(path_));

  // A socket left behind is replaced; a file that is no socket is not; nor is a folder that is
  // a symlink.
  {
    platform::LocalServer left;
    ASSERT_EQ(left.Start(path_, Holding('c')), platform::LocalServer::Ok);
  }
  std::ofstream(path_) << "not a socket";
  EXPECT_EQ(second.Start(path_, Holding('b')), platform::LocalServer::PathTaken);
  std::filesystem::create_directory_symlink(root_ + "/sockets", root_ + "/linked");
  EXPECT_EQ(second.Start(root_ + "/linked/other", Holding('b')),
            platform::LocalServer::FolderRefused);
}

// Stop ends a connection whose serve waits on its client, and leaves no thread behind.
TEST_F(LocalServerTest, StopEndsConnectedClients) {
  platform::LocalServer server;
  std::atomic<bool> stopSeen{false};
  ASSERT_EQ(server.Start(path_,
                         [&](int fd, int stopFd) {
                           (void)::send(fd, "w", 1, MSG_NOSIGNAL);
                           stopSeen = !platform::WaitReadable(fd, stopFd);
                         }),
            platform::LocalServer::Ok);
  const int waiting = Connect();
  ASSERT_EQ(Greeting(waiting), 'w');
  server.Stop();
  EXPECT_TRUE(stopSeen);
  EXPECT_EQ(server.Active(), 0);
  EXPECT_FALSE(server.Running());
  EXPECT_EQ(Greeting(waiting), kClosed);
  ::close(waiting);

  // A serve that does not watch the stop has its connection shut.
  ASSERT_EQ(server.Start(path_, Holding('h')), platform::LocalServer::Ok);
  const int held = Connect();
  ASSERT_EQ(Greeting(held), 'h');
  server.Stop();
  EXPECT_EQ(serving_, 0);
  EXPECT_EQ(Greeting(held), kClosed);
  ::close(held);
}

// At the limit a new client is refused once the wait for a freed place is over, and served when
// a place is free; with `queue` it waits for its turn instead.
TEST_F(LocalServerTest, LimitOfConnections) {
  platform::SetClockScale(10);
  {
    platform::LocalServer server({2, false});
    ASSERT_EQ(server.Start(path_, Holding('l')), platform::LocalServer::Ok);
    const int first = Connect();
    const int second = Connect();
    ASSERT_EQ(Greeting(first), 'l');
    ASSERT_EQ(Greeting(second), 'l');
    const int third = Connect();
    ASSERT_GE(third, 0);
    EXPECT_EQ(Greeting(third), kClosed) << "a third connection over a limit of two";
    EXPECT_EQ(server.Active(), 2);
    ::close(third);
    ::close(first);
    while (serving_ > 1) std::this_thread::yield();
    const int fourth = Connect();
    EXPECT_EQ(Greeting(fourth), 'l');
    ::close(second);
    ::close(fourth);
  }
  {
    platform::LocalServer server({1, true});
    std::atomic<int> most{0};
    ASSERT_EQ(server.Start(path_,
                           [&](int fd, int) {
                             const int now = ++serving_;
                             if (now > most) most = now;
                             char byte = 'q';
                             do {
                               (void)::send(fd, &byte, 1, MSG_NOSIGNAL);
                             } while (::recv(fd, &byte, 1, 0) == 1);
                             --serving_;
                           }),
              platform::LocalServer::Ok);
    const int first = Connect();
    ASSERT_EQ(Greeting(first), 'q');
    const int second = Connect();
    ASSERT_GE(second, 0);
    // The first one holds its place for longer than a client over the limit would wait.
    Sleep(2 * platform::kRoomWaitMs);
    ASSERT_EQ(::send(first, "p", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(Greeting(first), 'p');
    EXPECT_EQ(server.Active(), 1) << "the second client waits for its turn";
    ::close(first);
    EXPECT_EQ(Greeting(second), 'q') << "served once the first one ended";
    EXPECT_EQ(most, 1);
    ::close(second);
  }
}

}  // namespace
