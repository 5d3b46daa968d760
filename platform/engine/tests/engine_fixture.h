// Fresh root per test, 1-bit surfaces with pixel access, and small engine helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "testsupport/fresh_root.h"
#include "platform/engine_host.h"
#include "platform/root.h"

// A 1-bit surface with its own pixel helpers; white is 1 in a black/white palette.
struct Bitmap {
  // hbm and so stay null when EngCreateBitmap fails, and every pixel helper below reads through
  // so, so a caller that may get a failed surface checks so before touching pixels.
  HBITMAP hbm = nullptr;
  SURFOBJ* so = nullptr;
  // The defaults give a 1-bit top-down surface; passing 0 for fl drops BMF_TOPDOWN, which is how
  // the tests get the other row order.
  Bitmap(LONG w, LONG h, ULONG format = BMF_1BPP, FLONG fl = BMF_TOPDOWN) {
    hbm = EngCreateBitmap(SIZEL{w, h}, 0, format, fl, nullptr);
    so = hbm ? EngLockSurface(reinterpret_cast<HSURF>(hbm)) : nullptr;
  }
  ~Bitmap() {
    if (hbm) EngDeleteSurface(reinterpret_cast<HSURF>(hbm));
  }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  // y is widened to long long before multiplying by lDelta, which may be negative, so the row
  // offset cannot overflow LONG and a negative stride walks backwards from pvScan0.
  BYTE* Row(LONG y) const {
    return static_cast<BYTE*>(so->pvScan0) + static_cast<long long>(y) * so->lDelta;
  }
  // The most significant bit is the leftmost pixel: for x = 10 the byte is Row(y)[1] and the shift
  // is 7 - 2 = 5.
  int Get(LONG x, LONG y) const { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
  void Set(LONG x, LONG y, int v) const {
    // Same bit layout as Get: x = 10 gives mask 0x80 >> 2 = 0x20 in byte 1, so only that pixel
    // changes.
    BYTE bit = static_cast<BYTE>(0x80 >> (x & 7));
    if (v)
      Row(y)[x >> 3] |= bit;
    else
      Row(y)[x >> 3] &= static_cast<BYTE>(~bit);
  }
  // Fill, Random, Count and Same all step pixel by pixel through Set or Get, so padding bits past
  // the width are never read or written.
  void Fill(int v) const {
    for (LONG y = 0; y < so->sizlBitmap.cy; ++y)
      for (LONG x = 0; x < so->sizlBitmap.cx; ++x) Set(x, y, v);
  }
  void Random(std::mt19937& rng) const {
    for (LONG y = 0; y < so->sizlBitmap.cy; ++y)
      for (LONG x = 0; x < so->sizlBitmap.cx; ++x) Set(x, y, rng() & 1);
  }
  long Count(int v) const {
    long n = 0;
    for (LONG y = 0; y < so->sizlBitmap.cy; ++y)
      for (LONG x = 0; x < so->sizlBitmap.cx; ++x) n += Get(x, y) == v;
    return n;
  }
  // Compares only over this bitmap's size, so o must be at least as wide and as tall.
  bool Same(const Bitmap& o) const {
    for (LONG y = 0; y < so->sizlBitmap.cy; ++y)
      for (LONG x = 0; x < so->sizlBitmap.cx; ++x)
        if (Get(x, y) != o.Get(x, y)) return false;
    return true;
  }
};

// Copy-pen in both halves of a mix: the plain fill.
inline constexpr MIX kCopy = R2_COPYPEN | (R2_COPYPEN << 8);

class EngineTest : public ::testing::Test {
 protected:
  // A failed ASSERT ends SetUp before SetRoot runs, so no test body uses a root outside the new
  // scratch folder.
  void SetUp() override {
    scratch_ = NewScratchFolder("engine-");
    ASSERT_FALSE(scratch_.empty());
    platform::SetRoot(scratch_ + "/root");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during TearDown.
    std::filesystem::remove_all(scratch_, ec);
  }
  std::string scratch_;
};

// A clip object over a list of rectangles, deleted with the helper.
struct Clip {
  // A default Clip has no rectangles set; the list constructor hands them to SetClipRects in the
  // given order.
  CLIPOBJ* co = EngCreateClip();
  Clip() = default;
  explicit Clip(std::initializer_list<RECTL> rects) {
    std::vector<RECTL> v(rects);
    platform::SetClipRects(co, v.data(), v.size());
  }
  ~Clip() { EngDeleteClip(co); }
};

struct Brush {
  BRUSHOBJ* bo;
  // Takes ownership of b and frees it with DeleteBrush when the scope ends.
  explicit Brush(BRUSHOBJ* b) : bo(b) {}
  ~Brush() { platform::DeleteBrush(bo); }
};
