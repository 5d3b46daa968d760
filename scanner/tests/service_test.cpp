// Service dumps: firmware debug file, background raster, the flash image as a BMP
// file (judged by netpbm's bmptopnm), device strings and the bitmap helpers.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "memory_fixture.h"
#include "platform/root.h"
#include "win/base.h"
#include "platform/byte_order.h"
#include "testsupport/run_program.h"

namespace {

using scanner_test::kGeneralProduct;
using scanner_test::MemoryTest;

// Opens the kept scan request, which SetScanParameter fills in real use.
class RequestScanner : public MfpScanner {
 public:
  // Exposes the protected keptScanRequest_ so that tests can set the raw request bytes that
  // GetBackgroundRaster reads.
  BYTE* Request() { return keptScanRequest_; }
};

// Reads a host file whole; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> ReadHost(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs bmptopnm on a file and answers its output (empty when it fails).
std::string BmpToPnm(const std::string& hostPath) {
  // Any nonzero exit gives an empty string, which ParsePnm turns into zero sizes, so the callers'
  // size checks fail instead of reading garbage.
  const ProgramRun run = RunProgram({"bmptopnm", hostPath});
  return run.status == 0 ? run.out : std::string();
}

struct Pnm {
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  std::vector<std::uint8_t> pixels;
};

// Reads magic, width, height and maxval as whitespace-separated text; get() then drops the single
// whitespace byte after maxval, so every later byte is raster.
Pnm ParsePnm(const std::string& data) {
  Pnm p;
  std::istringstream in(data);
  in >> p.magic >> p.width >> p.height >> p.maxval;
  in.get();
  p.pixels.assign(std::istreambuf_iterator<char>(in), {});
  return p;
}

// Mem(), Connect and Sent come from MemoryTest; FlashImage only stages bytes in the simulated
// flash for SaveFlashImageBmp to read.
class ServiceTest : public MemoryTest {
 protected:
  // Puts the descriptor and an image block into flash area 7: header, then rows of R bytes.
  void FlashImage(DWORD bits, DWORD rowBytes, LONG width, LONG height,
                  const std::vector<std::uint8_t>& rows, const char* text = "LOGO") {
    // The header's resolutions are fixed at 600 by 300; the caller sets depth, row length and
    // sizes, and the rows follow the header directly.
    FlashImageHeader h{};
    h.BitsPerPixel = bits;
    h.RowBytes = rowBytes;
    h.Width = width;
    h.Height = height;
    h.XResolution = 600;
    h.YResolution = 300;
    std::vector<std::uint8_t> block(sizeof(h));
    std::memcpy(block.data(), &h, sizeof(h));
    block.insert(block.end(), rows.begin(), rows.end());
    // A 40-byte descriptor: the block's total length, header plus rows, in its first 4 bytes, then
    // the text from byte 4, which must fit in 36 bytes with its zero.
    std::vector<std::uint8_t> descriptor(40, 0);
    const DWORD total = static_cast<DWORD>(block.size());
    std::memcpy(descriptor.data(), &total, 4);
    std::strcpy(reinterpret_cast<char*>(descriptor.data()) + 4, text);
    // The read position is reset and the whole area is zeroed first, so a read starts at 0 and
    // nothing from an earlier image is left behind the block at byte 40.
    Mem().areas[7].readPosition = 0;
    auto& area = Mem().areas[7].bytes;
    std::fill(area.begin(), area.end(), 0);
    std::copy(descriptor.begin(), descriptor.end(), area.begin());
    std::copy(block.begin(), block.end(), area.begin() + 40);
  }
};

TEST_F(ServiceTest, FirmDebugOnlyWhenTheDeviceHasSome) {
  auto s = Connect(kGeneralProduct);
  // With flags 0x13, SaveFirmDebug succeeds with one entry in Sent() and writes no file; the next
  // test's 0x1B differs only in bit 0x08.
  Mem().info.flags = 0x13;
  ASSERT_TRUE(s->SaveFirmDebug());
  EXPECT_EQ(Sent().size(), 1u);
  const std::string folder = platform::HostPath(platform::TempDirectory()) + "/tansy";
  EXPECT_FALSE(std::filesystem::exists(folder + "/firmDebug.txt"));
}

TEST_F(ServiceTest, FirmDebugFileHoldsTheDataAndIsMadeAnew) {
  auto s = Connect(kGeneralProduct);
  Mem().info.flags = 0x1B;
  Mem().info.debugSize = 40000;
  auto& area = Mem().areas[8].bytes;
  // The byte pattern i * 31 makes any offset error show in the comparison.
  for (std::size_t i = 0; i < area.size(); ++i) area[i] = static_cast<std::uint8_t>(i * 31);
  const std::string folder = platform::HostPath(platform::TempDirectory()) + "/tansy";
  std::filesystem::create_directories(folder);
  // Something planted at the file's place is replaced, not written through.
  const std::string victim = scratch_ + "/victim";
  std::ofstream(victim) << "keep";
  // A symlink is planted at the file's path: after the save the path is a plain file and the
  // link's target still holds keep, so the file was replaced, not opened through the link.
  std::filesystem::create_symlink(victim, folder + "/firmDebug.txt");

  ASSERT_TRUE(s->SaveFirmDebug());
  const auto file = ReadHost(folder + "/firmDebug.txt");
  EXPECT_EQ(file, std::vector<std::uint8_t>(area.begin(), area.begin() + 40000));
  EXPECT_FALSE(std::filesystem::is_symlink(folder + "/firmDebug.txt"));
  EXPECT_EQ(ReadHost(victim), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(ServiceTest, BackgroundRasterSizes) {
  device_ = AttachProduct(kGeneralProduct);
  RequestScanner s;
  ASSERT_TRUE(s.InitializeScanner());
  BYTE* r = s.Request();
  r[12] = 4;     // colour
  r[32] = 0x2C;  // 300 dpi
  r[33] = 0x01;
  r[44] = 2;
  std::vector<BYTE> buffer(30600, 0xEE);
  // A length of 15300 is accepted for one block; the last byte carries the device's pattern and
  // byte 15300 keeps 0xEE, so nothing was written past the length.
  ASSERT_TRUE(s.GetBackgroundRaster(buffer.data(), 15300));
  EXPECT_EQ(buffer[15299], static_cast<BYTE>(15299 * 7 + 3));
  EXPECT_EQ(buffer[15300], 0xEE);

  r[13] = 4;  // two blocks
  // With two blocks, 30600 bytes are needed; one byte short is refused with code 151.
  EXPECT_FALSE(s.GetBackgroundRaster(buffer.data(), 30599));
  BYTE code = 0;
  s.GetScannerStatus(nullptr, nullptr, nullptr, &code);
  EXPECT_EQ(code, 151);
  ASSERT_TRUE(s.GetBackgroundRaster(buffer.data(), 30600));
  // The last byte of the second block matches offset 15299 of the pattern, so each block repeats
  // the same 15300 bytes.
  EXPECT_EQ(buffer[30599], static_cast<BYTE>(15299 * 7 + 3));

  r[44] = 0;
  r[12] = 2;
  r[13] = 0;
  ASSERT_TRUE(s.GetBackgroundRaster(buffer.data(), 2550));
  EXPECT_EQ(r[44], 1) << "no background lines count as one";
}

TEST(BitmapHelpersTest, RowSizes) {
  struct Row {
    WORD bits;
    LONG width;
    WORD bytes;
  } const rows[] = {{24, 1, 4}, {1, 9, 4}, {4, 9, 8}, {8, 5, 8}, {16, 5, 0}, {24, 2, 8}};
  for (const Row& r : rows)
    EXPECT_EQ(BmpRowBytes(r.bits, r.width), r.bytes) << r.bits << " " << r.width;
}

TEST_F(ServiceTest, BlankBitmapHeader) {
  CreateDirectoryA("c:\\out", nullptr);
  // An 8-bit grey image of 100 by 10 pixels at 600 dpi both ways; 1 means success.
  ASSERT_EQ(WriteNullBMP("c:\\out\\blank.bmp", 8, 600, 600, 100, 10), 1);
  const auto f = ReadHost(platform::HostPath("c:\\out\\blank.bmp"));
  // 54 bytes of headers, 256 palette entries of 4 bytes (1024) and 10 rows of 100 bytes (1000,
  // already a multiple of 4) make 2078.
  ASSERT_EQ(f.size(), 2078u);
  EXPECT_EQ(platform::LoadLe32(f, 10), 1078);
  EXPECT_EQ(platform::LoadLe32(f, 34), 1000);
  // Offset 38 holds pixels per metre: 600 dpi times 39.37 inches per metre rounds to 23622.
  EXPECT_EQ(platform::LoadLe32(f, 38), 23622);
  EXPECT_EQ(platform::LoadLe32(f, 46), 256);
  // The palette is a grey ramp: entry 200 starts at 54 + 4 × 200, and its blue byte is 200.
  EXPECT_EQ(f[54 + 4 * 200], 200);
  const Pnm pnm = ParsePnm(BmpToPnm(platform::HostPath("c:\\out\\blank.bmp")));
  EXPECT_EQ(pnm.width, 100);
  EXPECT_EQ(pnm.height, 10);
}

TEST_F(ServiceTest, FlashImageAsBmpJudgedByNetpbm) {
  auto s = Connect(kGeneralProduct);
  // Two rows of two RGB pixels (R = 6), top row first.
  FlashImage(24, 6, 2, 2, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}, "FLASH LOGO");
  CreateDirectoryA("c:\\out", nullptr);
  char text[40];
  std::memset(text, '#', sizeof(text));
  // text is prefilled with '#' to show how many bytes the call writes into it.
  ASSERT_TRUE(s->SaveFlashImageBmp("c:\\out\\logo.bmp", text));
  EXPECT_EQ(std::string(text, 11), "FLASH LOGO#") << "the text comes without its zero";

  const std::string host = platform::HostPath("c:\\out\\logo.bmp");
  const auto f = ReadHost(host);
  // A 24-bit file has no palette; each 6-byte row is padded to 8, so 54 + 2 × 8 = 70 bytes.
  ASSERT_EQ(f.size(), 54u + 16u);
  // Bottom row first, each pixel blue, green, red.
  EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + 54, f.begin() + 60),
            (std::vector<std::uint8_t>{90, 80, 70, 120, 110, 100}));
  // bmptopnm reads the file back top row first in RGB order, giving the original bytes.
  const Pnm pnm = ParsePnm(BmpToPnm(host));
  EXPECT_EQ(pnm.magic, "P6");
  EXPECT_EQ(pnm.width, 2);
  EXPECT_EQ(pnm.height, 2);
  EXPECT_EQ(pnm.pixels,
            (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}));
}

TEST_F(ServiceTest, FourBitFlashImageWithRowsOfAnotherLength) {
  auto s = Connect(kGeneralProduct);
  // Three pixels per row in 2 bytes, but the device's rows carry 3 bytes each.
  FlashImage(4, 3, 3, 2, {0x0F, 0xF0, 0xAA, 0x12, 0x34, 0xBB});
  char text[40];
  ASSERT_TRUE(s->SaveFlashImageBmp("c:\\grey.bmp", text));
  const std::string host = platform::HostPath("c:\\grey.bmp");
  const auto f = ReadHost(host);
  // 118 = 54 + 16 palette entries of 4 bytes; the 2-byte rows pad to 4, and two rows give 8.
  ASSERT_EQ(f.size(), 118u + 8u);
  // All 3 bytes of each device row are kept and one zero pads the row to 4; the bottom row comes
  // first.
  EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + 118, f.end()),
            (std::vector<std::uint8_t>{0x12, 0x34, 0xBB, 0, 0x0F, 0xF0, 0xAA, 0}));
  const Pnm pnm = ParsePnm(BmpToPnm(host));
  ASSERT_EQ(pnm.width, 3);
  ASSERT_EQ(pnm.height, 2);
  // Greys 16 x k, and 255 for index 15: top row 0, 255, 255; bottom row 16, 32, 48.
  const std::size_t channels = pnm.magic == "P6" ? 3 : 1;
  ASSERT_EQ(pnm.pixels.size(), 6 * channels);
  const std::uint8_t grey[6] = {0, 255, 255, 16, 32, 48};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pnm.pixels[i * channels], grey[i]) << i;
}

TEST_F(ServiceTest, FlashImageHeadersThatDoNotFitAreRefused) {
  auto s = Connect(kGeneralProduct);
  char text[40];
  FlashImage(24, 6, 2, 1000, {1, 2, 3, 4, 5, 6});  // rows beyond the block
  EXPECT_FALSE(s->SaveFlashImageBmp("c:\\bad.bmp", text));
  FlashImage(24, 6, 2, -3, {1, 2, 3, 4, 5, 6});
  EXPECT_FALSE(s->SaveFlashImageBmp("c:\\bad.bmp", text));
  // Neither refusal leaves a file behind.
  EXPECT_FALSE(std::filesystem::exists(platform::HostPath("c:\\bad.bmp")));
  FlashImage(24, 6, 2, 1, {1, 2, 3, 4, 5, 6});
  // Zeroing the area after staging makes the descriptor's length 0 too.
  Mem().areas[7].bytes.assign(Mem().areas[7].bytes.size(), 0);
  EXPECT_FALSE(s->SaveFlashImageBmp("c:\\bad.bmp", text)) << "an empty area";
}

TEST_F(ServiceTest, DeviceStringsAndTheirOverlap) {
  auto s = Connect(kGeneralProduct);
  auto& d = Mem().deviceStrings;
  std::strcpy(reinterpret_cast<char*>(&d[0]), "first");
  std::memset(&d[64], 'B', 40);  // 40 characters: run into the next field
  std::strcpy(reinterpret_cast<char*>(&d[128]), "third");
  std::memset(&d[192], 'D', 64);  // unterminated: cut at its field
  BYTE record[512];
  std::memset(record, 0xEE, sizeof(record));
  // The device's fields lie every 64 bytes; in the record the first three start at 32, 64 and 96
  // and the fourth at 128.
  ASSERT_TRUE(s->ReadDeviceStrings(record));
  EXPECT_STREQ(reinterpret_cast<char*>(record + 32), "first");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 64), 40), std::string(40, 'B'));
  EXPECT_EQ(record[104], 0);
  // record[96] holding 'B' means the second text is written after the third, over its start.
  EXPECT_EQ(record[96], 'B') << "the long second text overwrote the start of the third";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 128), 64), std::string(64, 'D'));
  // The unterminated fourth field is cut at 64 bytes and gets a zero at 192.
  EXPECT_EQ(record[192], 0);
  // The 0xEE fill is gone at the record's end, so the whole 512 bytes are cleared first.
  EXPECT_EQ(record[511], 0);
}

TEST(TrimTrailingBlanksTest, FromTheEndToTheFirstOtherByte) {
  char a[6] = {'A', 'B', ' ', ' ', 0, 0};
  // Blanks and zeros are turned to zero from the end until another byte is met, so the two spaces
  // become zeros.
  TrimTrailingBlanks(a, 6);
  EXPECT_EQ(std::string(a, 6), std::string("AB\0\0\0\0", 6));
  char b[4] = {' ', 'x', ' ', 'y'};
  // A last byte other than a blank stops the walk at once; the inner spaces stay.
  TrimTrailingBlanks(b, 4);
  EXPECT_EQ(std::string(b, 4), " x y");
  char c[1] = {'q'};
  TrimTrailingBlanks(c, 0);
  EXPECT_EQ(c[0], 'q');
}

TEST_F(ServiceTest, BlockC2) {
  auto s = Connect(kGeneralProduct);
  ASSERT_TRUE(s->SendBlockC2());
  EXPECT_EQ(Mem().blocksC2, 1);
}

}  // namespace
