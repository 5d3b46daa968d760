/*
 * Tests the spooler's printer records through an open handle. Each test gets a fresh root, a
 * printer called "Office" and an open handle to it, and the fixture removes all of these
 * afterwards. Printer2 checks the two-call sizing protocol on every read. The tests cover storing
 * a settings record, the settings levels that are accepted or refused, driver names, and refusal
 * once changes are denied.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/root.h"
#include "win/base.h"
#include "win/printer_info.h"
#include "testsupport/fresh_root.h"

namespace {

class PrinterInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = NewRoot("prninfo");
    ASSERT_FALSE(root_.empty());
    ASSERT_TRUE(platform::InstallPrinter(u"Office"));
    std::u16string name = u"Office";
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, nullptr));
  }
  void TearDown() override {
    // Lifts the denial that DriverNamesAndDeniedChanges sets before the handle is closed and the
    // root is removed.
    platform::DenyPrinterChanges(u"Office", false);
    if (printer_) {
      EXPECT_TRUE(ClosePrinter(printer_));
    }
    std::filesystem::remove_all(root_);
  }
  std::vector<BYTE> Printer2() {
    // The first call, with no buffer, must fail and report the size. A buffer one byte short must
    // still fail. Only the exact reported size succeeds.
    DWORD needed = 0;
    SetLastError(0);
    EXPECT_FALSE(GetPrinterW(printer_, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> block(needed);
    EXPECT_FALSE(GetPrinterW(printer_, 2, block.data(), needed - 1, &needed));
    EXPECT_TRUE(GetPrinterW(printer_, 2, block.data(), needed, &needed));
    return block;
  }
  std::string root_;
  HANDLE printer_ = nullptr;
};

TEST_F(PrinterInfo, StoredRecordComesBackWithLevelTwo) {
  auto block = Printer2();
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(block.data());
  EXPECT_EQ(std::u16string(info->pPrinterName), u"Office");
  EXPECT_EQ(info->pDevMode, nullptr);

  // The record is a 220-byte public part followed by 40 driver-extra bytes. Byte 259 is the last
  // extra byte, so the 260-byte memcmp shows that the extra part is stored and returned too.
  std::vector<BYTE> record(220 + 40, 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(record.data());
  dm->dmSize = 220;
  dm->dmDriverExtra = 40;
  dm->dmCopies = 7;
  record[259] = 0x5A;
  PRINTER_INFO_2W in{};
  in.pDevMode = dm;
  ASSERT_TRUE(SetPrinterW(printer_, 2, reinterpret_cast<LPBYTE>(&in), 0));
  block = Printer2();
  info = reinterpret_cast<PRINTER_INFO_2W*>(block.data());
  ASSERT_NE(info->pDevMode, nullptr);
  EXPECT_EQ(0, std::memcmp(info->pDevMode, record.data(), record.size()));
  EXPECT_TRUE(SetPrinterW(printer_, 7, nullptr, 0));
  EXPECT_FALSE(SetPrinterW(printer_, 3, reinterpret_cast<LPBYTE>(&in), 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
}

TEST_F(PrinterInfo, DriverNamesAndDeniedChanges) {
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterDriverW(printer_, nullptr, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PRINTER_DRIVER);
  ASSERT_TRUE(platform::SetPrinterDriver(u"office", u"Laser 390", u"render.so", u"ui.so"));
  EXPECT_FALSE(GetPrinterDriverW(printer_, nullptr, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> block(needed);
  ASSERT_TRUE(GetPrinterDriverW(printer_, nullptr, 2, block.data(), needed, &needed));
  auto* d = reinterpret_cast<DRIVER_INFO_2W*>(block.data());
  EXPECT_EQ(std::u16string(d->pName), u"Laser 390");
  EXPECT_EQ(std::u16string(d->pDriverPath), u"render.so");
  EXPECT_EQ(std::u16string(d->pConfigFile), u"ui.so");
  auto p2 = Printer2();
  EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_2W*>(p2.data())->pDriverName),
            u"Laser 390");

  platform::DenyPrinterChanges(u"OFFICE", true);
  EXPECT_FALSE(SetPrinterW(printer_, 7, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  DWORD one = 1;
  std::u16string value = u"Permission";
  // SetPrinterDataW returns the error code itself rather than returning FALSE.
  EXPECT_EQ(SetPrinterDataW(printer_, value.data(), 4, reinterpret_cast<LPBYTE>(&one), 4),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
