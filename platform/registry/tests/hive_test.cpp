#include <gtest/gtest.h>

#include <string>

#include "hive.h"
#include "win/registry.h"

namespace {

using platform::regimpl::Hive;
using platform::regimpl::Parse;
using platform::regimpl::Serialize;

TEST(HiveFormat, RoundTripsAwkwardNamesAndData) {
  Hive h;
  const std::u16string paths[] = {u"Software\\Pellomar\\TWAIN", u"Software\\Odd %20 \u00e9\u20ac=",
                                  u"Software\\Pellomar\\TWAIN\\Sub"};
  for (const auto& p : paths) h.Create(p);
  auto& twain = h.keys[platform::regimpl::Fold(paths[0])];
  twain.values[u""] = {u"", REG_SZ, std::string("d\0e\0f\0\0\0", 8)};
  twain.values[u"A B%"] = {u"a b%", REG_BINARY, std::string("\0\xff\n\r ", 5)};
  twain.values[u"EMPTY"] = {u"Empty", REG_DWORD, std::string()};
  h.keys[u""].values[u"ROOT"] = {u"Root", 0xffffffffu, "x"};

  std::string text = Serialize(h);
  Hive back;
  ASSERT_TRUE(Parse(text, &back)) << text;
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

TEST(HiveFormat, RefusesMalformedFiles) {
  const std::string header = "MFP-REGISTRY 1\n";
  const std::string bigHex(2 * (platform::regimpl::kMaxValueData + 1), 'A');
  const std::string longPart(platform::regimpl::kMaxKeyPartLength + 1, 'k');
  const std::string cases[] = {
      "",
      "MFP-REGISTRY 2\n",
      header + "K =A",                         // no final newline
      header + "V =x 1 00\n",                  // value before any key
      header + "K =A\nV =x 1 0\n",             // odd hex
      header + "K =A\nV =x 1 0G\n",            // bad hex digit
      header + "K =A\nV =x 99999999999 00\n",  // type beyond 32 bits
      header + "K =A\nV =x -1 00\n",
      header + "K =A\nV =x 1\n",  // no data
      header + "K =A\nV =x 1 00 extra\n",
      header + "K =A\nV =x 1 00\nV =X 1 00\n",  // same name twice (case folded)
      header + "K =A\nK =a\n",                  // same key twice
      header + "K =A\\\\B\n",                   // empty part
      header + "K =\\A\n",
      header + "K =A\\\n",
      header + "K =" + longPart + "\n",
      header + "K =A\nK =\n",  // root after other keys
      header + "K A\n",        // no '='
      header + "K =A%00\n",    // short escape
      header + "K =A%00ZZ\n",
      header + "K =A B\n",  // raw blank
      header + "X =A\n",
      header + "K =A\nV =x 3 " + bigHex + "\n",
  };
  for (const std::string& text : cases) {
    Hive h;
    h.Create(u"Keep");
    EXPECT_FALSE(Parse(text, &h)) << text.substr(0, 80);
    EXPECT_EQ(h.keys.size(), 1u);  // untouched
  }
  Hive ok;
  EXPECT_TRUE(Parse(header, &ok));
  EXPECT_TRUE(ok.keys.empty());
  // A parent listed after its child is accepted (only a file edited by hand does that).
  EXPECT_TRUE(Parse(header + "K =A\\B\nK =a\nV =x 4 01000000\n", &ok));
  EXPECT_EQ(ok.keys.size(), 2u);
}

}  // namespace
