// Calibration: trimmed averages, dark and gain tables as the simulated device
// receives them, the shading request and the carriage moves.
#include <cstring>

#include "memory_fixture.h"

namespace {

using scanner_test::kGeneralProduct;
using scanner_test::MemoryTest;

using Tables = std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>;

class CalibrationTest : public MemoryTest {
 protected:
  // Lays out the info reply: w big-endian in bytes 0 and 1; s, l, kind and flags in bytes 2 to 5;
  // then the white target for three channels big-endian at 9, 11 and 13, and the dark target at
  // 15, 17 and 19.
  void Info(int w, int s, int l, int flags, int white = 200, int dark = 10, int kind = 0) {
    auto& i = Mem().calibrationInfo;
    i.fill(0);
    i[0] = static_cast<std::uint8_t>(w >> 8);
    i[1] = static_cast<std::uint8_t>(w);
    i[2] = static_cast<std::uint8_t>(s);
    i[3] = static_cast<std::uint8_t>(l);
    i[4] = static_cast<std::uint8_t>(kind);
    i[5] = static_cast<std::uint8_t>(flags);
    for (int c = 0; c < 3; ++c) {
      i[9 + 2 * c] = static_cast<std::uint8_t>(white >> 8);
      i[10 + 2 * c] = static_cast<std::uint8_t>(white);
      i[15 + 2 * c] = static_cast<std::uint8_t>(dark >> 8);
      i[16 + 2 * c] = static_cast<std::uint8_t>(dark);
    }
  }
  // Lines of 16-bit little-endian samples, the same column value on every line.
  static std::vector<std::uint8_t> Block16(const std::vector<int>& columns, int lines) {
    std::vector<std::uint8_t> b;
    for (int j = 0; j < lines; ++j) {
      for (int v : columns) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
      }
    }
    return b;
  }
  // Little-endian 16-bit entries, the layout in which the tables reach the device.
  static std::vector<std::uint8_t> Le(std::initializer_list<int> entries) {
    std::vector<std::uint8_t> b;
    for (int v : entries) {
      b.push_back(static_cast<std::uint8_t>(v));
      b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return b;
  }
};

TEST(TrimmedAverageTest, PartialSortAndShortColumns) {
  WORD s[6] = {5, 1, 4, 2, 3, 6};
  // With six samples, the two smallest are moved to the front in order and the other four keep
  // their order, so the input array is reordered in place.
  EXPECT_EQ(TrimmedAverage(s, 6), 4);
  EXPECT_EQ((std::vector<WORD>(s, s + 6)), (std::vector<WORD>{1, 2, 5, 4, 3, 6}));
  WORD two[2] = {100, 200};
  // Two samples are too few and answer 0.
  EXPECT_EQ(TrimmedAverage(two, 2), 0);
  WORD big[3] = {65535, 65535, 65535};
  // Three samples at 65535 average to 65535, so the sum does not wrap at 16 bits.
  EXPECT_EQ(TrimmedAverage(big, 3), 65535);
}

TEST_F(CalibrationTest, NoCalibrationWanted) {
  auto s = Connect(kGeneralProduct);
  Info(2, 1, 3, 0xFF, 200, 10, 3);
  // Flags 0xFF with byte 4 at 3 end the calibration after a single command.
  ASSERT_TRUE(s->DoCalibration(0, 0, 0));
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(CalibrationTest, MonoGainsAreClampedNotWrapped) {
  auto s = Connect(kGeneralProduct);
  Info(4, 2, 3, 0x00);
  // White averages 25600, 60000, 1 and 0 against the target 200 x 256.
  Mem().whiteData = Block16({25600, 60000, 1, 0}, 3);
  ASSERT_TRUE(s->DoCalibration(0, 0, 0));
  // Gains are scaled so that 16384 means no change: 51200 / 25600 gives 32768, 60000 (above the
  // target) gives 16384, and 1 and 0 both give 65535 instead of a wrapped value or a division by
  // zero.
  EXPECT_EQ(Mem().calibrationTables, (Tables{{2, Le({32768, 16384, 65535, 65535})}}));
  for (const auto& c : Sent()) EXPECT_NE(c.cdb[2], 0x66) << "no dark data without flag bit 2";
}

TEST_F(CalibrationTest, ColourPlanesForDarkAndGainTables) {
  auto s = Connect(kGeneralProduct);
  Info(2, 2, 9, 0x0D, 200, 10);
  // Dark averages 0x0A80 (entry 0x80) and 0x0A00 (entry 0) per pixel, all channels alike.
  Mem().darkData = Block16({0x0A80, 0x0A80, 0x0A80, 0x0A00, 0x0A00, 0x0A00}, 3);
  Mem().whiteData = Block16({25728, 25728, 25728, 51200, 51200, 51200}, 3);
  ASSERT_TRUE(s->DoCalibration(0, 0, 0));
  // A dark entry is the average less the target 10 x 256 = 0x0A00, so 0x0A80 gives 0x80; the gain
  // then uses white less that entry: 25728 - 128 = 25600 gives 32768, and 51200 - 0 gives 16384.
  EXPECT_EQ(Mem().calibrationTables, (Tables{{3, Le({0x80, 0})},
                                             {4, Le({0x80, 0})},
                                             {5, Le({0x80, 0})},
                                             {0, Le({32768, 16384})},
                                             {1, Le({32768, 16384})},
                                             {2, Le({32768, 16384})}}));
  bool colourWhite = false;
  // A READ(10) with data type 0x62 shows that white data was read in colour.
  for (const auto& c : Sent()) colourWhite |= c.cdb[0] == 0x28 && c.cdb[2] == 0x62;
  EXPECT_TRUE(colourWhite);
}

TEST_F(CalibrationTest, ColourWithoutPlanesSendsPlaneZeroOnly) {
  auto s = Connect(kGeneralProduct);
  Info(2, 2, 9, 0x0C, 200, 10);
  Mem().darkData = Block16({0x0A80, 0x0A00, 0x0A00, 0x0A00, 0x0A00, 0x0A00}, 3);
  Mem().whiteData = Block16({25728, 51200, 51200, 51200, 51200, 51200}, 3);
  ASSERT_TRUE(s->DoCalibration(0, 0, 0));
  // With flag bit 0 clear, only tables 5 and 2 go out, built from the first sample of each pixel
  // (0x0A80 and 0x0A00).
  EXPECT_EQ(Mem().calibrationTables, (Tables{{5, Le({0x80, 0})}, {2, Le({32768, 0x4000})}}));
}

TEST_F(CalibrationTest, DarkEntriesAreClampedTo255) {
  auto s = Connect(kGeneralProduct);
  Info(3, 2, 3, 0x04, 200, 10);
  Mem().darkData = Block16({0x0A80, 0x0900, 0x0C00}, 3);
  Mem().whiteData = Block16({51200, 51200, 51200}, 3);
  ASSERT_TRUE(s->DoCalibration(0, 0, 0));
  ASSERT_FALSE(Mem().calibrationTables.empty());
  // 0x0900, below the target, gives 0 rather than a negative wrap, and 0x0C00 - 0x0A00 = 512 is
  // held at 255.
  EXPECT_EQ(Mem().calibrationTables[0],
            (std::pair<std::uint16_t, std::vector<std::uint8_t>>{5, Le({0x80, 0, 255})}));
}

TEST_F(CalibrationTest, GainsInPlace) {
  auto s = Connect(kGeneralProduct);
  Info(4, 2, 3, 0x10, 200);
  Mem().whiteData = Block16({16383, 51201, 51200, 25600}, 3);
  ASSERT_TRUE(s->DoCalibration(0, 0, 0));
  // Flag 0x10 sends the gains as table 0x11 instead of 2; here 16383 and 51201 give 0, while 51200
  // and 25600 give the same 16384 and 32768 as in the mono test.
  EXPECT_EQ(Mem().calibrationTables, (Tables{{0x11, Le({0, 0, 16384, 32768})}}));
}

TEST_F(CalibrationTest, AFailedReadEndsWithoutTables) {
  auto s = Connect(kGeneralProduct);
  Info(2, 1, 3, 0x04);
  devsim::Fault fault;
  fault.opcode = 0x28;
  fault.dataType = 0x66;
  fault.sense = {4, 0x44, 0};
  // The fault hits the dark read (data type 0x66) that flag 0x04 asks for; the calibration then
  // sends no table at all.
  device_->AddFault(fault);
  EXPECT_FALSE(s->DoCalibration(0, 0, 0));
  EXPECT_TRUE(Mem().calibrationTables.empty());
}

TEST_F(CalibrationTest, ShadingRequestFromTheKeptRecord) {
  auto s = Connect(kGeneralProduct);
  RawDataControl control{};
  control.Word0 = 0x0258;
  const BYTE bytes[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(control.Bytes2, bytes, 6);
  control.ColourMode = 4;
  // The shading request is built from the record that SendRawDataControl kept, so that call must
  // come first.
  ASSERT_TRUE(s->SendRawDataControl(&control));
  ASSERT_TRUE(s->ShadingCalibration(9));
  // 16 bytes: Word0 big-endian as 0x02 0x58, the six Bytes2, ColourMode 4, the argument 9 and six
  // zeros.
  EXPECT_EQ(Mem().shadingRequests.back(),
            (std::array<std::uint8_t, 16>{0x02, 0x58, 1, 2, 3, 4, 5, 6, 4, 9, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CalibrationTest, CarriageMovesAndAFailedMoveKeepsThePosition) {
  auto s = Connect(kGeneralProduct);
  RawDataControl control{};
  control.TargetPosition = 1000;
  ASSERT_TRUE(s->SendRawDataControl(&control));
  ASSERT_TRUE(s->SendRawDataControl(&control));
  // A second send to the same target 1000 carries a zero move.
  EXPECT_EQ(SentData(0x88).back(), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  control.TargetPosition = 995;
  ASSERT_TRUE(s->SendRawDataControl(&control));
  // Bytes 4 to 6 hold the move: the top bit marks a move back and the low 23 bits the steps, so
  // going from 1000 to 995 gives 0x80 0x00 0x05.
  EXPECT_EQ(SentData(0x88).back(),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0x80, 0x00, 0x05, 0, 0, 0}));
  EXPECT_EQ(Mem().carriagePosition, 995);

  devsim::Fault fault;
  fault.opcode = 0x2A;
  fault.dataType = 0x88;
  fault.sense = {4, 0x62, 0};
  device_->AddFault(fault);
  control.TargetPosition = 2000;
  EXPECT_FALSE(s->SendRawDataControl(&control));
  // The failed WRITE(10) leaves the kept position at 995, so the retry below still moves the full
  // way to 2000.
  EXPECT_EQ(s->CarriageSteps(), 995u);
  ASSERT_TRUE(s->SendRawDataControl(&control));
  EXPECT_EQ(Mem().carriagePosition, 2000);

  // A move beyond what the command carries goes as far as it can, and the kept position says so.
  control.TargetPosition = 2000 + 0x900000;
  ASSERT_TRUE(s->SendRawDataControl(&control));
  // 0x900000 steps exceed the 23-bit field, so the move stops at 0x7FFFFF, and the kept position
  // agrees with the device.
  EXPECT_EQ(Mem().carriagePosition, 2000 + 0x7FFFFF);
  EXPECT_EQ(s->CarriageSteps(), 2000u + 0x7FFFFF);
}

}  // namespace
