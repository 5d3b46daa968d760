// Local (Unix-domain) sockets between the platform's processes: addresses that may be longer
// than a socket address holds, the same-user check on a peer, and moving a whole buffer by a
// deadline.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/clock.h"

namespace platform::local_socket {

// The address of the socket at `path`. A path too long for a socket address is reached through
// its folder, opened in *folderFd (close it after bind or connect; -1 when not used).
bool AddressOf(const std::string& path, sockaddr_un* address, int* folderFd);

// True when the peer of a connected socket runs as this process's user.
bool PeerIsSameUser(int fd);

enum class IoStatus { Ok, Closed, TimedOut, Error };

// Moves exactly `length` bytes. The deadline is either on the platform clock or in real time
// (a peer's time to answer, which a scaled clock must not shorten).
IoStatus SendAll(int fd, const void* data, std::size_t length, const platform::Deadline& deadline);
IoStatus SendAll(int fd, const void* data, std::size_t length,
                 std::chrono::steady_clock::time_point deadline);
IoStatus ReceiveAll(int fd, void* data, std::size_t length, const platform::Deadline& deadline);
IoStatus ReceiveAll(int fd, void* data, std::size_t length,
                    std::chrono::steady_clock::time_point deadline);

}  // namespace platform::local_socket
