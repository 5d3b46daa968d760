// NVRAM access of the general class through the simulated NVRAM: the summary
// record, edge data, the member structure, the self-test and the initialisation.
#include <cstring>

#include "memory_fixture.h"
#include "win/base.h"

namespace {

using scanner_test::kByte260Product;
using scanner_test::kGeneralProduct;
using scanner_test::kPairedProduct;
using scanner_test::kSecondPairedProduct;
using scanner_test::MemoryTest;

using NvramTest = MemoryTest;
using Writes = std::vector<std::pair<int, std::vector<std::uint8_t>>>;

TEST_F(NvramTest, SummaryRecordReadsFromAddressZeroWhereverTheRegisterStands) {
  auto s = Connect(kGeneralProduct);
  // Each byte holds its index plus one, so every field can be traced to its offset: Counters[0]
  // takes bytes 0 to 3, which read big-endian as 0x01020304, and Counters[3] takes bytes 12 to 15,
  // giving 0x0D0E0F10.
  for (int i = 0; i < 128; ++i) Mem().nvram[i] = static_cast<std::uint8_t>(i + 1);
  std::memcpy(&Mem().nvram[46], "SERIAL-7", 9);
  // The address register is left far from zero, so a read that started from it would miss the
  // expected values.
  Mem().nvramAddress = 700;

  NvmRecord record;
  // The 0xEE fill shows which fields the read leaves alone: Reserved1 and Reserved2 keep it, while
  // every other field checked here is overwritten.
  std::memset(&record, 0xEE, sizeof(record));
  ASSERT_TRUE(s->ReadNVMData(&record));
  EXPECT_EQ(record.Counters[0], 0x01020304u);
  EXPECT_EQ(record.Counters[3], 0x0D0E0F10u);
  // Words start after the four counters: Words[0] takes bytes 16 and 17, which hold 17 and 18,
  // giving 0x1112.
  EXPECT_EQ(record.Words[0], 0x1112);
  // Words[13] lies 26 bytes further on, at bytes 42 and 43, which hold 43 and 44, giving 0x2B2C.
  EXPECT_EQ(record.Words[13], 0x2B2C);
  EXPECT_STREQ(record.DeviceText, "SERIAL-7");
  EXPECT_EQ(record.Reserved1[0], 0xEE);
  EXPECT_EQ(record.Reserved1[1], 0xEE);
  for (BYTE b : record.Reserved2) ASSERT_EQ(b, 0xEE);
}

TEST_F(NvramTest, EdgeDataKindsRoundTrip) {
  auto s = Connect(kGeneralProduct);
  struct Row {
    BYTE kind;
    // Each row gives the kind, the NVRAM address it writes, and the indices of the two words it
    // carries; the other four words of the record are not sent.
    int address, first, second;
  } const rows[] = {{0, 16, 0, 1}, {1, 20, 2, 4}, {5, 24, 3, 5}};
  for (const Row& row : rows) {
    EdgeData data{{0x1101, 0x2202, 0x3303, 0x4404, 0x5505, 0x6606}};
    // Clearing the log leaves NvramWrites with this kind's writes only.
    device_->ClearCommandLog();
    ASSERT_TRUE(s->SendEdgeData(&data, row.kind));
    const Writes writes = NvramWrites();
    ASSERT_EQ(writes.size(), 1u) << "no update-flag bracket on a general product";
    EXPECT_EQ(writes[0].first, row.address);
    const WORD a = data.Words[row.first], b = data.Words[row.second];
    // Both words go out big-endian. For kind 1, words 2 and 4 (0x3303, 0x5505) become 0x33 0x03
    // 0x55 0x05 at address 20.
    EXPECT_EQ(writes[0].second,
              (std::vector<std::uint8_t>{
                  static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a),
                  static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b)}));
    // Starting from a zeroed record shows that the read fills the same two words the send took.
    EdgeData back{};
    ASSERT_TRUE(s->ReadEdgeData(&back, row.kind));
    EXPECT_EQ(back.Words[row.first], a);
    EXPECT_EQ(back.Words[row.second], b);
  }
}

TEST_F(NvramTest, EdgeDataOfAnUnknownKind) {
  EdgeData data{};
  auto general = Connect(kGeneralProduct);
  EXPECT_FALSE(general->SendEdgeData(&data, 2));
  EXPECT_FALSE(general->ReadEdgeData(&data, 2));
  // The general product refuses kind 2 before any command reaches the device.
  EXPECT_TRUE(Sent().empty());

  auto paired = Connect(kPairedProduct);
  EXPECT_FALSE(paired->SendEdgeData(&data, 2));
  // The paired product sets the update flag at 751 before it checks the kind, and it leaves the
  // flag set when it refuses.
  EXPECT_EQ(NvramWrites(), (Writes{{751, {1}}}));
}

TEST_F(NvramTest, PairedProductsBracketTheirWritesWithTheUpdateFlag) {
  auto s = Connect(kPairedProduct);
  EdgeData data{{0xABCD, 0x1234}};
  ASSERT_TRUE(s->SendEdgeData(&data, 0));
  // The data write is bracketed: 751 is set to 1, then the four data bytes go out, then 751 is set
  // back to 0.
  EXPECT_EQ(NvramWrites(), (Writes{{751, {1}}, {16, {0xAB, 0xCD, 0x12, 0x34}}, {751, {0}}}));
  EXPECT_EQ(Mem().nvram[751], 0);
}

TEST_F(NvramTest, MemberStructureWithoutEntries) {
  auto s = Connect(kGeneralProduct);
  MemberRecord record{};
  ASSERT_TRUE(s->SetMemberOfStructure(0, 0, &record, 0, 0));
  // With a zero header no slot or common-table write happens; the only write is these 8 bytes at
  // 72.
  EXPECT_EQ(NvramWrites(), (Writes{{72, {0x00, 0x00, 0x00, 0xFF, 0x00, 0x01, 0x00, 0x01}}}));
  // The member flag reads TRUE after a structure with no entries; the next test shows it FALSE
  // once entries are written.
  EXPECT_TRUE(s->SetMemberFlag());
}

TEST_F(NvramTest, MemberStructureSlotsAndCommonTable) {
  auto s = Connect(kGeneralProduct);
  MemberRecord record{};
  record.Header = (12u << 8) | 0x20 | (2u << 3);  // 12 entries, slot 2
  for (int i = 0; i < 24; ++i) record.Words[i] = static_cast<WORD>(0x0100 + i);
  ASSERT_TRUE(s->SetMemberOfStructure(0, 0, &record, 0, 0));
  EXPECT_FALSE(s->SetMemberFlag());
  const Writes writes = NvramWrites();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].first, 96);
  ASSERT_EQ(writes[0].second.size(), 24u) << "12 entries run 8 bytes into the next slot";
  // Words[0] = 0x0100 goes out high byte first, as 0x01 0x00.
  EXPECT_EQ(writes[0].second[0], 0x01);
  EXPECT_EQ(writes[0].second[1], 0x00);
  EXPECT_EQ(writes[1].first, 144);
  // Word 12 is 0x0100 + 12 = 0x010C, so the second byte of this write is 0x0C, which is 12.
  EXPECT_EQ(writes[1].second[1], 12);  // word 12 is the first of the common table
  // The third write is two bytes at 78, and its first byte is the entry count, 12.
  EXPECT_EQ(writes[2], (std::pair<int, std::vector<std::uint8_t>>{78, {12, 1}}));
  EXPECT_EQ(record.Words[0], 0x0001) << "the caller's words are byte-swapped in place";
}

TEST_F(NvramTest, MemberStructureWithSlotZeroFailsAfterTheBracket) {
  auto s = Connect(kPairedProduct);
  MemberRecord record{};
  record.Header = (3u << 8) | 0x20;
  record.Words[0] = 0x1234;
  // Without slot bits in the header the call fails, but only after the paired product's bracket
  // has opened.
  EXPECT_FALSE(s->SetMemberOfStructure(0, 0, &record, 0, 0));
  EXPECT_EQ(NvramWrites(), (Writes{{751, {1}}}));
  // The caller's words are already byte-swapped when the failure comes.
  EXPECT_EQ(record.Words[0], 0x3412);
}

TEST_F(NvramTest, SelfTestRestoresTheWordsAndCatchesABadCell) {
  auto s = Connect(kGeneralProduct);
  // Known values at 28 and 16 let the test check that the self-test puts each word back.
  FillNvram(28, {0x12, 0x34});
  FillNvram(16, {0xAA, 0xBB});
  ASSERT_TRUE(s->TestNVM());
  EXPECT_EQ(Mem().nvram[28], 0x12);
  EXPECT_EQ(Mem().nvram[29], 0x34);
  EXPECT_EQ(Mem().nvram[16], 0xAA);

  // A weak cell at 37 is enough to make the check fail.
  Mem().weakCells = {37};
  EXPECT_FALSE(s->TestNVM());
  BYTE code = 0;
  s->GetScannerStatus(nullptr, nullptr, nullptr, &code);
  EXPECT_EQ(code, 0) << "a failed check sets no error code of its own";
}

// Builds an init record with tag 40, the given text, 0x77 at Byte260 and model bytes 1 to 6.
NvmInitRecord InitRecord(const char* text) {
  NvmInitRecord r{};
  r.Tag = 40;
  std::strncpy(r.Text, text, sizeof(r.Text));
  r.Byte260 = 0x77;
  const BYTE model[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(r.ModelBytes, model, 6);
  return r;
}

TEST_F(NvramTest, InitializeWritesTheImageDateAndText) {
  auto s = Connect(kGeneralProduct);
  // Filling with 0x5A shows which bytes the initialisation does not write.
  Mem().nvram.fill(0x5A);
  NvmInitRecord record = InitRecord("DEVICE TEXT");
  ASSERT_TRUE(s->InitializeNVM(&record));
  const auto& n = Mem().nvram;
  EXPECT_EQ(n[71], 15);
  EXPECT_EQ(n[751], 1);
  EXPECT_EQ(n[0], 0);
  EXPECT_EQ(n[1792], 0xFF);
  EXPECT_EQ(n[2043], 0xFF);
  EXPECT_EQ((std::vector<std::uint8_t>(n.begin() + 2044, n.end())),
            (std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_STREQ(reinterpret_cast<const char*>(&n[46]), "DEVICE TEXT");
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // The local month and year are stored as big-endian words at 28 and 32.
  EXPECT_EQ((n[28] << 8) | n[29], now.wMonth);
  EXPECT_EQ((n[32] << 8) | n[33], now.wYear);
  EXPECT_EQ(n[260], 0) << "only the byte-260 products take it";
  EXPECT_EQ(n[1024], 0) << "not the RQ6650 model";
  EXPECT_EQ(record.Byte260, 0) << "tag 40 clears byte 44 of the record";
}

TEST_F(NvramTest, InitializeByProduct) {
  {
    // With tag 41 the byte-260 product copies Byte260 into NVRAM 260; the general product with tag
    // 40 leaves 0 there.
    auto s = Connect(kByte260Product);
    NvmInitRecord record = InitRecord("X");
    record.Tag = 41;
    ASSERT_TRUE(s->InitializeNVM(&record));
    EXPECT_EQ(Mem().nvram[260], 0x77);
  }
  {
    auto s = Connect(kSecondPairedProduct);
    NvmInitRecord record = InitRecord("X");
    ASSERT_TRUE(s->InitializeNVM(&record));
    const auto& n = Mem().nvram;
    EXPECT_EQ(n[1193], 0xFF);
    EXPECT_EQ(n[1195], 0);
    EXPECT_EQ(n[1197], 0xFF) << "24 bytes of 0xFF at 1197 follow the image";
    EXPECT_EQ(n[1220], 0xFF);
    EXPECT_EQ(n[751], 0) << "the bracket closes";
  }
}

// A lower-case product string still selects the model branch, so the product match ignores case.
TEST_F(NvramTest, InitializeTakesTheModelBranchWhateverTheCase) {
  devsim::DeviceConfig config;
  ASSERT_TRUE(devsim::CatalogueConfig(kGeneralProduct, &config));
  config.inquiry.product = "rq6650 plus";
  // The device is built by hand so that its inquiry product string can be changed before
  // connection.
  device_ = std::make_shared<devsim::Device>(config);
  devsim::Attach(0, device_);
  MfpScanner s;
  ASSERT_TRUE(s.InitializeScanner());
  NvmInitRecord record = InitRecord("X");
  ASSERT_TRUE(s.InitializeNVM(&record));
  const auto& n = Mem().nvram;
  EXPECT_EQ((std::vector<std::uint8_t>(n.begin() + 1024, n.begin() + 1030)),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(n[1036], 10);
  EXPECT_EQ(n[1047], 202);
  EXPECT_EQ(n[1048], 0xFF);
}

TEST_F(NvramTest, AFailedCommandEndsTheOperation) {
  auto s = Connect(kGeneralProduct);
  devsim::Fault fault;
  // The fault refuses the command with opcode 0x2A and data type 0x85, so SendEdgeData fails.
  fault.opcode = 0x2A;
  fault.dataType = 0x85;
  fault.sense = {5, 0x24, 0};
  device_->AddFault(fault);
  EdgeData data{};
  EXPECT_FALSE(s->SendEdgeData(&data, 0));
  DWORD dw = 0;
  s->GetScannerStatusEx(nullptr, nullptr, nullptr, &dw);
  EXPECT_EQ(dw, 117u) << "the byte code stays in the 32-bit code";
}

}  // namespace
