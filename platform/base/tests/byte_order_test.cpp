#include "platform/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using platform::LoadBe16;
using platform::LoadBe24;
using platform::LoadBe32;
using platform::LoadBe64;
using platform::LoadLe16;
using platform::LoadLe32;

// The fields at compile time, as a record layout in a constexpr table would use them.
constexpr std::uint8_t kBytes[8] = {0x01, 0x82, 0x03, 0xF4, 0x05, 0x06, 0x97, 0x08};
static_assert(LoadLe16(kBytes) == 0x8201);
static_assert(LoadBe16(kBytes + 1) == 0x8203);
static_assert(LoadBe24(kBytes) == 0x018203);
static_assert(LoadLe32(kBytes + 3) == 0x970605F4u);
static_assert(LoadBe32(kBytes) == 0x018203F4u);
static_assert(LoadBe64(kBytes) == 0x018203F405069708ull);

struct Field {
  const char* name;
  int width;
  bool big;
  std::uint64_t value;
  std::array<std::uint8_t, 8> bytes;  // the field as it lies in the record
};

const Field kFields[] = {
    {"le16", 2, false, 0xA1B2, {0xB2, 0xA1}},
    {"le32", 4, false, 0xA1B2C3D4, {0xD4, 0xC3, 0xB2, 0xA1}},
    {"be16", 2, true, 0xA1B2, {0xA1, 0xB2}},
    {"be24", 3, true, 0xA1B2C3, {0xA1, 0xB2, 0xC3}},
    {"be32", 4, true, 0xA1B2C3D4, {0xA1, 0xB2, 0xC3, 0xD4}},
    {"be64", 8, true, 0xA1B2C3D4E5F60718, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}},
};

std::uint64_t LoadField(const Field& f, const std::uint8_t* p) {
  switch (f.width * 2 + f.big) {
    case 4:
      return LoadLe16(p);
    case 8:
      return LoadLe32(p);
    case 5:
      return LoadBe16(p);
    case 7:
      return LoadBe24(p);
    case 9:
      return LoadBe32(p);
    default:
      return LoadBe64(p);
  }
}

void StoreField(const Field& f, std::uint8_t* p, std::uint64_t v) {
  switch (f.width * 2 + f.big) {
    case 4:
      return platform::StoreLe16(p, static_cast<std::uint16_t>(v));
    case 8:
      return platform::StoreLe32(p, static_cast<std::uint32_t>(v));
    case 5:
      return platform::StoreBe16(p, static_cast<std::uint16_t>(v));
    case 7:
      return platform::StoreBe24(p, static_cast<std::uint32_t>(v));
    case 9:
      return platform::StoreBe32(p, static_cast<std::uint32_t>(v));
    default:
      return platform::StoreBe64(p, v);
  }
}

// Each width and order at every offset of a buffer, aligned or not: the store writes the
// field's bytes in the record's order and not one byte beside them, and the load reads it back.
TEST(ByteOrder, EachFieldRoundTripsAtEveryOffsetAndTouchesOnlyItsBytes) {
  for (const Field& f : kFields) {
    for (std::size_t at = 0; at < 8; ++at) {
      std::vector<std::uint8_t> record(8 + 8 + 1, 0x5A);
      StoreField(f, record.data() + at, f.value);
      for (std::size_t i = 0; i < record.size(); ++i) {
        const bool inside = i >= at && i < at + f.width;
        EXPECT_EQ(record[i], inside ? f.bytes[i - at] : 0x5A)
            << f.name << " at " << at << " byte " << i;
      }
      EXPECT_EQ(LoadField(f, record.data() + at), f.value) << f.name << " at " << at;
    }
  }
}

// A store keeps the low bytes of a wider value, as the records' writers cut their numbers.
TEST(ByteOrder, StoreCutsTheValueToTheFieldsWidth) {
  std::uint8_t b[4] = {};
  platform::StoreBe24(b, 0xFFA1B2C3u);
  EXPECT_EQ(LoadBe32(b), 0xA1B2C300u);
  platform::StoreLe16(b, 0x1234);
  EXPECT_EQ(LoadBe32(b), 0x3412C300u);
}

// Bytes of type char (text buffers, QByteArray) with the high bit set read as bytes, not
// as negative numbers.
TEST(ByteOrder, SignedCharBytesReadAsUnsigned) {
  const char text[4] = {'\xFF', '\x80', '\x01', '\xFE'};
  EXPECT_EQ(LoadLe32(text), 0xFE0180FFu);
  EXPECT_EQ(LoadBe16(text), 0xFF80u);
  char out[2] = {};
  platform::StoreLe16(out, 0x80FF);
  EXPECT_EQ(LoadLe16(out), 0x80FFu);
}

// The span forms answer no value for a field that does not fit, including an offset past the
// end and one so large that offset + width would wrap.
TEST(ByteOrder, SpanFormsRefuseAFieldPastTheEnd) {
  const std::vector<std::uint8_t> b = {0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(LoadLe32(b, 1), 0x55443322u);
  EXPECT_EQ(LoadBe32(b, 0), 0x11223344u);
  EXPECT_EQ(LoadLe16(b, 3), 0x5544u);
  EXPECT_EQ(LoadBe16(b, 3), 0x4455u);
  EXPECT_EQ(LoadLe32(b, 2), std::nullopt);
  EXPECT_EQ(LoadBe32(b, 2), std::nullopt);
  EXPECT_EQ(LoadLe16(b, 4), std::nullopt);
  EXPECT_EQ(LoadBe16(b, 5), std::nullopt);
  EXPECT_EQ(LoadLe16(b, 6), std::nullopt);
  EXPECT_EQ(LoadLe32(b, SIZE_MAX - 1), std::nullopt);
  EXPECT_EQ(LoadBe16(std::span<const std::uint8_t>{}, 0), std::nullopt);
}

}  // namespace
