// PRNU sequence: the statistics of the record and Prnu.dat in the save folder,
// read back field by field.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "memory_fixture.h"
#include "platform/root.h"
#include "win/base.h"
#include "win/registry.h"
#include "platform/byte_order.h"

namespace {

using scanner_test::kGeneralProduct;
using scanner_test::MemoryTest;

// Helpers that set the simulated device's calibration format and first pixel, point SAVEPATH at a
// folder, and read back the file written there.
class PrnuTest : public MemoryTest {
 protected:
  // Width goes in as a big-endian word, followed by the bytes per sample and the line count.
  void SetFormat(int w, int b, int l) {
    Mem().calibrationFormat[0] = static_cast<std::uint8_t>(w >> 8);
    Mem().calibrationFormat[1] = static_cast<std::uint8_t>(w);
    Mem().calibrationFormat[2] = static_cast<std::uint8_t>(b);
    Mem().calibrationFormat[3] = static_cast<std::uint8_t>(l);
  }
  void SetFirstPixel(int x) {
    Mem().firmwareStatus[1] = static_cast<std::uint8_t>(x >> 8);
    Mem().firmwareStatus[2] = static_cast<std::uint8_t>(x);
  }
  void SetSavePath(const char* folder) {
    CreateDirectoryA(folder, nullptr);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Pellomar\\TWAIN", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "SAVEPATH", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                             static_cast<DWORD>(std::strlen(folder) + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Maps the Windows path to the host path; a missing file reads as an empty vector.
  static std::vector<std::uint8_t> ReadFile(const std::string& windowsPath) {
    std::ifstream in(platform::HostPath(windowsPath), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(PrnuTest, ColumnAveragesAndTheirExtremes) {
  auto s = Connect(kGeneralProduct);
  SetSavePath("c:\\scans");
  SetFormat(2, 1, 6);
  SetFirstPixel(0);
  // Read as two lines of two RGB triples, red pixel 0 has values 10 and 30, mean 20, and red pixel
  // 1 has 40 and 60, mean 50. Four times these means gives the expected Min 80 and Max 200.
  Mem().prnuData = {10, 20, 30, 40, 50, 60, 30, 40, 50, 60, 70, 80};
  RawDataInfo info;
  // The 0xEE fill shows that Reserved1 is explicitly zeroed.
  std::memset(&info, 0xEE, sizeof(info));
  ASSERT_TRUE(s->GetRawDataInfo(&info));
  EXPECT_EQ(info.State, 3u);
  EXPECT_EQ((std::vector<WORD>(info.Max, info.Max + 3)), (std::vector<WORD>{200, 240, 280}));
  EXPECT_EQ((std::vector<WORD>(info.Min, info.Min + 3)), (std::vector<WORD>{80, 120, 160}));
  EXPECT_EQ((std::vector<WORD>(info.MaxPixel, info.MaxPixel + 3)), (std::vector<WORD>{1, 1, 1}));
  EXPECT_EQ((std::vector<WORD>(info.MinPixel, info.MinPixel + 3)), (std::vector<WORD>{0, 0, 0}));
  for (BYTE b : info.Reserved1) EXPECT_EQ(b, 0);
  ASSERT_EQ(Mem().shadingRequests.size(), 1u);
  EXPECT_EQ(Mem().shadingRequests[0],
            (std::array<std::uint8_t, 16>{0x02, 0x58, 1, 1, 1, 0, 0, 0, 4, 0, 1, 0, 0, 0, 0, 0}));

  const auto file = ReadFile("c:\\scans\\Prnu.dat");
  // A 44-byte header is followed by the 12 raw data bytes, copied verbatim.
  ASSERT_EQ(file.size(), 44u + 12u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "ILAC");
  EXPECT_EQ(platform::LoadLe16(file, 4), 3);
  // The header is little-endian: 8 bits a sample at 6, width 2 at 8, and at 12 the bytes per line,
  // 2 pixels × 3 × 1 byte = 6.
  EXPECT_EQ(platform::LoadLe16(file, 6), 8);
  EXPECT_EQ(platform::LoadLe16(file, 8), 2);
  EXPECT_EQ(platform::LoadLe16(file, 10), 2);
  EXPECT_EQ(platform::LoadLe16(file, 12), 6);
  EXPECT_EQ(platform::LoadLe16(file, 14), 2);
  EXPECT_EQ(platform::LoadLe32(file, 16), 12);
  EXPECT_EQ(platform::LoadLe32(file, 20), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 44, file.end()), Mem().prnuData);
}

TEST_F(PrnuTest, EqualExtremesReportTheFirstPixelFromTheFirmwareStart) {
  auto s = Connect(kGeneralProduct);
  SetFormat(3, 1, 3);
  // One line of three triples: (9,1,1), (9,5,1), (2,5,1). Red times four is 36, 36, 8; pixel 0 is
  // skipped, so Max is 36 at pixel 1 and Min is 8 at pixel 2.
  Mem().prnuData = {9, 1, 1, 9, 5, 1, 2, 5, 1};
  SetFirstPixel(1);
  RawDataInfo info{};
  ASSERT_TRUE(s->GetRawDataInfo(&info));
  EXPECT_EQ(info.Max[0], 36);
  EXPECT_EQ(info.MaxPixel[0], 1) << "pixel 0 lies before the first pixel examined";
  EXPECT_EQ(info.Min[0], 8);
  EXPECT_EQ(info.MinPixel[0], 2);
  EXPECT_EQ(info.Max[2], 4);
  EXPECT_EQ(info.MaxPixel[2], 1) << "equal values: the lower pixel wins";
}

// In each case the record is still returned with State 3, but Max and Min keep their starting
// values, 0 and 1023.
TEST_F(PrnuTest, RecordsWithoutStatistics) {
  struct Case {
    const char* name;
    int w, b, l, x;
  } const cases[] = {
      {"12-bit samples", 2, 2, 6, 0},
      {"first pixel beyond the line", 2, 1, 6, 2},
      {"fewer than three lines", 4, 1, 2, 0},
  };
  auto s = Connect(kGeneralProduct);
  for (const Case& c : cases) {
    SetFormat(c.w, c.b, c.l);
    SetFirstPixel(c.x);
    Mem().prnuData.assign(static_cast<std::size_t>(c.w * c.b * c.l), 0x42);
    RawDataInfo info{};
    ASSERT_TRUE(s->GetRawDataInfo(&info)) << c.name;
    EXPECT_EQ(info.State, 3u) << c.name;
    EXPECT_EQ((std::vector<WORD>(info.Max, info.Max + 3)), (std::vector<WORD>{0, 0, 0})) << c.name;
    EXPECT_EQ((std::vector<WORD>(info.Min, info.Min + 3)), (std::vector<WORD>{1023, 1023, 1023}))
        << c.name;
  }
  // Without SAVEPATH the file lies in the Windows directory; 12-bit data is recorded as such.
  SetFormat(2, 2, 6);
  std::filesystem::create_directories(platform::HostPath(platform::WindowsDirectory()));
  RawDataInfo info{};
  ASSERT_TRUE(s->GetRawDataInfo(&info));
  const auto file = ReadFile(platform::WindowsDirectory() + "\\Prnu.dat");
  // 2 × 2 × 6 = 24 data bytes. Offsets 6 and 12 both read 12: 12 bits a sample, and 2 pixels × 3 ×
  // 2 bytes a line.
  ASSERT_EQ(file.size(), 44u + 24u);
  EXPECT_EQ(platform::LoadLe16(file, 6), 12);
  EXPECT_EQ(platform::LoadLe16(file, 12), 12);
}

TEST_F(PrnuTest, RefusedShadingRequestLeavesAZeroRecord) {
  auto s = Connect(kGeneralProduct);
  devsim::Fault fault;
  fault.opcode = 0x2A;
  fault.dataType = 0x93;
  fault.sense = {5, 0x26, 0};
  device_->AddFault(fault);
  RawDataInfo info;
  std::memset(&info, 0xEE, sizeof(info));
  // A refused shading request zeroes the whole record, not just the statistics.
  EXPECT_FALSE(s->GetRawDataInfo(&info));
  const RawDataInfo zero{};
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof(info)), 0);

  // A refused data read instead leaves State at 1.
  fault.opcode = 0x28;
  fault.dataType = 0x71;
  device_->AddFault(fault);
  EXPECT_FALSE(s->GetRawDataInfo(&info));
  EXPECT_EQ(info.State, 1u);
}

TEST_F(PrnuTest, RawRepliesForTheCaller) {
  auto s = Connect(kGeneralProduct);
  SetFormat(0x1234, 1, 9);
  CalibrationFormat format{};
  ASSERT_TRUE(s->ReadCaliFormat(&format));
  // The width word comes back raw, with its high byte first.
  EXPECT_EQ(format.Width[0], 0x12);
  EXPECT_EQ(format.Lines, 9);
  Mem().prnuData = {1, 2, 3, 4, 5};
  BYTE raw[5] = {};
  DWORD length = 5;
  ASSERT_TRUE(s->ReadPRNURaw(raw, &length));
  EXPECT_EQ(raw[4], 5);
  // A length of 0x1000000 is refused.
  length = 0x1000000;
  EXPECT_FALSE(s->ReadPRNURaw(raw, &length));
}

}  // namespace
