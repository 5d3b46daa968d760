#include "jbig/jbig_encoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <jbig.h>
}

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jbig_pages.h"

namespace {

using jbig_pages::Page;
using Bytes = std::vector<std::uint8_t>;

struct Options {
  DWORD twoLine = 0;
  DWORD selfContained = 0;
  DWORD tx = 8;
};

// Codes a page in blocks of `blockRows` rows (the last block may be shorter) on `encoder`.
Bytes EncodePage(JBIG_Encoder& encoder, const Page& page, std::uint32_t blockRows, Options o = {}) {
  Bytes all;
  std::uint32_t block = 0;
  for (std::uint32_t y = 0; y < page.rows || block == 0; y += blockRows, ++block) {
    const std::uint32_t rows = std::min(blockRows, page.rows - y);
    Bytes out(64 + std::size_t{rows} * page.rowBytes * 2);
    const LONG n = MonoCompressEx(encoder, page.bits.data() + std::size_t{y} * page.rowBytes,
                                  out.data(), rows * page.rowBytes, DWORD(out.size()),
                                  page.rowBytes, block, o.twoLine, o.selfContained, o.tx);
    EXPECT_GT(n, 0) << "block " << block;
    if (n <= 0) return {};
    all.insert(all.end(), out.begin(), out.begin() + n);
    if (page.rows == 0) break;
  }
  return all;
}

Bytes EncodePage(const Page& page, std::uint32_t blockRows, Options o = {}) {
  auto encoder = std::make_unique<JBIG_Encoder>();
  return EncodePage(*encoder, page, blockRows, o);
}

// The image header the stream leaves out.
Bytes Bih(std::uint32_t width, std::uint32_t height, std::uint32_t l0, std::uint8_t mx,
          std::uint8_t options) {
  Bytes b = {0, 0, 1, 0};
  for (std::uint32_t v : {width, height, l0}) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
  }
  b.insert(b.end(), {mx, 0, JBG_ILEAVE | JBG_SMID, options});
  return b;
}

// Decodes a whole image entity with JBIG-KIT; answers its status text or "" on success.
std::string DecodeWithJbigKit(Bytes bie, Page& image) {
  jbg_dec_state d;
  jbg_dec_init(&d);
  std::size_t used = 0;
  const int rc = jbg_dec_in(&d, bie.data(), bie.size(), &used);
  std::string error;
  if (rc != JBG_EOK) {
    error = std::string("jbg_dec_in: ") + jbg_strerror(rc);
  } else {
    image = jbig_pages::Blank(std::uint32_t(jbg_dec_getwidth(&d)),
                              std::uint32_t(jbg_dec_getheight(&d)));
    const std::uint8_t* bits = jbg_dec_getimage(&d, 0);
    const std::size_t decodedRowBytes = (image.width + 7) / 8;
    for (std::uint32_t y = 0; y < image.rows; ++y) {
      std::memcpy(&image.bits[std::size_t{y} * image.rowBytes], bits + y * decodedRowBytes,
                  decodedRowBytes);
    }
  }
  jbg_dec_free(&d);
  return error;
}

// Our stripes behind the header JBIG-KIT needs, decoded; the page must come back dot for dot.
void ExpectDecodesToPage(const Page& page, std::uint32_t blockRows, Options o) {
  const Bytes stream = EncodePage(page, blockRows, o);
  ASSERT_FALSE(stream.empty());
  const std::uint8_t options = JBG_TPBON | (o.twoLine ? JBG_LRLTWO : 0);
  Bytes bie = Bih(page.rowBytes * 8, page.rows, blockRows, std::uint8_t(o.tx), options);
  bie.insert(bie.end(), stream.begin(), stream.end());
  Page decoded;
  ASSERT_EQ(DecodeWithJbigKit(bie, decoded), "");
  ASSERT_EQ(decoded.rows, page.rows);
  EXPECT_TRUE(decoded.bits == page.bits);
}

void CollectOutput(unsigned char* start, std::size_t len, void* file) {
  static_cast<Bytes*>(file)->insert(static_cast<Bytes*>(file)->end(), start, start + len);
}

// JBIG-KIT's encoding of the page in stripes of l0 rows, without its image header.
Bytes EncodeWithJbigKit(const Page& page, std::uint32_t l0, int options) {
  Bytes bie;
  jbg_enc_state s;
  unsigned char* planes[1] = {const_cast<unsigned char*>(page.bits.data())};
  jbg_enc_init(&s, page.rowBytes * 8, page.rows, 1, planes, CollectOutput, &bie);
  jbg_enc_options(&s, JBG_ILEAVE | JBG_SMID, options, l0, 0, 0);
  jbg_enc_out(&s);
  jbg_enc_free(&s);
  return Bytes(bie.begin() + 20, bie.end());
}

struct PageCase {
  const char* name;
  Page page;
  std::uint32_t blockRows;
  // JBIG-KIT's own encoder mis-codes stripes of one row (its decoder refuses what it writes),
  // so its bytes are no reference there.
  bool jbigKitEncoderAgrees = true;
};

std::vector<PageCase> PageCases() {
  using namespace jbig_pages;
  return {
      {"text", Text(1200, 600, 7, 300), 64},
      {"halftone", Halftone(1000, 256), 64},
      {"white", Blank(640, 200), 64},
      {"black", Black(640, 130), 64},
      // Dots run to the last column before the row padding.
      {"black_width_1003", Black(1003, 70), 32},
      {"noise_width_333", Noise(333, 150, 3, 0.3), 40},
      {"sparse_noise", Noise(2048, 90, 5, 0.01), 90},
      // 100 rows in blocks of 64: a short final block.
      {"text_short_final_block", Text(1664, 100, 11, 150), 64},
      {"single_row_blocks", Noise(96, 9, 9, 0.5), 1, false},
      // Long and short runs of both colours ending anywhere in a row, rows repeating.
      {"runs", Runs(1500, 300, 12), 48},
      {"runs_narrow", Runs(100, 200, 13), 17},
  };
}

TEST(JbigEncoder, JbigKitDecodesEveryVariantBitExactly) {
  const Options variants[] = {{0, 0, 8}, {0, 0, 0}, {1, 0, 8}, {1, 0, 0}, {0, 0, 3}, {0, 0, 127}};
  for (const PageCase& c : PageCases()) {
    for (const Options& o : variants) {
      SCOPED_TRACE(std::string(c.name) + " twoLine " + std::to_string(o.twoLine) + " tx " +
                   std::to_string(o.tx));
      ExpectDecodesToPage(c.page, c.blockRows, o);
    }
  }
}

TEST(JbigEncoder, StripesEqualJbigKitEncoderWithoutAtMove) {
  for (const PageCase& c : PageCases()) {
    if (!c.jbigKitEncoderAgrees) continue;
    for (DWORD twoLine : {0u, 1u}) {
      SCOPED_TRACE(std::string(c.name) + " twoLine " + std::to_string(twoLine));
      const Bytes ours = EncodePage(c.page, c.blockRows, {twoLine, 0, 0});
      const Bytes theirs =
          EncodeWithJbigKit(c.page, c.blockRows, JBG_TPBON | (twoLine ? JBG_LRLTWO : 0));
      EXPECT_TRUE(ours == theirs) << "ours " << ours.size() << " bytes, JBIG-KIT " << theirs.size();
    }
  }
}

TEST(JbigEncoder, BlankBlockStartsPageWithAtMoveAndEndsWithSdnorm) {
  const Page page = jbig_pages::Blank(4768, 64);
  const Bytes out = EncodePage(page, 64);
  const Bytes atmove = {0xFF, 0x06, 0, 0, 0, 0, 8, 0};
  ASSERT_GE(out.size(), 10u);
  EXPECT_TRUE(Bytes(out.begin(), out.begin() + 8) == atmove);
  EXPECT_LE(out.size(), 16u);
  EXPECT_EQ(out[out.size() - 2], 0xFF);
  EXPECT_EQ(out[out.size() - 1], 0x02);

  // Only block 0 carries the marker; a continued blank block is a few bytes and SDNORM.
  auto encoder = std::make_unique<JBIG_Encoder>();
  EncodePage(*encoder, page, 64);
  Bytes next(64);
  const LONG n = MonoCompressEx(*encoder, page.bits.data(), next.data(), DWORD(page.bits.size()),
                                64, page.rowBytes, 1, 0, 0, 8);
  ASSERT_GE(n, 2);
  EXPECT_LE(n, 6);
  EXPECT_EQ(next[n - 2], 0xFF);
  EXPECT_EQ(next[n - 1], 0x02);
}

// A busy block into a small buffer: negative size, nothing past the buffer, state untouched,
// and the retry gives what a large buffer would have given at once.
TEST(JbigEncoder, TooSmallOutputAnswersNeededSizeAndKeepsState) {
  const Page page = jbig_pages::Noise(512, 128, 21, 0.4);
  const DWORD half = 64 * page.rowBytes;
  for (DWORD small : {0u, 5u, 16u}) {
    SCOPED_TRACE(small);
    auto reference = std::make_unique<JBIG_Encoder>();
    Bytes ref0(16384);
    Bytes ref1(16384);
    const LONG r0 = MonoCompressEx(*reference, page.bits.data(), ref0.data(), half, 16384,
                                   page.rowBytes, 0, 0, 0, 8);
    const LONG r1 = MonoCompressEx(*reference, page.bits.data() + half, ref1.data(), half, 16384,
                                   page.rowBytes, 1, 0, 0, 8);
    ASSERT_GT(r0, 0);
    ASSERT_GT(r1, 0);

    auto encoder = std::make_unique<JBIG_Encoder>();
    Bytes out(16384, 0xCD);
    for (DWORD block : {0u, 1u}) {
      const std::uint8_t* src = page.bits.data() + block * half;
      std::fill(out.begin(), out.end(), 0xCD);
      const LONG need =
          MonoCompressEx(*encoder, src, out.data(), half, small, page.rowBytes, block, 0, 0, 8);
      ASSERT_LT(need, 0);
      EXPECT_GE(-need, block == 0 ? r0 : r1);
      for (std::size_t i = small; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCD) << i;
      if (small >= 2 && block == 0) {
        EXPECT_EQ(out[0], 0xFF);  // the marker's first bytes, cut at the buffer's end
      }

      const LONG n = MonoCompressEx(*encoder, src, out.data(), half, DWORD(-need), page.rowBytes,
                                    block, 0, 0, 8);
      ASSERT_GT(n, 0);
      const Bytes& ref = block == 0 ? ref0 : ref1;
      EXPECT_TRUE(Bytes(out.begin(), out.begin() + n) ==
                  Bytes(ref.begin(), ref.begin() + (block == 0 ? r0 : r1)));
    }
  }
}

TEST(JbigEncoder, ExactOutputSizeFitsAndOneLessOverflows) {
  const Page page = jbig_pages::Halftone(256, 64);
  auto a = std::make_unique<JBIG_Encoder>();
  Bytes big(8192);
  const LONG n = MonoCompressEx(*a, page.bits.data(), big.data(), DWORD(page.bits.size()), 8192,
                                page.rowBytes, 0, 0, 0, 8);
  ASSERT_GT(n, 10);
  Bytes out(n + 4, 0xCD);
  EXPECT_LT(MonoCompressEx(*a, page.bits.data(), out.data(), DWORD(page.bits.size()), n - 1,
                           page.rowBytes, 0, 0, 0, 8),
            0);
  EXPECT_EQ(out[n - 1], 0xCD);
  EXPECT_EQ(MonoCompressEx(*a, page.bits.data(), out.data(), DWORD(page.bits.size()), n,
                           page.rowBytes, 0, 0, 0, 8),
            n);
  EXPECT_TRUE(Bytes(out.begin(), out.begin() + n) == Bytes(big.begin(), big.begin() + n));
}

// Coded data that ends in 0xFF keeps its stuffed 0x00 before SDNORM; other data never ends in
// 0x00. Small random blocks are searched until both endings turn up.
TEST(JbigEncoder, TrailingZerosTrimmedButStuffingAfterFinalFfKept) {
  bool sawFinalFf = false;
  bool sawOther = false;
  for (std::uint32_t seed = 1; seed < 20000 && !(sawFinalFf && sawOther); ++seed) {
    const Page page = jbig_pages::Noise(32, 6, seed, 0.5);
    const Bytes out = EncodePage(page, 6, {0, 0, 0});
    ASSERT_GE(out.size(), 2u);
    const std::size_t end = out.size() - 2;  // before SDNORM
    if (end >= 2 && out[end - 2] == 0xFF && out[end - 1] == 0x00) {
      if (sawFinalFf) continue;
      sawFinalFf = true;
      SCOPED_TRACE(seed);
      EXPECT_TRUE(out == EncodeWithJbigKit(page, 6, JBG_TPBON));
      ExpectDecodesToPage(page, 6, {0, 0, 0});
    } else if (end >= 1) {
      sawOther = true;
      EXPECT_NE(out[end - 1], 0x00) << seed;
    }
  }
  EXPECT_TRUE(sawFinalFf);
  EXPECT_TRUE(sawOther);
}

// The self-contained variants open every block with an ATMOVE of tx 0 and otherwise code as
// the page-continuing variants without AT move.
TEST(JbigEncoder, SelfContainedVariantsPrefixEachBlockWithAtMoveZero) {
  const Page page = jbig_pages::Text(800, 200, 4, 200);
  const Bytes atmove0 = {0xFF, 0x06, 0, 0, 0, 0, 0, 0};
  for (DWORD twoLine : {0u, 1u}) {
    SCOPED_TRACE(twoLine);
    auto self = std::make_unique<JBIG_Encoder>();
    auto plain = std::make_unique<JBIG_Encoder>();
    for (std::uint32_t block = 0; block * 64 < page.rows; ++block) {
      const std::uint32_t rows = std::min(64u, page.rows - block * 64);
      const std::uint8_t* src = page.bits.data() + std::size_t{block} * 64 * page.rowBytes;
      Bytes a(65536);
      Bytes b(65536);
      const LONG na = MonoCompressEx(*self, src, a.data(), rows * page.rowBytes, 65536,
                                     page.rowBytes, block, twoLine, 1, 8);
      const LONG nb = MonoCompressEx(*plain, src, b.data(), rows * page.rowBytes, 65536,
                                     page.rowBytes, block, twoLine, 0, 0);
      ASSERT_EQ(na, nb + 8);
      EXPECT_TRUE(Bytes(a.begin(), a.begin() + 8) == atmove0);
      EXPECT_TRUE(Bytes(a.begin() + 8, a.begin() + na) == Bytes(b.begin(), b.begin() + nb));
    }
    // Eight bytes of room hold the marker but never the stripe.
    Bytes small(8);
    EXPECT_LT(MonoCompressEx(*self, page.bits.data(), small.data(), 0, 8, page.rowBytes, 0, twoLine,
                             1, 8),
              0);
  }
  // A single-block page in this mode is a valid image for JBIG-KIT too.
  ExpectDecodesToPage(jbig_pages::Text(800, 64, 5, 200), 64, {0, 1, 8});
}

TEST(JbigEncoder, RefusesArgumentsOutsideTheCodersLimits) {
  const Page page = jbig_pages::Noise(30720, 2, 1, 0.5);  // 3840-byte rows: the longest
  Bytes out(1 << 20);
  struct Bad {
    const char* what;
    DWORD rowBytes;
    DWORD tx;
    bool nullImage;
    bool nullOutput;
  };
  const Bad cases[] = {
      {"row bytes 0", 0, 8, false, false},
      {"row beyond line buffers", 3844, 8, false, false},
      {"row bytes not words", 6, 8, false, false},
      {"tx beyond 127", 3840, 128, false, false},
      {"no image", 3840, 8, true, false},
      {"no output", 3840, 8, false, true},
  };
  auto encoder = std::make_unique<JBIG_Encoder>();
  const LONG first = MonoCompressEx(*encoder, page.bits.data(), out.data(), 3840, DWORD(out.size()),
                                    3840, 0, 0, 0, 8);
  ASSERT_GT(first, 0);
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(MonoCompressEx(*encoder, b.nullImage ? nullptr : page.bits.data(),
                             b.nullOutput ? nullptr : out.data(), 7680, DWORD(out.size()),
                             b.rowBytes, 1, 0, 0, b.tx),
              0);
  }
  // The refused calls left the page as it was: the second row continues it as it would have.
  auto reference = std::make_unique<JBIG_Encoder>();
  Bytes expect(1 << 20);
  MonoCompressEx(*reference, page.bits.data(), expect.data(), 3840, DWORD(expect.size()), 3840, 0,
                 0, 0, 8);
  const LONG r = MonoCompressEx(*reference, page.bits.data() + 3840, expect.data(), 3840,
                                DWORD(expect.size()), 3840, 1, 0, 0, 8);
  const LONG n = MonoCompressEx(*encoder, page.bits.data() + 3840, out.data(), 3840,
                                DWORD(out.size()), 3840, 1, 0, 0, 8);
  ASSERT_GT(n, 0);
  ASSERT_EQ(n, r);
  EXPECT_EQ(std::memcmp(out.data(), expect.data(), std::size_t(n)), 0);
}

// Two page streams in one process each keep their own state; the process-wide coder is the
// same coder.
TEST(JbigEncoder, EncodersKeepSeparateStateAndProcessCoderMatches) {
  const Page a = jbig_pages::Text(1024, 192, 2, 300);
  const Page b = jbig_pages::Halftone(1024, 192);
  const Bytes aAlone = EncodePage(a, 64);
  const Bytes bAlone = EncodePage(b, 64);

  auto ea = std::make_unique<JBIG_Encoder>();
  auto eb = std::make_unique<JBIG_Encoder>();
  Bytes aMixed;
  Bytes bMixed;
  Bytes viaProcess;
  for (DWORD block = 0; block < 3; ++block) {
    const DWORD len = 64 * a.rowBytes;
    Bytes out(1 << 16);
    LONG n = MonoCompressEx(*ea, a.bits.data() + block * len, out.data(), len, 1 << 16, a.rowBytes,
                            block, 0, 0, 8);
    aMixed.insert(aMixed.end(), out.begin(), out.begin() + std::max(n, 0));
    n = MonoCompressEx(*eb, b.bits.data() + block * len, out.data(), len, 1 << 16, b.rowBytes,
                       block, 0, 0, 8);
    bMixed.insert(bMixed.end(), out.begin(), out.begin() + std::max(n, 0));
    n = MonoCompressEx(a.bits.data() + block * len, out.data(), len, 1 << 16, a.rowBytes, block, 0,
                       0, 8);
    viaProcess.insert(viaProcess.end(), out.begin(), out.begin() + std::max(n, 0));
  }
  EXPECT_TRUE(aMixed == aAlone);
  EXPECT_TRUE(bMixed == bAlone);
  EXPECT_TRUE(viaProcess == aAlone);
}

TEST(JbigEncoder, NewPageDiscardsUnfinishedPage) {
  const Page first = jbig_pages::Halftone(512, 128);
  const Page second = jbig_pages::Text(512, 128, 3, 150);
  auto encoder = std::make_unique<JBIG_Encoder>();
  Bytes out(1 << 16);
  ASSERT_GT(MonoCompressEx(*encoder, first.bits.data(), out.data(), 64 * first.rowBytes, 1 << 16,
                           first.rowBytes, 0, 0, 0, 8),
            0);
  EXPECT_TRUE(EncodePage(*encoder, second, 64) == EncodePage(second, 64));
}

}  // namespace
