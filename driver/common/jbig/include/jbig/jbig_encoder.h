// JBIG (ITU-T T.82) bi-level coder for the printer's raster blocks.
//
// Each call codes one block of whole rows as one stripe of the lowest resolution layer: the
// arithmetic-coded data (PSCD) followed by SDNORM. The blocks of one page form one continuous
// image: block 0 resets the coder and, with a non-zero tx, starts the output with an ATMOVE
// marker; later blocks continue the page's contexts, lines and typical-prediction state. No
// image header is written.
//
// The coder state lives in a JBIG_Encoder, one per page stream. MonoCompressEx without an
// encoder uses one process-wide instance, for callers that have no object to pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/types.h"

// Longest row the coder's line buffers hold, in bytes (30720 dots).
constexpr DWORD JBIG_MAX_ROW_BYTES = 3840;
// Largest AT displacement an ATMOVE marker may carry.
constexpr DWORD JBIG_MAX_TX = 127;

// The per-page coder state: contexts, the last rows coded and the typical-prediction flag.
struct JBIG_State {
  // Room before each line for the AT pixel reach (tx up to 127 dots) and after it for the
  // template's look-ahead; both stay zero (white).
  static constexpr std::size_t kLinePad = 32;
  static constexpr std::size_t kLineAlloc = kLinePad + JBIG_MAX_ROW_BYTES + kLinePad;

  // Probability state index in the high 16 bits, MPS in bit 15, the state's LSZ in bits 0..14.
  std::uint32_t contexts[1024];
  // Three line buffers; `above` indexes the row above the next one, `above2` the row above that.
  std::uint8_t lines[3][kLineAlloc];
  std::uint32_t above;
  std::uint32_t above2;
  // Bytes of the rows held in the line buffers (the rest of each buffer is zero).
  std::uint32_t lineBytes;
  // LNTP of the last coded row: 1 when it differed from the row above it.
  std::uint32_t lntp;
  // AT displacement in use on this page (0 = default template position).
  std::uint32_t tx;
};

class JBIG_Encoder {
 public:
  JBIG_Encoder();
  JBIG_Encoder(const JBIG_Encoder&) = delete;
  JBIG_Encoder& operator=(const JBIG_Encoder&) = delete;

  JBIG_State state;
  JBIG_State saved;
};

// Codes one block of rows (input length / row bytes whole rows, 8 dots a byte, leftmost dot
// in the most significant bit, 1 = black). Block index 0 starts a new page. Row bytes must be
// a non-zero multiple of 4 of at most JBIG_MAX_ROW_BYTES and tx at most JBIG_MAX_TX.
// Answers the bytes written; the negated bytes needed when they exceed the output size (then
// nothing is written beyond the output size and the coder state is as before the call); 0 when
// the arguments are refused (0 is never the size of a stripe, which ends with SDNORM).
LONG MonoCompressEx(JBIG_Encoder& encoder, const void* image, void* output, DWORD inputLength,
                    DWORD outputSize, DWORD rowBytes, DWORD blockIndex, DWORD twoLine,
                    DWORD selfContained, DWORD tx);

// The same on the process-wide encoder. Calls for two images must not interleave.
LONG MonoCompressEx(const void* image, void* output, DWORD inputLength, DWORD outputSize,
                    DWORD rowBytes, DWORD blockIndex, DWORD twoLine, DWORD selfContained, DWORD tx);

// The process-wide encoder used by the overload above.
JBIG_Encoder& JBIG_ProcessEncoder();

// The body of MonoCompressEx: page reset, state save, coding variant, marker accounting and
// state restore on overflow.
LONG JBIG_EncodeStripe(JBIG_Encoder& encoder, const void* image, void* output, DWORD inputLength,
                       DWORD outputSize, DWORD rowBytes, DWORD blockIndex, DWORD twoLine,
                       DWORD selfContained, DWORD tx);

// Copy the coder state to and from its saved copy.
void JBIG_SaveState(JBIG_Encoder& encoder);
void JBIG_RestoreState(JBIG_Encoder& encoder);

// Byte order swap of a 32-bit word.
constexpr DWORD JBIG_Swap32(DWORD value) {
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}
