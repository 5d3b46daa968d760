/*
 * Implements the framing of the Devsim socket protocol: result bytes, plus whole frames sent and
 * received over a local socket. EncodeResult and DecodeResult map the four BulkResult values to
 * and from bytes 0 to 3. SendFrame writes the 8-byte header and then the payload. ReceiveFrame
 * reads the header, checks the length and padding, then reads the payload in bounded steps. Each
 * frame call shares one deadline across all its socket calls and returns the first status that is
 * not Ok.
 */
#include "wire.h"

#include <algorithm>

#include "platform/byte_order.h"
#include "platform/local_socket.h"
#include "platform/served_connections.h"

namespace platform::usbscan::wire {

std::uint8_t EncodeResult(BulkResult result) {
  switch (result) {
    case BulkResult::Ok:
      return 0;
    case BulkResult::Failed:
      return 1;
    case BulkResult::Stalled:
      return 2;
    case BulkResult::Detached:
      return 3;
  }
  // Reached only for a value outside the enum, which is encoded as failed.
  return 1;
}

bool DecodeResult(std::uint8_t byte, BulkResult* result) {
  switch (byte) {
    case 0:
      *result = BulkResult::Ok;
      return true;
    case 1:
      *result = BulkResult::Failed;
      return true;
    case 2:
      *result = BulkResult::Stalled;
      return true;
    case 3:
      *result = BulkResult::Detached;
      return true;
    default:
      return false;
  }
}

IoStatus SendFrame(int fd, std::uint8_t type, const std::uint8_t* payload, std::uint32_t length,
                   Deadline deadline) {
  std::uint8_t header[kHeaderLength] = {};
  StoreLe32(header, length);
  header[4] = type;
  IoStatus s = platform::local_socket::SendAll(fd, header, sizeof header, deadline);
  // A zero length sends only the header, so the payload pointer may then be null.
  if (s != IoStatus::Ok || length == 0) return s;
  return platform::local_socket::SendAll(fd, payload, length, deadline);
}

IoStatus ReceiveFrame(int fd, std::uint8_t* type, std::vector<std::uint8_t>* payload,
                      std::uint32_t maxLength, Deadline deadline) {
  std::uint8_t header[kHeaderLength];
  IoStatus s = platform::local_socket::ReceiveAll(fd, header, sizeof header, deadline);
  if (s != IoStatus::Ok) return s;
  const std::uint32_t length = LoadLe32(header);
  // Any nonzero padding byte, or a length above maxLength, rejects the frame before any payload is
  // read.
  if (length > maxLength || header[5] != 0 || header[6] != 0 || header[7] != 0) {
    return IoStatus::Error;
  }
  *type = header[4];
  // The payload grows as it arrives: an announced length costs nothing until it is sent.
  payload->clear();
  // Each pass grows the buffer by at most kReceiveStep and fills only the new part, so memory
  // follows the bytes actually received.
  while (payload->size() < length) {
    const std::size_t got = payload->size();
    const std::size_t step = std::min<std::size_t>(length - got, kReceiveStep);
    payload->resize(got + step);
    s = platform::local_socket::ReceiveAll(fd, payload->data() + got, step, deadline);
    if (s != IoStatus::Ok) return s;
  }
  return IoStatus::Ok;
}

}  // namespace platform::usbscan::wire
