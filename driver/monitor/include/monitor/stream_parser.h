// The language monitor's view of the print stream: where a write may be cut so that the
// device's status is asked again at every job, page and raster boundary.
#pragma once

#include <cstddef>

#include "win/types.h"

namespace lm {

// Command codes the parser knows (the print stream's record codes) and the PJL trailer.
inline constexpr BYTE kRecordMark = 0x0B;
inline constexpr BYTE kRasterImageCmd = 0x0C;
inline constexpr BYTE kJobSpecCmd = 0x11;
inline constexpr BYTE kPageSpecCmd = 0x12;
inline constexpr BYTE kResetCmd = 0x17;
inline constexpr BYTE kFormFeedCmd = 0x18;
inline constexpr BYTE kHostUse1Cmd = 0x32;
inline constexpr BYTE kHostUse2Cmd = 0x33;
inline constexpr BYTE kEndJobCmd = 33;  // the PJL trailer

// Writes shorter than this are passed whole, unparsed.
inline constexpr std::size_t kMinParsed = 32;

inline constexpr BYTE kPjlTrailer[34] = {
    0x1B, '%', '-', '1', '2', '3', '4',  '5',  'X',  '@', 'P', 'J', 'L', '\r', '\n', '@', 'P',
    'J',  'L', ' ', 'E', 'O', 'J', '\r', '\n', 0x1B, '%', '-', '1', '2', '3',  '4',  '5', 'X'};
inline constexpr BYTE kRasterEnd[9] = {0x1B, 0xFF, '-', '1', '2', '3', '4', '5', 'X'};

// What the parser keeps between writes of one job.
struct StreamState {
  BYTE lastCommand = 0;   // the last boundary met: a record code, kEndJobCmd or 0
  bool jobOpen = false;   // JOB_SPEC seen, RESET not yet
  bool raw = false;       // bit 0x10 of the last JOB_SPEC's flags
  bool inRaster = false;  // between RASTER_IMAGE and the raster end marker
  DWORD rasterOwed = 0;   // first-block bytes announced, less the raster bytes passed since
  DWORD pageNumber = 0;   // of the last PAGE_SPEC
};

struct Span {
  std::size_t bytes = 0;        // to be written now
  std::size_t rasterBytes = 0;  // of which raster data after its header (at the span's start)
  bool boundary = false;        // the span ends after a boundary record or the trailer
  bool sawRecord = false;       // at least one valid record was met
  bool pageSpec = false;        // a PAGE_SPEC was met (its number is in the state)
};

// Finds the span of `buffer` to write before the status is asked again: up to and including
// the first boundary record (JOB_SPEC, HOST_USE_1, RASTER_IMAGE, FORM_FEED, HOST_USE_2) or the
// PJL trailer, or the whole buffer. Inside raster data no record is looked for, only the end
// marker. A record, trailer or end marker that may start too near the buffer's end to be
// checked ends the span before it, unless it starts the buffer. Buffers shorter than
// kMinParsed are passed whole. Never answers a span of 0 bytes for a non-empty buffer.
Span ParseCommand(StreamState& state, const BYTE* buffer, std::size_t size);

// Accounts for `taken` bytes of `span` that the port took.
void NoteTaken(StreamState& state, const Span& span, std::size_t taken);

}  // namespace lm
