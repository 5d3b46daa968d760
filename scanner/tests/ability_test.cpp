// The two ability records, field by field against a simulated device's INQUIRY.
#include <gtest/gtest.h>

#include <cstring>

#include "scanner/scanner_interface.h"
#include "scanner_test_support.h"

namespace {

using scanner_test::EngineTest;

// Sets every field to a distinct value so each record field can be traced back to one INQUIRY
// source; the other tests copy it and change only the fields they probe.
devsim::InquiryDescription FullDescription() {
  devsim::InquiryDescription d;
  d.vendor = "ACME";
  d.product = "FlatScan 9000";
  d.firmware = "1.23";
  d.imageType = 0x20;
  d.resolutionHundreds = 6;
  d.flags39 = 0x60;  // capability bit, exact resolutions, transparency present
  d.auxMaxXRes = 1200;
  d.auxMaxYRes = 2400;
  d.maxXRes = 600;
  d.maxYRes = 1200;
  d.capability50 = 0x12;  // bits 4 and 1
  d.capability51 = 0x88;  // bits 7 and 3
  d.capability52 = 0xF0;  // bits 7, 6, 5 and 4
  d.colorAlign = 3;
  d.grayAlign = 2;
  d.spareAlign = 4;
  d.lineartAlign = 16;
  d.halftoneAlign = 32;
  d.altBinaryAlign = 64;
  d.byte60 = 0xAB;
  d.byte61 = 0xCD;
  d.scanMethod = 0x05;
  d.halftoneCount = 200;
  d.halftoneCount2 = 100;
  d.extra65 = {1, 2, 3, 4, 5, 6, 7, 8};
  d.word75 = 0x1234;
  d.transparencyMaxWidth = 1800;
  d.transparencyMaxLength = 2400;
  d.flatbedMaxWidth = 2550;
  d.flatbedMaxLength = 3508;
  d.adfMaxWidth = 2550;
  d.adfMaxLength = 4200;
  d.opticalRes = 600;
  d.buttonCount = 4;
  d.capability93 = 0x80;  // accessory detection
  d.capability94 = 0x21;  // bits 5 and 0
  d.capability95 = 0x24;  // bits 5 and 2
  return d;
}

class AbilityTest : public EngineTest {
 protected:
  // Each call attaches a new simulated device at index 0 with the given description and returns
  // it, so a test can still rewrite its raw reply with Poke before the scanner reads it.
  std::shared_ptr<devsim::Device> Attach(const devsim::InquiryDescription& description) {
    devsim::DeviceConfig config;
    config.name = "ability";
    config.identity = {0x2F1B, 0x0201, 0x0100, 0x0409};
    config.inquiry = description;
    auto device = std::make_shared<devsim::Device>(config);
    devsim::Attach(0, device);
    return device;
  }
  // Changes raw INQUIRY bytes of the device.
  static void Poke(devsim::Device& device, int offset, std::initializer_list<BYTE> bytes) {
    // The device lock is held for the whole write; bytes go in order from offset with no bounds
    // check, so offset plus the byte count must stay inside the reply buffer.
    auto lock = device.Lock();
    int i = offset;
    for (BYTE b : bytes) device.State().inquiry[i++] = b;
  }
};

TEST_F(AbilityTest, BasicRecordFieldByField) {
  Attach(FullDescription());
  MfpScanner scanner;
  ASSERT_TRUE(scanner.InitializeScanner());
  ScannerAbility a;
  // Filling with 0xCC first means any field the call leaves unwritten reads 0xCC, so the zero
  // checks on Reserved2 and Reserved3 prove those fields are written.
  std::memset(&a, 0xCC, sizeof(a));
  ASSERT_TRUE(scanner.GetScannerAbility(&a));
  // The version text runs into byte 36 (image type), so it is cut to three characters.
  EXPECT_EQ(0, std::memcmp(a.Model, "FlatSca\0", 8));
  EXPECT_EQ(0, std::memcmp(a.FirmwareVersion, "1.2\0", 4));
  EXPECT_EQ(+a.OpticalRes, 600);
  EXPECT_EQ(+a.MaxXRes, 600);
  EXPECT_EQ(+a.MaxYRes, 1200);
  EXPECT_EQ(+a.DataWidth, 0x89);
  EXPECT_EQ(+a.HasExtendAbility, 1);
  // Byte 36 at 0x20 gives 0xA0, the same pair that ImageTypeByCode lists.
  EXPECT_EQ(+a.ImageType, 0xA0);
  EXPECT_EQ(+a.ScanMethod, 0x05);
  EXPECT_EQ(+a.FlatbedMaxWidth, 2550);
  EXPECT_EQ(+a.FlatbedMaxLength, 3508);
  EXPECT_EQ(+a.ADFMaxWidth, 2550);
  EXPECT_EQ(+a.ADFMaxLength, 4200);
  EXPECT_EQ(+a.Reserved2, 0);
  EXPECT_EQ(+a.HalftoneNum, 44);  // 200 + 100 modulo 256
  EXPECT_EQ(+a.HighShadow, 1);
  EXPECT_EQ(+a.Invert, 1);
  EXPECT_EQ(+a.TransparencyMaxWidth, 1800);
  EXPECT_EQ(+a.TransparencyMaxLength, 2400);
  // The basic record answers 0 buttons although the device reports 4; only the extended record
  // carries the 4.
  EXPECT_EQ(+a.ButtonNumber, 0);
  EXPECT_EQ(0, std::memcmp(a.Reserved3, "\0\0\0\0\0", 5));
  // Answers true with capability93 at 0x80, as FullDescription sets it.
  EXPECT_TRUE(scanner.AccessoryDetect());
}

TEST_F(AbilityTest, ExtendedRecordFieldByFieldAndTheKeptCopy) {
  Attach(FullDescription());
  MfpScanner scanner;
  ASSERT_TRUE(scanner.InitializeScanner());
  ScannerAbilityEx a;
  std::memset(&a, 0xCC, sizeof(a));
  ASSERT_TRUE(scanner.GetScannerAbilityEx(&a));
  // Vendor is zero-padded to all 12 bytes; with the 0xCC fill, any tail left unpadded would fail
  // the comparison.
  EXPECT_EQ(0, std::memcmp(a.Vendor, "ACME\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(0, std::memcmp(a.Product, "FlatScan 9000\0\0\0\0\0\0\0", 20));
  EXPECT_EQ(0, std::memcmp(a.FirmwareVersion, "1.2\0\0\0\0\0", 8));
  // FullDescription sets neither Interface nor InterfaceExtra; both hold fixed texts.
  EXPECT_EQ(0, std::memcmp(a.Interface, "USB_\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(0, std::memcmp(a.InterfaceExtra, "Non\0", 4));
  EXPECT_EQ(0, std::memcmp(a.Reserved1, "\0\0\0\0", 4));
  const BYTE extra[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The eight extra65 bytes arrive in InquiryExtra unchanged and in order.
  EXPECT_EQ(0, std::memcmp(a.InquiryExtra, extra, 8));
  EXPECT_EQ(+a.Capability, 0x027D908Fu);  // bit 4 cleared in the returned record
  EXPECT_EQ(+a.Capability2, 0x03412BDFu);
  EXPECT_EQ(+a.Reserved2, 0u);
  EXPECT_EQ(+a.FlatbedMaxWidth, 2550);
  EXPECT_EQ(+a.FlatbedMaxLength, 3508);
  EXPECT_EQ(+a.ADFMaxWidth, 2550);
  EXPECT_EQ(+a.ADFMaxLength, 4200);
  EXPECT_EQ(+a.OpticalRes, 600);
  EXPECT_EQ(+a.AuxMaxXRes, 1200);
  EXPECT_EQ(+a.AuxMaxYRes, 2400);
  EXPECT_EQ(+a.MaxXRes, 600);
  EXPECT_EQ(+a.MaxYRes, 1200);
  EXPECT_EQ(+a.ImageType, 0xA0);
  EXPECT_EQ(+a.ScanMethod, 0x05);
  EXPECT_EQ(+a.InquiryByte60, 0xAB);
  EXPECT_EQ(+a.InquiryByte61, 0xCD);
  // The basic record sums the two halftone counts modulo 256 into 44; the extended record keeps
  // them apart.
  EXPECT_EQ(+a.HalftoneNum, 200);
  EXPECT_EQ(+a.HalftoneNum2, 100);
  const BYTE returnedAlign[6] = {8, 1, 1, 8, 8, 2};
  // The six-byte memcmp from LineartAlign relies on six consecutive one-byte alignment fields; the
  // returned values are not the device's, which stay in the kept copy below.
  EXPECT_EQ(0, std::memcmp(&a.LineartAlign, returnedAlign, 6));
  EXPECT_EQ(+a.Capability3, 0x00060000u);
  EXPECT_EQ(+a.Capability4, 0x00008009u);
  EXPECT_EQ(+a.TransparencyMaxWidth, 1800);
  EXPECT_EQ(+a.TransparencyMaxLength, 2400);
  // word75 0x1234 comes through as one 16-bit value.
  EXPECT_EQ(+a.InquiryWord75, 0x1234);
  EXPECT_EQ(+a.ButtonNumber, 4);
  const BYTE zeros[13] = {};
  EXPECT_EQ(0, std::memcmp(a.Reserved4, zeros, 13));

  // KeptAbilityEx exposes the copy the scanner made during GetScannerAbilityEx.
  const ScannerAbilityEx& kept = scanner.KeptAbilityEx();
  // 0x027D909F is the returned value plus 0x10: the kept copy holds Capability as the device
  // reported it.
  EXPECT_EQ(+kept.Capability, 0x027D909Fu);
  // The description's alignments in field order: lineart 16, gray 2, color 3, halftone 32,
  // altBinary 64, spare 4.
  const BYTE deviceAlign[6] = {16, 2, 3, 32, 64, 4};
  EXPECT_EQ(0, std::memcmp(&kept.LineartAlign, deviceAlign, 6));

  // A second call answers the same.
  ScannerAbilityEx again;
  ASSERT_TRUE(scanner.GetScannerAbilityEx(&again));
  // Byte-for-byte equality shows that the bit-4 clearing and the alignment rewrite are applied to
  // every returned record, since the kept copy still holds the device's values.
  EXPECT_EQ(0, std::memcmp(&a, &again, sizeof(a)));
}

// Rows that name a bit already present leave it as it is: the bits are flags.
// Each case differs between OR and addition.
TEST_F(AbilityTest, OverlappingCapabilityRowsAreFlagsNotSums) {
  // A default description rather than FullDescription, so only the bytes set below feed the
  // capability words.
  devsim::InquiryDescription d;
  d.product = "P";
  d.flags39 = 0x20;       // transparency present: 0x5
  d.capability51 = 0x08;  // 0x9 (bit 0 again)
  d.capability52 = 0x60;  // 0x80 twice
  d.capability50 = 0x18;  // bit 4: 0x2000 of Capability2, already in its base; bit 3: no 0x4C0000
  d.scanMethod = 0x04;    // bit 2, and byte 94 bit 5 names it again
  d.capability94 = 0x20;
  Attach(d);
  MfpScanner scanner;
  ASSERT_TRUE(scanner.InitializeScanner());
  ScannerAbilityEx a;
  ASSERT_TRUE(scanner.GetScannerAbilityEx(&a));
  // OR: 0x00010000 | 0x5 | 0x9 | 0x80 | 0x00200000 (addition would give 0x0021010E).
  EXPECT_EQ(+a.Capability, 0x0021008Du);
  EXPECT_EQ(+a.Capability2, 0x02412BD7u | 0x08u | 0x01000000u);  // addition: ...4BD7
  EXPECT_EQ(+a.ScanMethod, 0x0004);                              // addition: 0x0008
}

TEST_F(AbilityTest, ResolutionsFromHundredsAndNoTransparency) {
  devsim::InquiryDescription d = FullDescription();
  d.flags39 = 0x80;  // no transparency, no exact resolutions
  d.resolutionHundreds = 12;
  // capability51 bit 3 also sets Capability bit 0 (see the overlap test), so it is cleared here
  // for the 0x5 check below to depend only on the transparency flag.
  d.capability51 = 0;
  Attach(d);
  MfpScanner scanner;
  ASSERT_TRUE(scanner.InitializeScanner());
  ScannerAbility basic;
  ScannerAbilityEx ex;
  ASSERT_TRUE(scanner.GetScannerAbility(&basic));
  ASSERT_TRUE(scanner.GetScannerAbilityEx(&ex));
  // Without the exact-resolutions bit, all six resolutions come from resolutionHundreds: 12 x 100
  // = 1200, ignoring maxXRes 600 and auxMaxYRes 2400.
  EXPECT_EQ(+basic.MaxXRes, 1200);
  EXPECT_EQ(+basic.MaxYRes, 1200);
  EXPECT_EQ(+ex.AuxMaxXRes, 1200);
  EXPECT_EQ(+ex.AuxMaxYRes, 1200);
  EXPECT_EQ(+ex.MaxXRes, 1200);
  EXPECT_EQ(+ex.MaxYRes, 1200);
  // Without transparency, the extended record zeroes both transparency sizes and clears Capability
  // 0x5 and Capability2 0x01000000.
  EXPECT_EQ(+ex.TransparencyMaxWidth, 0);
  EXPECT_EQ(+ex.TransparencyMaxLength, 0);
  EXPECT_EQ(ex.Capability & 0x5u, 0u);
  EXPECT_EQ(ex.Capability2 & 0x01000000u, 0u);
  // The basic record still carries 1800 by 2400 from the description, whatever flags39 says.
  EXPECT_EQ(+basic.TransparencyMaxWidth, 1800);
  EXPECT_EQ(+basic.TransparencyMaxLength, 2400);
}

TEST_F(AbilityTest, ImageTypeByCode) {
  // 0x8F and 0x9F have every low bit set, yet they answer as 0x00 and 0x10 do.
  const std::pair<BYTE, WORD> rows[] = {{0x10, 0xC0}, {0x20, 0xA0}, {0x50, 0xA0}, {0x30, 0x80},
                                        {0x00, 0x80}, {0x70, 0x80}, {0x8F, 0x80}, {0x9F, 0xC0}};
  for (const auto& [byte36, want] : rows) {
    devsim::InquiryDescription d = FullDescription();
    d.imageType = byte36;
    // A new device and a new scanner for each row, so each row's INQUIRY is read afresh.
    Attach(d);
    MfpScanner scanner;
    ASSERT_TRUE(scanner.InitializeScanner());
    ScannerAbilityEx a;
    ASSERT_TRUE(scanner.GetScannerAbilityEx(&a));
    EXPECT_EQ(+a.ImageType, want) << std::hex << int(byte36);
  }
}

TEST_F(AbilityTest, FlatbedBelowTheRangeIsRefusedWith154) {
  // By these rows, a flatbed length of 2550 is refused by both records and a width of 1900 by the
  // extended one only; one more in either passes.
  const struct {
    WORD width, length;
    bool basicOk, exOk;
  } rows[] = {
      {2550, 2550, false, false},
      {2550, 2551, true, true},
      {1900, 3508, true, false},
      {1901, 2551, true, true},
  };
  for (const auto& row : rows) {
    devsim::InquiryDescription d = FullDescription();
    d.flatbedMaxWidth = row.width;
    d.flatbedMaxLength = row.length;
    Attach(d);
    MfpScanner scanner;
    ASSERT_TRUE(scanner.InitializeScanner());
    // A dword code of 77 set beforehand must survive both calls: a refusal sets only the byte
    // code, to 154.
    scanner.SetDwErrorCode(77);
    ScannerAbility basic;
    ScannerAbilityEx ex;
    EXPECT_EQ(scanner.GetScannerAbility(&basic), row.basicOk ? TRUE : FALSE);
    EXPECT_EQ(scanner.GetByErrorCode(), row.basicOk ? 0 : 154);
    // Reset so the extended call's code is seen on its own.
    scanner.SetByErrorCode(0);
    EXPECT_EQ(scanner.GetScannerAbilityEx(&ex), row.exOk ? TRUE : FALSE);
    EXPECT_EQ(scanner.GetByErrorCode(), row.exOk ? 0 : 154);
    EXPECT_EQ(scanner.GetDwErrorCode(), 77u);
    // Filled all the same, and the kept copy is made.
    EXPECT_EQ(+ex.FlatbedMaxLength, row.length);
    EXPECT_EQ(+ex.ButtonNumber, 4);
    EXPECT_EQ(+scanner.KeptAbilityEx().FlatbedMaxWidth, row.width);
  }
}

TEST_F(AbilityTest, UnterminatedProductTextIsCutInTheKeptReply) {
  auto device = Attach(FullDescription());
  // Sixteen letters fill product bytes 16 to 31 with no zero; the second Poke fills firmware bytes
  // 32 to 35 and puts 'X' in byte 36.
  Poke(*device, 16,
       {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'});
  Poke(*device, 32, {'V', '1', '0', '0', 'X'});
  MfpScanner scanner;
  ASSERT_TRUE(scanner.InitializeScanner());
  ScannerAbility basic;
  ASSERT_TRUE(scanner.GetScannerAbility(&basic));
  EXPECT_EQ(0, std::memcmp(basic.Model, "ABCDEFG\0", 8));
  EXPECT_EQ(0, std::memcmp(basic.FirmwareVersion, "V10\0", 4));
  // The scanner's stored reply has the last byte of each text field overwritten with zero, which
  // is why Product keeps 15 letters and FirmwareVersion 3 below.
  EXPECT_EQ(scanner.InquiryData()[31], 0);
  EXPECT_EQ(scanner.InquiryData()[35], 0);
  ScannerAbilityEx ex;
  ASSERT_TRUE(scanner.GetScannerAbilityEx(&ex));
  EXPECT_STREQ(ex.Product, "ABCDEFGHIJKLMNO");
  EXPECT_STREQ(ex.FirmwareVersion, "V10");
}

TEST_F(AbilityTest, EightCharacterTextsFillTheirFields) {
  devsim::InquiryDescription d = FullDescription();
  d.vendor = "VENDOR12";
  d.product = "";
  d.firmware = "";
  Attach(d);
  MfpScanner scanner;
  ASSERT_TRUE(scanner.InitializeScanner());
  ScannerAbilityEx ex;
  ASSERT_TRUE(scanner.GetScannerAbilityEx(&ex));
  // All eight vendor characters survive because the empty product puts a zero in byte 16 right
  // after them; with a letter there, as in the all-'A' test, Vendor keeps seven.
  EXPECT_STREQ(ex.Vendor, "VENDOR12");
  EXPECT_STREQ(ex.Product, "");

  devsim::InquiryDescription e = FullDescription();
  e.product = "MODEL-08";
  // Image type 0 puts a zero in byte 36 just after the firmware, so "2.50" keeps all four
  // characters, unlike "1.23" in the first test.
  e.imageType = 0;
  e.firmware = "2.50";
  Attach(e);
  MfpScanner other;
  ASSERT_TRUE(other.InitializeScanner());
  ScannerAbility basic;
  ASSERT_TRUE(other.GetScannerAbility(&basic));
  // Eight characters fill Model exactly, with no terminating zero.
  EXPECT_EQ(0, std::memcmp(basic.Model, "MODEL-08", 8));
  EXPECT_EQ(0, std::memcmp(basic.FirmwareVersion, "2.50", 4));
  EXPECT_EQ(+basic.OpticalRes, 600);
}

// A reply whose texts run to its very end: nothing is read past the 96 bytes.
TEST_F(AbilityTest, TextsRunningToTheEndOfTheReplyStayInside) {
  auto device = Attach(FullDescription());
  {
    auto lock = device->Lock();
    // Bytes 8 to 95 become 'A' (8 + 88 = 96), so no text field holds a zero of its own.
    std::memset(device->State().inquiry.data() + 8, 'A', 88);
  }
  MfpScanner scanner;
  ASSERT_TRUE(scanner.InitializeScanner());
  ScannerAbilityEx ex;
  // The result is not checked; only the texts matter here.
  scanner.GetScannerAbilityEx(&ex);
  // Each text is one short of its field: 7 of 8, 15 of 16, 3 of 4.
  EXPECT_STREQ(ex.Vendor, "AAAAAAA");
  EXPECT_STREQ(ex.Product, "AAAAAAAAAAAAAAA");
  EXPECT_STREQ(ex.FirmwareVersion, "AAA");
}

TEST_F(AbilityTest, WithoutInquiryBothAreRefused) {
  // No device is attached and InitializeScanner never runs, so there is no INQUIRY reply to read.
  MfpScanner scanner;
  ScannerAbility basic;
  ScannerAbilityEx ex;
  EXPECT_FALSE(scanner.GetScannerAbility(&basic));
  EXPECT_FALSE(scanner.GetScannerAbilityEx(&ex));
  EXPECT_EQ(scanner.GetByErrorCode(), SEC_GENERAL_FAILURE);
}

}  // namespace
