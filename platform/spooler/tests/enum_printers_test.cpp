/*
 * Checks the spooler's printer listing and set-up calls, each test in a root made fresh in SetUp.
 * It covers EnumPrintersW at levels 2 and 5 for local and default printers, named ports that send
 * a printer's output to a file or device target, and set-up calls refused under a zero file-size
 * limit. The List helper runs the two-call exchange callers use: ask the size, then fill.
 * ExpectInside checks that each pointer in a returned record lies inside that same block, so the
 * block can be kept or freed as one piece.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/root.h"
#include "win/base.h"
#include "win/printer_info.h"
#include "win/spooler.h"
#include "testsupport/fresh_root.h"
#include "testsupport/size_limit.h"

namespace {

class EnumPrinters : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = NewRoot("enumprn");
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Size, then fill, as callers do; the block must hold no pointer outside itself.
  std::vector<BYTE> List(DWORD flags, DWORD level, DWORD* count) {
    DWORD needed = 0, returned = 0;
    SetLastError(0);
    // With no buffer the call either succeeds outright, when there is nothing to list and needed
    // stays 0, or fails and reports the size it needs; the branches below check each outcome.
    BOOL first = EnumPrintersW(flags, nullptr, level, nullptr, 0, &needed, &returned);
    if (needed == 0) {
      EXPECT_TRUE(first);
      *count = returned;
      return {};
    }
    EXPECT_FALSE(first);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> block(needed);
    // A buffer one byte short must still be refused, so needed is the least size the fill accepts
    // and not a padded guess.
    EXPECT_FALSE(
        EnumPrintersW(flags, nullptr, level, block.data(), needed - 1, &needed, &returned));
    EXPECT_TRUE(EnumPrintersW(flags, nullptr, level, block.data(), needed, &needed, &returned));
    *count = returned;
    return block;
  }
  template <class T>
  void ExpectInside(const std::vector<BYTE>& block, const T* p) {
    // A null pointer cannot point outside the block, so it passes; Office's record relies on this
    // for its absent pDevMode.
    if (!p) return;
    const BYTE* q = reinterpret_cast<const BYTE*>(p);
    EXPECT_TRUE(q >= block.data() && q < block.data() + block.size());
  }
  std::string root_;
};

// Level 2 lists every local printer with its port, driver and stored record; level 5 and
// the default printer answer names and ports.
TEST_F(EnumPrinters, LocalPrintersAndTheDefault) {
  // Starts at 9 so the next check proves the empty listing writes 0 rather than leaving the count
  // alone.
  DWORD count = 9;
  EXPECT_TRUE(List(PRINTER_ENUM_LOCAL, 2, &count).empty());
  EXPECT_EQ(count, 0u);
  for (const char16_t* name : {u"Office", u"MFP", u"Draft"})
    ASSERT_TRUE(platform::InstallPrinter(name));
  ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"USB001"));
  ASSERT_TRUE(platform::SetPrinterPort(u"Office", u"LPT1:"));
  ASSERT_TRUE(platform::SetPrinterDriver(u"MFP", u"MFP driver", u"/opt/rq77m0dr.so", u""));
  // A device record of 220 public bytes followed by 24 driver-private bytes. Its last private
  // byte, at offset 220 + 23 = 243, is marked 0x5A so the listing can show the private part is
  // copied along with the public one.
  std::vector<BYTE> record(220 + 24, 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(record.data());
  dm->dmSize = 220;
  dm->dmDriverExtra = 24;
  dm->dmScale = 77;
  record.back() = 0x5A;
  HANDLE printer = nullptr;
  std::u16string mfp = u"MFP";
  ASSERT_TRUE(OpenPrinterW(mfp.data(), &printer, nullptr));
  PRINTER_INFO_2W set = {};
  set.pDevMode = dm;
  // Only pDevMode is set in this level 2 record; the checks below show MFP's port and driver stay
  // as set above.
  ASSERT_TRUE(SetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(&set), 0));
  ClosePrinter(printer);

  std::vector<BYTE> block = List(PRINTER_ENUM_LOCAL, 2, &count);
  ASSERT_EQ(count, 3u);
  const auto* infos = reinterpret_cast<const PRINTER_INFO_2W*>(block.data());
  // Draft is listed but has no checks of its own, so seen counts only MFP and Office.
  int seen = 0;
  for (DWORD i = 0; i < count; ++i) {
    const PRINTER_INFO_2W& p = infos[i];
    ExpectInside(block, p.pPrinterName);
    ExpectInside(block, p.pPortName);
    ExpectInside(block, p.pDevMode);
    EXPECT_TRUE(p.Attributes & PRINTER_ATTRIBUTE_LOCAL);
    const std::u16string name = p.pPrinterName;
    if (name == u"MFP") {
      ++seen;
      EXPECT_EQ(std::u16string(p.pPortName), u"USB001");
      EXPECT_EQ(std::u16string(p.pDriverName), u"MFP driver");
      ASSERT_NE(p.pDevMode, nullptr);
      EXPECT_EQ(p.pDevMode->dmScale, 77);
      EXPECT_EQ(reinterpret_cast<const BYTE*>(p.pDevMode)[220 + 23], 0x5A);
    } else if (name == u"Office") {
      ++seen;
      EXPECT_EQ(std::u16string(p.pPortName), u"LPT1:");
      EXPECT_EQ(p.pDevMode, nullptr);
    }
  }
  EXPECT_EQ(seen, 2);

  block = List(PRINTER_ENUM_LOCAL, 5, &count);
  ASSERT_EQ(count, 3u);
  // No default has been chosen yet, so the default listing is empty and the count is 0.
  EXPECT_TRUE(List(PRINTER_ENUM_DEFAULT, 5, &count).empty());
  EXPECT_EQ(count, 0u);
  // A name that matches no installed printer is refused as the default.
  EXPECT_FALSE(SetDefaultPrinterW(u"Nowhere"));
  // Names match regardless of case: mfp selects MFP, and level 5 then reports the name in the
  // spelling given here.
  ASSERT_TRUE(SetDefaultPrinterW(u"mfp"));
  block = List(PRINTER_ENUM_DEFAULT, 5, &count);
  ASSERT_EQ(count, 1u);
  const auto* five = reinterpret_cast<const PRINTER_INFO_5W*>(block.data());
  ExpectInside(block, five->pPrinterName);
  EXPECT_EQ(std::u16string(five->pPrinterName), u"mfp");
  EXPECT_EQ(std::u16string(five->pPortName), u"USB001");
  EXPECT_EQ(five->Attributes, PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_DEFAULT);
  // A default printer removed since is no default.
  ASSERT_TRUE(platform::RemovePrinter(u"MFP"));
  List(PRINTER_ENUM_DEFAULT, 5, &count);
  EXPECT_EQ(count, 0u);

  DWORD needed = 0, returned = 0;
  // Level 4 is refused with ERROR_INVALID_LEVEL even for a size query with no buffer.
  EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
}

// A named port keeps its name on the printer and sends documents to its target; it may
// stand only for a file or device port.
TEST_F(EnumPrinters, NamedPortSendsToItsTarget) {
  ASSERT_TRUE(platform::InstallPrinter(u"MFP"));
  // USB002 names neither a file nor a device target, so it is refused with
  // ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(platform::AddPort(u"USB001", u"USB002"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A name that climbs out of its folder is refused with ERROR_INVALID_NAME; the empty name after
  // it is refused too, though its error is left unchecked.
  EXPECT_FALSE(platform::AddPort(u"../x", u"FILE:/tmp/x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_FALSE(platform::AddPort(u"", u"FILE:/tmp/x"));
  // Assigning a port to a printer that was never installed fails with ERROR_INVALID_PRINTER_NAME.
  EXPECT_FALSE(platform::SetPrinterPort(u"Nobody", u"USB001"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  const std::string out = root_ + "/out.prn";
  const std::u16string target = u"FILE:" + std::u16string(out.begin(), out.end());
  // Added as usb001 but assigned as USB001: port names match regardless of case, and the printer
  // keeps the spelling it was given.
  ASSERT_TRUE(platform::AddPort(u"usb001", target));
  ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"USB001"));
  EXPECT_EQ(platform::GetPrinterPort(u"MFP"), u"USB001");
  HANDLE printer = nullptr;
  std::u16string name = u"MFP", doc = u"d";
  ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
  DOC_INFO_1W info = {doc.data(), nullptr, nullptr};
  ASSERT_NE(StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info)), 0u);
  char bytes[] = "page";
  DWORD written = 0;
  EXPECT_TRUE(WritePrinter(printer, bytes, 4, &written));
  EXPECT_TRUE(EndDocPrinter(printer));
  ClosePrinter(printer);
  // The four bytes written reach the file target whole, with nothing added before or after them.
  std::ifstream in(out, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "page");
  // An unknown port name is still refused.
  ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"USB002"));
  ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
  EXPECT_EQ(StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info)), 0u);
  ClosePrinter(printer);
}

// A printer set-up refused for want of room says why: under a file-size limit of 0 bytes
// (in a child that fails a write past it with EFBIG) the named port and the printer's port of the
// language monitor demo's set-up are refused with ERROR_FILE_TOO_LARGE, not with "error 0", and
// the store keeps what it held, without a temporary file.
TEST_F(EnumPrinters, SetUpWithoutRoomSaysWhy) {
  ASSERT_TRUE(platform::InstallPrinter(u"MFP"));
  // A file port set beforehand, so the end of the test can show the refused changes left it as it
  // was.
  ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"FILE:c:\\old.prn"));
  // Under a 0-byte limit any write that grows a file fails, so each step below must fail and
  // report ERROR_FILE_TOO_LARGE; the answer is 0 only when all five do.
  const int answer = RunUnderFileSizeLimit(0, [] {
    // Each step answers its failure and its reason: 1x a step that went through, 2x another
    // reason.
    struct Step {
      const char* what;
      bool (*run)();
    };
    // Static because the steps are captureless lambdas converted to plain function pointers, which
    // cannot capture a local variable.
    static HANDLE printer = nullptr;
    std::u16string name = u"MFP";
    // 251 lies outside both step ranges, so a failed open is told apart from any step's result.
    if (!OpenPrinterW(name.data(), &printer, nullptr)) return 251;
    const Step steps[] = {
        {"named port", [] { return platform::AddPort(u"USB001", u"DEVSIM:mfp"); }},
        {"printer's port", [] { return platform::SetPrinterPort(u"MFP", u"USB001"); }},
        {"default printer", [] { return SetDefaultPrinterW(u"MFP") != FALSE; }},
        {"printer data",
         [] {
           std::u16string value = u"Key";
           DWORD data = 1;
           const DWORD answer = SetPrinterDataW(printer, value.data(), REG_DWORD,
                                                reinterpret_cast<LPBYTE>(&data), sizeof data);
           // SetPrinterDataW returns its error instead of setting the last error, so the value is
           // copied there for the shared check in the loop.
           SetLastError(answer);
           return answer == ERROR_SUCCESS;
         }},
        {"form",
         [] {
           std::u16string formName = u"Card";
           FORM_INFO_1W form = {FORM_USER, formName.data(), {50000, 80000}, {0, 0, 50000, 80000}};
           return AddFormW(printer, 1, reinterpret_cast<LPBYTE>(&form)) != FALSE;
         }},
    };
    for (int i = 0; i < static_cast<int>(std::size(steps)); ++i) {
      // Cleared first, so a step that fails without setting an error reads as ERROR_SUCCESS and
      // yields 20 + i rather than passing on the previous step's ERROR_FILE_TOO_LARGE.
      SetLastError(ERROR_SUCCESS);
      if (steps[i].run()) return 10 + i;
      if (GetLastError() != ERROR_FILE_TOO_LARGE) return 20 + i;
    }
    return 0;
  });
  EXPECT_EQ(answer, 0);
  // The refused port change left the stored port untouched.
  EXPECT_EQ(platform::GetPrinterPort(u"MFP"), u"FILE:c:\\old.prn");
  // rfind('.', 0) returns 0 only when the file name begins with a dot, so any dot-named leftover
  // under spool fails the check.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root_ + "/spool"))
    EXPECT_NE(e.path().filename().string().rfind('.', 0), 0u) << e.path();
}

}  // namespace
