/*
 * Builds the device's LCD application-list record from the program ini and checksums it.
 * BuildLcdAppList reads the entry count and whether the document application sits in entry 3, puts
 * that entry first, and turns each FName into a fixed-width entry through LcdEntry. It then writes
 * the header with the caller's checksum. RecordChecksum covers everything after the checksum
 * field, so WriteRecordHeader can later store the new value without changing what it covers.
 */
#include "app_list_record.h"

#include <algorithm>

#include "app_list.h"
#include "win/base.h"
#include "win/profile.h"

namespace mervo {

namespace {

constexpr std::uint16_t kLow[16] = {0x0000, 0xC0C1, 0xC181, 0x0140, 0xC301, 0x03C0, 0x0280, 0xC241,
                                    0xC601, 0x06C0, 0x0780, 0xC741, 0x0500, 0xC5C1, 0xC481, 0x0440};
constexpr std::uint16_t kHigh[16] = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00,
                                     0x2800, 0xE401, 0xA001, 0x6C00, 0x7800, 0xB401,
                                     0x5000, 0x9C01, 0x8801, 0x4600};

std::string ReadString(const std::string& ini, const char* section, const char* key,
                       const char* fallback) {
  char buffer[512];
  // Values longer than 511 bytes come back cut to the buffer.
  GetPrivateProfileStringA(section, key, fallback, buffer, sizeof buffer, ini.c_str());
  return buffer;
}

// Bytes of the character that starts at `i` in the ANSI code page.
std::size_t CharLength(const std::string& text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  switch (GetACP()) {
    case 936:
    case 950:
    case 949:
    case 932:
      // In these double-byte code pages, a byte 0x81..0xFE leads a two-byte character, unless it
      // is the text's last byte, which then counts alone.
      return b >= 0x81 && b <= 0xFE && i + 1 < text.size() ? 2 : 1;
    case CP_UTF8: {
      std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      // The lead byte gives the length, clamped so that a sequence cut short at the end never
      // reaches past the text.
      return std::min(n, text.size() - i);
    }
    default:
      return 1;
  }
}

}  // namespace

std::uint16_t AppListCrc16(const std::uint8_t* data, std::size_t length) {
  // Null or empty input gives 0xFFFF. Otherwise the sum starts at 0, and for each byte XORed into
  // its low byte, the low and high nibbles each index one of the two tables.
  if (!data || length < 1) return 0xFFFF;
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t x = static_cast<std::uint8_t>(crc ^ data[i]);
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kLow[x & 0x0F] ^ kHigh[x >> 4]);
  }
  return crc;
}

std::uint32_t SwapBytes32(std::uint32_t v) {
  // Reverses the byte order: 0x11223344 becomes 0x44332211.
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

bool DocumentAppPresent(const std::string& iniPath) {
  // No default: a missing key reads as a text that cannot be the name.
  return ReadString(iniPath, "3", "FName", "\x01") == kDocumentAppName;
}

std::vector<std::uint8_t> LcdEntry(const std::string& fname, std::size_t entrySize) {
  std::string text = fname.substr(0, fname.find('|'));
  if (text.size() < 8) text.append(8 - text.size(), ' ');
  std::vector<std::uint8_t> entry(entrySize, 0);
  // Whole characters only: one that does not fit leaves blanks where its bytes would start.
  std::size_t i = 0;
  // Bytes past the padded text stay zero: "Paint" with entry size 10 gives "Paint", three blanks
  // and two zeros; with size 6 it gives "Paint ".
  while (i < text.size() && i < entrySize) {
    const std::size_t n = CharLength(text, i);
    // A two-byte character starting at byte 5 of a 6-byte entry does not fit, so byte 5 becomes a
    // blank.
    if (i + n > entrySize) {
      std::fill(entry.begin() + static_cast<std::ptrdiff_t>(i), entry.end(), ' ');
      break;
    }
    std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(i), n,
                entry.begin() + static_cast<std::ptrdiff_t>(i));
    i += n;
  }
  return entry;
}

LcdListRecord BuildLcdAppList(const std::string& iniPath, LcdLimits limits,
                              std::uint32_t previousChecksum) {
  LcdListRecord record;
  const int n = ReadApNumber(iniPath);
  const bool document = DocumentAppPresent(iniPath);
  // Compared as unsigned: a negative number counts as larger than the device takes.
  record.count = std::min(static_cast<std::uint32_t>(n), std::uint32_t{limits.maxEntries});
  const std::size_t size = limits.entrySize;
  // Eight header bytes, then count fixed-size entries; with maxEntries 0 the record is the header
  // alone.
  record.bytes.assign(8 + record.count * size, 0);
  std::vector<int> order;
  // ApNumber 5 with the document application gives the order 3, 0, 1, 2, 4; without it, the order
  // is 0 to 4.
  if (document) order.push_back(3);
  for (int e = 0; order.size() < record.count; ++e) {
    if (!(document && e == 3)) order.push_back(e);
  }
  for (std::size_t r = 0; r < record.count; ++r) {
    const int e = order[r];
    // A missing FName in entries 0 to 2 gives a fixed caption; in any other entry it gives an
    // empty text, which LcdEntry pads to eight blanks.
    const char* fallback = e == 0 ? "Image|0" : e == 1 ? "Email|1" : e == 2 ? "Paint|2" : "";
    const std::string fname = ReadString(iniPath, std::to_string(e).c_str(), "FName", fallback);
    const auto entry = LcdEntry(fname, size);
    std::copy(entry.begin(), entry.end(),
              record.bytes.begin() + 8 + static_cast<std::ptrdiff_t>(r * size));
  }
  WriteRecordHeader(record, previousChecksum);
  return record;
}

std::uint16_t RecordChecksum(const LcdListRecord& record) {
  return AppListCrc16(record.bytes.data() + 4, record.bytes.size() - 4);
}

void WriteRecordHeader(LcdListRecord& record, std::uint32_t checksum) {
  // Checksum 0x1234 is written as the bytes 00 00 12 34, and count 5 as 00 00 00 05.
  const std::uint32_t fields[2] = {SwapBytes32(checksum), SwapBytes32(record.count)};
  for (int f = 0; f < 2; ++f) {
    // SwapBytes32 gives the big-endian image of the number in host (little-endian) order.
    for (int i = 0; i < 4; ++i) {
      record.bytes[static_cast<std::size_t>(f * 4 + i)] =
          static_cast<std::uint8_t>(fields[f] >> (8 * i));
    }
  }
}

}  // namespace mervo
