// One registry hive in memory, and its file format.
//
// The file is text, one record per line, written by this library only:
//   MFP-REGISTRY 1
//   K =<key path>
//   V =<value name> <type> <data>
// A V line belongs to the K line above it. Paths and names are UTF-16, written
// with printable ASCII (other than '%') as it is and every other unit as %XXXX
// (hex); the '=' keeps an empty name (a key's default value) visible. The type is
// decimal, the data hex of the stored bytes ('-' when empty). Key paths join their
// parts with '\' and keep the case they were created with; the hive's own root is
// the empty path. A line ending may be CR LF and the last line may lack its end.
// A line that breaks a rule or limit is skipped (with the V lines of a K line
// skipped so); every other line is read.
//
// A key is stored when it was created or listed itself; its parents exist through it and
// take no room of their own, so a deep key costs what its line costs, not its depth times
// its length. Only stored keys are written back.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace platform::regimpl {

// Limits (the values Windows documents for names; data and file kept modest).
constexpr std::size_t kMaxKeyPartLength = 255;
constexpr std::size_t kMaxKeyPathLength = 32767;
constexpr std::size_t kMaxKeyDepth = 512;  // parts of a key's path
constexpr std::size_t kMaxValueNameLength = 16383;
constexpr std::size_t kMaxValueData = std::size_t{1} << 20;
constexpr std::size_t kMaxFileSize = std::size_t{64} << 20;

struct Value {
  std::u16string name;  // as given
  DWORD type = 0;
  std::string data;  // stored bytes; strings as UTF-16LE
};

struct Key {
  std::u16string path;                     // as created
  std::map<std::u16string, Value> values;  // by folded name
};

struct Hive {
  // Stored keys by folded path; the root and the parents of stored keys exist implicitly.
  std::map<std::u16string, Key> keys;
  // Whether the key is stored, or is the root or a parent of a stored key.
  bool Exists(const std::u16string& folded) const;
  // Stores the key (its parents exist through it); answers whether it did not exist before.
  bool Create(const std::u16string& path);
  // The stored key; null for one that is not stored (an implicit parent holds no values).
  Key* Find(const std::u16string& folded);
};

// The number of parts of a key path (0 for the root).
std::size_t Depth(std::u16string_view path);

// Upper-cases for comparison as the registry does (per UTF-16 unit).
std::u16string Fold(std::u16string_view s);

std::string Serialize(const Hive& hive);
struct SkippedLine {
  std::size_t number;  // from 1
  const char* why;
};

// Reads every record line that parses into `hive` (replacing what it held) and
// answers how many lines were skipped: 0 for a sound file. `skipped`, when given,
// gets each skipped line with the reason.
std::size_t Parse(std::string_view text, Hive* hive, std::vector<SkippedLine>* skipped = nullptr);

}  // namespace platform::regimpl
