// The phone book and the watermark through the scanner engine's flash calls against the
// simulated fax MFP, which checks the checksum and the package and decodes the watermark.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "devsim/catalogue.h"
#include "devsim/device.h"
#include "devsim/memory.h"
#include "devsim/program_launch.h"
#include "flash/fpex_package.h"
#include "flash/halftone.h"
#include "flash/pbm.h"
#include "flash/phone_book_transfer.h"
#include "flash/watermark_upload.h"
#include "flash_test_support.h"
#include "platform/clock.h"
#include "platform/usbscan.h"
#include "scanner/export_layer.h"
#include "scanner/marlo.h"
#include "testsupport/run_program.h"

namespace {

using flash_test::ReadFile;
using flash_test::WriteFile;

// Catalogue product ids for the simulated devices: one with the fax flash flags, and one that
// lacks them.
constexpr std::uint16_t kFaxProduct = 0x0401;
constexpr std::uint16_t kGeneralProduct = 0x0201;

// Routes each flash call straight to the scanner engine's exported functions. Tests copy this
// struct and swap single members to intercept writes.
flash::FlashEngineCalls EngineCalls() {
  flash::FlashEngineCalls calls;
  calls.ReadFlashRAMInfo = &::ReadFlashRAMInfo;
  calls.ReadFlashRAMData = &::ReadFlashRAMData;
  calls.WriteFlashRAMData = &::WriteFlashRAMData;
  return calls;
}

class FlashDeviceTest : public flash_test::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    // The scaled clock makes the simulated device's timing run faster for these tests.
    platform::SetClockScale(100);
    platform::usbscan::SetBackend(platform::usbscan::Backend::Devsim);
    platform::usbscan::DetachAllDevices();
    marlo::ProcessAttach();
    table_ = AsciiTable();
  }
  void TearDown() override {
    // Teardown runs roughly in reverse of SetUp, so the driver is gone before the devices are
    // detached and the clock is restored.
    StopScan();
    TerminateDriver();
    marlo::ProcessDetach();
    platform::usbscan::DetachAllDevices();
    platform::SetClockScale(1);
    ScratchTest::TearDown();
  }
  void Connect(std::uint16_t product = kFaxProduct) {
    device_ = devsim::MakeCatalogueDevice(product);
    devsim::Attach(0, device_);
    ASSERT_TRUE(InitializeDriver());
    ASSERT_TRUE(InitializeScanner());
  }
  // Mem does not lock the device itself, so callers that read while the device may be running take
  // device_->Lock() first.
  devsim::MemoryState& Mem() { return device_->Extension<devsim::MemoryState>(); }
  std::vector<BYTE> DeviceBook() {
    auto lock = device_->Lock();
    const auto& area = Mem().areas[1].bytes;
    // The first 0x8000 bytes of area 1 hold the phone book image. Tests compare them before and
    // after uploads to see whether the device took a package.
    return std::vector<BYTE>(area.begin(), area.begin() + 0x8000);
  }
  // Data of the flash writes to area 2, in order.
  std::vector<std::vector<std::uint8_t>> AreaTwoWrites() {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& c : device_->CommandLog()) {
      // Matches write commands (opcode 0x2A) of data type 0x86 aimed at area 2, keeping their data
      // in the order sent.
      if (c.cdb[0] == 0x2A && c.cdb[2] == 0x86 && c.cdb[5] == 2) out.push_back(c.dataOut);
    }
    return out;
  }
  flash::CharacterTable table_;
  std::shared_ptr<devsim::Device> device_;
};

TEST_F(FlashDeviceTest, UploadedEditComesBackOnTheNextDownload) {
  Connect();
  flash::PhoneBook book;
  auto r = flash::DownloadPhoneBook(EngineCalls(), table_, book);
  ASSERT_TRUE(r.fax);
  ASSERT_TRUE(r.uploadAllowed);
  EXPECT_EQ(r.message, 0);
  // writeSize is the device's Area2Size, which the upload later needs.
  EXPECT_EQ(r.writeSize, 0x40000u);
  EXPECT_EQ(book.oneTouch[0].name, "Head Office");
  EXPECT_EQ(book.oneTouch[0].number, "0312345678");
  EXPECT_EQ(book.oneTouch[1].code, 113);
  EXPECT_EQ(book.speedDial[7].name, "Dan Diaz");
  EXPECT_EQ(book.speedDial[12].number, "44-20-7946-0012");
  // 255 here is the empty code that LoadImage gives an unused slot.
  EXPECT_EQ(book.speedDial[8].code, 255);
  // Groups are indexed from zero, so group 2 is groups[1].
  EXPECT_EQ(book.groups[1].members[0], 0);
  EXPECT_EQ(book.groups[1].members[3], 100);

  // Speed dial 07 edited and added to group 2.
  book.speedDial[7] = {"Dan Diaz Jr", "555-0199", 7};
  // A member code is an entry index, so 7 adds speed dial 07 to the group.
  book.groups[1].members[2] = 7;
  device_->ClearCommandLog();
  int begun = 0, ended = 0;
  flash::UploadHooks hooks{[&] { ++begun; }, [&] { ++ended; }};
  EXPECT_EQ(flash::UploadPhoneBook(EngineCalls(), table_, book, r.writeSize, hooks),
            flash::kTextUploadDone);
  EXPECT_EQ(begun, 1);
  EXPECT_EQ(ended, 1);

  // The data, then its byte sum most significant byte first.
  const auto writes = AreaTwoWrites();
  // The package is padded to the whole write size and sent in 32768-byte chunks, followed by one
  // 4-byte checksum write: 0x40000 / 0x8000 = 8 data writes plus 1.
  ASSERT_EQ(writes.size(), 0x40000u / 32768u + 1);
  DWORD sum = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
    for (BYTE b : writes[i]) sum += b;
    bytes += writes[i].size();
  }
  EXPECT_EQ(bytes, 0x40000u);
  EXPECT_EQ(std::string(writes[0].begin(), writes[0].begin() + 4), "FPEX");
  // The checksum is the 32-bit sum of every data byte, sent most significant byte first.
  EXPECT_EQ(writes.back(),
            (std::vector<std::uint8_t>{static_cast<BYTE>(sum >> 24), static_cast<BYTE>(sum >> 16),
                                       static_cast<BYTE>(sum >> 8), static_cast<BYTE>(sum)}));
  // uploadsTaken counts the packages the device accepted.
  EXPECT_EQ(Mem().uploadsTaken, 1);

  // A fresh book proves the values come back from the device, not from the edited object.
  flash::PhoneBook again;
  r = flash::DownloadPhoneBook(EngineCalls(), table_, again);
  ASSERT_TRUE(r.uploadAllowed);
  EXPECT_EQ(again.speedDial[7].name, "Dan Diaz Jr");
  EXPECT_EQ(again.speedDial[7].number, "555-0199");
  EXPECT_EQ(again.groups[1].members[2], 7);
  EXPECT_EQ(again.oneTouch[0].name, "Head Office");
  EXPECT_EQ(again.oneTouch[1].code, 113);
}

TEST_F(FlashDeviceTest, FailedUploadsShow61094AndTheDeviceKeepsItsBook) {
  Connect();
  flash::PhoneBook book;
  const auto r = flash::DownloadPhoneBook(EngineCalls(), table_, book);
  ASSERT_TRUE(r.uploadAllowed);
  book.speedDial[7] = {"Changed", "1", 7};
  const auto before = DeviceBook();

  // A data chunk that fails: no checksum follows.
  devsim::Fault fault;
  // The fault fails the data writes, so the upload stops before any checksum is sent.
  fault.kind = devsim::Fault::Kind::FailData;
  fault.opcode = 0x2A;
  fault.dataType = 0x86;
  device_->AddFault(fault);
  device_->ClearCommandLog();
  EXPECT_EQ(flash::UploadPhoneBook(EngineCalls(), table_, book, r.writeSize),
            flash::kTextUploadFailed);
  // A 4-byte write would be the checksum, so none may appear.
  for (const auto& w : AreaTwoWrites()) EXPECT_NE(w.size(), 4u) << "no checksum was sent";
  EXPECT_EQ(DeviceBook(), before);
  device_->ClearFaults();

  // A wrong checksum: the device refuses the package.
  static flash::FlashEngineCalls real;
  // A lambda without captures converts to a plain function pointer, so it can only reach the real
  // calls through a static.
  real = EngineCalls();
  flash::FlashEngineCalls corrupt = real;
  corrupt.WriteFlashRAMData = [](LPBYTE data, DWORD length, FlashRamType type) -> BOOL {
    if (length != 4) return real.WriteFlashRAMData(data, length, type);
    BYTE wrong[4];
    std::memcpy(wrong, data, 4);
    // Flips the lowest bit of the checksum's last byte, so the sum no longer matches.
    wrong[3] ^= 1;
    return real.WriteFlashRAMData(wrong, 4, type);
  };
  // The failed data left the port part-filled; the flash information starts it afresh.
  FlashRamInfo info{};
  ASSERT_TRUE(ReadFlashRAMInfo(&info));
  EXPECT_EQ(flash::UploadPhoneBook(corrupt, table_, book, r.writeSize), flash::kTextUploadFailed);
  EXPECT_EQ(DeviceBook(), before);

  // A write size below the package: nothing is sent.
  device_->ClearCommandLog();
  // 0x8000 is smaller than the package, so the upload refuses before any data write.
  EXPECT_EQ(flash::UploadPhoneBook(EngineCalls(), table_, book, 0x8000), flash::kTextUploadFailed);
  EXPECT_TRUE(AreaTwoWrites().empty());

  // A run-time error during the upload.
  flash::UploadHooks throwing{[] { throw std::runtime_error("window"); }, {}};
  // The exception thrown in the begin hook is caught by UploadPhoneBook and reported as a failed
  // upload.
  EXPECT_EQ(flash::UploadPhoneBook(EngineCalls(), table_, book, r.writeSize, throwing),
            flash::kTextUploadFailed);
  EXPECT_TRUE(AreaTwoWrites().empty());

  // No package.
  EXPECT_EQ(flash::UploadFlashPackage(EngineCalls(), nullptr, 32888, r.writeSize),
            flash::kTextUploadFailed);

  // A busy engine: a scan job holds it.
  StartScan();
  // While the shared scan job runs, the engine is busy and the flash upload has to fail.
  ASSERT_TRUE(marlo::SharedScanRunning());
  EXPECT_EQ(flash::UploadPhoneBook(EngineCalls(), table_, book, r.writeSize),
            flash::kTextUploadFailed);
  StopScan();
  EXPECT_EQ(DeviceBook(), before);
  // After all these failures the device has taken no package at all.
  EXPECT_EQ(Mem().uploadsTaken, 0);

  // And the device still takes a good one afterwards.
  ASSERT_TRUE(flash::DownloadPhoneBook(EngineCalls(), table_, book).uploadAllowed);
  book.speedDial[7] = {"Changed", "1", 7};
  // The same engine and book then succeed, so none of the failures left the device stuck.
  EXPECT_EQ(flash::UploadPhoneBook(EngineCalls(), table_, book, r.writeSize),
            flash::kTextUploadDone);
  EXPECT_NE(DeviceBook(), before);
}

// devsim as a judge: packages a device would not take are refused after a right checksum.
TEST_F(FlashDeviceTest, TheDeviceRefusesMalformedPackages) {
  Connect();
  const auto before = DeviceBook();
  std::vector<BYTE> image = before;
  // Changes one byte of the image, so a package the device wrongly took would show up as a change
  // in DeviceBook.
  image[0x2004 + 63 * 50] = 'Z';
  struct Case {
    const char* what;
    const char* section;
    DWORD value;
    const char* payloadName;
    std::vector<BYTE> payload;
    std::size_t patchAt;  // 0: none
    BYTE patch;
  };
  const std::vector<BYTE> junk(500, 0x5A);
  const Case cases[] = {
      {"phone book at another address", "LDAD", 0xFE3F2000u, "RQPHBK", image, 0, 0},
      {"phone book of another size", "LDAD", 0xFE3F0000u, "RQPHBK", junk, 0, 0},
      {"unknown payload", "LDAD", 0xFE3F0000u, "RQFONT", image, 0, 0},
      {"unknown section", "LDAX", 0xFE3F0000u, "RQPHBK", image, 0, 0},
      {"wrong magic", "LDAD", 0xFE3F0000u, "RQPHBK", image, 3, 'Y'},
      {"three sections", "LDAD", 0xFE3F0000u, "RQPHBK", image, 16, 3},
      {"payload type", "LDAD", 0xFE3F0000u, "RQPHBK", image, 72, 0x14},
      {"watermark that is no JBIG", "LDAD", 0, "WATER_MARK", junk, 0, 0},
      {"watermark with a value", "LDAD", 1, "WATER_MARK", junk, 0, 0},
  };
  for (const Case& c : cases) {
    DWORD size = 0;
    BYTE* package = flash::BuildFpexPackage(c.section, c.value, c.payloadName, c.payload.data(),
                                            static_cast<DWORD>(c.payload.size()), &size);
    ASSERT_NE(package, nullptr) << c.what;
    // A patchAt of 0 means no patch, so the first byte of a package is never patched here.
    if (c.patchAt != 0) package[c.patchAt] = c.patch;
    FlashRamInfo info{};
    // The flash information is re-read before each upload, which also resets any port state a
    // refused package left behind.
    ASSERT_TRUE(ReadFlashRAMInfo(&info));
    EXPECT_EQ(flash::UploadFlashPackage(EngineCalls(), package, size, info.Area2Size),
              flash::kTextUploadFailed)
        << c.what;
    flash::FreeFpexPackage(package);
    // Each refused case must leave the device's phone book unchanged.
    EXPECT_EQ(DeviceBook(), before) << c.what;
  }
  auto lock = device_->Lock();
  EXPECT_EQ(Mem().uploadsTaken, 0);
  EXPECT_TRUE(Mem().watermark.empty());
}

TEST_F(FlashDeviceTest, ShortAreaOddSlotsAndNonFaxDevices) {
  Connect();
  {
    auto lock = device_->Lock();
    // 150 is not below the member limit, so LoadImage must read this slot as free.
    Mem().areas[1].bytes[0x4004 + 51 + 4] = 150;  // group 2, slot 4
    // With only 4096 bytes read, the one-touch block fits but the later blocks do not.
    Mem().info.area1Size = 4096;
  }
  flash::PhoneBook book;
  book.speedDial[3] = {"Shown", "3", 3};
  auto r = flash::DownloadPhoneBook(EngineCalls(), table_, book);
  EXPECT_EQ(r.message, flash::kTextDownloadFailed);
  EXPECT_FALSE(r.uploadAllowed) << "an upload would wipe what was never read";
  EXPECT_EQ(book.oneTouch[0].name, "Head Office");
  EXPECT_EQ(book.speedDial[0].code, 255) << "nothing past the bytes read";

  {
    auto lock = device_->Lock();
    // Restoring the full area lets the whole book be read again.
    Mem().info.area1Size = 0x8000;
  }
  r = flash::DownloadPhoneBook(EngineCalls(), table_, book);
  EXPECT_TRUE(r.uploadAllowed);
  EXPECT_EQ(book.groups[1].members[4], 255) << "150 is no member";
  EXPECT_EQ(book.groups[1].members[1], 5);

  TerminateDriver();
  platform::usbscan::DetachAllDevices();
  // The device is reconnected as the product without the fax flags.
  Connect(kGeneralProduct);
  FlashRamInfo info{};
  ASSERT_TRUE(ReadFlashRAMInfo(&info));
  EXPECT_EQ(info.Flags, 0x0F) << "0x0B with the engine's bit 2";
  r = flash::DownloadPhoneBook(EngineCalls(), table_, book);
  EXPECT_FALSE(r.fax);
  EXPECT_FALSE(r.uploadAllowed);
  EXPECT_EQ(r.message, 0);
  // Download clears the book before checking the flags, so even a non-fax device leaves it empty.
  EXPECT_EQ(book.oneTouch[0].code, 255);
}

TEST_F(FlashDeviceTest, PanelRecordsStayInsideAreaTwo) {
  Connect();
  // The LCD string's copy lands at the area-1 size and is read back with both sizes.
  ASSERT_TRUE(SetLCD_String(const_cast<char*>("HELLO"), 5));
  BYTE value = 0;
  EXPECT_TRUE(GetControlPanelParm(0, &value));
  {
    auto lock = device_->Lock();
    const auto& area2 = Mem().areas[2].bytes;
    EXPECT_EQ(std::string(area2.begin() + 0x8000, area2.begin() + 0x8005), "HELLO");
    // An area-1 size near the end of area 2: the copy is cut at the area's end.
    Mem().info.area1Size = static_cast<std::uint32_t>(area2.size() - 3);
  }
  ASSERT_TRUE(SetLCD_String(const_cast<char*>("WORLD"), 5));
  auto lock = device_->Lock();
  const auto& area2 = Mem().areas[2].bytes;
  // With only 3 bytes left in area 2, only "WOR" of "WORLD" is written.
  EXPECT_EQ(std::string(area2.end() - 3, area2.end()), "WOR");
}

// The bi-level page of a 1-bit BMP (1 = white) as P4 rows (1 = black).
std::vector<BYTE> PbmRowsOfBmp(const std::vector<unsigned char>& bmp, unsigned long width,
                               unsigned long height) {
  const std::size_t stride = flash::BmpStride(1, static_cast<LONG>(width));
  const std::size_t rowBytes = (width + 7) / 8;
  std::vector<BYTE> rows(rowBytes * height);
  for (unsigned long y = 0; y < height; ++y) {
    // BMP rows are stored bottom-up, so page row y comes from file row height-1-y, read after the
    // 62 bytes before the pixels.
    const unsigned char* src = bmp.data() + 62 + (height - 1 - y) * stride;
    for (std::size_t i = 0; i < rowBytes; ++i) rows[y * rowBytes + i] = static_cast<BYTE>(~src[i]);
  }
  return rows;
}

TEST_F(FlashDeviceTest, WatermarkReachesTheDeviceAsThePbmTheUploadMade) {
  Connect();
  {
    auto lock = device_->Lock();
    Mem().flashDumpFolder = scratch_;
  }
  // Catch the data write to take the JBIG entity out of the package.
  static std::vector<BYTE> sent;
  static flash::FlashEngineCalls real;
  real = EngineCalls();
  flash::FlashEngineCalls calls = real;
  calls.WriteFlashRAMData = [](LPBYTE data, DWORD length, FlashRamType type) -> BOOL {
    // Only the latest non-checksum write is kept, and the offsets checked below are read from it.
    if (length != 4) sent.assign(data, data + length);
    return real.WriteFlashRAMData(data, length, type);
  };

  std::string folder;
  std::vector<BYTE> pbmRows;
  auto makePbm = [&](const flash::WatermarkWorkFiles& files) {
    folder = files.Folder();
    // A grey picture on the white page: a ramp in a box.
    const LONG w = flash::kPageWidth, h = flash::kPageHeight;
    const DWORD stride = flash::BmpStride(8, w);
    // Filled with 255, a white page at 8 bits per pixel.
    std::vector<BYTE> page(static_cast<std::size_t>(stride) * h, 255);
    for (LONG y = 600; y < 1200; ++y) {
      for (LONG x = 1148; x < 2148; ++x)
        page[static_cast<std::size_t>(y) * stride + x] = static_cast<BYTE>(x - 1148);
    }
    if (flash::WriteBmpFile(files.PlacedPage(), 8, 600, w, h, page.data()) != 1) return false;
    if (flash::ConvertBmpToHalftone(files.PlacedPage(), files.BiLevelPage(), w, h, 600, 4, 7) !=
        1) {
      return false;
    }
    pbmRows = PbmRowsOfBmp(ReadFile(files.BiLevelPage()), w, h);
    return flash::WritePbm(files.Pbm(), w, h, pbmRows.data());
  };
  const auto result = flash::UploadWatermark(calls, makePbm);
  EXPECT_EQ(result.message, flash::kTextUploadDone);
  ASSERT_GT(result.jbgLength, 0);
  // The work folder and its files are removed once the upload finishes.
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the work folder is gone";
  // Zero bytes are white in P4 rows, so at least one byte must hold a black pixel from the
  // halftone.
  EXPECT_NE(std::count(pbmRows.begin(), pbmRows.end(), 0), static_cast<long>(pbmRows.size()));

  // devsim decoded the JBIG entity with JBIG-KIT: its watermark is the PBM the upload made.
  {
    auto lock = device_->Lock();
    // The simulator decoded the JBIG data it received, so its watermark must equal the rows that
    // were written.
    EXPECT_EQ(Mem().watermark, pbmRows);
  }
  // The same header that WritePbm writes for a page of this size.
  const std::string head = "P4\n3296 1800\n";
  std::vector<unsigned char> pbmFile(head.begin(), head.end());
  pbmFile.insert(pbmFile.end(), pbmRows.begin(), pbmRows.end());
  EXPECT_EQ(ReadFile(scratch_ + "/watermark.pbm"), pbmFile);
  EXPECT_EQ(ReadFile(scratch_ + "/phonebook.bin").size(), 0x8000u);

  // jbgtopbm, a second judge, on the entity that was sent.
  ASSERT_GE(sent.size(), 120u + static_cast<std::size_t>(result.jbgLength));
  // In the package, the payload name sits at offset 76 and the JBIG data starts at 120.
  EXPECT_EQ(std::string(sent.begin() + 76, sent.begin() + 87), std::string("WATER_MARK\0", 11));
  WriteFile(scratch_ + "/sent.jbg",
            std::vector<unsigned char>(sent.begin() + 120, sent.begin() + 120 + result.jbgLength));
  ASSERT_EQ(RunProgram({"jbgtopbm", scratch_ + "/sent.jbg", scratch_ + "/sent.pbm"}).status, 0);
  const auto decoded = ReadFile(scratch_ + "/sent.pbm");
  ASSERT_GE(decoded.size(), pbmRows.size());
  // Only the tail is compared, so the header jbgtopbm writes does not matter.
  EXPECT_TRUE(std::equal(pbmRows.begin(), pbmRows.end(), decoded.end() - pbmRows.size()));

  // A second upload reports its own length, not a sum.
  EXPECT_EQ(flash::UploadWatermark(calls, makePbm).jbgLength, result.jbgLength);
  // Both watermark packages were taken by the device.
  EXPECT_EQ(Mem().uploadsTaken, 2);
}

TEST_F(FlashDeviceTest, WatermarkFailuresSendNothingAndLeaveNoFiles) {
  Connect();
  std::string folder;
  device_->ClearCommandLog();
  auto noPicture = [&](const flash::WatermarkWorkFiles& files) {
    folder = files.Folder();
    // Returning false from makePbm ends the upload before any conversion runs.
    return false;
  };
  EXPECT_EQ(flash::UploadWatermark(EngineCalls(), noPicture).message, flash::kTextUploadFailed);
  EXPECT_FALSE(std::filesystem::exists(folder));
  auto badPbm = [&](const flash::WatermarkWorkFiles& files) {
    folder = files.Folder();
    // P7 is an unsupported type, so ConvertToJbg fails and returns 0.
    WriteFile(files.Pbm(), {'P', '7', '\n'});
    // A stray file among the work files must be removed along with the folder.
    WriteFile(files.PlacedPage(), {'B', 'M'});
    return true;
  };
  const auto r = flash::UploadWatermark(EngineCalls(), badPbm);
  EXPECT_EQ(r.message, flash::kTextUploadFailed);
  EXPECT_EQ(r.jbgLength, 0);
  EXPECT_FALSE(std::filesystem::exists(folder));
  // Nothing reached area 2, because no failure got as far as the upload.
  EXPECT_TRUE(AreaTwoWrites().empty());

  // A page the device does not take (not its size): refused, the watermark stays unset.
  auto smallPage = [&](const flash::WatermarkWorkFiles& files) {
    const BYTE rows[8] = {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0};
    // The 16x4 page converts fine, and it is the device that refuses it for not being its page
    // size.
    return flash::WritePbm(files.Pbm(), 16, 4, rows);
  };
  EXPECT_EQ(flash::UploadWatermark(EngineCalls(), smallPage).message, flash::kTextUploadFailed);
  auto lock = device_->Lock();
  EXPECT_TRUE(Mem().watermark.empty());
}

// The simulator program: other area sizes by option, and a dump of what each upload left.
TEST_F(FlashDeviceTest, TheProgramDumpsEveryTake) {
  const std::string dump = scratch_ + "/dump";
  std::filesystem::create_directories(dump);
  // The program and this test talk through a socket with real-time deadlines: at the fixture's
  // fast clock they would be a few hundred real milliseconds, which a busy machine overruns.
  platform::SetClockScale(1);
  devsim::ProgramGuard server;
  // --flash-area2 sets the area-2 size to 0x10000, and --flash-dump names the folder for what each
  // upload leaves.
  const auto launched = devsim::LaunchProgram(
      MFP_DEVSIM_PROGRAM, platform::Root(),
      {"--product", "0x0401", "--flash-dump", dump, "--flash-area2", "0x10000"}, server.Slot());
  ASSERT_TRUE(launched.spawned);
  // The program prints a line starting with "ready" once it accepts connections.
  ASSERT_EQ(launched.readyLine.rfind("ready", 0), 0u) << launched.readyLine;
  ASSERT_TRUE(InitializeDriver());
  ASSERT_TRUE(InitializeScanner());
  flash::PhoneBook book;
  const auto r = flash::DownloadPhoneBook(EngineCalls(), table_, book);
  // The write size comes back as the area-2 size given by option.
  EXPECT_EQ(r.writeSize, 0x10000u);
  ASSERT_TRUE(r.uploadAllowed);
  book.speedDial[42] = {"Forty Two", "42", 42};
  EXPECT_EQ(flash::UploadPhoneBook(EngineCalls(), table_, book, r.writeSize),
            flash::kTextUploadDone);
  TerminateDriver();
  // The server is stopped before the dump is read, so everything it wrote is on disk.
  server.Stop();
  // The dumped phone book must equal the device-form image built from the same book.
  EXPECT_EQ(ReadFile(dump + "/phonebook.bin"), book.MakeImage(flash::ImageForm::Device, table_));
  EXPECT_FALSE(std::filesystem::exists(dump + "/watermark.pbm")) << "no watermark was taken";
}

}  // namespace
