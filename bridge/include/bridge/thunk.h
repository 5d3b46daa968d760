// The bridge's call table: the 16-bit driver part reaches 13 functions of this module through
// it. Each call names its function, the forms of its 16-bit arguments and an adapter that
// calls the function with the arguments once widened to 32 bits.
#pragma once

#include <cstddef>

#include "win/types.h"

// Forms of a 16-bit call's arguments.
enum ThunkArgForm : BYTE {
  kThunkU32 = 1,  // two words, passed as they are
  kThunkShort,    // one word, sign-extended
  kThunkWord,     // one word, zero-extended
  kThunkPointer,  // a 16:16 pointer, mapped to a flat pointer for the call
};

constexpr int kThunkMaxArgs = 17;
constexpr int kThunkCallCount = 13;

struct ThunkCall32 {
  WORD number;           // the 16-bit side's call number, from 1
  const char* name;      // the 32-bit function's exported name
  const void* function;  // its address
  BYTE argCount;
  BYTE forms[kThunkMaxArgs];  // in the order of the 16-bit declaration
  // Calls the function with `argCount` widened arguments; answers its 32-bit result.
  DWORD (*invoke)(const ULONG_PTR* args);
};

struct ThunkData32 {
  DWORD count;
  ThunkCall32 calls[kThunkCallCount];
};

// The system's view of 16:16 pointers: a selector's segment mapped to a flat address for the
// length of one call.
class ThunkSelectorMap {
 public:
  virtual ~ThunkSelectorMap() = default;
  // False when the selector is not valid or the offset lies past the segment's limit.
  virtual bool Map(WORD selector, WORD offset, void** flat) = 0;
  virtual void Release(WORD selector) = 0;
};

// Runs one 16-bit call. The frame holds the arguments as words in declaration order (a u32 as
// its low word, then its high word; a pointer as offset, then selector; 0:0 is a null pointer).
// Shorts are sign-extended, words zero-extended, pointers mapped for the call and released
// after it. False, with the function not called, when the frame is short or a pointer does
// not map.
inline bool ThunkCallFrom16(const ThunkCall32& call, const WORD* frame, std::size_t words,
                            ThunkSelectorMap& selectors, DWORD* result) {
  ULONG_PTR args[kThunkMaxArgs] = {};
  WORD mapped[kThunkMaxArgs] = {};
  int mappedCount = 0;
  std::size_t at = 0;
  bool ok = call.argCount <= kThunkMaxArgs;
  for (int i = 0; ok && i < call.argCount; ++i) {
    const std::size_t need = (call.forms[i] == kThunkU32 || call.forms[i] == kThunkPointer) ? 2 : 1;
    if (at + need > words) {
      ok = false;
      break;
    }
    const WORD w0 = frame[at];
    const WORD w1 = need == 2 ? frame[at + 1] : 0;
    at += need;
    switch (call.forms[i]) {
      case kThunkU32:
        args[i] = ULONG_PTR{w0} | (ULONG_PTR{w1} << 16);
        break;
      case kThunkShort:
        args[i] = static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<SHORT>(w0)));
        break;
      case kThunkWord:
        args[i] = w0;
        break;
      case kThunkPointer: {
        if (w0 == 0 && w1 == 0) break;  // null
        void* flat = nullptr;
        if (!selectors.Map(w1, w0, &flat)) {
          ok = false;
          break;
        }
        mapped[mappedCount++] = w1;
        args[i] = reinterpret_cast<ULONG_PTR>(flat);
        break;
      }
      default:
        ok = false;
        break;
    }
  }
  if (ok) *result = call.invoke(args);
  for (int i = 0; i < mappedCount; ++i) selectors.Release(mapped[i]);
  return ok;
}
