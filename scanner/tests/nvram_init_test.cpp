// NVRAM initialise and repair of the fax MFP: the image written to the simulated
// NVRAM, the defaults ini, the serial-number checks and the verification.
#include <cstring>
#include <string>

#include "memory_fixture.h"
#include "win/profile.h"

namespace {

using scanner_test::kFaxProduct;
using scanner_test::MemoryTest;

class NvramInitTest : public MemoryTest {
 protected:
  // Copies count bytes of the simulated NVRAM, starting at the given address.
  std::vector<std::uint8_t> Bytes(int from, int count) {
    return std::vector<std::uint8_t>(Mem().nvram.begin() + from,
                                     Mem().nvram.begin() + from + count);
  }
  // The terminator is left out, to match stored text.
  static std::vector<std::uint8_t> Text(const char* text) {
    return std::vector<std::uint8_t>(text, text + std::strlen(text));
  }
  DWORD DwordCode(MfpScanner& s) {
    DWORD code = 0;
    s.GetScannerStatusEx(nullptr, nullptr, nullptr, &code);
    return code;
  }
};

// strncpy copies at most 18 bytes into a zeroed record, so a 17-character serial keeps its
// terminator.
NvmInitRecord Serial(const char* serial) {
  NvmInitRecord r{};
  r.Tag = 41;
  std::strncpy(reinterpret_cast<char*>(&r) + 4, serial, 18);
  return r;
}

TEST_F(NvramInitTest, InitialiseWritesTheWholeImageAndVerifiesIt) {
  auto s = Connect<FaxMfpScanner>(kFaxProduct);
  // The 0x5A fill shows any byte the image leaves unwritten, such as byte 2046.
  Mem().nvram.fill(0x5A);
  NvmInitRecord record = Serial("DV61M5310-SA12345");
  ASSERT_TRUE(s->InitializeNVM(&record));

  // The model block is a length byte (12) then "Dorvick ZF41", followed by a length byte (21) then
  // the maker's name.
  std::vector<std::uint8_t> model = {12};
  const auto name = Text("Dorvick ZF41");
  model.insert(model.end(), name.begin(), name.end());
  model.push_back(21);
  const auto maker = Text("Dorvick International");
  model.insert(model.end(), maker.begin(), maker.end());
  EXPECT_EQ(Bytes(312, static_cast<int>(model.size())), model);
  EXPECT_EQ(Bytes(46, 7), Text("SA12345")) << "the suffix as the caller gave it";
  // The caller's record is left holding the serial in lower case.
  EXPECT_STREQ(reinterpret_cast<const char*>(&record) + 4, "dv61m5310-sa12345");
  EXPECT_EQ(Bytes(310, 2), (std::vector<std::uint8_t>{0x04, 0x01}));
  EXPECT_EQ(Bytes(384, 7), Text("9999999"));
  EXPECT_EQ(Bytes(1028, 7), Text("SA12345"));
  EXPECT_EQ(Bytes(1720, 8), (std::vector<std::uint8_t>{1, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(Mem().nvram[71], 15);
  EXPECT_EQ(Mem().nvram[261], 1);
  EXPECT_EQ(Mem().nvram[605], 240);
  EXPECT_EQ(Mem().nvram[606], 4);
  EXPECT_EQ(Mem().nvram[1935], 0);
  EXPECT_EQ(Mem().nvram[1936], 0xFF);
  EXPECT_EQ(Bytes(2044, 4), (std::vector<std::uint8_t>{0, 0, 0x5A, 0})) << "2046 is not written";
  // Defaults of keys without an ini file.
  EXPECT_EQ(Bytes(1280, 4), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xF5}));
  EXPECT_EQ(Bytes(1580, 4), (std::vector<std::uint8_t>{0x55, 0x55, 0x55, 0x55}));
  EXPECT_EQ(Bytes(1368, 4), (std::vector<std::uint8_t>{0x00, 0x00, 0xFF, 0x00}));
}

TEST_F(NvramInitTest, DefaultsIniValuesAndTheirRanges) {
  auto s = Connect<FaxMfpScanner>(kFaxProduct);
  ASSERT_TRUE(WritePrivateProfileStringA("MarloNVRamDefault", "DIAL_TIMEOUT", "70",
                                         "c:\\MarloInitNVRam.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("MarloNVRamDefault", "Entries_used", "513",
                                         "c:\\MarloInitNVRam.ini"));
  ASSERT_TRUE(
      WritePrivateProfileStringA("Marlo NVRam", "Delay_Hour", "5", "c:\\MarloInitNVRam.ini"));
  NvmInitRecord record = Serial("dv61m5312-sb9zz7x");
  ASSERT_TRUE(s->InitializeNVM(&record));
  // 70 is stored as four bytes, most significant first. Entries_used 513 (0x0201) becomes 0x02
  // 0x01 at address 1206.
  EXPECT_EQ(Bytes(1296, 4), (std::vector<std::uint8_t>{0, 0, 0, 70}));
  EXPECT_EQ(Bytes(1206, 2), (std::vector<std::uint8_t>{0x02, 0x01}));
  EXPECT_EQ(Mem().nvram[1216], 5);

  // A value too wide for its field never reaches the device.
  ASSERT_TRUE(
      WritePrivateProfileStringA("Marlo NVRam", "Delay_Hour", "300", "c:\\MarloInitNVRam.ini"));
  device_->ClearCommandLog();
  record = Serial("dv61m5312-sb9zz7x");
  // Delay_Hour 300 does not fit in one byte, so nothing is written and status code 2005 is set.
  EXPECT_FALSE(s->InitializeNVM(&record));
  EXPECT_TRUE(NvramWrites().empty());
  EXPECT_EQ(DwordCode(*s), 2005u);
}

TEST_F(NvramInitTest, SerialNumbersAgainstTheFormat) {
  auto s = Connect<FaxMfpScanner>(kFaxProduct);
  // Each bad serial is refused before any command is sent and sets code 2005.
  for (const char* bad : {"dv61m5310-sa1e345", "dv61m5310-sa1234", "xx61m5310-sa12345",
                          "dv61m5310-sc12345", "dv61m5310-sa12s45"}) {
    device_->ClearCommandLog();
    NvmInitRecord record = Serial(bad);
    EXPECT_FALSE(s->InitializeNVM(&record)) << bad;
    EXPECT_TRUE(Sent().empty()) << bad;
    EXPECT_EQ(DwordCode(*s), 2005u) << bad;
  }
  NvmInitRecord unknownPart = Serial("dv61m9999-sa12345");
  EXPECT_FALSE(s->InitializeNVM(&unknownPart));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(NvramInitTest, RepairKeepsTheDevicesOwnBytes) {
  auto s = Connect<FaxMfpScanner>(kFaxProduct);
  // Bytes 72 to 205 carry distinct values, so the check shows each one was kept.
  for (int i = 72; i <= 205; ++i) Mem().nvram[i] = static_cast<std::uint8_t>(i);
  Mem().nvram[0] = 0x77;
  Mem().nvram[1100] = 0x66;
  NvmInitRecord record = Serial("DV61M5316-SA12345");
  ASSERT_TRUE(s->SetRepairValueToNVRam(&record));
  for (int i = 72; i <= 205; ++i) ASSERT_EQ(Mem().nvram[i], i);
  EXPECT_EQ(Mem().nvram[0], 0);
  EXPECT_EQ(Mem().nvram[1100], 0);
  // For part 5316 the product bytes are 0x04 0x02. The serial goes to address 384, and address
  // 1028 is cleared.
  EXPECT_EQ(Bytes(310, 2), (std::vector<std::uint8_t>{0x04, 0x02})) << "the row's product id";
  EXPECT_EQ(Bytes(384, 7), Text("SA12345"));
  EXPECT_EQ(Bytes(1028, 7), std::vector<std::uint8_t>(7, 0));

  device_->ClearCommandLog();
  NvmInitRecord unknownPart = Serial("DV61M0000-SA12345");
  EXPECT_FALSE(s->SetRepairValueToNVRam(&unknownPart));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(NvramInitTest, VerificationCatchesADifferenceBelow1712Only) {
  auto s = Connect<FaxMfpScanner>(kFaxProduct);
  // A mismatch at address 1800 still passes, but one at address 700 makes initialisation fail.
  Mem().weakCells = {1800};
  NvmInitRecord record = Serial("dv61m5310-sa12345");
  EXPECT_TRUE(s->InitializeNVM(&record));
  Mem().weakCells = {700};
  record = Serial("dv61m5310-sa12345");
  EXPECT_FALSE(s->InitializeNVM(&record));
}

}  // namespace
