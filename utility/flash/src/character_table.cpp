// The phone book's character table (see flash/character_table.h).
#include "flash/character_table.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "win/profile.h"

namespace flash {
namespace {

std::string Upper(std::string s) {
  // The cast through unsigned char keeps toupper defined for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// An ini integer: optional blanks and sign, then decimal digits; anything else gives 0.
long IniInteger(const std::string& text) {
  return std::strtol(text.c_str(), nullptr, 10);
}

}  // namespace

CharacterTable CharacterTable::Load(const std::string& path) {
  CharacterTable table;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const DWORD n = GetPrivateProfileSectionA("Table", buffer.data(),
                                              static_cast<DWORD>(buffer.size()), path.c_str());
    // GetPrivateProfileSectionA reports size - 2 when the section did not fit. The buffer
    // therefore doubles from 64 KiB until the count leaves room or the buffer reaches 16 MiB, and
    // is then cut to the count.
    if (n + 2 < buffer.size() || buffer.size() >= (1u << 24)) {
      buffer.resize(std::min<std::size_t>(n, buffer.size()));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::size_t at = 0;
  // The section is a list of NUL-terminated items ended by an empty one. Items without '=' are
  // skipped, and a later duplicate key overwrites an earlier one.
  while (at < buffer.size() && buffer[at] != '\0') {
    std::string item(buffer.data() + at);
    at += item.size() + 1;
    const auto eq = item.find('=');
    if (eq == std::string::npos) continue;
    table.Set(item.substr(0, eq), item.substr(eq + 1));
  }
  return table;
}

void CharacterTable::Set(const std::string& key, const std::string& value) {
  // Keys are upper-cased so that "00e9" matches the %04X lookup "00E9".
  entries_[Upper(key)] = value;
}

BYTE CharacterTable::ToDevice(char16_t unit) const {
  char key[8];
  std::snprintf(key, sizeof key, "%04X", static_cast<unsigned>(unit));
  const auto it = entries_.find(key);
  const long value = it == entries_.end() ? 0 : IniInteger(it->second);
  // A missing key, or a value that parses to 0, gives '?'; otherwise the low byte is used, so
  // "0041=321" gives 65.
  return value == 0 ? static_cast<BYTE>('?') : static_cast<BYTE>(value & 0xFF);
}

std::optional<std::string> CharacterTable::FromDevice(BYTE code) const {
  char key[4];
  // Device codes use two-digit keys, so they never meet the four-digit keys of ToDevice in the
  // shared map.
  std::snprintf(key, sizeof key, "%02X", static_cast<unsigned>(code));
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace flash
