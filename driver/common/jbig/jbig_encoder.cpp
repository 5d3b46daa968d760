// JBIG (T.82) stripe coder: QM arithmetic coder, three-line and two-line templates, typical
// prediction (TPBON) and the AT pixel, lowest resolution layer only.
#include "jbig/jbig_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__GNUC__)
#define JBIG_INLINE inline __attribute__((always_inline))
#else
#define JBIG_INLINE inline
#endif

namespace {

// Probability estimation: for each of the 113 states its LSZ, the next state after an MPS
// renormalisation (NMPS), the next state after an LPS (NLPS) and whether an LPS inverts the
// MPS (SWTCH).
struct QmState {
  std::uint16_t lsz;
  std::uint8_t nmps;
  std::uint8_t nlps;
  std::uint8_t swtch;
};

constexpr QmState kQm[113] = {
    {0x5A1D, 1, 1, 1},     {0x2586, 2, 14, 0},    {0x1114, 3, 16, 0},    {0x080B, 4, 18, 0},
    {0x03D8, 5, 20, 0},    {0x01DA, 6, 23, 0},    {0x00E5, 7, 25, 0},    {0x006F, 8, 28, 0},
    {0x0036, 9, 30, 0},    {0x001A, 10, 33, 0},   {0x000D, 11, 35, 0},   {0x0006, 12, 9, 0},
    {0x0003, 13, 10, 0},   {0x0001, 13, 12, 0},   {0x5A7F, 15, 15, 1},   {0x3F25, 16, 36, 0},
    {0x2CF2, 17, 38, 0},   {0x207C, 18, 39, 0},   {0x17B9, 19, 40, 0},   {0x1182, 20, 42, 0},
    {0x0CEF, 21, 43, 0},   {0x09A1, 22, 45, 0},   {0x072F, 23, 46, 0},   {0x055C, 24, 48, 0},
    {0x0406, 25, 49, 0},   {0x0303, 26, 51, 0},   {0x0240, 27, 52, 0},   {0x01B1, 28, 54, 0},
    {0x0144, 29, 56, 0},   {0x00F5, 30, 57, 0},   {0x00B7, 31, 59, 0},   {0x008A, 32, 60, 0},
    {0x0068, 33, 62, 0},   {0x004E, 34, 63, 0},   {0x003B, 35, 32, 0},   {0x002C, 9, 33, 0},
    {0x5AE1, 37, 37, 1},   {0x484C, 38, 64, 0},   {0x3A0D, 39, 65, 0},   {0x2EF1, 40, 67, 0},
    {0x261F, 41, 68, 0},   {0x1F33, 42, 69, 0},   {0x19A8, 43, 70, 0},   {0x1518, 44, 72, 0},
    {0x1177, 45, 73, 0},   {0x0E74, 46, 74, 0},   {0x0BFB, 47, 75, 0},   {0x09F8, 48, 77, 0},
    {0x0861, 49, 78, 0},   {0x0706, 50, 79, 0},   {0x05CD, 51, 48, 0},   {0x04DE, 52, 50, 0},
    {0x040F, 53, 50, 0},   {0x0363, 54, 51, 0},   {0x02D4, 55, 52, 0},   {0x025C, 56, 53, 0},
    {0x01F8, 57, 54, 0},   {0x01A4, 58, 55, 0},   {0x0160, 59, 56, 0},   {0x0125, 60, 57, 0},
    {0x00F6, 61, 58, 0},   {0x00CB, 62, 59, 0},   {0x00AB, 63, 61, 0},   {0x008F, 32, 61, 0},
    {0x5B12, 65, 65, 1},   {0x4D04, 66, 80, 0},   {0x412C, 67, 81, 0},   {0x37D8, 68, 82, 0},
    {0x2FE8, 69, 83, 0},   {0x293C, 70, 84, 0},   {0x2379, 71, 86, 0},   {0x1EDF, 72, 87, 0},
    {0x1AA9, 73, 87, 0},   {0x174E, 74, 72, 0},   {0x1424, 75, 72, 0},   {0x119C, 76, 74, 0},
    {0x0F6B, 77, 74, 0},   {0x0D51, 78, 75, 0},   {0x0BB6, 79, 77, 0},   {0x0A40, 48, 77, 0},
    {0x5832, 81, 80, 1},   {0x4D1C, 82, 88, 0},   {0x438E, 83, 89, 0},   {0x3BDD, 84, 90, 0},
    {0x34EE, 85, 91, 0},   {0x2EAE, 86, 92, 0},   {0x299A, 87, 93, 0},   {0x2516, 71, 86, 0},
    {0x5570, 89, 88, 1},   {0x4CA9, 90, 95, 0},   {0x44D9, 91, 96, 0},   {0x3E22, 92, 97, 0},
    {0x3824, 93, 99, 0},   {0x32B4, 94, 99, 0},   {0x2E17, 86, 93, 0},   {0x56A8, 96, 95, 1},
    {0x4F46, 97, 101, 0},  {0x47E5, 98, 102, 0},  {0x41CF, 99, 103, 0},  {0x3C3D, 100, 104, 0},
    {0x375E, 93, 99, 0},   {0x5231, 102, 105, 0}, {0x4C0F, 103, 106, 0}, {0x4639, 104, 107, 0},
    {0x415E, 99, 103, 0},  {0x5627, 106, 105, 1}, {0x50E7, 107, 108, 0}, {0x4B85, 103, 109, 0},
    {0x5597, 109, 110, 0}, {0x504F, 107, 111, 0}, {0x5A10, 111, 110, 1}, {0x5522, 109, 112, 0},
    {0x59EB, 111, 112, 1},
};

// Transition words in the layout of a context word: after an MPS renormalisation
// (NMPS << 16 | its LSZ) and after an LPS (NLPS << 16 | its LSZ | SWTCH << 15). Padded to 116
// entries per half.
struct Transitions {
  std::uint32_t mps[116];
  std::uint32_t lps[116];
};

constexpr Transitions MakeTransitions() {
  Transitions t{};
  for (int s = 0; s < 113; ++s) {
    t.mps[s] = (std::uint32_t{kQm[s].nmps} << 16) | kQm[kQm[s].nmps].lsz;
    t.lps[s] = (std::uint32_t{kQm[s].nlps} << 16) | kQm[kQm[s].nlps].lsz |
               (std::uint32_t{kQm[s].swtch} << 15);
  }
  return t;
}

constexpr Transitions kNext = MakeTransitions();

// A context at page start: state 0, MPS 0.
constexpr std::uint32_t kContextStart = 0x5A1D;
constexpr std::uint32_t kAllBlackContext = 0x3FF;
constexpr std::uint32_t kTpb3LineContext = 0x0E5;
constexpr std::uint32_t kTpb2LineContext = 0x195;

// Bounded output: bytes past the output size are counted, never stored.
struct Output {
  std::uint8_t* out;
  std::uint64_t size;
  std::uint64_t count;

  JBIG_INLINE void Put(std::uint32_t b) {
    if (count < size) out[count] = static_cast<std::uint8_t>(b);
    ++count;
  }
  // A data byte of the coded stream: 0xFF is followed by a stuffed 0x00.
  JBIG_INLINE void PutData(std::uint32_t b) {
    Put(b);
    if (b == 0xFF) Put(0x00);
  }
};

// QM coder registers (T.82 encoder): interval A, code register C, bits to the next byte CT,
// the byte held back for a carry (negative when none yet) and the count SC of 0xFF bytes
// pending behind it.
struct Coder {
  std::uint32_t a = 0x10000;
  std::uint32_t c = 0;
  std::uint32_t ct = 11;
  std::int32_t buffer = -1;
  std::uint32_t sc = 0;
  Output* output;

  explicit Coder(Output* o) : output(o) {}

  JBIG_INLINE void ByteOut() {
    const std::uint32_t temp = c >> 19;
    if (temp > 0xFF) {
      // The carry reaches the held byte; pending 0xFF bytes become 0x00.
      if (buffer >= 0) output->PutData(static_cast<std::uint32_t>(buffer) + 1);
      for (; sc; --sc) output->Put(0x00);
      buffer = static_cast<std::int32_t>(temp & 0xFF);
    } else if (temp == 0xFF) {
      ++sc;
    } else {
      if (buffer >= 0) output->PutData(static_cast<std::uint32_t>(buffer));
      for (; sc; --sc) {
        output->Put(0xFF);
        output->Put(0x00);
      }
      buffer = static_cast<std::int32_t>(temp);
    }
    c &= 0x7FFFF;
    ct = 8;
  }

  // RENORME: double A and C until A reaches 0x8000, a byte out every 8 shifts.
  JBIG_INLINE void Renorm() {
    std::uint32_t shift = static_cast<std::uint32_t>(__builtin_clz(a)) - 16;
    while (shift >= ct) {
      a <<= ct;
      c <<= ct;
      shift -= ct;
      ByteOut();
    }
    a <<= shift;
    c <<= shift;
    ct -= shift;
  }

  // ENCODE: one decision in the given context, with conditional exchange.
  JBIG_INLINE void Code(std::uint32_t* cx, std::uint32_t pix) {
    const std::uint32_t w = *cx;
    const std::uint32_t lsz = w & 0x7FFF;
    a -= lsz;
    const bool mps = ((w >> 15) & 1) == pix;
    if (__builtin_expect(mps & (a >= 0x8000), 1)) return;
    if (mps) {
      if (a < lsz) {
        c += a;
        a = lsz;
      }
      *cx = kNext.mps[w >> 16] | (w & 0x8000);
    } else {
      if (a >= lsz) {
        c += a;
        a = lsz;
      }
      *cx = kNext.lps[w >> 16] ^ (w & 0x8000);
    }
    Renorm();
  }

  // n equal decisions in one context. While the context's MPS is the pixel and A stays at
  // 0x8000 or above, each is a plain subtraction of LSZ, so they are taken together.
  JBIG_INLINE void CodeRun(std::uint32_t* cx, std::uint32_t pix, std::uint32_t n) {
    while (n) {
      const std::uint32_t w = *cx;
      if (((w >> 15) & 1) == pix) {
        const std::uint32_t lsz = w & 0x7FFF;
        const std::uint32_t room = a - 0x8000;
        if (n * lsz <= room) {
          a -= n * lsz;
          return;
        }
        const std::uint32_t steps = room / lsz;
        a -= steps * lsz;
        n -= steps;
      }
      Code(cx, pix);
      --n;
    }
  }
};

// T.82 FLUSH: pick the value in [C, C + A - 1] with the most trailing zero bits and write what
// is left of C.
void JBIG_Flush(Coder& coder, Output& output) {
  std::uint32_t temp = (coder.c + coder.a - 1) & 0xFFFF0000u;
  if (temp < coder.c) temp += 0x8000;
  const std::uint32_t c = temp << coder.ct;
  const bool more = (c & 0x07FFF800u) != 0;
  if (c & 0xF8000000u) {
    if (coder.buffer >= 0) output.PutData(static_cast<std::uint32_t>(coder.buffer) + 1);
    if (more) {
      for (; coder.sc; --coder.sc) output.Put(0x00);
    }
  } else {
    if (coder.buffer >= 0) output.PutData(static_cast<std::uint32_t>(coder.buffer));
    for (; coder.sc; --coder.sc) {
      output.Put(0xFF);
      output.Put(0x00);
    }
  }
  coder.sc = 0;
  if (more) {
    output.PutData((c >> 19) & 0xFF);
    if (c & 0x7F800u) output.PutData((c >> 11) & 0xFF);
  }
}

// Drops trailing 0x00 bytes of the coded data that starts at `start`, keeping the 0x00 stuffed
// after a final 0xFF. Nothing to do when the output has overflowed.
void JBIG_TrimZeros(Output& output, std::uint64_t start) {
  if (output.count > output.size) return;
  while (output.count > start && output.out[output.count - 1] == 0x00 &&
         !(output.count - 1 > start && output.out[output.count - 2] == 0xFF)) {
    --output.count;
  }
}

// ATMOVE marker segment: yAT 0, tx, ty 0.
void WriteAtMove(Output& output, std::uint32_t tx) {
  const std::uint8_t marker[8] = {0xFF, 0x06, 0, 0, 0, 0, static_cast<std::uint8_t>(tx), 0};
  for (std::uint8_t b : marker) output.Put(b);
}

// Template of one coding variant.
template <bool kThreeLine, bool kAt>
struct Template {
  // Window bits (24-bit windows over bytes j-1, j, j+1 of a row; dot 8j+i sits at bit 15-i)
  // that must all be equal for the 8 dots of byte j to code in the all-white or all-black
  // context.
  static constexpr std::uint32_t kMask2 = kThreeLine ? 0x1FF80 : 0;
  static constexpr std::uint32_t kMask1 =
      kThreeLine ? (kAt ? 0x3FF80 : 0x3FFC0) : (kAt ? 0x7FF80 : 0x7FFC0);
  static constexpr std::uint32_t kMask0 = kThreeLine ? 0x3FF00 : 0xFFF00;

  // Context of dot i of the byte: rows y-2 (w2), y-1 (w1), y (w0) and the AT dots (wa: the
  // AT dot of dot i at bit 7-i).
  static JBIG_INLINE std::uint32_t Context(std::uint32_t w2, std::uint32_t w1, std::uint32_t w0,
                                           std::uint32_t wa, std::uint32_t i) {
    if constexpr (kThreeLine) {
      std::uint32_t cx = ((w2 >> (7 - i)) & 0x380) | ((w0 >> (16 - i)) & 0x3);
      if constexpr (kAt) {
        cx |= ((w1 >> (11 - i)) & 0x78) | (((wa << 2) >> (7 - i)) & 0x4);
      } else {
        cx |= (w1 >> (11 - i)) & 0x7C;
      }
      return cx;
    } else {
      std::uint32_t cx = (w0 >> (16 - i)) & 0xF;
      if constexpr (kAt) {
        cx |= ((w1 >> (9 - i)) & 0x3E0) | (((wa << 4) >> (7 - i)) & 0x10);
      } else {
        cx |= (w1 >> (9 - i)) & 0x3F0;
      }
      return cx;
    }
  }
};

// Bytes j-1, j and j+1 of a row as a 24-bit window: the row is read as a little-endian word
// and swapped, so the first byte lands in the most significant place.
JBIG_INLINE std::uint32_t Window(const std::uint8_t* row, std::int64_t j) {
  std::uint32_t w;
  std::memcpy(&w, row + j - 1, sizeof w);
  if constexpr (std::endian::native == std::endian::little) w = JBIG_Swap32(w);
  return w >> 8;
}

JBIG_INLINE std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The 8 AT dots of byte j (dot 8j+i-tx at bit 7-i).
JBIG_INLINE std::uint32_t AtByte(const std::uint8_t* row, std::int64_t j, std::uint32_t tx) {
  const std::int64_t p = 8 * j - static_cast<std::int64_t>(tx);
  const std::int64_t q = p >> 3;
  const std::uint32_t s = static_cast<std::uint32_t>(p & 7);
  const std::uint32_t w = (std::uint32_t{row[q]} << 8) | row[q + 1];
  return ((w << s) >> 8) & 0xFF;
}

// The 8 dots of one byte, each in its own context.
template <typename T, std::size_t... I>
JBIG_INLINE void CodeByte(Coder& coder, std::uint32_t* contexts, std::uint32_t w2, std::uint32_t w1,
                          std::uint32_t w0, std::uint32_t wa, std::uint32_t dots,
                          std::index_sequence<I...>) {
  (coder.Code(&contexts[T::Context(w2, w1, w0, wa, I)], (dots >> (7 - I)) & 1), ...);
}

// Codes the dots of one row (l0) above rows l1 and l2.
template <bool kThreeLine, bool kAt>
void CodeRow(Coder& coder, std::uint32_t* contexts, const std::uint8_t* l2, const std::uint8_t* l1,
             const std::uint8_t* l0, std::int64_t rowBytes, std::uint32_t tx) {
  using T = Template<kThreeLine, kAt>;
  std::int64_t j = 0;
  while (j < rowBytes) {
    std::uint32_t w2 = kThreeLine ? Window(l2, j) : 0;
    std::uint32_t w1 = Window(l1, j);
    std::uint32_t w0 = Window(l0, j);
    std::uint32_t wa = kAt ? AtByte(l0, j, tx) : 0;

    // Runs of bytes whose dots and template neighbourhood are all white (or all black).
    if (((w2 & T::kMask2) | (w1 & T::kMask1) | (w0 & T::kMask0) | wa) == 0) {
      std::uint32_t n = 8;
      ++j;
      // After a white byte, 8 white bytes in every template row make the first 7 of them white
      // with their neighbourhood (the AT dot stays inside them while tx is at most 8).
      if (!kAt || tx <= 8) {
        while (j + 7 <= rowBytes &&
               (Load64(l1 + j) | Load64(l0 + j) | (kThreeLine ? Load64(l2 + j) : 0)) == 0) {
          n += 56;
          j += 7;
        }
      }
      for (; j < rowBytes; ++j) {
        const std::uint32_t v = ((kThreeLine ? Window(l2, j) : 0) & T::kMask2) |
                                (Window(l1, j) & T::kMask1) | (Window(l0, j) & T::kMask0) |
                                (kAt ? AtByte(l0, j, tx) : 0);
        if (v) break;
        n += 8;
      }
      coder.CodeRun(&contexts[0], 0, n);
      continue;
    }
    if (((~w2 & T::kMask2) | (~w1 & T::kMask1) | (~w0 & T::kMask0) | (kAt ? (wa ^ 0xFF) : 0)) ==
        0) {
      std::uint32_t n = 8;
      ++j;
      if (!kAt || tx <= 8) {
        while (j + 7 <= rowBytes &&
               (Load64(l1 + j) & Load64(l0 + j) &
                (kThreeLine ? Load64(l2 + j) : ~std::uint64_t{0})) == ~std::uint64_t{0}) {
          n += 56;
          j += 7;
        }
      }
      for (; j < rowBytes; ++j) {
        const std::uint32_t v = (kThreeLine ? (~Window(l2, j) & T::kMask2) : 0) |
                                (~Window(l1, j) & T::kMask1) | (~Window(l0, j) & T::kMask0) |
                                (kAt ? (AtByte(l0, j, tx) ^ 0xFF) : 0);
        if (v) break;
        n += 8;
      }
      coder.CodeRun(&contexts[kAllBlackContext], 1, n);
      continue;
    }

    CodeByte<T>(coder, contexts, w2, w1, w0, wa, l0[j], std::make_index_sequence<8>());
    ++j;
  }
}

// Codes the rows of one block, continuing the page state: typical prediction, then the dots of
// every row that differs from the row above.
template <bool kThreeLine, bool kAt>
void CodeBlock(JBIG_State& st, Coder& coder, const std::uint8_t* image, std::uint32_t rows,
               std::uint32_t rowBytes, std::uint32_t tx) {
  std::uint32_t* tpb = &st.contexts[kThreeLine ? kTpb3LineContext : kTpb2LineContext];
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint32_t cur = 3 - st.above - st.above2;
    std::uint8_t* l0 = st.lines[cur] + JBIG_State::kLinePad;
    const std::uint8_t* l1 = st.lines[st.above] + JBIG_State::kLinePad;
    const std::uint8_t* l2 = st.lines[st.above2] + JBIG_State::kLinePad;
    std::memcpy(l0, image + static_cast<std::size_t>(r) * rowBytes, rowBytes);
    const std::uint32_t lntp = std::memcmp(l0, l1, rowBytes) != 0 ? 1 : 0;
    coder.Code(tpb, lntp == st.lntp ? 1 : 0);
    st.lntp = lntp;
    if (lntp) CodeRow<kThreeLine, kAt>(coder, st.contexts, l2, l1, l0, rowBytes, tx);
    st.above2 = st.above;
    st.above = cur;
  }
}

void ResetPage(JBIG_State& st, std::uint32_t tx) {
  std::fill(std::begin(st.contexts), std::end(st.contexts), kContextStart);
  std::memset(st.lines, 0, sizeof st.lines);
  st.above = 0;
  st.above2 = 1;
  st.lineBytes = 0;
  st.lntp = 1;
  st.tx = tx;
}

// Keeps everything beyond the new row length zero in all line buffers.
void SetLineBytes(JBIG_State& st, std::uint32_t rowBytes) {
  if (rowBytes < st.lineBytes) {
    for (auto& line : st.lines) {
      std::memset(line + JBIG_State::kLinePad + rowBytes, 0, st.lineBytes - rowBytes);
    }
  }
  st.lineBytes = rowBytes;
}

}  // namespace

JBIG_Encoder::JBIG_Encoder() {
  ResetPage(state, 0);
  saved = state;
}

void JBIG_SaveState(JBIG_Encoder& encoder) {
  encoder.saved = encoder.state;
}

void JBIG_RestoreState(JBIG_Encoder& encoder) {
  encoder.state = encoder.saved;
}

LONG JBIG_EncodeStripe(JBIG_Encoder& encoder, const void* image, void* output, DWORD inputLength,
                       DWORD outputSize, DWORD rowBytes, DWORD blockIndex, DWORD twoLine,
                       DWORD selfContained, DWORD tx) {
  if (rowBytes == 0 || rowBytes % 4 != 0 || rowBytes > JBIG_MAX_ROW_BYTES || tx > JBIG_MAX_TX) {
    return 0;
  }
  const std::uint32_t rows = inputLength / rowBytes;
  if ((rows != 0 && image == nullptr) || (outputSize != 0 && output == nullptr)) return 0;

  JBIG_State& st = encoder.state;
  Output out{static_cast<std::uint8_t*>(output), outputSize, 0};
  if (blockIndex == 0) {
    if (tx != 0 && selfContained == 0) WriteAtMove(out, tx);
    ResetPage(st, selfContained != 0 ? 0 : tx);
  }
  JBIG_SaveState(encoder);
  SetLineBytes(st, rowBytes);

  if (selfContained != 0) WriteAtMove(out, 0);
  const std::uint64_t dataStart = out.count;
  Coder coder(&out);
  const auto* bits = static_cast<const std::uint8_t*>(image);
  const std::uint32_t useTx = selfContained != 0 ? 0 : st.tx;
  if (twoLine == 0) {
    if (useTx != 0) {
      CodeBlock<true, true>(st, coder, bits, rows, rowBytes, useTx);
    } else {
      CodeBlock<true, false>(st, coder, bits, rows, rowBytes, 0);
    }
  } else {
    if (useTx != 0) {
      CodeBlock<false, true>(st, coder, bits, rows, rowBytes, useTx);
    } else {
      CodeBlock<false, false>(st, coder, bits, rows, rowBytes, 0);
    }
  }
  JBIG_Flush(coder, out);
  JBIG_TrimZeros(out, dataStart);
  out.Put(0xFF);  // SDNORM
  out.Put(0x02);

  if (out.count > outputSize || out.count > 0x7FFFFFFF) {
    JBIG_RestoreState(encoder);
    return -static_cast<LONG>(std::min<std::uint64_t>(out.count, 0x7FFFFFFF));
  }
  return static_cast<LONG>(out.count);
}

LONG MonoCompressEx(JBIG_Encoder& encoder, const void* image, void* output, DWORD inputLength,
                    DWORD outputSize, DWORD rowBytes, DWORD blockIndex, DWORD twoLine,
                    DWORD selfContained, DWORD tx) {
  return JBIG_EncodeStripe(encoder, image, output, inputLength, outputSize, rowBytes, blockIndex,
                           twoLine, selfContained, tx);
}

JBIG_Encoder& JBIG_ProcessEncoder() {
  static JBIG_Encoder encoder;
  return encoder;
}

LONG MonoCompressEx(const void* image, void* output, DWORD inputLength, DWORD outputSize,
                    DWORD rowBytes, DWORD blockIndex, DWORD twoLine, DWORD selfContained,
                    DWORD tx) {
  return JBIG_EncodeStripe(JBIG_ProcessEncoder(), image, output, inputLength, outputSize, rowBytes,
                           blockIndex, twoLine, selfContained, tx);
}
