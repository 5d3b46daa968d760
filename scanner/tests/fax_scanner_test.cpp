// The fax-MFP class: ability record, NVRAM check, panel keys, button id, LCD text,
// printable area and the NVRAM value accessors, through the simulated fax MFP.
#include <cstring>

#include "memory_fixture.h"

namespace {

using scanner_test::kFaxProduct;
using scanner_test::MemoryTest;

// SetUp clears the class-level panel-key table of FaxMfpScanner, so each test starts with the
// table unread and ButtonIdReadsThePanelKeyTableOnce can count exactly one read.
class FaxScannerTest : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    FaxMfpScanner::ForgetPanelKeyTable();
  }
  // Returns a copy of the key codes the simulated device has recorded so far.
  std::vector<std::uint16_t> Keys() { return Mem().panelKeys; }
};

// Gives times copies of one key code; times must not be negative, since the cast to size_t would
// make it huge.
std::vector<std::uint16_t> Repeat(std::uint16_t key, int times) {
  return std::vector<std::uint16_t>(static_cast<std::size_t>(times), key);
}

// Concatenates the parts in order, e.g. Join({{1}, {2, 3}}) gives {1, 2, 3}.
std::vector<std::uint16_t> Join(std::initializer_list<std::vector<std::uint16_t>> parts) {
  std::vector<std::uint16_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The sixteen key codes (1 + 7 + 1 + 4 + 2 + 1) that every simulated key sequence is expected to
// start with.
const std::vector<std::uint16_t> kOpening =
    Join({{0xFBF7}, Repeat(0xFBFB, 7), {0xFBFE}, Repeat(0xFBFB, 4), Repeat(0xFBFE, 2), {0xEFEF}});

// Size 5 is the value SetSimulatePushButton accepts; SimulatedKeysRefusedChoices shows 6 refused.
SimulateKeyRecord KeyRecord(BYTE first, BYTE second, WORD number) {
  SimulateKeyRecord r{};
  r.Size = 5;
  r.FirstChoice = first;
  r.SecondChoice = second;
  r.Number = number;
  return r;
}

TEST_F(FaxScannerTest, AbilityRecordOfTheFaxClass) {
  auto s = Connect<FaxMfpScanner>(kFaxProduct);
  ScannerAbilityEx a{};
  ASSERT_TRUE(s->GetScannerAbilityEx(&a));
  EXPECT_EQ(std::memcmp(a.Interface, "USB\0\0\0\0\0\0\0\0\0", 12), 0);
  EXPECT_EQ(a.MaxXRes, 9600);
  EXPECT_EQ(a.MaxYRes, 9600);
  EXPECT_EQ(a.AuxMaxXRes, 9600);
  EXPECT_EQ(a.AuxMaxYRes, 9600);
  EXPECT_STREQ(a.Product, "FAXMFP-0401");
  // Only bytes 4 to 7 of the firmware version are compared, the trailing zero byte included.
  EXPECT_EQ(std::string(a.FirmwareVersion + 4, 4), std::string("-14\0", 4));
}

TEST_F(FaxScannerTest, ButtonIdReadsThePanelKeyTableOnce) {
  auto s = Connect<FaxMfpScanner>(kFaxProduct);
  ASSERT_TRUE(s->SendButtonID(0x0102));
  ASSERT_TRUE(s->SendButtonID(0x0304));
  int tableReads = 0;
  std::vector<devsim::Cdb> blocks;
  for (const auto& c : Sent()) {
    // 0x28 and 0x2A are the SCSI READ(10) and WRITE(10) opcodes; byte 2 tells the data types
    // apart.
    if (c.cdb[0] == 0x28 && c.cdb[2] == 0x6D) ++tableReads;
    if (c.cdb[0] == 0x2A && c.cdb[2] == 0x6E) blocks.push_back(c.cdb);
  }
  EXPECT_EQ(tableReads, 1);
  ASSERT_EQ(blocks.size(), 2u);
  // Byte 8, the low byte of the transfer length, is 2: one two-byte button id per write.
  EXPECT_EQ(blocks[0], (devsim::Cdb{0x2A, 0x00, 0x6E, 0x03, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}));
  EXPECT_EQ(Mem().buttonIds, (std::vector<std::uint16_t>{0x0102, 0x0304}));
}

TEST_F(FaxScannerTest, LcdTextHasTheLengthOfTheTable) {
  auto s = Connect<FaxMfpScanner>(kFaxProduct);
  // Bytes 4 and 5 of the panel-key table hold the text length as a big-endian word, here 0x0022 =
  // 34.
  Mem().panelKeyTable[4] = 0;
  Mem().panelKeyTable[5] = 34;  // word 1, big-endian
  Mem().lcdText.assign(34, 0);
  std::memcpy(&Mem().lcdText[0], "FAX READY", 9);
  std::memcpy(&Mem().lcdText[17], "12:00", 5);
  char text[40];
  std::memset(text, '#', sizeof(text));
  ASSERT_TRUE(s->GetLCDText(text));
  EXPECT_STREQ(text, "FAX READY");
  EXPECT_STREQ(text + 17, "12:00");
  // The text holds zero bytes inside it (at 9 and 22), so its length comes from the table and not
  // a terminator; the '#' left at 34 shows nothing past that length is written.
  EXPECT_EQ(text[34], '#');
}

TEST_F(FaxScannerTest, SimulatedKeysKeyEveryDigit) {
  auto s = Connect<FaxMfpScanner>(kFaxProduct);
  SimulateKeyRecord r = KeyRecord(0, 0, 1234);
  ASSERT_TRUE(s->SetSimulatePushButton(&r));
  // 1234 gives one code per digit, four in all, between the opening and the closing 0xEFFB.
  EXPECT_EQ(Keys(), Join({kOpening, {0xF7FB, 0xF7FE, 0xF7EF, 0xFBDF}, {0xEFFB}}));

  Mem().panelKeys.clear();
  r = KeyRecord(3, 2, 7);
  ASSERT_TRUE(s->SetSimulatePushButton(&r));
  EXPECT_EQ(Keys(), Join({kOpening,
                          {0xFBF7},
                          Repeat(0xFBFB, 6),
                          {0xFBFE, 0xFBFB, 0xFBFE},
                          {0xFBFB, 0xFBFE},
                          {0xFBF7, 0xFBFE, 0xFBFB, 0xFBFE},
                          {0xFBFB, 0xFBFB, 0xFBFE},
                          {0xFBBF},
                          {0xEFFB}}));
}

TEST_F(FaxScannerTest, SimulatedKeysRefusedChoices) {
  auto s = Connect<FaxMfpScanner>(kFaxProduct);
  // A Size of 6 is refused before any key is sent.
  SimulateKeyRecord r = KeyRecord(0, 0, 0);
  r.Size = 6;
  EXPECT_FALSE(s->SetSimulatePushButton(&r));
  EXPECT_TRUE(Keys().empty());

  // FirstChoice 5 is refused only after keys have gone out: 26 codes stay recorded, the 16 of the
  // opening plus ten more, and the status code becomes 151.
  r = KeyRecord(5, 1, 0);
  EXPECT_FALSE(s->SetSimulatePushButton(&r));
  EXPECT_EQ(Keys().size(), 26u);
  BYTE code = 0;
  // Null byte pointers are passed, so this status call is expected to accept them.
  s->GetScannerStatus(nullptr, nullptr, nullptr, &code);
  EXPECT_EQ(code, 151);
}

TEST_F(FaxScannerTest, NvramValueAccessors) {
  auto s = Connect<FaxMfpScanner>(kFaxProduct);
  // The bytes at 608 hold the big-endian words 1, 2, 3, 4; the getter hands them back as 1, 3, 2,
  // 4.
  FillNvram(608, {0, 1, 0, 2, 0, 3, 0, 4});
  WORD words[4] = {};
  ASSERT_TRUE(s->GetNVRamWords608(words));
  EXPECT_EQ((std::vector<WORD>(words, words + 4)), (std::vector<WORD>{1, 3, 2, 4}));

  // The pair lands at NVRAM bytes 634 to 637 low byte first: 0x1234 as 34 12, then 0x5678 as 78
  // 56.
  ASSERT_TRUE(s->SetNVRamWordPair(0x1234, 0x5678));
  EXPECT_EQ((std::vector<std::uint8_t>(Mem().nvram.begin() + 634, Mem().nvram.begin() + 638)),
            (std::vector<std::uint8_t>{0x34, 0x12, 0x78, 0x56}));
  WORD a = 0, b = 0;
  ASSERT_TRUE(s->GetNVRamWordPair(&a, &b));
  EXPECT_EQ(a, 0x1234);
  EXPECT_EQ(b, 0x5678);

  ASSERT_TRUE(s->SetNVRamFloat(1.5f));
  // Exact equality after reading back shows the floats round trip unchanged, a negative and a
  // large value included.
  ASSERT_TRUE(s->SetNVRamFloatPair(-2.25f, 1e10f));
  float f = 0, g = 0, h = 0;
  ASSERT_TRUE(s->GetNVRamFloat(&f));
  ASSERT_TRUE(s->GetNVRamFloatPair(&g, &h));
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(g, -2.25f);
  EXPECT_EQ(h, 1e10f);
}

TEST_F(FaxScannerTest, NvramCheckComparesTheSerialSuffixExactly) {
  auto s = Connect<FaxMfpScanner>(kFaxProduct);
  // Eight bytes are copied, so the stored suffix carries its terminating zero, and the record
  // holds it at offset 14.
  std::memcpy(&Mem().nvram[46], "ab12cd3", 8);
  NvmInitRecord record{};
  BYTE* bytes = reinterpret_cast<BYTE*>(&record);
  std::memcpy(bytes + 14, "ab12cd3", 8);
  EXPECT_TRUE(s->CheckNVMData(&record));
  // Case matters: the upper-case copy is refused.
  std::memcpy(bytes + 14, "AB12CD3", 8);
  EXPECT_FALSE(s->CheckNVMData(&record));
  device_->ClearCommandLog();
  // Seven bytes over the previous copy leave ab12cd followed by two zeros, which differs from the
  // stored suffix at byte 6; the check must decide this without sending any command.
  std::memcpy(bytes + 14, "ab12cd", 7);
  EXPECT_FALSE(s->CheckNVMData(&record));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(FaxScannerTest, PrintableAreaGoesBigEndian) {
  auto s = Connect<FaxMfpScanner>(kFaxProduct);
  // Four words then four bytes: the words go out high byte first, giving 1 to 8, and the bytes
  // follow as they are.
  PrintableArea area{{0x0102, 0x0304, 0x0506, 0x0708}, {9, 10, 11, 12}};
  ASSERT_TRUE(s->SendPrintableArea(&area));
  EXPECT_EQ(Mem().printableArea,
            (std::array<std::uint8_t, 12>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(area.Values[0], 0x0102) << "the caller's record is left alone";
}

}  // namespace
