// The flash upload that both payloads follow, and the engine calls it needs.
//
// The utility takes the scanner engine's flash calls from the loaded engine module (the shell
// fills FlashEngineCalls from its bound exports; tests fill it with the engine linked in).
// The upload:
//   1. the device's write size (FlashRamInfo offset 6, host order) is the size of the buffer;
//   2. the package is copied to the start of a zeroed buffer of exactly the write size;
//   3. WriteFlashRAMData(buffer, write size, 2), then WriteFlashRAMData(checksum, 4, 2) where the
//      checksum is the byte sum of the whole buffer modulo 2^32, most significant byte first;
//   4. the outcome is message 61093 (done) or 61094 (failed).
// A write size smaller than the package sends nothing; a failed data write sends no checksum;
// a missing package or any run-time error is a failure too.
#pragma once

#include <cstdint>
#include <functional>

#include "scanner/device_records.h"
#include "win/types.h"

namespace flash {

// The engine's flash calls (a missing one counts as a failed call).
struct FlashEngineCalls {
  BOOL (*ReadFlashRAMInfo)(FlashRamInfo* info) = nullptr;
  BOOL (*ReadFlashRAMData)(LPBYTE buffer, DWORD length, FlashRamType type) = nullptr;
  BOOL (*WriteFlashRAMData)(LPBYTE buffer, DWORD length, FlashRamType type) = nullptr;
};

// Texts of the utility's messages (ids of its text file).
inline constexpr int kTextUploadDone = 61093;
inline constexpr int kTextUploadFailed = 61094;
inline constexpr int kTextDownloadFailed = 61095;

inline constexpr FlashRamType kPhoneBookArea = 1;
inline constexpr FlashRamType kUploadArea = 2;
// Byte 1 of FlashRamInfo on a device with a fax phone book.
inline constexpr BYTE kFaxFlashFlags = 0x1F;
// The largest area size the utility allocates a buffer for; a larger device answer is refused.
inline constexpr DWORD kMaxFlashArea = 64u << 20;

// Byte sum of a buffer modulo 2^32.
DWORD FlashChecksum(const BYTE* data, std::size_t length);

// Around the two writes: `begin` runs before the data write and `end` after the last write
// (also when one failed); the phone book shows and closes its busy window there.
struct UploadHooks {
  std::function<void()> begin;
  std::function<void()> end;
};

// Uploads a built package to flash area 2; answers kTextUploadDone or kTextUploadFailed.
int UploadFlashPackage(const FlashEngineCalls& engine, const BYTE* package, DWORD packageSize,
                       DWORD writeSize, const UploadHooks& hooks = {});

// Reads the device's flash information; false when the call is missing or fails.
bool ReadFlashInformation(const FlashEngineCalls& engine, FlashRamInfo* info);

}  // namespace flash
