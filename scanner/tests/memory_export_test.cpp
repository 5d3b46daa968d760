// The exports of the device-memory, panel and service operations reach the scanner
// object made for the attached product and its simulated device.
#include <cstring>

#include "memory_fixture.h"
#include "scanner/export_layer.h"
#include "scanner/marlo.h"

namespace {

using scanner_test::kFaxProduct;
using scanner_test::MemoryTest;

// Each test attaches the process-level engine. TearDown terminates the driver before detaching, in
// the reverse of that order.
class MemoryExportTest : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    marlo::ProcessAttach();
    FaxMfpScanner::ForgetPanelKeyTable();
  }
  void TearDown() override {
    TerminateDriver();
    marlo::ProcessDetach();
    MemoryTest::TearDown();
  }
};

TEST_F(MemoryExportTest, FaxExportsThroughTheLock) {
  device_ = AttachProduct(kFaxProduct);
  ASSERT_TRUE(InitializeDriver());
  ASSERT_TRUE(InitializeScanner());

  // The 8 bytes include the terminator, so the record's text ends after "sa12345".
  std::memcpy(&Mem().nvram[46], "sa12345", 8);
  NvmRecord record{};
  ASSERT_TRUE(ReadNVMData(&record));
  EXPECT_STREQ(record.DeviceText, "sa12345");

  NvmInitRecord init{};
  // The serial text goes at byte offset 4 of the record.
  std::strcpy(reinterpret_cast<char*>(&init) + 4, "DV61M5310-SA12345");
  ASSERT_TRUE(InitializeNVM(&init));
  EXPECT_EQ(Mem().nvram[312], 12) << "the fax class's initialisation";
  ASSERT_TRUE(CheckNVMData(&init) == FALSE) << "the suffix was stored as given, in upper case";

  SimulateKeyRecord keys{5, 0, 0, 9};
  ASSERT_TRUE(SetSimulatePushButton(&keys));
  // 16 + 1 + 1 entries must be stored for the simulated keys.
  EXPECT_EQ(Mem().panelKeys.size(), 16u + 1u + 1u);

  std::vector<BYTE> data(40000, 0x3C);
  // 40000 bytes is more than one 32768-byte chunk, so the write and the read each take two
  // transfers.
  ASSERT_TRUE(WriteFlashRAMData(data.data(), static_cast<DWORD>(data.size()), 1));
  std::vector<BYTE> back(40000);
  ASSERT_TRUE(ReadFlashRAMData(back.data(), static_cast<DWORD>(back.size()), 1));
  EXPECT_EQ(back, data);

  LcdInformation info{};
  ASSERT_TRUE(ReadLcdInformation(&info));
  EXPECT_EQ(info.MaxEntries, 12);
  EXPECT_TRUE(SendAppList(0x1234));
  DWORD checksum = 0;
  ASSERT_TRUE(ReadAppList(&checksum));
  EXPECT_EQ(checksum, 0x1234u);
}

}  // namespace
