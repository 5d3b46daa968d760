// The application list as the device's LCD shows it.
//
// The device keeps its own copy of the utility's application list and a checksum of it. When
// it sends a list checksum request, the utility builds the record from the program ini
// (BuildLcdAppList) and answers its checksum (AppListCrc16 over the count and the entries);
// when it sends a list request, the utility sends the whole record built last.
//
// LcdListRecord (big-endian numbers): 0 checksum (00 00 hi lo), 4 count, 8 count entries of
// the device's entry size. An entry is the caption of an application (its FName up to the first
// "|") filled with blanks to 8 characters, cut to the entry size or followed by zeros; a cut
// never splits a double-byte character (its lead byte becomes a blank).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mervo {

// 16-bit checksum of the device's list (two nibble tables; no final XOR); 0xFFFF for no data.
std::uint16_t AppListCrc16(const std::uint8_t* data, std::size_t length);
std::uint32_t SwapBytes32(std::uint32_t value);

// The device's limits (LcdInformation bytes 6 and 7).
struct LcdLimits {
  std::uint8_t maxEntries = 0;
  std::uint8_t entrySize = 0;
};

struct LcdListRecord {
  std::vector<std::uint8_t> bytes;  // header and entries
  std::uint32_t count = 0;
};

// "Scrivane|3" in [3] FName marks the maker's document application (a missing key does not).
inline constexpr char kDocumentAppName[] = "Scrivane|3";
bool DocumentAppPresent(const std::string& iniPath);

// Builds the record from the program ini; the header carries `previousChecksum` until the list
// request writes the record's own.
LcdListRecord BuildLcdAppList(const std::string& iniPath, LcdLimits limits,
                              std::uint32_t previousChecksum);
// Checksum over the count and the entries (offset 4 to the end).
std::uint16_t RecordChecksum(const LcdListRecord& record);
// Writes checksum and count into the header (big-endian).
void WriteRecordHeader(LcdListRecord& record, std::uint32_t checksum);

// The entry bytes of one caption text (exposed for tests).
std::vector<std::uint8_t> LcdEntry(const std::string& fname, std::size_t entrySize);

}  // namespace mervo
