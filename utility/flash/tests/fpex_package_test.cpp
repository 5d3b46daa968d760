// The flash-data container byte by byte, and the check of a phone-book package read from a file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flash/fpex_package.h"

namespace {

using flash::BuildFpexPackage;
using flash::FreeFpexPackage;

// Copies n bytes starting at offset from, so a slice of the package compares as a vector and a
// mismatch prints its bytes.
std::vector<BYTE> Bytes(const BYTE* p, std::size_t from, std::size_t n) {
  return std::vector<BYTE>(p + from, p + from + n);
}

TEST(FpexPackage, PhoneBookPackageByteForByte) {
  std::vector<BYTE> image(0x8000);
  // Each byte is the low 8 bits of i*7, so a payload copied at the wrong offset or shifted by one
  // byte would not match.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<BYTE>(i * 7);
  // Preset to 1234 so the check below proves the build writes the size: 120 header bytes plus
  // 0x8000 payload bytes make 32888 (0x8078).
  DWORD total = 1234;
  BYTE* p = BuildFpexPackage("LDAD", 0xFE3F0000u, "RQPHBK", image.data(), 0x8000, &total);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(total, 32888u);
  struct Row {
    std::size_t offset;
    std::vector<BYTE> bytes;
  };
  // Every multi-byte field here is little-endian, and the two names sit in 32-byte zero-padded
  // fields starting at 28 and 76.
  const Row rows[] = {
      {0, {'F', 'P', 'E', 'X'}},
      {4, {0x78, 0x80, 0x00, 0x00}},  // total size 32888
      {8, {20, 0, 0, 0}},
      {12, {0, 0, 0, 0}},
      {16, {2, 0, 0, 0}},
      {20, {0xFF, 0xFF, 0xFF, 0xFF}},
      {24, {0x05, 0x01, 0x02, 0x00}},
      {28, {'L', 'D', 'A', 'D'}},
      {32, std::vector<BYTE>(28, 0)},
      {60, {4, 0, 0, 0}},
      {64, {116, 0, 0, 0}},
      {68, {0xFF, 0xFF, 0xFF, 0xFF}},
      {72, {0x13, 0x01, 0x02, 0x00}},
      {76, {'R', 'Q', 'P', 'H', 'B', 'K', 0}},
      {83, std::vector<BYTE>(25, 0)},
      {108, {0x00, 0x80, 0x00, 0x00}},  // payload size 32768
      {112, {120, 0, 0, 0}},
      {116, {0x00, 0x00, 0x3F, 0xFE}},  // value 0xFE3F0000
  };
  for (const Row& r : rows) EXPECT_EQ(Bytes(p, r.offset, r.bytes.size()), r.bytes) << r.offset;
  // The payload follows the 120-byte header unchanged.
  EXPECT_EQ(Bytes(p, 120, 0x8000), image);
  EXPECT_TRUE(flash::CheckPhoneBookPackage(p, total));
  FreeFpexPackage(p);
}

TEST(FpexPackage, EmptyPayloadAndRefusals) {
  DWORD total = 99;
  // A zero-length payload still gets a non-null pointer, since a null payload is refused below.
  const BYTE none = 0;
  BYTE* p = BuildFpexPackage("LDAD", 0, "WATER_MARK", &none, 0, &total);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(total, 120u);
  EXPECT_EQ(Bytes(p, 108, 4), (std::vector<BYTE>{0, 0, 0, 0}));
  EXPECT_EQ(Bytes(p, 76, 11),
            (std::vector<BYTE>{'W', 'A', 'T', 'E', 'R', '_', 'M', 'A', 'R', 'K', 0}));
  FreeFpexPackage(p);

  // 32 characters leave no room for the terminator in a 32-byte name field.
  const std::string longName(32, 'N');
  struct Case {
    const char* section;
    const char* payloadName;
    const BYTE* payload;
  } cases[] = {
      {nullptr, "RQPHBK", &none},        {"LDAD", nullptr, &none},
      {"LDAD", "RQPHBK", nullptr},       {longName.c_str(), "RQPHBK", &none},
      {"LDAD", longName.c_str(), &none},
  };
  for (const Case& c : cases) {
    // Set to a nonzero value each time so the check shows that a refused build writes 0.
    total = 77;
    EXPECT_EQ(BuildFpexPackage(c.section, 0, c.payloadName, c.payload, 0, &total), nullptr);
    EXPECT_EQ(total, 0u) << "the size stays 0 without a package";
  }
  // 31 characters still fit with their terminator.
  const std::string fits(31, 'n');
  // The section field starts at 28, so a 31-character name puts its terminator at 59, the field's
  // last byte.
  p = BuildFpexPackage(fits.c_str(), 0, fits.c_str(), &none, 0, &total);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[28 + 31], 0);
  FreeFpexPackage(p);
  // Freeing a null package must be accepted.
  FreeFpexPackage(nullptr);
}

TEST(FpexPackage, PhoneBookCheckRefusesWhatIsNotOne) {
  std::vector<BYTE> image(0x8000, 0x20);
  DWORD total = 0;
  BYTE* p = BuildFpexPackage("LDAD", 0xFE3F0000u, "RQPHBK", image.data(), 0x8000, &total);
  ASSERT_NE(p, nullptr);
  // Copied so that each bad variant changes one byte of its own copy after the built package is
  // freed.
  const std::vector<BYTE> good(p, p + total);
  FreeFpexPackage(p);

  auto changed = [&](std::size_t at, BYTE value) {
    std::vector<BYTE> b = good;
    b[at] = value;
    return b;
  };
  // One byte short or one byte long, the buffer no longer matches the 32888 stored at offset 4.
  std::vector<BYTE> shorter(good.begin(), good.end() - 1);
  std::vector<BYTE> longer = good;
  longer.push_back(0);
  const std::vector<std::vector<BYTE>> bad = {
      shorter,
      longer,
      changed(0, 'f'),
      changed(4, 0x79),
      changed(76, 'X'),
      changed(82, 'Z'),  // junk behind the payload name's terminator
      changed(109, 0x40),
      changed(112, 121),
      changed(16, 3),
  };
  EXPECT_TRUE(flash::CheckPhoneBookPackage(good.data(), good.size()));
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_FALSE(flash::CheckPhoneBookPackage(bad[i].data(), bad[i].size())) << i;
  }
  DWORD size = 0;
  // A package of the right size whose payload name is WATER_MARK still does not pass as a phone
  // book.
  BYTE* watermark = BuildFpexPackage("LDAD", 0, "WATER_MARK", image.data(), 0x8000, &size);
  EXPECT_FALSE(flash::CheckPhoneBookPackage(watermark, size));
  FreeFpexPackage(watermark);
}

}  // namespace
