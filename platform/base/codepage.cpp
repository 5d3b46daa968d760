/*
 * Converts text between UTF-16 and four code pages: 1252 by table, 936 and 950 through iconv, and
 * UTF-8 by hand. MultiByteToWideChar and WideCharToMultiByte check their arguments and flags, and
 * resolve CP_ACP to the process-wide ANSI code page. They then run one decoder or encoder into a
 * BufferSink, which counts all output but stores only what fits; Finish turns that count into the
 * return value or an error. The platform helpers build on the same encoders with a StringSink, or
 * call the two API functions. SetAnsiCodePage changes what CP_ACP and GetACP mean on every thread.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iconv.h>

#include "internal.h"
#include "platform/system.h"
#include "platform/utf8.h"
#include "win/base.h"

namespace {

// Atomic because any thread may read it while SetAnsiCodePage stores a new value.
std::atomic<UINT> g_ansiCodePage{1252};

// UTF-16 values for bytes 0x80 to 0x9F, indexed by byte minus 0x80; the decoder reads it one way
// and Encode1252Char searches it the other way.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char16_t kReplacement = 0xFFFD;

// Any code page not listed here makes both conversion calls fail with ERROR_INVALID_PARAMETER.
bool Supported(UINT cp) {
  return cp == 1252 || cp == 936 || cp == 950 || cp == CP_UTF8;
}

UINT Resolve(UINT cp) {
  return cp == CP_ACP ? g_ansiCodePage.load() : cp;
}

// ---- Output ----------------------------------------------------------------------------

// Counts every character put and stores those that fit in `cap`, so that one
// pass answers both the size query and the conversion.
template <class Char>
struct BufferSink {
  // May be null when cap is 0, which is the size query; nothing is then stored.
  Char* out;
  std::size_t cap;
  // Keeps counting past cap, so n greater than cap tells Finish that the buffer was short.
  std::size_t n = 0;
  void Put(Char c) {
    if (n < cap) out[n] = c;
    ++n;
  }
  // Stores whatever part of the run still fits, but always counts all of it: with cap 5, n 3 and k
  // 4, two characters are copied and n becomes 7.
  void Put(const Char* s, std::size_t k) {
    if (n + k <= cap) {
      std::memcpy(out + n, s, k * sizeof(Char));
    } else {
      for (std::size_t i = 0; i < k && n + i < cap; ++i) out[n + i] = s[i];
    }
    n += k;
  }
};

// Appends everything and has no limit; the platform helpers use it for results of any length.
template <class Char>
struct StringSink {
  std::basic_string<Char>& out;
  void Put(Char c) { out.push_back(c); }
  void Put(const Char* s, std::size_t k) { out.append(s, k); }
};

// ---- UTF-8 ------------------------------------------------------------------------

// Decodes with the maximal-subpart rule: each ill-formed part becomes one U+FFFD.
template <class Sink>
void DecodeUtf8(const unsigned char* s, std::size_t n, Sink& out, bool& bad) {
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      // Any byte with its top bit set ends the fast path; memcpy reads the eight bytes without an
      // unaligned load.
      if (word & 0x8080808080808080ull) break;
      char16_t wide[8];
      for (int k = 0; k < 8; ++k) wide[k] = s[i + k];
      out.Put(wide, 8);
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      out.Put(c);
      ++i;
      continue;
    }
    int need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0, C1 and F5 to FF are never valid leads, and lone continuation bytes 80 to BF also reach
    // the else branch; each such byte gives one U+FFFD.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
      // Narrows only the first continuation byte: E0 needs A0 or more and F0 needs 90 or more (no
      // overlong forms), ED stops at 9F (no surrogates), and F4 stops at 8F (nothing above
      // U+10FFFF). The range is reset after that byte.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      bad = true;
      out.Put(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int got = 0;
    while (got < need && j < n) {
      unsigned char t = s[j];
      // The out-of-range byte is not consumed, so it starts the next sequence: E2 82 41 gives one
      // U+FFFD for E2 82, then 'A'.
      if (t < lo || t > hi) break;
      cp = (cp << 6) | (t & 0x3F);
      lo = 0x80;
      hi = 0xBF;
      ++j;
      ++got;
    }
    if (got < need) {
      bad = true;
      out.Put(kReplacement);
      i = j;
      continue;
    }
    // Characters above the BMP become a surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D
    // and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.Put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.Put(static_cast<char16_t>(cp));
    }
    i = j;
  }
}

template <class Sink>
void EncodeUtf8(const char16_t* s, std::size_t n, Sink& out, bool& bad) {
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = s[i];
    if (cp < 0x80) {
      out.Put(static_cast<char>(cp));
      continue;
    }
    // A high surrogate without a following low one, or a stray low one, is written as U+FFFD
    // (three bytes) and sets bad.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        ++i;
      } else {
        bad = true;
        cp = kReplacement;
      }
    }
    char bytes[4];
    std::size_t k;
    if (cp < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
      bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
      k = 2;
    } else if (cp < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
      bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
      k = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
      bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
      k = 4;
    }
    out.Put(bytes, k);
  }
}

// ---- 1252 ----------------------------------------------------------------------

template <class Sink>
void Decode1252(const unsigned char* s, std::size_t n, Sink& out) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = s[i];
    // Bytes 0x80 to 0x9F come from the table; every other byte keeps its own value, so this path
    // never reports invalid input.
    out.Put(c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : static_cast<char16_t>(c));
  }
}

// Returns the byte for c, or -1 when 1252 has none; the 32 table entries are searched in order.
int Encode1252Char(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c) return 0x80 + i;
  return -1;
}

template <class Sink>
void Encode1252(const char16_t* s, std::size_t n, Sink& out, const std::string& fallback,
                bool& used) {
  for (std::size_t i = 0; i < n; ++i) {
    int b = Encode1252Char(s[i]);
    if (b >= 0) {
      out.Put(static_cast<char>(b));
      continue;
    }
    // Each character with no byte is written as the whole fallback string, and a surrogate pair
    // gets a single fallback.
    used = true;
    out.Put(fallback.data(), fallback.size());
    // A surrogate pair is one character.
    if (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
      ++i;
  }
}

// ---- Double-byte code pages through iconv -----------------------------------------

const char* IconvName(UINT cp) {
  // Only ever called for 936 or 950, so any other value is treated as 950.
  return cp == 936 ? "CP936" : "CP950";
}

// One converter per thread, code page and direction, reused.
struct Converters {
  // Indexed by code page (936 first) and direction (to UTF-16 second); -1 marks a converter that
  // is not open yet. The destructor closes the open ones when the thread ends.
  iconv_t cd[2][2] = {{(iconv_t)-1, (iconv_t)-1}, {(iconv_t)-1, (iconv_t)-1}};
  ~Converters() {
    for (auto& row : cd)
      for (iconv_t c : row)
        if (c != (iconv_t)-1) iconv_close(c);
  }
  iconv_t Get(UINT cp, bool toWide) {
    iconv_t& c = cd[cp == 936 ? 0 : 1][toWide ? 1 : 0];
    // Opens the converter on first use; a failed open stays -1, so the caller reports failure and
    // the next call tries again.
    if (c == (iconv_t)-1)
      c = toWide ? iconv_open("UTF-16LE", IconvName(cp)) : iconv_open(IconvName(cp), "UTF-16LE");
    else
      iconv(c, nullptr, nullptr, nullptr, nullptr);
    return c;
  }
};

// Per thread, so no two threads ever use the same iconv_t at once.
thread_local Converters t_converters;

// Lets iconv write straight into the caller's buffer while it has room, and
// into a scratch area that is only counted once it has none.
template <class Char>
std::size_t IconvInto(iconv_t cd, char*& in, std::size_t& inLeft, BufferSink<Char>& out,
                      bool& failed) {
  static constexpr std::size_t kScratch = 4096;
  Char scratch[kScratch];
  // While the caller's buffer has room, iconv writes there, limited to that room. After that, it
  // writes to scratch, which is only counted and then dropped.
  std::size_t room = out.n < out.cap ? out.cap - out.n : kScratch;
  Char* target = out.n < out.cap ? out.out + out.n : scratch;
  char* outp = reinterpret_cast<char*>(target);
  std::size_t outLeft = room * sizeof(Char);
  std::size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
  out.n += room - outLeft / sizeof(Char);
  // E2BIG only means the output area is full; the caller loops and continues into scratch. With
  // cap 10 and 30 characters of output, the first call stores 10 and the later calls count 20.
  failed = r == static_cast<std::size_t>(-1) && errno != E2BIG;
  return r;
}

bool DecodeDbcs(UINT cp, const unsigned char* s, std::size_t n, BufferSink<char16_t>& out,
                bool& bad) {
  iconv_t cd = t_converters.Get(cp, true);
  if (cd == (iconv_t)-1) return false;
  char* in = const_cast<char*>(reinterpret_cast<const char*>(s));
  std::size_t inLeft = n;
  while (inLeft > 0) {
    bool failed = false;
    // A call that ends without error has used all the input; after an E2BIG the loop simply calls
    // again.
    if (IconvInto(cd, in, inLeft, out, failed) != static_cast<std::size_t>(-1)) break;
    if (!failed) continue;
    // An invalid or cut sequence: one default character for its first byte.
    bad = true;
    // Any other failure, such as an invalid or cut sequence, gives one '?', skips a single byte
    // and resets the converter before going on.
    out.Put(u'?');
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

bool EncodeDbcs(UINT cp, const char16_t* s, std::size_t n, BufferSink<char>& out,
                const std::string& defaultChar, bool& usedDefault) {
  iconv_t cd = t_converters.Get(cp, false);
  if (cd == (iconv_t)-1) return false;
  char* in = const_cast<char*>(reinterpret_cast<const char*>(s));
  // iconv counts in bytes, and the input is UTF-16LE, two bytes per unit.
  std::size_t inLeft = n * sizeof(char16_t);
  while (inLeft > 0) {
    bool failed = false;
    if (IconvInto(cd, in, inLeft, out, failed) != static_cast<std::size_t>(-1)) break;
    if (!failed) continue;
    usedDefault = true;
    out.Put(defaultChar.data(), defaultChar.size());
    const char16_t* at = reinterpret_cast<const char16_t*>(in);
    std::size_t skip = 1;
    // Skips both halves of a surrogate pair only when four bytes remain, so the pair gets one
    // default character; min keeps inLeft from wrapping.
    if (*at >= 0xD800 && *at <= 0xDBFF && inLeft >= 4 && at[1] >= 0xDC00 && at[1] <= 0xDFFF)
      skip = 2;
    in += skip * sizeof(char16_t);
    inLeft -= std::min(inLeft, skip * sizeof(char16_t));
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

}  // namespace

namespace platform {

// CP_ACP itself and unsupported code pages are refused; the new value applies to later conversions
// on all threads.
bool SetAnsiCodePage(UINT codePage) {
  if (codePage == CP_ACP || !Supported(codePage)) return false;
  g_ansiCodePage.store(codePage);
  return true;
}

// Lone surrogates become EF BF BD without any report.
std::string Utf8(std::u16string_view text) {
  std::string out;
  StringSink<char> sink{out};
  bool bad = false;
  EncodeUtf8(text.data(), text.size(), sink, bad);
  return out;
}

std::string Utf8FromAnsi(std::string_view text) {
  // Pure ASCII is the same in every supported code page, so it is returned without conversion.
  if (std::none_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; }))
    return std::string(text);
  const std::string ansi(text);
  // Length -1 counts the terminator, so n is 1 for an empty result and 0 on failure; both return
  // the input unchanged.
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  if (n <= 1) return ansi;
  std::u16string wide(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, wide.data(), n);
  // Drops the terminator that the -1 length added to the result.
  wide.resize(static_cast<std::size_t>(n - 1));
  return Utf8(wide);
}

std::optional<std::string> AnsiFromUtf8(std::string_view text) {
  if (std::none_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; }))
    return std::string(text);
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::u16string wide(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  // Re-encoding the decoded text gives back the same bytes only when no U+FFFD was substituted, so
  // any difference means the input was not valid UTF-8.
  if (Utf8(wide) != text) return std::nullopt;  // not valid UTF-8
  // For CP_UTF8, WideCharToMultiByte refuses a usedDefaultChar pointer, so none is passed when the
  // ANSI code page is UTF-8.
  const bool utf8 = GetACP() == CP_UTF8;
  BOOL used = FALSE;
  const int m =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), n, nullptr, 0, nullptr, utf8 ? nullptr : &used);
  if (m <= 0 || used) return std::nullopt;
  std::string ansi(static_cast<std::size_t>(m), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), n, ansi.data(), m, nullptr, utf8 ? nullptr : &used);
  // The round trip back to UTF-8 must match the input, so a result that changed any character is
  // refused too.
  if (used || Utf8FromAnsi(ansi) != text) return std::nullopt;
  return ansi;
}

namespace detail {

std::string Narrow(std::u16string_view s) {
  return Utf8(s);
}

std::string Narrow(const WCHAR* s) {
  return s ? Narrow(std::u16string_view(s)) : std::string();
}

std::u16string Widen(std::string_view s) {
  std::u16string out;
  StringSink<char16_t> sink{out};
  bool bad = false;
  DecodeUtf8(reinterpret_cast<const unsigned char*>(s.data()), s.size(), sink, bad);
  return out;
}

// Returns the size needed, counting the terminator, when the buffer is null or too small;
// otherwise it returns the length without the terminator. For "abc": a size of 3 returns 4, and a
// size of 4 copies and returns 3.
UINT CopyOut(const std::string& value, LPSTR buffer, UINT size) {
  if (!buffer || size <= value.size()) return static_cast<UINT>(value.size() + 1);
  std::memcpy(buffer, value.data(), value.size());
  buffer[value.size()] = '\0';
  return static_cast<UINT>(value.size());
}

// Measures and copies in UTF-16 units after widening, so the sizes are in characters, not bytes.
UINT CopyOut(const std::string& value, LPWSTR buffer, UINT size) {
  std::u16string wide = Widen(value);
  if (!buffer || size <= wide.size()) return static_cast<UINT>(wide.size() + 1);
  std::memcpy(buffer, wide.data(), wide.size() * sizeof(char16_t));
  buffer[wide.size()] = u'\0';
  return static_cast<UINT>(wide.size());
}

}  // namespace detail
}  // namespace platform

// The answer of a conversion that produced `n` characters: the count, or 0 with
// the last error for invalid input, a count beyond int, or a short buffer.
static int Finish(std::size_t n, int destLength, bool invalid) {
  // Invalid input is checked first, so it wins over a short buffer.
  if (invalid) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (n > static_cast<std::size_t>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A destLength of 0 is the size query, which returns the full count.
  if (destLength != 0 && n > static_cast<std::size_t>(destLength)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<int>(n);
}

UINT GetACP() {
  return g_ansiCodePage.load();
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR dest,
                        int destLength) {
  // Zero or below -1 for the source length, a negative destination length, or a null destination
  // with room are all refused before the code page is looked at.
  if (!source || sourceLength == 0 || sourceLength < -1 || destLength < 0 ||
      (destLength > 0 && !dest)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT cp = Resolve(codePage);
  if (!Supported(cp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // UTF-8 takes only MB_ERR_INVALID_CHARS; the other code pages also take the
  // composition flags (our tables hold precomposed characters only).
  const DWORD allowed = MB_ERR_INVALID_CHARS |
                        (cp == CP_UTF8 ? 0u : MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS);
  // MB_PRECOMPOSED and MB_COMPOSITE together are refused even where each is allowed alone.
  if ((flags & ~allowed) || (flags & MB_PRECOMPOSED && flags & MB_COMPOSITE)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // With -1 the terminator is converted and counted too.
  std::size_t n =
      sourceLength == -1 ? std::strlen(source) + 1 : static_cast<std::size_t>(sourceLength);
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  BufferSink<char16_t> out{dest, static_cast<std::size_t>(destLength)};
  bool bad = false;
  if (cp == CP_UTF8) {
    DecodeUtf8(s, n, out, bad);
  } else if (cp == 1252) {
    Decode1252(s, n, out);
  } else if (!DecodeDbcs(cp, s, n, out, bad)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Without MB_ERR_INVALID_CHARS, invalid input is replaced and counted rather than reported.
  return Finish(out.n, destLength, bad && (flags & MB_ERR_INVALID_CHARS));
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength, LPSTR dest,
                        int destLength, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (!source || sourceLength == 0 || sourceLength < -1 || destLength < 0 ||
      (destLength > 0 && !dest)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT cp = Resolve(codePage);
  if (!Supported(cp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::size_t n = 0;
  if (sourceLength == -1) {
    while (source[n]) ++n;
    ++n;
  } else {
    n = static_cast<std::size_t>(sourceLength);
  }
  BufferSink<char> out{dest, static_cast<std::size_t>(destLength)};
  bool used = false;
  bool bad = false;
  if (cp == CP_UTF8) {
    // For UTF-8, a default character or a used flag is an invalid parameter.
    if (defaultChar || usedDefaultChar) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    EncodeUtf8(source, n, out, bad);
    bad = bad && (flags & WC_ERR_INVALID_CHARS);
  } else {
    if (flags & ~static_cast<DWORD>(WC_NO_BEST_FIT_CHARS | WC_COMPOSITECHECK | WC_DEFAULTCHAR |
                                    WC_DISCARDNS | WC_SEPCHARS)) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    std::string fallback = "?";
    // An empty default string keeps "?". A double-byte code page takes two bytes when the first is
    // 0x81 to 0xFE and a second byte follows.
    if (defaultChar && *defaultChar) {
      bool lead = cp != 1252 && static_cast<unsigned char>(defaultChar[0]) >= 0x81 &&
                  static_cast<unsigned char>(defaultChar[0]) <= 0xFE && defaultChar[1];
      fallback = std::string(defaultChar, defaultChar + (lead ? 2 : 1));
    }
    if (cp == 1252) {
      Encode1252(source, n, out, fallback, used);
    } else if (!EncodeDbcs(cp, source, n, out, fallback, used)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // Set for every non-UTF-8 conversion, including a successful one, to FALSE when nothing was
    // replaced.
    if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
  }
  return Finish(out.n, destLength, bad);
}

// A null string has length 0.
int lstrlenA(LPCSTR s) {
  return s ? static_cast<int>(std::strlen(s)) : 0;
}

int lstrlenW(LPCWSTR s) {
  if (!s) return 0;
  int n = 0;
  while (s[n]) ++n;
  return n;
}
