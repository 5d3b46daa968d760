/*
 * Tests the Windows-style conversions MultiByteToWideChar and WideCharToMultiByte, the settable
 * ANSI code page, lstrlenA/lstrlenW and platform::AnsiFromUtf8. Two helpers run each conversion in
 * two passes: the first measures with no output buffer, the second converts into a buffer of
 * exactly that size and must return the same count. The cases cover round trips in pages 1252,
 * 936, 950 and UTF-8, buffer sizing and terminators, refused arguments and flags, default
 * characters for unmappable text, and replacement of invalid input. The fixture puts the ANSI page
 * back to 1252 after every test, because several tests change it.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"
#include "platform/utf8.h"
#include "win/base.h"

namespace {

class CodePageTest : public ::testing::Test {
 protected:
  // AnsiCodePageIsConfigurable begins by expecting GetACP() to be 1252, so any test that switches
  // pages must not leak its page into the next one.
  void TearDown() override { platform::SetAnsiCodePage(1252); }
};

// With a null buffer and size 0 the call answers the number of UTF-16 units needed. The second
// call converts into exactly that many, and its count must match the first. When n is 0 the result
// stays empty and the second call is skipped.
std::u16string ToWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
  int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  if (n > 0) {
    EXPECT_EQ(
        MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n),
        n);
  }
  return out;
}

// Uses the same two-pass pattern in the narrow direction. Both calls receive `used` and
// `defaultChar`, so `used` ends up holding what the second pass reported.
std::string ToBytes(UINT cp, const std::u16string& text, BOOL* used = nullptr,
                    const char* defaultChar = nullptr) {
  int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              defaultChar, used);
  std::string out(static_cast<std::size_t>(n), '\0');
  if (n > 0) {
    EXPECT_EQ(WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                                  defaultChar, used),
              n);
  }
  return out;
}

// Characters that each code page maps both ways.
TEST_F(CodePageTest, RoundTripTable) {
  struct Case {
    UINT cp;
    std::string bytes;
    std::u16string text;
  };
  // Every row must convert both ways unchanged. The second 1252 row shows that bytes 1252 leaves
  // unassigned map to the code points with the same numbers, for example 0x81 to U+0081. The
  // length-3 constructors put a NUL inside both strings, so the conversion has to follow the given
  // length rather than stop at a terminator.
  const Case cases[] = {
      {1252, "Caf\xE9 \x80 \x93quote\x94", u"Caf\u00E9 \u20AC \u201Cquote\u201D"},
      {1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},  // unassigned bytes
      {1252, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},         // embedded NUL kept
      {936, "\xD6\xD0\xCE\xC4 abc", u"\u4E2D\u6587 abc"},
      {950, "\xA4\xA4\xA4\xE5", u"\u4E2D\u6587"},
      {CP_UTF8, "\xE4\xB8\xAD \xF0\x9F\x98\x80 \xC3\xA9", u"\u4E2D \U0001F600 \u00E9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cp);
    EXPECT_EQ(ToWide(c.cp, c.bytes), c.text);
    EXPECT_EQ(ToBytes(c.cp, c.text), c.bytes);
  }
}

TEST_F(CodePageTest, AnsiCodePageIsConfigurable) {
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(ToWide(CP_ACP, "\xE9"), u"\u00E9");
  EXPECT_TRUE(platform::SetAnsiCodePage(936));
  EXPECT_EQ(GetACP(), 936u);
  EXPECT_EQ(ToWide(CP_ACP, "\xD6\xD0"), u"\u4E2D");
  // Setting a refused page leaves the previous page, 936, in effect.
  EXPECT_FALSE(platform::SetAnsiCodePage(437));
  EXPECT_EQ(GetACP(), 936u);
}

TEST_F(CodePageTest, SizesAndTerminator) {
  WCHAR wide[8];
  // -1 counts and converts the terminator.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 8), 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
  // An explicit length does not add one.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 0), 3);
  // A short buffer fails.
  SetLastError(0);
  // With -1, "abc" needs 4 units (three characters plus the terminator), so a buffer of 3 is one
  // short.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  char narrow[8];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, narrow, 3, nullptr, nullptr), 3);
  EXPECT_STREQ(narrow, "\xC3\xA9");
  SetLastError(0);
  // U+00E9 takes two UTF-8 bytes, plus one for the terminator, so 3 bytes are needed and 2 are too
  // few.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, narrow, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // In page 936 the character U+4E2D takes two bytes, plus the terminator, which gives 3.
  EXPECT_EQ(WideCharToMultiByte(936, 0, u"\u4E2D", -1, nullptr, 0, nullptr, nullptr), 3);

  // Double-byte pages: exact and short buffers, and texts longer than any
  // internal chunk, counted and converted alike.
  std::u16string longText;
  // 5000 repeats of a CJK character followed by 'x' give 10000 UTF-16 units.
  for (int i = 0; i < 5000; ++i) longText += u"\u4E2Dx";
  for (UINT cp : {936u, 950u, 1252u, static_cast<UINT>(CP_UTF8)}) {
    SCOPED_TRACE(cp);
    const int len = static_cast<int>(longText.size());
    int bytes = WideCharToMultiByte(cp, 0, longText.data(), len, nullptr, 0, nullptr, nullptr);
    ASSERT_GT(bytes, 0);
    std::string encoded(static_cast<std::size_t>(bytes), '\0');
    EXPECT_EQ(
        WideCharToMultiByte(cp, 0, longText.data(), len, encoded.data(), bytes, nullptr, nullptr),
        bytes);
    SetLastError(0);
    // A buffer one byte smaller than the measured size must fail outright instead of returning
    // partial output.
    EXPECT_EQ(WideCharToMultiByte(cp, 0, longText.data(), len, encoded.data(), bytes - 1, nullptr,
                                  nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    int chars = MultiByteToWideChar(cp, 0, encoded.data(), bytes, nullptr, 0);
    std::u16string decoded(static_cast<std::size_t>(chars), u'\0');
    EXPECT_EQ(MultiByteToWideChar(cp, 0, encoded.data(), bytes, decoded.data(), chars), chars);
    // Decoding into one unit fewer than counted must also fail.
    EXPECT_EQ(MultiByteToWideChar(cp, 0, encoded.data(), bytes, decoded.data(), chars - 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Page 1252 has no U+4E2D, so that character is encoded as a default character and the text
    // cannot come back unchanged. For 1252 only the counts are checked.
    if (cp != 1252) {
      EXPECT_EQ(decoded, longText);
    }
  }
}

TEST_F(CodePageTest, BadArguments) {
  WCHAR wide[4];
  char narrow[4];
  struct Case {
    const char* what;
    int result;
  };
  // Each call runs while the array is being built, and every one of them must return 0.
  const Case cases[] = {
      {"null source", MultiByteToWideChar(1252, 0, nullptr, 3, wide, 4)},
      {"zero length", MultiByteToWideChar(1252, 0, "a", 0, wide, 4)},
      {"length below -1", MultiByteToWideChar(1252, 0, "a", -2, wide, 4)},
      {"negative dest", MultiByteToWideChar(1252, 0, "a", 1, wide, -1)},
      {"null dest with size", MultiByteToWideChar(1252, 0, "a", 1, nullptr, 4)},
      {"unknown code page", MultiByteToWideChar(12345, 0, "a", 1, wide, 4)},
      {"wide null source", WideCharToMultiByte(1252, 0, nullptr, 1, narrow, 4, nullptr, nullptr)},
      {"utf-8 with default char",
       WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 4, "?", nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, 0);
  }
  SetLastError(0);
  MultiByteToWideChar(77777, 0, "a", 1, wide, 4);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Flags: the usual ones are taken, UTF-8 refuses all but the error flag.
  struct Flags {
    UINT cp;
    DWORD flags;
    bool wide;  // MultiByteToWideChar, else WideCharToMultiByte
    bool ok;
  };
  // "ab" is two characters in every page listed, so an accepted call returns 2, and a refused one
  // returns 0 with ERROR_INVALID_FLAGS.
  const Flags flags[] = {
      {1252, MB_PRECOMPOSED, true, true},
      {936, MB_PRECOMPOSED | MB_ERR_INVALID_CHARS, true, true},
      {1252, MB_PRECOMPOSED | MB_COMPOSITE, true, false},
      {CP_UTF8, MB_PRECOMPOSED, true, false},
      {CP_UTF8, MB_ERR_INVALID_CHARS, true, true},
      {1252, WC_COMPOSITECHECK | WC_DEFAULTCHAR, false, true},
      {950, WC_NO_BEST_FIT_CHARS, false, true},
      {CP_UTF8, WC_COMPOSITECHECK, false, false},
      {1252, 0x10000, false, false},
  };
  for (const Flags& f : flags) {
    SCOPED_TRACE(f.flags);
    SetLastError(0);
    int n = f.wide ? MultiByteToWideChar(f.cp, f.flags, "ab", 2, wide, 4)
                   : WideCharToMultiByte(f.cp, f.flags, u"ab", 2, narrow, 4, nullptr, nullptr);
    EXPECT_EQ(n, f.ok ? 2 : 0);
    if (!f.ok) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    }
  }
}

TEST_F(CodePageTest, DefaultCharacterForUnmappable) {
  BOOL used = FALSE;
  EXPECT_EQ(ToBytes(1252, u"a\u4E2Db", &used), "a?b");
  EXPECT_TRUE(used);
  EXPECT_EQ(ToBytes(1252, u"plain", &used), "plain");
  EXPECT_FALSE(used);
  EXPECT_EQ(ToBytes(1252, u"x\u4E2D", &used, "#"), "x#");
  EXPECT_TRUE(used);
  EXPECT_EQ(ToBytes(1252, u"\U0001F600", &used), "?");  // a pair is one character
  EXPECT_EQ(ToBytes(936, u"a\u0E01b", &used), "a?b");   // Thai is not in 936
  EXPECT_TRUE(used);
  // In 950, U+4E2D encodes as the two bytes A4 A4. U+00E9 is absent from that page and becomes the
  // given '*'.
  EXPECT_EQ(ToBytes(950, u"\u4E2D\u00E9", &used, "*"), "\xA4\xA4*");
  EXPECT_TRUE(used);
}

TEST_F(CodePageTest, InvalidInput) {
  struct Case {
    UINT cp;
    std::string bytes;
    std::u16string replaced;
  };
  // Without MB_ERR_INVALID_CHARS, invalid input is replaced: by U+FFFD in UTF-8, and by '?' for
  // the lead byte that ends the 936 text. With the flag, the same input makes the call return 0
  // with ERROR_NO_UNICODE_TRANSLATION.
  const Case cases[] = {
      {CP_UTF8,
       "a\xFF"
       "b",
       u"a\uFFFDb"},
      {CP_UTF8,
       "a\xE4\xB8"
       "b",
       u"a\uFFFDb"},                                               // cut sequence: one replacement
      {CP_UTF8, "\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {CP_UTF8, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {936, "a\xD6", u"a?"},                                       // lead byte at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(ToWide(c.cp, c.bytes), c.replaced);
    SetLastError(0);
    WCHAR out[16];
    EXPECT_EQ(MultiByteToWideChar(c.cp, MB_ERR_INVALID_CHARS, c.bytes.data(),
                                  static_cast<int>(c.bytes.size()), out, 16),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
  // A lone surrogate becomes U+FFFD in UTF-8, or fails when asked to.
  char narrow[8];
  const WCHAR lone[] = {u'a', 0xD800, u'b'};
  // The lone surrogate becomes the three-byte encoding of U+FFFD, so the output is 1 + 3 + 1 = 5
  // bytes.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, narrow, 8, nullptr, nullptr), 5);
  EXPECT_EQ(std::string(narrow, 5),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 3, narrow, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(CodePageTest, StringLengths) {
  EXPECT_EQ(lstrlenA("hello"), 5);
  EXPECT_EQ(lstrlenA(""), 0);
  // A null pointer counts as length 0 rather than failing.
  EXPECT_EQ(lstrlenA(nullptr), 0);
  // U+00E9 is a single UTF-16 unit, so the length is 5.
  EXPECT_EQ(lstrlenW(u"h\u00E9llo"), 5);
  EXPECT_EQ(lstrlenW(nullptr), 0);
}

// Host text in the ANSI code page only where it reads back as the same text: no '?' and no
// look-alike for a character the code page lacks.
TEST_F(CodePageTest, AnsiFromUtf8KeepsTextExactlyOrNotAtAll) {
  // std::nullopt means the page cannot hold the text exactly. The CP_UTF8 row passes the bytes
  // through unchanged, emoji included.
  const struct {
    UINT cp;
    std::string utf8;
    std::optional<std::string> ansi;
  } cases[] = {
      {1252, "plain", "plain"},
      {1252,
       "Gr\xC3\xB6\xC3\x9F"
       "e \xE2\x82\xAC",
       "Gr\xF6\xDF"
       "e \x80"},
      {1252, "\xD0\xA1\xD0\xBA\xD0\xB0\xD0\xBD", std::nullopt},  // Cyrillic
      {1252, "\xE6\x89\xAB\xE6\x8F\x8F", std::nullopt},          // CJK
      {1252, "a\xF0\x9F\x93\x84", std::nullopt},                 // emoji
      {1252, "\xC4\x80", std::nullopt},                          // A with macron: no look-alike
      {1252, "bad \xC3", std::nullopt},                          // not UTF-8
      {936, "\xE6\x89\xAB\xE6\x8F\x8F", "\xC9\xA8\xC3\xE8"},
      {936, "a\xF0\x9F\x93\x84", std::nullopt},
      {CP_UTF8, "a\xF0\x9F\x93\x84", "a\xF0\x9F\x93\x84"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    // Each page in the table, CP_UTF8 among them, must be accepted before AnsiFromUtf8 is checked
    // against it.
    ASSERT_TRUE(platform::SetAnsiCodePage(c.cp));
    EXPECT_EQ(platform::AnsiFromUtf8(c.utf8), c.ansi);
  }
}

}  // namespace
