/*
 * Splits each write buffer into the span that may go to the device in one piece, and keeps the
 * parse state in StreamState across calls. A span ends right after a boundary record or the job
 * trailer. It also ends just before a record or trailer that the buffer cuts off, so that piece
 * comes whole at the start of the next buffer. After writing, NoteTaken lowers the raster bytes
 * still owed by what the port accepted.
 */
#include "monitor/stream_parser.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace lm {
namespace {

// The length a record with this code must have: 0 for any length from 4 to 18, -1 when the
// code is no record the parser takes.
int RequiredLength(BYTE code) {
  switch (code) {
    case kRasterImageCmd:
    case kPageSpecCmd:
      return 18;
    case kJobSpecCmd:
      return 6;
    case kResetCmd:
    case kFormFeedCmd:
    case kHostUse1Cmd:
    case kHostUse2Cmd:
      return 4;
    case 0x13:  // paper size
    case 0x14:
    case 0x15:  // density
    case 0x19:  // toner save
    case 0x1A:  // page checksum
    case 0x1F:  // dot count
      return 0;
    default:
      return -1;
  }
}

// These codes end the span and become lastCommand. A reset record is parsed but skipped over.
bool IsBoundary(BYTE code) {
  return code == kRasterImageCmd || code == kJobSpecCmd || code == kFormFeedCmd ||
         code == kHostUse1Cmd || code == kHostUse2Cmd;
}

enum class Candidate { kNone, kRecord, kTooNear };

// Whether a record starts at `at`, and its length.
Candidate RecordAt(const StreamState& state, const BYTE* b, std::size_t at, std::size_t size,
                   std::size_t* length) {
  // A record is the mark, a length byte from 4 to 18, a code, and bytes whose sum over the whole
  // length is 0 mod 256. kTooNear means the buffer ends before the record can be judged.
  if (b[at] != kRecordMark) return Candidate::kNone;
  const std::size_t left = size - at;
  if (left < 3) {
    if (left == 2 && (b[at + 1] < 4 || b[at + 1] > 18)) return Candidate::kNone;
    return Candidate::kTooNear;
  }
  const std::size_t n = b[at + 1];
  if (n < 4 || n > 18) return Candidate::kNone;
  const BYTE code = b[at + 2];
  const int required = RequiredLength(code);
  if (required < 0 || (required > 0 && n != static_cast<std::size_t>(required)))
    return Candidate::kNone;
  // A raster header counts only right after HOST_USE_1.
  if (code == kRasterImageCmd && state.lastCommand != kHostUse1Cmd) return Candidate::kNone;
  if (left < n) return Candidate::kTooNear;
  BYTE sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum = static_cast<BYTE>(sum + b[at + i]);
  if (sum != 0) return Candidate::kNone;
  *length = n;
  return Candidate::kRecord;
}

// Whether the bytes from `at` to the end are a proper beginning of `pattern`.
template <std::size_t N>
bool PrefixAtEnd(const BYTE* b, std::size_t at, std::size_t size, const BYTE (&pattern)[N]) {
  // For example, with a 4-byte pattern and 2 bytes left, this holds if those 2 bytes equal the
  // pattern's first 2.
  const std::size_t left = size - at;
  return left < N && std::memcmp(b + at, pattern, left) == 0;
}

}  // namespace

Span ParseCommand(StreamState& state, const BYTE* b, std::size_t size) {
  Span span;
  span.bytes = size;
  // A buffer shorter than kMinParsed goes whole, with no parsing and no state change.
  if (size < kMinParsed) return span;

  std::size_t i = 0;
  while (i < size) {
    if (state.inRaster) {
      // Coded raster holds no 0xFF 0x2D: only the end marker ends it.
      const BYTE* p = static_cast<const BYTE*>(std::memchr(b + i, kRasterEnd[0], size - i));
      for (; p; p = static_cast<const BYTE*>(std::memchr(
                    p + 1, kRasterEnd[0], static_cast<std::size_t>(b + size - p - 1)))) {
        const std::size_t at = static_cast<std::size_t>(p - b);
        if (size - at >= sizeof kRasterEnd) {
          if (std::memcmp(p, kRasterEnd, sizeof kRasterEnd) == 0) break;
        } else if (PrefixAtEnd(b, at, size, kRasterEnd) && at > 0) {
          span.rasterBytes += at - i;
          span.bytes = at;
          return span;
        }
      }
      if (!p) {
        span.rasterBytes += size - i;
        return span;
      }
      // The raster bytes counted include the end marker itself.
      const std::size_t end = static_cast<std::size_t>(p - b) + sizeof kRasterEnd;
      span.rasterBytes += end - i;
      state.inRaster = false;
      i = end;
      continue;
    }

    std::size_t length = 0;
    const Candidate record = RecordAt(state, b, i, size, &length);
    // At offset 0 the span cannot be empty, so the scan goes on past that byte instead of cutting.
    if (record == Candidate::kTooNear && i > 0) {
      span.bytes = i;
      return span;
    }
    if (record == Candidate::kRecord) {
      span.sawRecord = true;
      const BYTE* r = b + i;
      const BYTE code = r[2];
      switch (code) {
        case kRasterImageCmd:
          // The header's little-endian 32-bit count at offset 13 is what PL_EndDocPort fills on
          // abort.
          state.rasterOwed = platform::LoadLe32(r + 13);
          state.inRaster = true;
          break;
        case kJobSpecCmd:
          state.jobOpen = true;
          state.raw = (r[4] & 0x10) != 0;
          break;
        case kPageSpecCmd:
          state.pageNumber = platform::LoadLe16(r + 15);
          span.pageSpec = true;
          break;
        case kResetCmd:
          state.jobOpen = false;
          break;
        default:
          break;
      }
      if (IsBoundary(code)) {
        state.lastCommand = code;
        span.bytes = i + length;
        span.boundary = true;
        return span;
      }
      i += length;
      continue;
    }

    if (b[i] == kPjlTrailer[0]) {
      if (size - i >= sizeof kPjlTrailer) {
        if (std::memcmp(b + i, kPjlTrailer, sizeof kPjlTrailer) == 0) {
          state.lastCommand = kEndJobCmd;
          span.bytes = i + sizeof kPjlTrailer;
          span.boundary = true;
          return span;
        }
      } else if (i > 0 && PrefixAtEnd(b, i, size, kPjlTrailer)) {
        span.bytes = i;
        return span;
      }
    }
    ++i;
  }
  return span;
}

void NoteTaken(StreamState& state, const Span& span, std::size_t taken) {
  // Only raster bytes within what was taken count, clamped to what is owed. For example,
  // rasterBytes 5000, taken 3000 and owed 4000 leave 1000 owed.
  const std::size_t raster = std::min(taken, span.rasterBytes);
  state.rasterOwed -= static_cast<DWORD>(std::min<std::size_t>(state.rasterOwed, raster));
}

}  // namespace lm
