// Device memory, panel, calibration, firmware and service state of the simulated MFP, kept
// as a device extension (Device::Extension<MemoryState>()); hold the device lock to read or
// change it from outside a handler.
//
// NVRAM: 2048 bytes and an address register. SEND(10) 0xD0 sets the register; every NVRAM
// read (READ(10) 0x69) or write (SEND(10) 0x85, qualifier 2) starts at the register and moves
// it on past the bytes it moved, so consecutive reads or writes continue where the last one
// ended. A transfer that would run past address 2047 is refused with ILLEGAL REQUEST (invalid
// field in the command block) and moves nothing.
//
// Flash areas (qualifier of READ(10) 0x6B and SEND(10) 0x86): each has its bytes, a read
// position and a write position. A read starts at the read position and a write at the write
// position, and each moves its position on past the bytes it moved; a position that reaches the
// area's end returns to 0, and reading the flash information returns every position to 0. So a
// caller reads an area from its start after the flash information, and the 40-byte descriptor
// of area 7 is followed by the image block it describes. A chunk longer than 32768 bytes, or
// one running past the area's end, is refused with ILLEGAL REQUEST.
//
// Panel records (SEND(10) 0x86, qualifier 0): bytes 0-2 set parameters 2, 1, 0 (0xFF leaves
// one unchanged) and go to area 2 bytes 0-2; a record with text (length byte 3, text from 4)
// also stores the text at area 2 offset `info.area1Size` (where the LCD string is read back),
// as far as area 2 reaches.
//
// Fax phone book and upload port (devices with a fax phone book, ConfigureFaxFlash): the flash
// flags read 0x1F (other devices 0x0B), area 1 holds the phone book (32768 bytes, a fixture
// book at first) and area 2's size is the write size of the upload port. After the flash
// information, writes to area 2 fill it from 0; once `area2Size` bytes are in, the next write
// must be the 4-byte checksum (the byte sum of those bytes, most significant byte first), which
// is not stored. With the right sum the device takes the package at the start of area 2:
//   "RQPHBK" (section "LDAD", value 0xFE3F0000, 32768 bytes) becomes area 1's phone book;
//   "WATER_MARK" (section "LDAD", value 0) is decoded with JBIG-KIT and kept as the watermark
//   (one bit plane of 3296 x 1800).
// A wrong sum, a write of another length at that point, a write past the port or a malformed
// package ends in CHECK CONDITION ILLEGAL REQUEST (0x26 invalid field in parameter list; 0x1A
// for a wrong length) and the device keeps the phone book and watermark it had. With a dump
// folder, each take writes phonebook.bin and watermark.pbm there.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace devsim {

inline constexpr std::uint32_t kNvramSize = 2048;
inline constexpr std::uint32_t kFlashChunk = 32768;

// The application-list checksum of the device (CRC over the record from offset 4).
std::uint16_t AppListChecksum(const std::uint8_t* data, std::size_t length);

struct FlashArea {
  std::vector<std::uint8_t> bytes;
  std::uint32_t readPosition = 0;
  std::uint32_t writePosition = 0;
};

struct FlashInformation {
  std::uint8_t byte0 = 0x01;
  std::uint8_t flags = 0x0B;       // bit 3: firmware debug data present; 0x1F fax book
  std::uint32_t area1Size = 4096;  // word at 2
  std::uint32_t area2Size = 84;    // word at 6
  std::uint32_t prnuSize = 0;      // word at 10
  std::uint32_t debugSize = 0;     // word at 14
  std::array<std::uint32_t, 4> words{};
  std::array<std::uint8_t, 6> tail{};
};

struct MemoryState {
  MemoryState();

  // NVRAM.
  std::array<std::uint8_t, kNvramSize> nvram{};
  std::uint16_t nvramAddress = 0;
  // Cells that do not keep what they are given: a read answers the stored byte XOR 0xFF.
  std::vector<std::uint16_t> weakCells;

  // Flash.
  FlashInformation info;
  std::map<std::uint8_t, FlashArea> areas;                        // areas 1, 2, 7 and 8
  std::array<std::uint8_t, 3> panelParameters{0xFF, 0xFF, 0xFF};  // parameter 0, 1, 2
  std::vector<std::uint8_t> lcdString;

  // Fax phone book and upload port.
  bool uploadPort = false;
  std::uint32_t uploadFill = 0;  // bytes written into the port since the flash information
  int uploadsTaken = 0;
  std::vector<std::uint8_t> watermark;  // packed rows, 1 = black, as JBIG-KIT decodes them
  std::uint32_t watermarkWidth = 0;
  std::uint32_t watermarkHeight = 0;
  std::string flashDumpFolder;  // host folder for phonebook.bin and watermark.pbm, or empty

  // Calibration and PRNU.
  std::array<std::uint8_t, 32> calibrationFormat{};  // READ(10) 0x70
  std::vector<std::uint8_t> prnuData;                // READ(10) 0x71
  std::array<std::uint8_t, 32> calibrationInfo{};    // READ(10) 0x60
  std::vector<std::uint8_t> darkData;                // READ(10) 0x66
  std::vector<std::uint8_t> whiteData;               // READ(10) 0x61 / 0x62
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> calibrationTables;  // 0x82
  std::vector<std::array<std::uint8_t, 16>> shadingRequests;                           // 0x93
  std::int64_t carriagePosition = 0;  // SEND(10) 0x88 moves it

  // Firmware.
  std::array<std::uint8_t, 8> firmwareStatus{0x01, 0x00, 0x00, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> firmwareImage;  // the last download whose byte sum was right
  int firmwareDownloads = 0;

  // LCD information and application list.
  std::array<std::uint8_t, 32> lcdInformation{};
  std::uint16_t appListChecksum = 0;
  std::vector<std::uint8_t> appList;  // the last record whose checksum was right
  std::array<std::uint8_t, 4> appListKey{};

  // Fax panel.
  std::array<std::uint8_t, 40> panelKeyTable{};
  std::vector<std::uint8_t> lcdText;  // READ(10) 0x6E qualifier 1
  std::vector<std::uint16_t> panelKeys;
  std::vector<std::uint16_t> buttonIds;
  std::array<std::uint8_t, 12> printableArea{};

  // Settings.
  std::map<std::uint16_t, std::uint8_t> asicRegisters;
  std::array<std::uint8_t, 8> accessories{};
  std::array<std::uint8_t, 18> colorMatrix{};
  std::array<std::uint8_t, 6> convolution{};
  std::uint16_t powerSaveTime = 0;
  int paperFeeds = 0;

  // Service.
  std::array<std::uint8_t, 256> deviceStrings{};
  int blocksC2 = 0;
};

inline constexpr std::uint32_t kPhoneBookBytes = 0x8000;
inline constexpr std::uint32_t kUploadPortBytes = 0x40000;
inline constexpr std::uint8_t kFaxFlashFlags = 0x1F;
inline constexpr std::uint32_t kWatermarkWidth = 3296;
inline constexpr std::uint32_t kWatermarkHeight = 1800;

// Gives a memory state the fax phone book and the upload port: flags 0x1F, the area sizes
// (area 1 at least the phone book), storage for both, and the fixture book in area 1.
void ConfigureFaxFlash(MemoryState& memory, std::uint32_t area1Size = kPhoneBookBytes,
                       std::uint32_t area2Size = kUploadPortBytes);
// The fixture phone book (device codes are ASCII): one-touch key 1 "Head Office", key 2 dialing
// group 2, key 3 "Sales Desk"; speed dials 00, 01, 05, 07 and 12; group 2 holding speed dials
// 00 and 05 and one-touch key 1.
std::vector<std::uint8_t> FixturePhoneBook();

struct Exchange;
// A write into the upload port (area 2 of a device with the port); runs under the device lock.
void UploadPortWrite(MemoryState& memory, Exchange& x);

}  // namespace devsim
