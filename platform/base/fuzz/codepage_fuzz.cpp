// Double-byte input of code pages 936 and 950: every answer stays within the buffer it
// was given, and the size asked for first is the size written.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "win/base.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const UINT codePage = (data[0] & 1) ? 950 : 936;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const int length = static_cast<int>(size - 1);
  const int wide = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
  if (wide < 0 || wide > length) std::abort();
  std::vector<WCHAR> units(static_cast<std::size_t>(wide) + 1);
  if (wide > 0 && MultiByteToWideChar(codePage, 0, text, length, units.data(), wide) != wide)
    std::abort();
  // A short buffer is refused without writing past it.
  if (wide > 1) {
    std::vector<WCHAR> small(static_cast<std::size_t>(wide - 1));
    if (MultiByteToWideChar(codePage, 0, text, length, small.data(), wide - 1) != 0) std::abort();
  }
  // And back.
  const int narrow =
      WideCharToMultiByte(codePage, 0, units.data(), wide, nullptr, 0, nullptr, nullptr);
  if (narrow < 0) std::abort();
  std::vector<char> bytes(static_cast<std::size_t>(narrow) + 1);
  if (narrow > 0 && WideCharToMultiByte(codePage, 0, units.data(), wide, bytes.data(), narrow,
                                        nullptr, nullptr) != narrow)
    std::abort();
  return 0;
}
