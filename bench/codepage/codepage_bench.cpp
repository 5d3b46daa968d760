// Converts the same text to UTF-16 and back through MultiByteToWideChar /
// WideCharToMultiByte and through iconv, for UTF-8, 1252 and 936.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "win/base.h"

namespace {

// Mixed text: mostly ASCII with accented Latin letters and some CJK.
std::u16string Text(UINT cp) {
  // Each code page gets text it can encode: the 936 unit has CJK but no accented letters, the 1252
  // unit has accented letters, the euro sign and curly quotes but no CJK, and the UTF-8 unit mixes
  // both.
  std::u16string unit = cp == 936    ? u"Scan to file \u4E2D\u6587\u6587\u4EF6 page 12, "
                        : cp == 1252 ? u"R\u00E9sum\u00E9 na\u00EFve \u20AC 12 \u201Cquoted\u201D, "
                                     : u"R\u00E9sum\u00E9 \u4E2D\u6587 \u20AC 12, ";
  // Whole units are appended until the text reaches at least 65,536 UTF-16 code units, so it can
  // overshoot by less than one unit.
  std::u16string out;
  while (out.size() < 64 * 1024) out += unit;
  return out;
}

// Sizes the output with a first call that passes no buffer and returns the byte count, then
// converts into a string of exactly that size; a count of 0 yields an empty string.
std::string Encode(UINT cp, const std::u16string& text) {
  int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// Any code page other than CP_UTF8 and 1252 is named CP936 for iconv.
const char* IconvName(UINT cp) {
  return cp == CP_UTF8 ? "UTF-8" : cp == 1252 ? "CP1252" : "CP936";
}

void OursToWide(benchmark::State& state) {
  const UINT cp = static_cast<UINT>(state.range(0));
  const std::string bytes = Encode(cp, Text(cp));
  // One code unit per input byte, plus one, is enough: in UTF-8, 1252 and 936 every character
  // takes at least as many bytes as it takes UTF-16 units.
  std::u16string out(bytes.size() + 1, u'\0');
  for (auto _ : state) {
    int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(),
                                static_cast<int>(out.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void IconvToWide(benchmark::State& state) {
  const UINT cp = static_cast<UINT>(state.range(0));
  const std::string bytes = Encode(cp, Text(cp));
  std::u16string out(bytes.size() + 1, u'\0');
  // The descriptor is opened once outside the timed loop, so its setup cost is not measured.
  iconv_t cd = iconv_open("UTF-16LE", IconvName(cp));
  for (auto _ : state) {
    // A call with a null input resets the descriptor's shift state, so each iteration converts
    // from the initial state.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* o = reinterpret_cast<char*>(out.data());
    // iconv counts the space left in bytes, two per char16_t.
    std::size_t outLeft = out.size() * 2;
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &o, &outLeft));
  }
  iconv_close(cd);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void OursToBytes(benchmark::State& state) {
  const UINT cp = static_cast<UINT>(state.range(0));
  const std::u16string text = Text(cp);
  // Four bytes per UTF-16 unit covers the largest case, UTF-8, where one unit takes at most three
  // bytes.
  std::string out(text.size() * 4, '\0');
  for (auto _ : state) {
    int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                static_cast<int>(out.size()), nullptr, nullptr);
    benchmark::DoNotOptimize(n);
  }
  // Throughput here is counted in UTF-16 input bytes, two per unit, while the ToWide benchmarks
  // count encoded bytes, so byte rates compare only within one direction.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size() * 2));
}

void IconvToBytes(benchmark::State& state) {
  const UINT cp = static_cast<UINT>(state.range(0));
  const std::u16string text = Text(cp);
  std::string out(text.size() * 4, '\0');
  iconv_t cd = iconv_open(IconvName(cp), "UTF-16LE");
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
    std::size_t inLeft = text.size() * 2;
    char* o = out.data();
    std::size_t outLeft = out.size();
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &o, &outLeft));
  }
  iconv_close(cd);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size() * 2));
}

}  // namespace

// range(0) carries the code page, giving one run per encoding for each benchmark.
BENCHMARK(OursToWide)->Arg(CP_UTF8)->Arg(1252)->Arg(936);
BENCHMARK(IconvToWide)->Arg(CP_UTF8)->Arg(1252)->Arg(936);
BENCHMARK(OursToBytes)->Arg(CP_UTF8)->Arg(1252)->Arg(936);
BENCHMARK(IconvToBytes)->Arg(CP_UTF8)->Arg(1252)->Arg(936);
BENCHMARK_MAIN();
