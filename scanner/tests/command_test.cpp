// Command blocks and the translation of sense data into the engine's two codes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "scanner/scsi.h"

namespace {

using Block = std::array<BYTE, 10>;

TEST(CommandBlocks, Send10CarriesTypeQualifierAndLengthBigEndian) {
  Block cdb;
  // Byte 2 is the data type (0x85 here), byte 3 the qualifier, bytes 4 and 5 the 16-bit value
  // big-endian, and bytes 6 to 8 the length big-endian.
  BuildSend10(cdb.data(), SDT_NVRAM_WRITE, 0, 0x0102, 0x00ABCDEF);
  EXPECT_EQ(cdb, (Block{0x2A, 0, 0x85, 0, 0x01, 0x02, 0xAB, 0xCD, 0xEF, 0}));
  BuildSend10(cdb.data(), SDT_PANEL_KEY, 3, 0, 2);
  EXPECT_EQ(cdb, (Block{0x2A, 0, 0x6E, 3, 0, 0, 0, 0, 2, 0}));
  // Only 24 bits of the length fit.
  BuildSend10(cdb.data(), SDT_FIRMWARE, 0, 0, 0x12345678);
  // The length's top byte, 0x12, is dropped.
  EXPECT_EQ(cdb, (Block{0x2A, 0, 0x90, 0, 0, 0, 0x34, 0x56, 0x78, 0}));
}

TEST(CommandBlocks, Read10ImageDataCarriesAllFourLengthBytes) {
  Block cdb;
  BuildRead10(cdb.data(), SDT_IMAGE, 0, 0x01000000);  // 16 MiB
  // For image data, bytes 4 and 5 are 0x0A 0x0D and all four bytes 6 to 9 carry the length, so 16
  // MiB (0x01000000) keeps its top byte.
  EXPECT_EQ(cdb, (Block{0x28, 0, 0x00, 0, 0x0A, 0x0D, 0x01, 0x00, 0x00, 0x00}));
  BuildRead10(cdb.data(), SDT_IMAGE, 0, 0x12345678);
  EXPECT_EQ(cdb, (Block{0x28, 0, 0x00, 0, 0x0A, 0x0D, 0x12, 0x34, 0x56, 0x78}));
}

TEST(CommandBlocks, Read10OtherTypesCarryTwentyFourBits) {
  Block cdb;
  BuildRead10(cdb.data(), SDT_FLASH_READ, 2, 0x12345678);
  // Any other type puts the length in bytes 6 to 8 and leaves byte 9 zero, losing 0x12; bytes 4
  // and 5 are still 0x0A 0x0D.
  EXPECT_EQ(cdb, (Block{0x28, 0, 0x6B, 2, 0x0A, 0x0D, 0x34, 0x56, 0x78, 0}));
  BuildRead10(cdb.data(), SDT_CALIBRATION_FORMAT, 0, 32);
  EXPECT_EQ(cdb, (Block{0x28, 0, 0x70, 0, 0x0A, 0x0D, 0, 0, 32, 0}));
}

TEST(CommandBlocks, Read10ExPutsTheCallersWordInBytesFourAndFive) {
  Block cdb;
  const BYTE wire[2] = {0x12, 0x34};
  WORD value;
  // Building the WORD from its wire bytes keeps the check independent of host byte order: the
  // word's bytes land in bytes 4 and 5 as they lie in memory.
  std::memcpy(&value, wire, 2);
  BuildRead10Ex(cdb.data(), SDT_ASIC_REGISTER, 1, value);
  // The length 1 goes to byte 8.
  EXPECT_EQ(cdb, (Block{0x28, 0, 0xB0, 0, 0x12, 0x34, 0, 0, 1, 0}));
}

TEST(CommandBlocks, SixByteAndFixedBlocks) {
  std::array<BYTE, 6> six;
  BuildReserveUnit(six.data(), RESERVE_SCAN_JOB);
  // RESERVE (0x16) and RELEASE (0x17) carry their code in byte 5.
  EXPECT_EQ(six, (std::array<BYTE, 6>{0x16, 0, 0, 0, 0, 2}));
  BuildReleaseUnit(six.data(), RELEASE_CANCEL);
  EXPECT_EQ(six, (std::array<BYTE, 6>{0x17, 0, 0, 0, 0, 1}));
  Block cdb;
  BuildScan(cdb.data(), true);
  // SCAN (0x1B) has byte 4 at 1; the flag adds 0x80 in byte 5.
  EXPECT_EQ(cdb, (Block{0x1B, 0, 0, 0, 1, 0x80, 0, 0, 0, 0}));
  BuildScan(cdb.data(), false);
  EXPECT_EQ(cdb, (Block{0x1B, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
}

// Fixed-format sense: response code 0x70, key in byte 2, additional length 14 at byte 7 (8 + 14 =
// 22 bytes), ASC at byte 12 and ASCQ at byte 13.
std::array<BYTE, 22> Sense(BYTE key, BYTE asc, BYTE ascq) {
  std::array<BYTE, 22> sense{};
  sense[0] = 0x70;
  sense[2] = key;
  sense[7] = 14;
  sense[12] = asc;
  sense[13] = ascq;
  return sense;
}

struct Translation {
  BYTE byteCode;
  DWORD dwordCode;
};

// Runs SenseToErrorCode once and returns both of its outputs for comparison.
Translation Translate(const std::array<BYTE, 22>& sense) {
  Translation t{};
  SenseToErrorCode(sense.data(), &t.byteCode, &t.dwordCode);
  return t;
}

TEST(SenseTranslation, BaseCodesBySenseKey) {
  // (key, byte, dword) with an ASC/ASCQ pair that no row lists.
  const struct {
    BYTE key;
    BYTE byteCode;
    DWORD dwordCode;
  } rows[] = {
      {0, 0, 0},       {1, 123, 2999},  {2, 162, 2001},  {3, 103, 2013},
      {4, 115, 2008},  {5, 116, 2005},  {6, 0, 0},       {7, 123, 2999},
      {8, 162, 2001},  {9, 123, 2999},  {10, 123, 2999}, {11, 159, 2010},
      {12, 123, 2999}, {13, 123, 2999}, {14, 123, 2999}, {15, 123, 2999},
  };
  for (const auto& row : rows) {
    const Translation t = Translate(Sense(row.key, 0x55, 0x55));
    EXPECT_EQ(t.byteCode, row.byteCode) << "key " << int(row.key);
    EXPECT_EQ(t.dwordCode, row.dwordCode) << "key " << int(row.key);
  }
  // Only the low four bits of byte 2 are the key.
  const Translation flagged = Translate(Sense(0xE5, 0x55, 0x55));
  EXPECT_EQ(flagged.byteCode, 116);
  EXPECT_EQ(flagged.dwordCode, 2005u);
}

// Every listed pair, under a key whose base differs from every row (key 5:
// 116/2005) and under key 0 (0/0), so that "keeps the base" shows.
TEST(SenseTranslation, EveryListedPairUnderKeysZeroAndFive) {
  // -1 in a row means that output keeps the key's base; the fields are int and long, so -1 cannot
  // clash with a real code.
  constexpr int kBase = -1;
  const struct {
    BYTE asc, ascq;
    int byteCode;
    long dwordCode;
  } rows[] = {
      {0x00, 0x00, 123, 2999},   {0x00, 0x06, 163, 2023},   {0x15, 0x01, 114, 2999},
      {0x15, 0x02, 188, 3001},   {0x15, 0x03, 189, 3002},   {0x15, 0x04, 179, kBase},
      {0x1A, 0x00, 151, 2005},   {0x20, 0x00, 116, 2005},   {0x24, 0x00, 117, 2005},
      {0x25, 0x00, 118, 2005},   {0x26, 0x00, 119, 2005},   {0x26, 0x01, 118, 2005},
      {0x26, 0x02, 119, 2005},   {0x29, 0x00, 0, 0},        {0x2C, 0x00, 120, 2005},
      {0x2F, 0x00, 130, 2018},   {0x3D, 0x00, 121, 2999},   {0x43, 0x00, 121, 2999},
      {0x44, 0x00, 109, 2999},   {0x44, 0x01, 190, kBase},  {0x44, 0x02, 191, 3003},
      {0x44, 0x03, kBase, 3004}, {0x47, 0x00, 174, 2999},   {0x49, 0x00, 121, 2999},
      {0x60, 0x00, 178, 2007},   {0x60, 0x01, 192, 3005},   {0x60, 0x02, 193, 3006},
      {0x62, 0x00, 115, 2021},   {0x80, 0x01, 103, 2013},   {0x80, 0x02, 104, 2014},
      {0x80, 0x03, 105, 2015},   {0x80, 0x04, 184, 2022},   {0x80, 0x05, 187, 3101},
      {0x80, 0x06, 108, 2017},   {0x80, 0x07, kBase, 3007}, {0xA0, 0x01, 115, 115},
  };
  // Key 4 adds a third base, 115/2008; under key 0, a row marked kBase expects 0.
  const struct {
    BYTE key;
    BYTE baseByte;
    DWORD baseDword;
  } keys[] = {{5, 116, 2005}, {0, 0, 0}, {4, 115, 2008}};
  for (const auto& key : keys) {
    for (const auto& row : rows) {
      const Translation t = Translate(Sense(key.key, row.asc, row.ascq));
      const BYTE wantByte = row.byteCode == kBase ? key.baseByte : BYTE(row.byteCode);
      const DWORD wantDword = row.dwordCode == kBase ? key.baseDword : DWORD(row.dwordCode);
      EXPECT_EQ(t.byteCode, wantByte)
          << "key " << int(key.key) << " ASC " << int(row.asc) << " ASCQ " << int(row.ascq);
      EXPECT_EQ(t.dwordCode, wantDword)
          << "key " << int(key.key) << " ASC " << int(row.asc) << " ASCQ " << int(row.ascq);
    }
  }
}

TEST(SenseTranslation, NotReadyBlankCheckAndAbortedIgnoreThePair) {
  // Keys 2, 8 and 11 answer their base even for 0x29/0x00, which gives 0/0 under keys 0 and 5, and
  // for the listed 0xA0/0x01.
  for (BYTE key : {BYTE(2), BYTE(8), BYTE(11)}) {
    for (auto pair : std::vector<std::array<BYTE, 2>>{{0x29, 0}, {0x00, 0x00}, {0xA0, 1}}) {
      const Translation t = Translate(Sense(key, pair[0], pair[1]));
      EXPECT_EQ(t.byteCode, key == 11 ? 159 : 162);
      EXPECT_EQ(t.dwordCode, key == 11 ? 2010u : 2001u);
    }
  }
}

TEST(SenseTranslation, UnlistedQualifierOfAListedCodeKeepsTheBase) {
  // 0xA0 is listed only with qualifier 0x01, so 0x02 keeps key 4's base 115/2008; likewise
  // 0x29/0x01 keeps key 5's base, although 0x29/0x00 gives 0/0.
  const Translation t = Translate(Sense(4, 0xA0, 0x02));
  EXPECT_EQ(t.byteCode, 115);
  EXPECT_EQ(t.dwordCode, 2008u);
  const Translation u = Translate(Sense(5, 0x29, 0x01));
  EXPECT_EQ(u.byteCode, 116);
  EXPECT_EQ(u.dwordCode, 2005u);
}

}  // namespace
