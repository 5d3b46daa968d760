// The phone book's character table: table.ini beside the program, section "Table".
//
// Two key forms share the section:
//   to the device:   "0041" (a UTF-16 code unit, four upper-case hex digits) = the device code
//                    as a decimal integer, of which the low 8 bits are used;
//   from the device: "4A" (the device code, two upper-case hex digits) = the text to show.
// The file is not part of the utility; the table loads it once and answers from memory.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "win/types.h"

namespace flash {

class CharacterTable {
 public:
  CharacterTable() = default;
  // Loads section "Table" of the ini file at `path` (a missing file gives an empty table).
  static CharacterTable Load(const std::string& path);
  // Adds or replaces one entry (tests, and the loader).
  void Set(const std::string& key, const std::string& value);

  // The device code of one UTF-16 code unit: the low 8 bits of a non-zero value, else '?'.
  BYTE ToDevice(char16_t unit) const;
  // The text of one device code, or nothing when the table has no entry.
  std::optional<std::string> FromDevice(BYTE code) const;

 private:
  std::map<std::string, std::string> entries_;  // keys in upper case
};

}  // namespace flash
