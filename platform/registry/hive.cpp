/*
 * Reads and writes a registry hive as a text file: a header line, then K lines carrying a key's
 * path and V lines carrying a value's name, numeric type and hex data, each text escaped so that
 * it holds no space. Keys live in a map under their folded path, so lookups ignore case while each
 * key keeps its path as given. Parse builds a fresh hive, passes each line through ParseRecord,
 * which tracks the key that V lines belong to, and counts each skipped line with its reason.
 * Serialize writes the keys in map order, each followed by its values.
 */
#include "hive.h"

#include <charconv>
#include <cstdint>

namespace platform::regimpl {
namespace {

// Upper-cases one UTF-16 unit for ASCII, Latin-1, the Latin pairs, Greek and Cyrillic; other units
// pass unchanged. In the paired ranges the even or odd member is the capital: 0x101 gives 0x100,
// and 0x13A gives 0x139.
char16_t FoldUnit(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? c - 0x20 : c;
  if (c >= 0xe0 && c <= 0xfe && c != 0xf7) return c - 0x20;
  if (c == 0xff) return 0x178;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14a && c <= 0x177)) return c & ~char16_t{1};
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e)) return (c & 1) ? c : c - 1;
  if (c >= 0x3b1 && c <= 0x3c9 && c != 0x3c2) return c - 0x20;
  if (c >= 0x430 && c <= 0x44f) return c - 0x20;
  if (c >= 0x450 && c <= 0x45f) return c - 0x50;
  return c;
}

const char kHex[] = "0123456789ABCDEF";

// Printable ASCII other than '%' is kept as it is; space, '%', controls and anything above 0x7E
// become %XXXX. So "a b" is written "=a%0020b", and the empty string is a lone "=".
void PutText(std::string& out, const std::u16string& s) {
  out += '=';
  for (char16_t c : s) {
    if (c > 0x20 && c < 0x7f && c != u'%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xf];
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses PutText and accepts lower-case hex too. It fails on a missing '=', a short or non-hex
// escape, or a raw byte that PutText never emits. The length is checked after each unit, so an
// oversized token stops early.
bool GetText(std::string_view token, std::size_t maxLength, std::u16string* out) {
  if (token.empty() || token[0] != '=') return false;
  out->clear();
  for (std::size_t i = 1; i < token.size();) {
    char c = token[i];
    if (c == '%') {
      if (i + 5 > token.size()) return false;
      unsigned v = 0;
      for (std::size_t k = 1; k <= 4; ++k) {
        int d = HexDigit(token[i + k]);
        if (d < 0) return false;
        v = v << 4 | static_cast<unsigned>(d);
      }
      out->push_back(static_cast<char16_t>(v));
      i += 5;
    } else if (c > 0x20 && c < 0x7f) {
      out->push_back(static_cast<char16_t>(c));
      ++i;
    } else {
      return false;
    }
    if (out->size() > maxLength) return false;
  }
  return true;
}

// Every backslash-separated part must hold 1 to kMaxKeyPartLength units, so a leading, trailing or
// doubled backslash is rejected.
bool ValidPath(const std::u16string& path) {
  if (path.empty() || path.size() > kMaxKeyPathLength) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find(u'\\', start);
    std::size_t len = (end == std::u16string::npos ? path.size() : end) - start;
    if (len == 0 || len > kMaxKeyPartLength) return false;
    if (end == std::u16string::npos) return true;
    start = end + 1;
  }
}

// Splits the next space-separated token off `line`.
std::string_view Token(std::string_view& line) {
  std::size_t sp = line.find(' ');
  std::string_view t = line.substr(0, sp);
  // With no space left, the whole rest is the token and `line` becomes empty; callers test that to
  // reject trailing tokens.
  line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  return t;
}

}  // namespace

std::u16string Fold(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = FoldUnit(c);
  return out;
}

// The empty folded path is the root, which always exists.
bool Hive::Exists(const std::u16string& folded) const {
  if (folded.empty() || keys.count(folded)) return true;
  // A parent is there while any key below it is: the keys below sort right after its path
  // and a backslash.
  const std::u16string below = folded + u'\\';
  // For "A" the probe is "A\", and the first key at or after it shares that prefix only if some
  // key lies below "A".
  auto it = keys.lower_bound(below);
  return it != keys.end() && it->first.compare(0, below.size(), below) == 0;
}

// Only the key itself gets a map entry; its parents exist through Exists. Returns true only when
// nothing was there before. A key already present keeps its stored path.
bool Hive::Create(const std::u16string& path) {
  std::u16string folded = Fold(path);
  const bool existed = Exists(folded);
  auto [it, added] = keys.try_emplace(std::move(folded));
  if (added) it->second.path = path;
  return !existed;
}

// Counts parts: "" is 0 and "A\B" is 2.
std::size_t Depth(std::u16string_view path) {
  if (path.empty()) return 0;
  std::size_t depth = 1;
  for (char16_t c : path) depth += c == u'\\';
  return depth;
}

Key* Hive::Find(const std::u16string& folded) {
  auto it = keys.find(folded);
  return it == keys.end() ? nullptr : &it->second;
}

// Values are written in folded-name order. Empty data is written as '-' so that every V line keeps
// its four tokens.
std::string Serialize(const Hive& hive) {
  std::string out = "MFP-REGISTRY 1\n";
  auto putKey = [&out](const Key& key) {
    out += "K ";
    PutText(out, key.path);
    out += '\n';
    for (const auto& [folded, v] : key.values) {
      out += "V ";
      PutText(out, v.name);
      out += ' ';
      out += std::to_string(v.type);
      out += ' ';
      if (v.data.empty()) out += '-';
      for (unsigned char b : v.data) {
        out += kHex[b >> 4];
        out += kHex[b & 0xf];
      }
      out += '\n';
    }
  };
  for (const auto& [folded, key] : hive.keys) putKey(key);
  return out;
}

namespace {

// Reads one record line into `parsed`. `current` is the key that V lines belong to
// (null after a K line that did not parse). Answers why the line was skipped, or
// null when it was read whole.
const char* ParseRecord(std::string_view line, Hive& parsed, Key*& current,
                        std::map<std::u16string, bool>& listed) {
  std::string_view kind = Token(line);
  if (kind == "K") {
    current = nullptr;
    std::u16string path;
    if (!GetText(Token(line), kMaxKeyPathLength, &path) || !line.empty()) return "bad key line";
    if (Depth(path) > kMaxKeyDepth) return "key too deep";
    if (!path.empty() && !ValidPath(path)) return "bad key path";
    std::u16string folded = Fold(path);
    parsed.Create(path);  // the parents too (no-op for the root)
    // The root sits under the empty folded path, which Create has just added.
    current = path.empty() ? &parsed.keys[u""] : parsed.Find(folded);
    if (path.empty()) current->path.clear();
    // A key listed twice (or the root after other keys) gathers the values of
    // both lines, but the file was not written by this library as it stands.
    if (listed.count(folded)) return "key listed twice";
    // The root may only be the first key. It has already been added before this check.
    if (path.empty() && parsed.keys.size() > 1) return "root key out of place";
    listed[folded] = true;
    return nullptr;
  }
  if (kind == "V") {
    if (!current) return "value without its key";
    Value v;
    if (!GetText(Token(line), kMaxValueNameLength, &v.name)) return "bad value name";
    std::string_view type = Token(line);
    std::uint32_t t = 0;
    auto [end, ec] = std::from_chars(type.data(), type.data() + type.size(), t);
    // from_chars rejects a sign and anything past the uint32 range.
    if (ec != std::errc() || end != type.data() + type.size() || type.empty())
      return "bad value type";
    v.type = t;
    std::string_view hex = Token(line);
    if (!line.empty() || hex.empty()) return "bad value line";
    if (hex != "-") {
      // An odd length cannot be whole bytes.
      if (hex.size() % 2 || hex.size() / 2 > kMaxValueData) return "bad value data";
      v.data.resize(hex.size() / 2);
      for (std::size_t i = 0; i < v.data.size(); ++i) {
        int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return "bad value data";
        v.data[i] = static_cast<char>(hi << 4 | lo);
      }
    }
    std::u16string folded = Fold(v.name);
    if (current->values.count(folded)) return "value listed twice";  // the first one holds
    current->values.emplace(std::move(folded), std::move(v));
    return nullptr;
  }
  return "unknown line";
}

}  // namespace

std::size_t Parse(std::string_view text, Hive* hive, std::vector<SkippedLine>* skipped) {
  Hive parsed;
  Key* current = nullptr;
  std::map<std::u16string, bool> listed;  // keys that had a K line
  std::size_t count = 0;
  auto skip = [&](std::size_t number, const char* why) {
    ++count;
    if (skipped) skipped->push_back(SkippedLine{number, why});
  };
  // An empty text still counts one skipped line; the loop does not run.
  if (text.empty()) skip(1, "no header");
  // A final newline ends the loop with no extra line, but an empty line inside the text is skipped
  // as an unknown line.
  for (std::size_t number = 1; !text.empty(); ++number) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // edited on Windows
    if (number == 1) {
      if (line == "MFP-REGISTRY 1") continue;
      // A file without its header is damaged; its first line is still read if it can be.
      ParseRecord(line, parsed, current, listed);
      skip(number, "no header");
      continue;
    }
    if (const char* why = ParseRecord(line, parsed, current, listed)) skip(number, why);
  }
  *hive = std::move(parsed);
  // Zero means every line was read, which is what the fuzz target demands of serialized text.
  return count;
}

}  // namespace platform::regimpl
