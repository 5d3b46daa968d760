// The protocol between the socket client of the Devsim backend and SocketServer. Every frame
// is an 8-byte header (payload length, little-endian 32-bit; type; three zero bytes) and its
// payload. Requests and answers:
//   'O' (empty)          -> 'o' result, then vendor, product, release, language (LE 16-bit)
//   'W' data (<= kMaxTransfer) -> 'w' result, accepted count (LE 32-bit)
//   'R' count (LE 32-bit, <= kMaxTransfer) -> 'r' result, then at most `count` data bytes
// Each 'W' and 'R' is one bulk transfer on the device.
// Result: 0 ok, 1 failed, 2 stalled, 3 detached. A frame that breaks these rules ends the
// connection.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/local_socket.h"
#include "platform/usbscan.h"
#include "win/types.h"

namespace platform::usbscan::wire {

// Largest transfer in one frame (a scan block of 20 MiB fits).
inline constexpr std::uint32_t kMaxTransfer = 32u << 20;
inline constexpr std::uint32_t kHeaderLength = 8;
inline constexpr std::uint32_t kMaxPayload = kMaxTransfer + 16;

inline constexpr std::uint8_t kOpen = 'O';
inline constexpr std::uint8_t kOpenReply = 'o';
inline constexpr std::uint8_t kWrite = 'W';
inline constexpr std::uint8_t kWriteReply = 'w';
inline constexpr std::uint8_t kRead = 'R';
inline constexpr std::uint8_t kReadReply = 'r';

std::uint8_t EncodeResult(BulkResult result);
// False for a byte that is no result.
bool DecodeResult(std::uint8_t byte, BulkResult* result);

using Deadline = platform::Deadline;
inline const Deadline kNoDeadline = Deadline::Never();

using IoStatus = platform::local_socket::IoStatus;

// Sends one frame whole.
IoStatus SendFrame(int fd, std::uint8_t type, const std::uint8_t* payload, std::uint32_t length,
                   Deadline deadline);
// Receives one frame; a payload longer than `maxLength` is an error.
IoStatus ReceiveFrame(int fd, std::uint8_t* type, std::vector<std::uint8_t>* payload,
                      std::uint32_t maxLength, Deadline deadline);

}  // namespace platform::usbscan::wire
