#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "scanconv/image_ring.h"

namespace scanconv {
namespace {

TEST(ImageRing, SlotCountFollowsTheMemoryLimit) {
  const struct {
    DWORD line;
    DWORD slots;
  } cases[] = {
      {15300, 27},  // 8.5 inch at 600 dpi colour
      {1000, 250},  // 20 MiB would allow 419
      {419430, 1},  // the longest line that still fits one slot
      {419431, 0},  // one slot would exceed 20 MiB
      {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ImageRing::SlotCountFor(c.line), c.slots) << c.line;

  ImageRing ring;
  EXPECT_FALSE(ring.Create(0));
  EXPECT_FALSE(ring.Create(419431));
  EXPECT_EQ(ring.ConsumerLines(), 0u);
  ASSERT_TRUE(ring.Create(15300));
  EXPECT_EQ(ring.SlotCount(), 27u);
  EXPECT_EQ(ring.SlotBytes(), 765000u);
}

// Writes line numbers into every byte group of a device line so that order and loss show.
void StampLine(BYTE* line, DWORD bytes, DWORD number) {
  for (DWORD i = 0; i + 4 <= bytes; i += 4) std::memcpy(line + i, &number, 4);
}

DWORD LineNumber(const BYTE* line, DWORD bytes) {
  DWORD first;
  std::memcpy(&first, line, 4);
  for (DWORD i = 0; i + 4 <= bytes; i += 4) {
    DWORD v;
    std::memcpy(&v, line + i, 4);
    if (v != first) return 0xFFFFFFFF;
  }
  return first;
}

TEST(ImageRing, FullSlotIsNotRewrittenUntilTaken) {
  ImageRing ring;
  const DWORD line = 15300;
  ASSERT_TRUE(ring.Create(line));
  std::vector<BYTE> out(ImageRing::kLinesPerBlock * line);
  DWORD number = 0;
  // Fill every slot; the producer then finds its next slot still full.
  for (DWORD s = 0; s < ring.SlotCount(); ++s) {
    BYTE* b = ring.ProducerBuffer();
    ASSERT_NE(b, nullptr) << s;
    for (DWORD i = 0; i < 50; ++i) StampLine(b + i * line, line, number++);
    ring.Publish(50);
  }
  EXPECT_EQ(ring.ProducerBuffer(), nullptr);
  EXPECT_EQ(ring.ConsumerLines(), 50u);
  ASSERT_EQ(ring.Take(out.data()), 50u);
  EXPECT_EQ(LineNumber(out.data(), line), 0u);
  // The slot just taken is the producer's next one.
  BYTE* again = ring.ProducerBuffer();
  ASSERT_NE(again, nullptr);
  StampLine(again, line, 9999);
  ring.Publish(1);
  for (DWORD s = 1; s < ring.SlotCount(); ++s) {
    ASSERT_EQ(ring.Take(out.data()), 50u);
    EXPECT_EQ(LineNumber(out.data(), line), s * 50);
  }
  ASSERT_EQ(ring.Take(out.data()), 1u);
  EXPECT_EQ(LineNumber(out.data(), line), 9999u);
  EXPECT_EQ(ring.Take(out.data()), 0u);
  ring.Destroy();
  EXPECT_EQ(ring.ProducerBuffer(), nullptr);
  EXPECT_EQ(ring.Take(out.data()), 0u);
}

// A worker thread and a consumer share the ring: a page of 3312 lines (66 full blocks and one
// of 12) wraps the 27 slots twice and every line arrives once and in order.
TEST(ImageRing, WorkerAndConsumerHandOverEveryLineInOrder) {
  ImageRing ring;
  const DWORD line = 15300;
  const DWORD total = 3312;
  ring.Reset();
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = true; }
    } done{workerDone};
    ASSERT_TRUE(ring.Create(line));
    DWORD next = 0;
    while (next < total) {
      BYTE* b = ring.ProducerBuffer();
      if (b == nullptr) {
        std::this_thread::yield();
        continue;
      }
      const DWORD n = total - next < 50 ? total - next : 50;
      for (DWORD i = 0; i < n; ++i) StampLine(b + i * line, line, next + i);
      ring.Publish(n);
      next += n;
    }
  });
  std::vector<BYTE> out(ImageRing::kLinesPerBlock * line);
  std::vector<DWORD> blockSizes;
  DWORD expected = 0;
  while (expected < total) {
    const DWORD n = ring.Take(out.data());
    if (n == 0) {
      if (workerDone && ring.ConsumerLines() == 0) break;  // the worker gave up
      std::this_thread::yield();
      continue;
    }
    blockSizes.push_back(n);
    for (DWORD i = 0; i < n; ++i) {
      ASSERT_EQ(LineNumber(out.data() + i * line, line), expected) << "line " << expected;
      ++expected;
    }
  }
  worker.join();
  EXPECT_EQ(expected, total);
  ASSERT_EQ(blockSizes.size(), 67u);
  EXPECT_EQ(blockSizes.back(), 12u);
  EXPECT_EQ(ring.Take(out.data()), 0u);
}

}  // namespace
}  // namespace scanconv
