// Socket helpers of the Devsim backend and its server.
#include <chrono>
#include <cstring>

#include "internal.h"
#include "platform/local_socket.h"

namespace platform::hid::detail {

// A frame is one type byte, one length byte and the payload, so a 64-byte payload makes a 66-byte
// frame. A length over kMaxFrame is refused before anything is sent, which keeps the length within
// its byte. The time limit covers the whole send.
bool SendFrame(int fd, std::uint8_t type, const std::uint8_t* payload, std::size_t length,
               int timeoutMs) {
  if (length > kMaxFrame) return false;
  std::uint8_t frame[2 + kMaxFrame];
  frame[0] = type;
  frame[1] = static_cast<std::uint8_t>(length);
  if (length) std::memcpy(frame + 2, payload, length);
  return local_socket::SendAll(
             fd, frame, length + 2,
             std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) ==
         local_socket::IoStatus::Ok;
}

// One deadline covers both the header and the payload read. A header announcing more than
// kMaxFrame bytes is refused, and a zero length skips the second read and leaves the payload
// empty.
bool ReceiveFrame(int fd, std::uint8_t* type, std::vector<std::uint8_t>* payload, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::uint8_t head[2];
  if (local_socket::ReceiveAll(fd, head, 2, deadline) != local_socket::IoStatus::Ok ||
      head[1] > kMaxFrame) {
    return false;
  }
  *type = head[0];
  payload->resize(head[1]);
  return head[1] == 0 || local_socket::ReceiveAll(fd, payload->data(), head[1], deadline) ==
                             local_socket::IoStatus::Ok;
}

}  // namespace platform::hid::detail
