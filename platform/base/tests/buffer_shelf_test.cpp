// The shelf of work buffers kept between jobs: reuse, the bounds on what it keeps, leases.
#include <gtest/gtest.h>

#include "platform/buffer_shelf.h"

namespace {

using platform::BufferShelf;

TEST(BufferShelf, GivesBackTheSmallestBufferThatFits) {
  BufferShelf shelf(3, 1000);
  BufferShelf::Buffer small = shelf.Take(100), large = shelf.Take(300);
  ASSERT_TRUE(small && large);
  EXPECT_EQ(small.size(), 100u);
  const std::uint8_t* smallBytes = small.data();
  const std::uint8_t* largeBytes = large.data();
  shelf.Give(std::move(large));
  shelf.Give(std::move(small));
  EXPECT_EQ(shelf.KeptBytes(), 400u);
  BufferShelf::Buffer a = shelf.Take(50);
  EXPECT_EQ(a.data(), smallBytes);
  BufferShelf::Buffer b = shelf.Take(200);
  EXPECT_EQ(b.data(), largeBytes);
  EXPECT_EQ(b.size(), 300u);
  EXPECT_EQ(shelf.KeptBytes(), 0u);
  BufferShelf::Buffer c = shelf.Take(400);  // none kept fits: a new one
  EXPECT_TRUE(c);
  EXPECT_EQ(c.size(), 400u);
}

// At most so many buffers and bytes: the larger buffers stay, the rest is freed.
TEST(BufferShelf, KeepsWithinItsBounds) {
  BufferShelf shelf(2, 500);
  shelf.Give(shelf.Take(100));
  shelf.Give(shelf.Take(200));
  shelf.Give(shelf.Take(250));
  EXPECT_EQ(shelf.KeptBytes(), 450u);  // 200 + 250: the 100 went
  shelf.Give(shelf.Take(600));         // beyond the byte bound
  EXPECT_EQ(shelf.KeptBytes(), 450u);
  shelf.Give(shelf.Take(50));  // smaller than everything kept
  EXPECT_EQ(shelf.KeptBytes(), 450u);
  shelf.Give(shelf.Take(300));  // 250 + 300 > 500: both smaller ones make room
  EXPECT_EQ(shelf.KeptBytes(), 300u);
  shelf.Clear();
  EXPECT_EQ(shelf.KeptBytes(), 0u);
  BufferShelf none(0, 1000);
  none.Give(none.Take(10));
  EXPECT_EQ(none.KeptBytes(), 0u);
}

TEST(BufferShelf, LeaseGoesBackWhenItEnds) {
  BufferShelf shelf(1, 1000);
  const std::uint8_t* bytes = nullptr;
  {
    BufferShelf::Lease lease(shelf, 64);
    ASSERT_TRUE(lease);
    bytes = lease.data();
    EXPECT_EQ(shelf.KeptBytes(), 0u);
  }
  EXPECT_EQ(shelf.KeptBytes(), 64u);
  BufferShelf::Lease again(shelf, 10);
  EXPECT_EQ(again.data(), bytes);
}

}  // namespace
