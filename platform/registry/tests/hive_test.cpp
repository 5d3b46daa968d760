/*
 * Checks the hive text format. One test builds a hive with awkward names, types and data,
 * serializes it, parses the text back and requires the same keys, values and text. The other feeds
 * Parse broken files and counts the lines it skips and the values it still reads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hive.h"
#include "win/registry.h"

namespace {

using platform::regimpl::Hive;
using platform::regimpl::Parse;
using platform::regimpl::Serialize;

TEST(HiveFormat, RoundTripsAwkwardNamesAndData) {
  Hive h;
  // The second path holds '%', a blank, '=' and non-ASCII units, all of which must go through the
  // %XXXX escapes and come back unchanged.
  const std::u16string paths[] = {u"Software\\Pellomar\\TWAIN", u"Software\\Odd %20 \u00e9\u20ac=",
                                  u"Software\\Pellomar\\TWAIN\\Sub"};
  for (const auto& p : paths) h.Create(p);
  auto& twain = h.keys[platform::regimpl::Fold(paths[0])];
  // The key's default value (empty name) and data holding NUL, 0xff, LF, CR and a blank all
  // survive, because data is written as hex; empty data is written as '-'.
  twain.values[u""] = {u"", REG_SZ, std::string("d\0e\0f\0\0\0", 8)};
  twain.values[u"A B%"] = {u"a b%", REG_BINARY, std::string("\0\xff\n\r ", 5)};
  twain.values[u"EMPTY"] = {u"Empty", REG_DWORD, std::string()};
  // Indexing with the empty path stores the root itself; the all-ones type checks that a full
  // 32-bit decimal type reads back.
  h.keys[u""].values[u"ROOT"] = {u"Root", 0xffffffffu, "x"};

  std::string text = Serialize(h);
  Hive back;
  ASSERT_EQ(Parse(text, &back), 0u) << text;
  // Serializing the parsed hive must give the same text again, so nothing is lost or reordered.
  EXPECT_EQ(Serialize(back), text);
  ASSERT_EQ(back.keys.size(), h.keys.size());
  for (const auto& [folded, key] : h.keys) {
    ASSERT_TRUE(back.keys.count(folded));
    EXPECT_EQ(back.keys[folded].path, key.path);
    for (const auto& [name, v] : key.values) {
      const auto& got = back.keys[folded].values.at(name);
      EXPECT_EQ(got.name, v.name);
      EXPECT_EQ(got.type, v.type);
      EXPECT_EQ(got.data, v.data);
    }
  }
}

TEST(HiveFormat, SkipsDamagedLinesAndReadsTheRest) {
  const std::string header = "MFP-REGISTRY 1\n";
  const std::string bigHex(2 * (platform::regimpl::kMaxValueData + 1), 'A');
  const std::string longPart(platform::regimpl::kMaxKeyPartLength + 1, 'k');
  const std::string good = "K =A\nV =good 4 01000000\n";
  struct Case {
    std::string text;
    std::size_t skipped;
    std::size_t values;  // values read in all keys
  };
  // A skipped K line also drops the V lines under it, so the empty-part case counts two skipped
  // lines and no extra value.
  const Case cases[] = {
      {"", 1, 0},
      {"MFP-REGISTRY 2\n" + good, 1, 1},
      {std::string("\0\1\2garbage\n", 11) + good, 1, 1},
      {header + "K =A", 0, 0},                            // no final newline
      {header + "K =A\r\nV =good 4 01000000\r\n", 0, 1},  // CR LF endings
      {header + "V =x 1 00\n" + good, 1, 1},              // value before any key
      {header + good + "V =x 1 0\n", 1, 1},               // odd hex
      {header + good + "V =x 1 0G\nV =y 1 00\n", 1, 2},   // bad hex digit
      {header + good + "V =x 99999999999 00\n", 1, 1},    // type beyond 32 bits
      {header + good + "V =x -1 00\n", 1, 1},
      {header + good + "V =x 1\n", 1, 1},  // no data
      {header + good + "V =x 1 00 extra\n", 1, 1},
      {header + good + "V =GOOD 1 00\n", 1, 1},          // same name twice: the first holds
      {header + good + "K =a\nV =y 1 00\n", 1, 2},       // same key twice: values joined
      {header + "K =A\\\\B\nV =x 1 00\n" + good, 2, 1},  // empty part (its value goes too)
      {header + "K =\\A\n" + good, 1, 1},
      {header + "K =A\\\n" + good, 1, 1},
      {header + "K =" + longPart + "\n" + good, 1, 1},
      {header + good + "K =\n", 1, 1},      // root after other keys
      {header + "K A\n" + good, 1, 1},      // no '='
      {header + "K =A%00\n" + good, 1, 1},  // short escape
      {header + "K =A%00ZZ\n" + good, 1, 1},
      {header + "K =A B\n" + good, 1, 1},  // raw blank
      {header + "X =A\n" + good, 1, 1},
      {header + good + std::string("V =n\0l 1 00\n", 12), 1, 1},  // NUL byte
      {header + good + "\n", 1, 1},                               // blank line
      {header + good + "V =x 3 " + bigHex + "\n", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    Hive h;
    // A stored key placed before Parse shows that Parse replaces the hive rather than merging into
    // it.
    h.Create(u"Stale");
    std::vector<platform::regimpl::SkippedLine> skipped;
    EXPECT_EQ(Parse(c.text, &h, &skipped), c.skipped);
    EXPECT_EQ(skipped.size(), c.skipped);
    EXPECT_FALSE(h.keys.count(u"STALE"));  // replaced, not merged
    std::size_t values = 0;
    for (const auto& [folded, key] : h.keys) values += key.values.size();
    EXPECT_EQ(values, c.values);
    if (c.values) {
      ASSERT_TRUE(h.keys.count(u"A"));
      // Whenever values were read, the good line's hex 01000000 must give the four bytes 1, 0, 0,
      // 0.
      EXPECT_EQ(h.keys[u"A"].values.at(u"GOOD").data, std::string("\1\0\0\0", 4));
    }
  }
  Hive ok;
  EXPECT_EQ(Parse(header, &ok), 0u);
  EXPECT_TRUE(ok.keys.empty());
  // A parent listed after its child is accepted (only a file edited by hand does that).
  EXPECT_EQ(Parse(header + "K =A\\B\nK =a\nV =x 4 01000000\n", &ok), 0u);
  EXPECT_EQ(ok.keys.size(), 2u);
}

}  // namespace
