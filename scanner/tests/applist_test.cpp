// LCD information and the application list through the simulated device, whose
// checksum is the list checksum of the utility's record.
#include <cstring>
#include <string>

#include "memory_fixture.h"

namespace {

using scanner_test::kGeneralProduct;
using scanner_test::MemoryTest;

using AppListTest = MemoryTest;

// A list record as the utility builds it: checksum, count, entries of `size` bytes.
std::vector<BYTE> ListRecord(int count, int size) {
  // An 8-byte header, then count entries of size bytes, all space-filled so each name is
  // space-padded; byte 7 holds the count, so count must stay below 256.
  std::vector<BYTE> r(8 + static_cast<std::size_t>(count) * size, ' ');
  r[4] = r[5] = r[6] = 0;
  r[7] = static_cast<BYTE>(count);
  for (int i = 0; i < count; ++i) {
    const std::string name = "App " + std::to_string(i);
    std::memcpy(&r[8 + i * size], name.data(), name.size());
  }
  // The checksum covers byte 4 to the end (three zero bytes, the count and the entries) and is
  // stored big-endian in bytes 2 and 3, with bytes 0 and 1 zero; 12 entries of 30 bytes make 8 +
  // 360 = 368.
  const std::uint16_t crc = devsim::AppListChecksum(r.data() + 4, r.size() - 4);
  r[0] = r[1] = 0;
  r[2] = static_cast<BYTE>(crc >> 8);
  r[3] = static_cast<BYTE>(crc);
  return r;
}

TEST_F(AppListTest, DeviceChecksumMatchesTheListChecksumCheckValues) {
  const std::string digits = "123456789";
  EXPECT_EQ(devsim::AppListChecksum(reinterpret_cast<const std::uint8_t*>(digits.data()), 9),
            0x593C);
  EXPECT_EQ(devsim::AppListChecksum(reinterpret_cast<const std::uint8_t*>("abc"), 3), 0x9738);
  const std::uint8_t zero = 0;
  EXPECT_EQ(devsim::AppListChecksum(&zero, 1), 0x0000);
  EXPECT_EQ(devsim::AppListChecksum(&zero, 0), 0xFFFF);
}

TEST_F(AppListTest, LcdInformationFields) {
  auto s = Connect(kGeneralProduct);
  Mem().lcdInformation = {0x05, 0x00, 0x01, 0x2C, 0x00, 0x10, 0x0C, 0x08, 0xEE};
  LcdInformation info{};
  ASSERT_TRUE(s->ReadLcdInformation(&info));
  EXPECT_EQ(info.Byte0, 0x05);
  EXPECT_EQ(info.Byte1, 0x00);
  // Bytes 2 and 3 are read big-endian, so 0x01 0x2C is 300; bytes 4 and 5 give 16, and the
  // trailing 0xEE lies beyond the checked fields.
  EXPECT_EQ(info.Word2, 300);
  EXPECT_EQ(info.Word4, 16);
  EXPECT_EQ(info.MaxEntries, 12);
  EXPECT_EQ(info.EntrySize, 8);

  // A fault on READ(10) for data type 0xC1 makes the read fail; the caller's eight bytes then keep
  // their 0x66 fill, so nothing is copied out on failure.
  devsim::Fault fault;
  fault.opcode = 0x28;
  fault.dataType = 0xC1;
  fault.sense = {4, 0x44, 0};
  device_->AddFault(fault);
  LcdInformation untouched;
  std::memset(&untouched, 0x66, sizeof(untouched));
  EXPECT_FALSE(s->ReadLcdInformation(&untouched));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(reinterpret_cast<BYTE*>(&untouched)[i], 0x66);
}

TEST_F(AppListTest, ChecksumGoesOutAsItsLow16Bits) {
  auto s = Connect(kGeneralProduct);
  // Only the low 16 bits go out, big-endian and followed by two zero bytes; the 0x0001 above them
  // is dropped, so 0xA2B3 is what reads back.
  ASSERT_TRUE(s->SendAppList(0x0001A2B3));
  EXPECT_EQ(SentData(0xC1).back(), (std::vector<std::uint8_t>{0xA2, 0xB3, 0x00, 0x00}));
  DWORD checksum = 0;
  ASSERT_TRUE(s->ReadAppList(&checksum));
  EXPECT_EQ(checksum, 0xA2B3u);
}

TEST_F(AppListTest, WholeRecordReachesTheDeviceAndItsChecksumComesBack) {
  auto s = Connect(kGeneralProduct);
  for (int count : {3, 12}) {
    std::vector<BYTE> record = ListRecord(count, 30);  // 12 entries: 368 bytes
    ASSERT_TRUE(s->SendApplistAndCheckSum(static_cast<WORD>(record.size()),
                                          reinterpret_cast<AppListRecord*>(record.data())))
        << count;
    EXPECT_EQ(Mem().appList, record);
    DWORD checksum = 0;
    ASSERT_TRUE(s->ReadAppList(&checksum));
    // The checksum read back is the one stored in the record's bytes 2 and 3.
    EXPECT_EQ(checksum, static_cast<DWORD>((record[2] << 8) | record[3]));
  }
  std::vector<BYTE> bad = ListRecord(2, 8);
  // Flipping one bit of the stored checksum makes the call answer FALSE.
  bad[3] ^= 1;
  EXPECT_FALSE(s->SendApplistAndCheckSum(static_cast<WORD>(bad.size()),
                                         reinterpret_cast<AppListRecord*>(bad.data())));
}

TEST_F(AppListTest, ListKey) {
  auto s = Connect(kGeneralProduct);
  ASSERT_TRUE(s->SendApplistKey());
  EXPECT_EQ(Mem().appListKey, (std::array<std::uint8_t, 4>{'M', 'R', 'L', 'K'}));
}

}  // namespace
