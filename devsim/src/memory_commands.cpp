// Device memory, panel, calibration, firmware and service commands of the simulated MFP
// (the rules are in devsim/memory.h).
#include <algorithm>
#include <cstring>

#include "devsim/device.h"
#include "devsim/memory.h"
#include "devsim/hid_panel.h"
#include "platform/byte_order.h"

namespace devsim {
namespace {

// Opcode registered at the end with no data phase; its handler only counts a paper feed.
constexpr std::uint8_t kOpObjectPosition = 0x31;

// The handlers below reach the device's one MemoryState through this accessor, so the NVRAM
// cursor, flash cursors and panel state persist between commands.
MemoryState& Mem(Device& d) {
  return d.Extension<MemoryState>();
}

// Big-endian 16-bit value from CDB bytes 4 and 5 that picks a send command's sub-function; read
// commands use the single byte 3 instead.
std::uint16_t SendQualifier(const Cdb& c) {
  return platform::LoadBe16(c.data() + 4);
}

std::uint8_t ReadQualifier(const Cdb& c) {
  return c[3];
}

// Replies with a fixed block; the dispatcher cuts it to what the host asked for.
template <std::size_t N>
void Reply(Exchange& x, const std::array<std::uint8_t, N>& bytes) {
  x.dataIn.assign(bytes.begin(), bytes.end());
}

// ---- NVRAM ----

void NvramAddress(Device& d, Exchange& x) {
  // Sets the cursor that NvramRead and NvramWrite start from; the payload must be exactly 2
  // big-endian bytes and the address must lie inside the NVRAM.
  if (x.dataOut.size() != 2) return x.IllegalRequest(0x1A);
  const std::uint16_t address = platform::LoadBe16(x.dataOut.data());
  if (address >= kNvramSize) return x.IllegalRequest(0x26);
  Mem(d).nvramAddress = address;
}

void NvramRead(Device& d, Exchange& x) {
  MemoryState& m = Mem(d);
  const std::uint32_t n = Read10Length(x.cdb);
  // Widened to 64 bits so the sum cannot wrap; a read must end at or before kNvramSize, e.g.
  // address kNvramSize-4 passes with n=4 and is refused with n=5.
  if (m.nvramAddress + static_cast<std::uint64_t>(n) > kNvramSize) return x.IllegalRequest();
  x.dataIn.assign(m.nvram.begin() + m.nvramAddress, m.nvram.begin() + m.nvramAddress + n);
  // Each listed weak cell inside the read window comes back inverted; the stored byte is
  // untouched, so repeated reads show the same flipped bits.
  for (std::uint16_t cell : m.weakCells) {
    if (cell >= m.nvramAddress && cell < m.nvramAddress + n)
      x.dataIn[cell - m.nvramAddress] ^= 0xFF;
  }
  // The check above keeps address + n at most kNvramSize, so the modulo yields 0 only when a read
  // ends exactly at the top; sequential reads then walk the NVRAM without a new address command.
  m.nvramAddress = static_cast<std::uint16_t>((m.nvramAddress + n) % kNvramSize);
}

void NvramWrite(Device& d, Exchange& x) {
  MemoryState& m = Mem(d);
  // Writes need send qualifier 2; the bounds rule and cursor advance match NvramRead.
  if (SendQualifier(x.cdb) != 2) return x.IllegalRequest();
  const std::size_t n = x.dataOut.size();
  if (m.nvramAddress + n > kNvramSize) return x.IllegalRequest();
  std::copy(x.dataOut.begin(), x.dataOut.end(), m.nvram.begin() + m.nvramAddress);
  m.nvramAddress = static_cast<std::uint16_t>((m.nvramAddress + n) % kNvramSize);
}

// ---- Flash ----

void RewindAll(MemoryState& m) {
  // Resets both cursors of every flash area, so transfers after FlashInfo start at offset 0.
  for (auto& [number, area] : m.areas) area.readPosition = area.writePosition = 0;
}

// Builds the 40-byte layout reply: two single bytes, four big-endian 32-bit sizes at offsets 2 to
// 17, four more words at 18 to 33 and the tail from 34; it also rewinds every area and clears
// uploadFill.
void FlashInfo(Device& d, Exchange& x) {
  MemoryState& m = Mem(d);
  RewindAll(m);
  m.uploadFill = 0;
  std::array<std::uint8_t, 40> r{};
  r[0] = m.info.byte0;
  r[1] = m.info.flags;
  platform::StoreBe32(&r[2], m.info.area1Size);
  platform::StoreBe32(&r[6], m.info.area2Size);
  platform::StoreBe32(&r[10], m.info.prnuSize);
  platform::StoreBe32(&r[14], m.info.debugSize);
  for (int i = 0; i < 4; ++i) platform::StoreBe32(&r[18 + 4 * i], m.info.words[i]);
  std::copy(m.info.tail.begin(), m.info.tail.end(), r.begin() + 34);
  Reply(x, r);
}

// Checks one chunk against the area's rules; null when refused.
FlashArea* ChunkArea(MemoryState& m, std::uint8_t number, std::uint32_t n,
                     std::uint32_t FlashArea::*position, Exchange& x) {
  auto it = m.areas.find(number);
  // Unknown area numbers and chunks larger than kFlashChunk are refused without touching any
  // cursor.
  if (it == m.areas.end() || n > kFlashChunk) {
    x.IllegalRequest();
    return nullptr;
  }
  FlashArea& area = it->second;
  // A chunk running past the area's end resets that cursor to 0 before refusing, so the next
  // transfer starts over from the beginning.
  if (area.*position + static_cast<std::uint64_t>(n) > area.bytes.size()) {
    area.*position = 0;
    x.IllegalRequest();
    return nullptr;
  }
  return &area;
}

// The member pointer picks the read or the write cursor; it wraps to 0 on reaching the area's end,
// e.g. after four full chunks in a four-chunk area.
void Advance(FlashArea& area, std::uint32_t FlashArea::*position, std::uint32_t n) {
  area.*position += n;
  if (area.*position >= area.bytes.size()) area.*position = 0;
}

void FlashRead(Device& d, Exchange& x) {
  const std::uint32_t n = Read10Length(x.cdb);
  FlashArea* area = ChunkArea(Mem(d), ReadQualifier(x.cdb), n, &FlashArea::readPosition, x);
  if (area == nullptr) return;
  x.dataIn.assign(area->bytes.begin() + area->readPosition,
                  area->bytes.begin() + area->readPosition + n);
  Advance(*area, &FlashArea::readPosition, n);
}

// Payload is three parameter bytes, optionally followed by a length byte and that many LCD string
// bytes; 0xFF leaves a parameter unchanged, and the rest land reversed in panelParameters (data[0]
// into index 2) and in order at area 2 offsets 0 to 2.
void PanelWrite(MemoryState& m, Exchange& x) {
  const auto& data = x.dataOut;
  if (data.size() < 3) return x.IllegalRequest(0x1A);
  FlashArea& area2 = m.areas[2];
  for (int i = 0; i < 3; ++i) {
    if (data[i] == 0xFF) continue;
    m.panelParameters[2 - i] = data[i];
    area2.bytes[i] = data[i];
  }
  // Exactly three bytes update only the parameters and keep the previous LCD string.
  if (data.size() == 3) return;
  const std::uint8_t length = data[3];
  // The length byte must match the rest exactly, e.g. length 5 needs 9 bytes in all.
  if (data.size() != 4u + length) return x.IllegalRequest(0x1A);
  m.lcdString.assign(data.begin() + 4, data.end());
  area2.bytes[3] = length;
  std::copy(m.lcdString.begin(), m.lcdString.end(), area2.bytes.begin() + 4);
  // The copy read back with the LCD string, kept inside area 2.
  const std::size_t at = m.info.area1Size;
  // Skipped when area1Size lies beyond area 2; otherwise the window is bounded by both area2Size
  // and the bytes left, and zeroed first so a shorter string leaves no old tail.
  if (at >= area2.bytes.size()) return;
  const std::size_t room = std::min<std::size_t>(m.info.area2Size, area2.bytes.size() - at);
  std::fill_n(area2.bytes.begin() + at, room, 0);
  std::copy_n(m.lcdString.begin(), std::min<std::size_t>(length, room), area2.bytes.begin() + at);
}

// Qualifier 0 is the panel write, qualifier 2 goes to the upload port while uploadPort is set; any
// other value is used as an area number through its low byte.
void FlashWrite(Device& d, Exchange& x) {
  MemoryState& m = Mem(d);
  const std::uint16_t q = SendQualifier(x.cdb);
  if (q == 0) return PanelWrite(m, x);
  if (q == 2 && m.uploadPort) return UploadPortWrite(m, x);
  const std::uint32_t n = static_cast<std::uint32_t>(x.dataOut.size());
  FlashArea* area = ChunkArea(m, static_cast<std::uint8_t>(q), n, &FlashArea::writePosition, x);
  if (area == nullptr) return;
  std::copy(x.dataOut.begin(), x.dataOut.end(), area->bytes.begin() + area->writePosition);
  Advance(*area, &FlashArea::writePosition, n);
}

// ---- Calibration, PRNU, firmware ----

void Shading(Device& d, Exchange& x) {
  // Only records each 16-byte request in arrival order.
  if (x.dataOut.size() != 16) return x.IllegalRequest(0x1A);
  std::array<std::uint8_t, 16> r{};
  std::copy(x.dataOut.begin(), x.dataOut.end(), r.begin());
  Mem(d).shadingRequests.push_back(r);
}

void CarriageMove(Device& d, Exchange& x) {
  if (x.dataOut.size() != 10) return x.IllegalRequest(0x1A);
  // Sign-magnitude count from payload bytes 4 to 6: bit 7 of byte 4 is the direction and the other
  // 23 bits the magnitude, e.g. 80 01 00 moves the carriage back 256 steps.
  const std::int64_t steps = ((x.dataOut[4] & 0x7F) << 16) | (x.dataOut[5] << 8) | x.dataOut[6];
  Mem(d).carriagePosition += (x.dataOut[4] & 0x80) ? -steps : steps;
}

void CalibrationTable(Device& d, Exchange& x) {
  // Each table is stored whole with its send qualifier and no length check; tables accumulate
  // across calls.
  Mem(d).calibrationTables.emplace_back(SendQualifier(x.cdb), x.dataOut);
}

void FirmwareDownload(Device& d, Exchange& x) {
  MemoryState& m = Mem(d);
  const auto& data = x.dataOut;
  // Refused while the first firmware status byte is 0, or when the payload has no room for the
  // 4-byte trailer.
  if (data.size() < 4 || m.firmwareStatus[0] == 0) return x.IllegalRequest(0x2C);
  const std::size_t n = data.size() - 4;
  std::uint32_t sum = 0;
  // The trailer is the big-endian sum of every byte before it, e.g. image 01 02 03 must be
  // followed by 00 00 00 06.
  for (std::size_t i = 0; i < n; ++i) sum += data[i];
  const std::uint32_t sent = platform::LoadBe32(data.data() + n);
  if (sum != sent) return x.IllegalRequest(0x26);
  // Only the image without its trailer is kept, and each accepted download is counted.
  m.firmwareImage.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
  ++m.firmwareDownloads;
}

// ---- LCD information and application list ----

void AppListRead(Device& d, Exchange& x) {
  MemoryState& m = Mem(d);
  // Qualifier 0 returns the stored checksum big-endian, padded with two zeros; qualifier 1 returns
  // the fixed LCD information block.
  switch (ReadQualifier(x.cdb)) {
    case 0:
      Reply(x, std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(m.appListChecksum >> 8),
                                           static_cast<std::uint8_t>(m.appListChecksum), 0, 0});
      return;
    case 1:
      Reply(x, m.lcdInformation);
      return;
    default:
      x.IllegalRequest();
  }
}

void AppListSend(Device& d, Exchange& x) {
  MemoryState& m = Mem(d);
  const auto& data = x.dataOut;
  switch (SendQualifier(x.cdb)) {
    case 0: {
      if (data.size() != 4) return x.IllegalRequest(0x1A);
      const std::uint16_t sent = platform::LoadBe16(data.data());
      // A checksum unlike the stored list's makes the panel ask for the list.
      const bool current = m.appList.size() >= 8 &&
                           AppListChecksum(m.appList.data() + 4, m.appList.size() - 4) == sent;
      // The host's value replaces the stored checksum even when it differs, so AppListRead
      // qualifier 0 echoes it back.
      m.appListChecksum = sent;
      if (!current) PanelOf(d).Push(kReportListRequest, 0x00);
      return;
    }
    case 1: {
      // The record's header must carry the checksum of its count and entries.
      if (data.size() < 8) return x.IllegalRequest(0x1A);
      // Header is two zero bytes then the big-endian checksum over bytes 4 to the end; the whole
      // record is stored so qualifier 0 can recompute it from appList.
      const std::uint16_t want = platform::LoadBe16(data.data() + 2);
      if (data[0] != 0 || data[1] != 0 ||
          AppListChecksum(data.data() + 4, data.size() - 4) != want) {
        return x.IllegalRequest(0x26);
      }
      m.appList = data;
      m.appListChecksum = want;
      return;
    }
    case 2:
      if (data.size() != 4) return x.IllegalRequest(0x1A);
      std::copy(data.begin(), data.end(), m.appListKey.begin());
      return;
    default:
      x.IllegalRequest();
  }
}

// ---- Fax panel ----

void PanelKeySend(Device& d, Exchange& x) {
  MemoryState& m = Mem(d);
  if (x.dataOut.size() != 2) return x.IllegalRequest(0x1A);
  const std::uint16_t value = platform::LoadBe16(x.dataOut.data());
  // CDB byte 3 and the send qualifier pick the target: 3 with 0 records a button id, 0 with 3
  // records a key, anything else is refused.
  if (x.cdb[3] == 3 && SendQualifier(x.cdb) == 0) {
    m.buttonIds.push_back(value);
  } else if (x.cdb[3] == 0 && SendQualifier(x.cdb) == 3) {
    m.panelKeys.push_back(value);
  } else {
    x.IllegalRequest();
  }
}

void LcdTextRead(Device& d, Exchange& x) {
  // Only read qualifier 1 is served, with the whole stored LCD text.
  if (ReadQualifier(x.cdb) != 1) return x.IllegalRequest();
  x.dataIn = Mem(d).lcdText;
}

void PrintableAreaSend(Device& d, Exchange& x) {
  if (x.dataOut.size() != 12) return x.IllegalRequest(0x1A);
  std::copy(x.dataOut.begin(), x.dataOut.end(), Mem(d).printableArea.begin());
}

// ---- Settings ----

void AsicWrite(Device& d, Exchange& x) {
  if (x.dataOut.size() != 3) return x.IllegalRequest(0x1A);
  const std::uint16_t address = platform::LoadBe16(x.dataOut.data());
  // The map accepts any 16-bit address and overwrites on repeat.
  Mem(d).asicRegisters[address] = x.dataOut[2];
}

void AsicRead(Device& d, Exchange& x) {
  // The address comes from CDB bytes 4 and 5, not a payload; a register never written reads as a
  // single 0.
  const std::uint16_t address = platform::LoadBe16(x.cdb.data() + 4);
  auto& registers = Mem(d).asicRegisters;
  const auto it = registers.find(address);
  x.dataIn.assign(1, it == registers.end() ? 0 : it->second);
}

// Copies the payload into a fixed field only when its size equals the field's exactly.
template <std::size_t N>
void Store(std::array<std::uint8_t, N>& field, Exchange& x) {
  if (x.dataOut.size() != N) return x.IllegalRequest(0x1A);
  std::copy(x.dataOut.begin(), x.dataOut.end(), field.begin());
}

// Generates n bytes of the pattern i*7+3 modulo 256 (3, 10, 17, 24, ...) rather than stored data.
void BackgroundRaster(Device&, Exchange& x) {
  const std::uint32_t n = Read10Length(x.cdb);
  x.dataIn.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) x.dataIn[i] = static_cast<std::uint8_t>(i * 7 + 3);
}

}  // namespace

// Works a nibble at a time: each byte is XORed with the running value's low byte, and the two
// tables give the terms for that result's low and high nibbles; the value starts at 0, and null or
// empty input returns 0xFFFF.
std::uint16_t AppListChecksum(const std::uint8_t* data, std::size_t length) {
  static constexpr std::uint16_t kLow[16] = {0x0000, 0xC0C1, 0xC181, 0x0140, 0xC301, 0x03C0,
                                             0x0280, 0xC241, 0xC601, 0x06C0, 0x0780, 0xC741,
                                             0x0500, 0xC5C1, 0xC481, 0x0440};
  static constexpr std::uint16_t kHigh[16] = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00,
                                              0x2800, 0xE401, 0xA001, 0x6C00, 0x7800, 0xB401,
                                              0x5000, 0x9C01, 0x8801, 0x4600};
  if (data == nullptr || length < 1) return 0xFFFF;
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t v = static_cast<std::uint8_t>(crc ^ data[i]);
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kLow[v & 0x0F] ^ kHigh[v >> 4]);
  }
  return crc;
}

MemoryState::MemoryState() {
  // Creates areas 1, 2, 7 and 8, four zeroed chunks each; ChunkArea refuses any other number.
  for (std::uint8_t number : {1, 2, 7, 8}) areas[number].bytes.assign(4 * kFlashChunk, 0);
  calibrationFormat[0] = 0x00;
  calibrationFormat[1] = 0x10;  // 16 pixels
  calibrationFormat[2] = 1;
  calibrationFormat[3] = 6;
  lcdInformation = {0x05, 0x00, 0x01, 0x2C, 0x00, 0x10, 0x0C, 0x08};
}

// Several opcodes (0x90, 0xC1, 0x6E, 0xB0, 0x83) carry separate send and read handlers, e.g. send
// 0x6E takes panel keys while read 0x6E returns LCD text.
void InstallMemoryCommands(CommandRegistry& registry) {
  registry.RegisterSend(0xD0, NvramAddress);
  registry.RegisterRead(0x69, NvramRead);
  registry.RegisterSend(0x85, NvramWrite);

  registry.RegisterRead(0x6A, FlashInfo);
  registry.RegisterRead(0x6B, FlashRead);
  registry.RegisterSend(0x86, FlashWrite);

  registry.RegisterRead(0x70, [](Device& d, Exchange& x) { Reply(x, Mem(d).calibrationFormat); });
  registry.RegisterRead(0x71, [](Device& d, Exchange& x) { x.dataIn = Mem(d).prnuData; });
  registry.RegisterRead(0x60, [](Device& d, Exchange& x) { Reply(x, Mem(d).calibrationInfo); });
  registry.RegisterRead(0x66, [](Device& d, Exchange& x) { x.dataIn = Mem(d).darkData; });
  registry.RegisterRead(0x61, [](Device& d, Exchange& x) { x.dataIn = Mem(d).whiteData; });
  // Opcodes 0x61 and 0x62 both return the same white data.
  registry.RegisterRead(0x62, [](Device& d, Exchange& x) { x.dataIn = Mem(d).whiteData; });
  registry.RegisterSend(0x82, CalibrationTable);
  registry.RegisterSend(0x93, Shading);
  registry.RegisterSend(0x88, CarriageMove);

  registry.RegisterRead(0x90, [](Device& d, Exchange& x) { Reply(x, Mem(d).firmwareStatus); });
  registry.RegisterSend(0x90, FirmwareDownload);

  registry.RegisterRead(0xC1, AppListRead);
  registry.RegisterSend(0xC1, AppListSend);

  registry.RegisterRead(0x6D, [](Device& d, Exchange& x) { Reply(x, Mem(d).panelKeyTable); });
  registry.RegisterSend(0x6E, PanelKeySend);
  registry.RegisterRead(0x6E, LcdTextRead);
  registry.RegisterSend(0x42, PrintableAreaSend);

  registry.RegisterSend(0xB0, AsicWrite);
  registry.RegisterRead(0xB0, AsicRead);
  registry.RegisterRead(0x64, [](Device& d, Exchange& x) { Reply(x, Mem(d).accessories); });
  registry.RegisterSend(0x83, [](Device& d, Exchange& x) { Store(Mem(d).colorMatrix, x); });
  registry.RegisterRead(0x83, [](Device& d, Exchange& x) { Reply(x, Mem(d).colorMatrix); });
  registry.RegisterSend(0x89, [](Device& d, Exchange& x) { Store(Mem(d).convolution, x); });
  registry.RegisterSend(0xA2, [](Device& d, Exchange& x) {
    if (x.dataOut.size() != 2) return x.IllegalRequest(0x1A);
    Mem(d).powerSaveTime = platform::LoadBe16(x.dataOut.data());
  });
  registry.Register(kOpObjectPosition,
                    CommandHandler{DataPhase::None, nullptr, 0,
                                   [](Device& d, Exchange&) { ++Mem(d).paperFeeds; }});

  registry.RegisterRead(0x52, [](Device& d, Exchange& x) { Reply(x, Mem(d).deviceStrings); });
  registry.RegisterRead(0x9B, BackgroundRaster);
  // Only the 10-byte length is checked; the payload itself is discarded and the block counted.
  registry.RegisterSend(0xC2, [](Device& d, Exchange& x) {
    if (x.dataOut.size() != 10) return x.IllegalRequest(0x1A);
    ++Mem(d).blocksC2;
  });
}

}  // namespace devsim
