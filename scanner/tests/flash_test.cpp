// Flash memory, LCD string and panel parameters through the simulated flash areas.
#include <cstring>
#include <numeric>

#include "memory_fixture.h"

namespace {

using scanner_test::kGeneralProduct;
using scanner_test::MemoryTest;

using FlashTest = MemoryTest;

// Gathers, in log order, the 24-bit transfer length of each logged command whose opcode and
// data-type byte (cdb[2]) match. The length is read from cdb bytes 6 to 8, most significant byte
// first; for example, bytes 0x00 0x80 0x00 give 32768.
std::vector<std::uint32_t> ChunkSizes(const std::vector<devsim::LoggedCommand>& log,
                                      std::uint8_t op, std::uint8_t dataType) {
  std::vector<std::uint32_t> sizes;
  for (const auto& c : log) {
    if (c.cdb[0] == op && c.cdb[2] == dataType) {
      sizes.push_back((static_cast<std::uint32_t>(c.cdb[6]) << 16) | (c.cdb[7] << 8) | c.cdb[8]);
    }
  }
  return sizes;
}

// The expected flags, 0x1F, differ from the device's 0x1B only in bit 0x04, so the read sets that
// bit. 2592 is stored big-endian in the first two format bytes, and the expected line size of 7776
// is three times that value.
TEST_F(FlashTest, InformationRecordInHostOrderWithTheLineSizeOfTheFormat) {
  auto s = Connect(kGeneralProduct);
  Mem().info.flags = 0x1B;
  Mem().info.area1Size = 0x00012345;
  Mem().info.prnuSize = 1234;
  Mem().info.words = {1, 2, 3, 0x0A0B0C0D};
  Mem().calibrationFormat[0] = 2592 >> 8;
  Mem().calibrationFormat[1] = 2592 & 0xFF;
  Mem().calibrationFormat[2] = 1;
  FlashRamInfo info{};
  ASSERT_TRUE(s->ReadFlashRAMInfo(&info));
  EXPECT_EQ(info.Flags, 0x1F);
  EXPECT_EQ(DWORD{info.Area1Size}, 0x12345u);
  EXPECT_EQ(DWORD{info.PrnuLineSize}, 7776u);
  EXPECT_EQ(DWORD{info.Words[3]}, 0x0A0B0C0Du);
  EXPECT_EQ(s->PrnuSize(), 1234u) << "the device's own word is kept as the PRNU size";
}

// 70000 bytes must be split into two full 32768-byte SEND(10) chunks and a 4464-byte remainder
// (32768 + 32768 + 4464 = 70000), for each of the four areas.
TEST_F(FlashTest, AreasLargerThanAChunkGoInChunksBothWays) {
  auto s = Connect(kGeneralProduct);
  std::vector<BYTE> data(70000);
  // The i / 251 term keeps the pattern from repeating every 256 bytes, so a chunk placed at the
  // wrong offset would not read back equal.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 13 + i / 251);
  for (FlashRamType area : {1, 2, 7, 8}) {
    // The log is cleared for each area, so ChunkSizes sees only that area's write. The read's
    // commands are left out because they do not match opcode 0x2A.
    device_->ClearCommandLog();
    ASSERT_TRUE(s->WriteFlashRAMData(data.data(), static_cast<DWORD>(data.size()), area))
        << int(area);
    EXPECT_EQ(ChunkSizes(Sent(), 0x2A, 0x86), (std::vector<std::uint32_t>{32768, 32768, 4464}));
    std::vector<BYTE> back(data.size());
    ASSERT_TRUE(s->ReadFlashRAMData(back.data(), static_cast<DWORD>(back.size()), area));
    EXPECT_EQ(back, data) << "area " << int(area) << " read back whole";
  }
  // A zero length still reports success in both directions.
  EXPECT_TRUE(s->WriteFlashRAMData(data.data(), 0, 2));
  EXPECT_TRUE(s->ReadFlashRAMData(data.data(), 0, 2));
}

TEST_F(FlashTest, PrnuAreaExpandsGreyAndStaysInsideTheBuffer) {
  auto s = Connect(kGeneralProduct);
  // ReadFlashRAMInfo must run first, so the scanner keeps 9 as the PRNU size.
  Mem().info.prnuSize = 9;
  Mem().prnuData = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
  FlashRamInfo info{};
  ASSERT_TRUE(s->ReadFlashRAMInfo(&info));

  // The '#' fill shows which bytes the read did not touch.
  std::vector<BYTE> buffer(12, '#');
  ASSERT_TRUE(s->ReadFlashRAMData(buffer.data(), 9, 3));
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "aaabbbccc###");

  std::fill(buffer.begin(), buffer.end(), '#');
  // With room for 5 bytes, only one whole tripled byte fits. The next two bytes are zeroed, and
  // nothing past them is written.
  ASSERT_TRUE(s->ReadFlashRAMData(buffer.data(), 5, 3));
  // A buffer shorter than the PRNU size takes what fits and nothing past its end.
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string("aaa\0\0#######", 12));

  RawDataControl colour{};
  colour.ColourMode = 4;
  // Colour mode 4 makes area 3 come back as stored, with no tripling.
  ASSERT_TRUE(s->SendRawDataControl(&colour));
  std::fill(buffer.begin(), buffer.end(), '#');
  // The buffer holds 12 bytes, but only the 9 PRNU bytes are copied.
  ASSERT_TRUE(s->ReadFlashRAMData(buffer.data(), 12, 3));
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "abcdefghi###");
}

TEST_F(FlashTest, LcdStringLimitAndRoundTrip) {
  auto s = Connect(kGeneralProduct);
  char text[81];
  std::memset(text, 'L', sizeof(text));
  // 81 characters are refused before any command is sent, and the refusal leaves status code 151.
  EXPECT_FALSE(s->SetLCD_String(text, 81));
  EXPECT_TRUE(Sent().empty());
  BYTE code = 0;
  s->GetScannerStatus(nullptr, nullptr, nullptr, &code);
  EXPECT_EQ(code, 151);

  ASSERT_TRUE(s->SetLCD_String(text, 80));
  const auto sent = SentData(0x86);
  ASSERT_EQ(sent.size(), 1u);
  // The single 84-byte send is a 4-byte header ending in the length (80), followed by the 80
  // characters.
  ASSERT_EQ(sent[0].size(), 84u);
  EXPECT_EQ((std::vector<std::uint8_t>(sent[0].begin(), sent[0].begin() + 4)),
            (std::vector<std::uint8_t>{0x00, 0xFF, 0xFF, 80}));

  ASSERT_TRUE(s->SetLCD_String(const_cast<char*>("HELLO"), 5));
  char back[100];
  // The length goes in as the buffer's capacity and comes back as the area's size.
  BYTE length = sizeof(back);
  ASSERT_TRUE(s->GetLCD_String(back, &length));
  EXPECT_EQ(length, Mem().info.area2Size);
  EXPECT_STREQ(back, "HELLO");

  length = static_cast<BYTE>(Mem().info.area2Size - 1);
  std::memset(back, 'x', sizeof(back));
  // A capacity one byte short of the area fails, yet the first 8 bytes of the buffer are still
  // zeroed.
  EXPECT_FALSE(s->GetLCD_String(back, &length));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(back[i], 0);
}

TEST_F(FlashTest, PanelParameters) {
  auto s = Connect(kGeneralProduct);
  ASSERT_TRUE(s->SetControlPanelParm(5, 7));
  // Setting parameter 5 sends all three bytes as 0xFF.
  EXPECT_EQ(SentData(0x86).back(), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(s->SetControlPanelParm(0, 9));
  ASSERT_TRUE(s->SetControlPanelParm(2, 4));
  // After parameter 2 is set to 4, the send carries 0x04 in its first byte and 0xFF in the rest.
  EXPECT_EQ(SentData(0x86).back(), (std::vector<std::uint8_t>{0x04, 0xFF, 0xFF}));
  BYTE value = 0;
  ASSERT_TRUE(s->GetControlPanelParm(0, &value));
  EXPECT_EQ(value, 9);
  ASSERT_TRUE(s->GetControlPanelParm(2, &value));
  EXPECT_EQ(value, 4);
  value = 0x77;
  // Parameter 3 succeeds but leaves the caller's value untouched.
  EXPECT_TRUE(s->GetControlPanelParm(3, &value));
  EXPECT_EQ(value, 0x77);
}

// Opens the kept scan request, which SetScanParameter fills in real use.
class RequestScanner : public MfpScanner {
 public:
  BYTE* Request() { return keptScanRequest_; }
};

TEST_F(FlashTest, PanelParameterSendsTheDefaultMatrixOfAColourScanOnce) {
  device_ = AttachProduct(kGeneralProduct);
  RequestScanner s;
  ASSERT_TRUE(s.InitializeScanner());
  // These bytes stand in for what SetScanParameter would store for a colour scan.
  s.Request()[12] = 4;
  s.Request()[32] = 0x2C;
  s.Request()[33] = 0x01;
  device_->ClearCommandLog();
  BYTE value = 0;
  ASSERT_TRUE(s.GetControlPanelParm(0, &value));
  ASSERT_TRUE(s.GetControlPanelParm(0, &value));
  // Two reads send the matrix (data type 0x83) only once.
  ASSERT_EQ(SentData(0x83).size(), 1u);
  EXPECT_EQ(Mem().colorMatrix, (std::array<std::uint8_t, 18>{0x04, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0,
                                                             0, 0, 0, 0, 0, 0x04, 0}));
}

// A device-reported area1 size near 4 GiB fails the panel read. An area2 of 0x20 fails the LCD
// read, even though the 64-byte buffer is larger.
TEST_F(FlashTest, DeviceSizesBeyondOneTransferAreRefused) {
  auto s = Connect(kGeneralProduct);
  Mem().info.area1Size = 0xFFFFFFF0u;
  Mem().info.area2Size = 0x20;
  BYTE value = 0;
  EXPECT_FALSE(s->GetControlPanelParm(0, &value));
  char text[64];
  BYTE length = sizeof(text);
  EXPECT_FALSE(s->GetLCD_String(text, &length));
}

}  // namespace
