// Firmware download: each outcome against the simulated device, with images in the
// system directory.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "memory_fixture.h"
#include "platform/root.h"
#include "win/profile.h"

namespace {

using scanner_test::kGeneralProduct;
using scanner_test::MemoryTest;

// Images written with Put go to the system directory, named after the device's product text plus
// .bin.
class FirmwareTest : public MemoryTest {
 protected:
  // A device whose INQUIRY carries the product text and firmware version given.
  std::unique_ptr<MfpScanner> ConnectDevice(const std::string& product,
                                            const std::string& version) {
    // Starts from the general product's catalogue record and overrides only the INQUIRY product
    // text and firmware version.
    devsim::DeviceConfig config;
    EXPECT_TRUE(devsim::CatalogueConfig(kGeneralProduct, &config));
    config.inquiry.product = product;
    config.inquiry.firmware = version;
    device_ = std::make_shared<devsim::Device>(config);
    devsim::Attach(0, device_);
    auto s = std::make_unique<MfpScanner>();
    EXPECT_TRUE(s->InitializeScanner());
    // Cleared after InitializeScanner so Sent and CommandLog see only the commands of the call
    // under test.
    device_->ClearCommandLog();
    return s;
  }
  // An image of `size` bytes holding the product text and, 16 bytes later, the version.
  static std::vector<std::uint8_t> Image(std::size_t size, const std::string& product,
                                         const std::string& version, std::size_t at = 100) {
    std::vector<std::uint8_t> image(size);
    // Filler pattern i % 97 keeps the image from being all zeros; e.g. byte 100 starts as 3 before
    // the product text overwrites it.
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i % 97);
    // With an empty product nothing is written, giving an image with neither product nor version
    // text.
    if (!product.empty()) {
      std::memcpy(&image[at], product.data(), product.size());
      std::memcpy(&image[at + 16], version.data(), version.size());
    }
    return image;
  }
  static void Put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // HostPath turns the system directory into a path on the test host; the folder is created
    // first because the stream cannot open a file in a missing folder.
    const std::string dir = platform::HostPath(platform::SystemDirectory());
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  bool Sent(std::uint8_t op, std::uint8_t dataType = 0) {
    for (const auto& c : device_->CommandLog()) {
      // Only WRITE(10), opcode 0x2A, is also matched on its data-type byte; any other opcode
      // matches on byte 0 alone.
      if (c.cdb[0] == op && (op != 0x2A || c.cdb[2] == dataType)) return true;
    }
    return false;
  }
  // The byte code of the last operation.
  static BYTE Code(MfpScanner& s) {
    BYTE b = 0;
    // The three byte pointers are null, so GetScannerStatus must accept them; only the code is
    // kept.
    s.GetScannerStatus(nullptr, nullptr, nullptr, &b);
    return b;
  }
};

TEST_F(FirmwareTest, DeviceThatTakesNoDownload) {
  auto s = ConnectDevice("MFP-0201", "1.05");
  // A first status byte of zero ends DownLoadFirmware after a single command, answering TRUE with
  // code 167.
  Mem().firmwareStatus[0] = 0;
  EXPECT_TRUE(s->DownLoadFirmware(nullptr));
  EXPECT_EQ(device_->CommandLog().size(), 1u);
  EXPECT_EQ(Code(*s), 167);
}

TEST_F(FirmwareTest, FailedStatusOrInquiry) {
  auto s = ConnectDevice("MFP-0201", "1.05");
  // 0x28 is READ(10) and 0x12 is INQUIRY; a sense fault on either gives FALSE with code 109.
  for (std::uint8_t op : {std::uint8_t{0x28}, std::uint8_t{0x12}}) {
    devsim::Fault fault;
    fault.opcode = op;
    fault.sense = {4, 0x44, 0};
    device_->AddFault(fault);
    EXPECT_FALSE(s->DownLoadFirmware(nullptr)) << int(op);
    EXPECT_EQ(Code(*s), 109) << int(op);
  }
}

TEST_F(FirmwareTest, MissingImageIsAFailureAfterTestUnitReady) {
  auto s = ConnectDevice("MFP-0201", "1.05");
  // TEST UNIT READY (opcode 0x00) is still sent, but the image write with data type 0x90 never is;
  // the code is 166.
  EXPECT_FALSE(s->DownLoadFirmware(nullptr));
  EXPECT_TRUE(Sent(0x00));
  EXPECT_FALSE(Sent(0x2A, 0x90));
  EXPECT_EQ(Code(*s), 166);
}

TEST_F(FirmwareTest, NewerImageGoesWithItsByteSum) {
  // The device text is lower case with a trailing space while the image holds MFP-0201; the image
  // still matches, and it is read from mfp-0201.bin.
  auto s = ConnectDevice("mfp-0201 ", "1.05");
  const auto image = Image(4096, "MFP-0201", "1.06");
  Put("mfp-0201.bin", image);
  ASSERT_TRUE(s->DownLoadFirmware(nullptr));
  EXPECT_EQ(Mem().firmwareImage, image);
  EXPECT_TRUE(Sent(0x00)) << "TEST UNIT READY after the download";

  Put("mfp-0201.bin", Image(4096, "MFP-0201", "1.05"));
  Mem().firmwareDownloads = 0;
  // An image version of 1.05 against the device's 1.05 is not newer, so nothing is downloaded and
  // the result is still TRUE.
  EXPECT_TRUE(s->DownLoadFirmware(nullptr)) << "an equal version answers TEST UNIT READY";
  EXPECT_EQ(Mem().firmwareDownloads, 0);
}

TEST_F(FirmwareTest, ThreeByteImageAndItsSum) {
  auto s = ConnectDevice("ABC", "1.05");
  // Version checking is turned off, since the three bytes hold no product or version text.
  ASSERT_TRUE(WriteProfileStringA("CALI_INFO", "CheckFirmVersion", "0"));
  Put("ABC.bin", {0x01, 0xFF, 0x10});
  ASSERT_TRUE(s->DownLoadFirmware(nullptr));
  const auto sent = SentData(0x90);
  ASSERT_EQ(sent.size(), 1u);
  // The image goes out with its byte sum appended as four big-endian bytes: 0x01 + 0xFF + 0x10 =
  // 0x110, hence 00 00 01 10.
  EXPECT_EQ(sent[0], (std::vector<std::uint8_t>{0x01, 0xFF, 0x10, 0x00, 0x00, 0x01, 0x10}));
}

TEST_F(FirmwareTest, VersionCheckCanBeTurnedOff) {
  auto s = ConnectDevice("MFP-0201", "2.00");
  Put("MFP-0201.bin", Image(1000, "MFP-0201", "1.00"));
  EXPECT_TRUE(s->DownLoadFirmware(nullptr));
  EXPECT_EQ(Mem().firmwareDownloads, 0);
  // CheckFirmVersion set to 0 in the CALI_INFO section lets the older 1.00 image replace 2.00.
  ASSERT_TRUE(WriteProfileStringA("CALI_INFO", "CheckFirmVersion", "0"));
  EXPECT_TRUE(s->DownLoadFirmware(nullptr));
  EXPECT_EQ(Mem().firmwareDownloads, 1);
}

TEST_F(FirmwareTest, DeviceVersionWithoutPointCountsAsZero) {
  // 105 has no point and counts as version 0, so the image's 0.01 is newer and is downloaded.
  auto s = ConnectDevice("MFP-0201", "105");
  Put("MFP-0201.bin", Image(1000, "MFP-0201", "0.01"));
  EXPECT_TRUE(s->DownLoadFirmware(nullptr));
  EXPECT_EQ(Mem().firmwareDownloads, 1);
}

TEST_F(FirmwareTest, VersionSearchStaysInsideTheImage) {
  auto s = ConnectDevice("MFP-0201", "0.00");
  // The product text at the very end: its version would lie past the image.
  std::vector<std::uint8_t> image(200, 0x20);
  // The product text fills bytes 192 to 199, so its version would start at 208, past the 200-byte
  // image; the search must not read there.
  std::memcpy(&image[192], "MFP-0201", 8);
  Put("MFP-0201.bin", image);
  EXPECT_TRUE(s->DownLoadFirmware(nullptr));
  EXPECT_EQ(Mem().firmwareDownloads, 0) << "an image without a version is not newer";
}

TEST_F(FirmwareTest, ImageSizeLimit) {
  auto s = ConnectDevice("MFP-0201", "1.05");
  ASSERT_TRUE(WriteProfileStringA("CALI_INFO", "CheckFirmVersion", "0"));
  // 524289 bytes, one over the limit, is refused before any image write, with extended code 2006.
  Put("MFP-0201.bin", Image(524289, "", ""));
  EXPECT_FALSE(s->DownLoadFirmware(nullptr));
  EXPECT_FALSE(Sent(0x2A, 0x90));
  DWORD dw = 0;
  s->GetScannerStatusEx(nullptr, nullptr, nullptr, &dw);
  EXPECT_EQ(dw, 2006u);

  Put("MFP-0201.bin", Image(524288, "", ""));
  ASSERT_TRUE(s->DownLoadFirmware(nullptr));
  // 524288 image bytes plus the four sum bytes give 524292.
  EXPECT_EQ(SentData(0x90).back().size(), 524292u);
}

TEST_F(FirmwareTest, FailedDownloadWithAGoodTestUnitReady) {
  auto s = ConnectDevice("MFP-0201", "1.05");
  // Product text at offset 10 and version 1.06 at 26 in a 64-byte image, newer than the device's
  // 1.05.
  Put("MFP-0201.bin", Image(64, "MFP-0201", "1.06", 10));
  devsim::Fault fault;
  fault.opcode = 0x2A;
  fault.dataType = 0x90;
  fault.sense = {4, 0x44, 0};
  // The fault hits only the write with data type 0x90, so DownLoadFirmware answers FALSE even
  // though the TEST UNIT READY after it succeeds.
  device_->AddFault(fault);
  EXPECT_FALSE(s->DownLoadFirmware(nullptr));
  EXPECT_EQ(Code(*s), 0) << "the codes are those of TEST UNIT READY";
}

TEST_F(FirmwareTest, FileNameKeepsOnlySafeCharacters) {
  // From ../a\b:c the dots, slashes and colon are dropped, so the image is read from abc.bin.
  auto s = ConnectDevice("../a\\b:c", "1.05");
  ASSERT_TRUE(WriteProfileStringA("CALI_INFO", "CheckFirmVersion", "0"));
  Put("abc.bin", {1, 2, 3});
  ASSERT_TRUE(s->DownLoadFirmware(nullptr));
  EXPECT_EQ(Mem().firmwareImage, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(FirmwareTest, StatusWithItsFirstAndThirdBytesExchanged) {
  auto s = ConnectDevice("MFP-0201", "1.05");
  // Bytes 1 and 3 of the eight status bytes trade places; the other six pass through unchanged.
  Mem().firmwareStatus = {1, 2, 3, 4, 5, 6, 7, 8};
  FirmwareStatus status{};
  ASSERT_TRUE(s->DetectFirmwareStatus(&status));
  EXPECT_EQ((std::vector<BYTE>(status.Bytes, status.Bytes + 8)),
            (std::vector<BYTE>{3, 2, 1, 4, 5, 6, 7, 8}));
}

}  // namespace
