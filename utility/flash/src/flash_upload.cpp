// The flash upload (see flash/flash_upload.h).
#include "flash/flash_upload.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>

namespace flash {

// A plain byte sum that wraps at 2^32; the bytes 0xFF and 0x01 give 0x100.
DWORD FlashChecksum(const BYTE* data, std::size_t length) {
  DWORD sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum += data[i];
  return sum;
}

bool ReadFlashInformation(const FlashEngineCalls& engine, FlashRamInfo* info) {
  // The record is zeroed first, so a missing or failing engine call leaves it empty; only exactly
  // TRUE counts as success.
  std::memset(info, 0, sizeof *info);
  return engine.ReadFlashRAMInfo != nullptr && engine.ReadFlashRAMInfo(info) == TRUE;
}

namespace {

// Runs `end` when the writes are over, whichever way they ended.
class WriteBracket {
 public:
  // Keeps a reference, so the hooks must outlive the bracket; `begin` runs here and `end` runs in
  // the destructor, on every return or exception after construction.
  explicit WriteBracket(const UploadHooks& hooks) : hooks_(hooks) {
    if (hooks_.begin) hooks_.begin();
  }
  ~WriteBracket() {
    if (hooks_.end) hooks_.end();
  }
  WriteBracket(const WriteBracket&) = delete;
  WriteBracket& operator=(const WriteBracket&) = delete;

 private:
  const UploadHooks& hooks_;
};

int Upload(const FlashEngineCalls& engine, const BYTE* package, DWORD packageSize, DWORD writeSize,
           const UploadHooks& hooks) {
  if (package == nullptr || packageSize == 0 || engine.WriteFlashRAMData == nullptr) {
    return kTextUploadFailed;
  }
  // The buffer holds the whole package: a smaller write size would cut it.
  if (writeSize < packageSize || writeSize > kMaxFlashArea) return kTextUploadFailed;
  // The trailing () zero-fills, so the bytes between packageSize and writeSize are zero and add
  // nothing to the checksum.
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[writeSize]());
  if (!buffer) return kTextUploadFailed;
  std::memcpy(buffer.get(), package, packageSize);
  const DWORD sum = FlashChecksum(buffer.get(), writeSize);
  // The sum is sent big-endian: 0x00012345 goes as 00 01 23 45, in a second write to the same area
  // after the data.
  BYTE checksum[4] = {static_cast<BYTE>(sum >> 24), static_cast<BYTE>(sum >> 16),
                      static_cast<BYTE>(sum >> 8), static_cast<BYTE>(sum)};

  // Created after the argument checks, so refused input never calls the hooks.
  WriteBracket bracket(hooks);
  if (engine.WriteFlashRAMData(buffer.get(), writeSize, kUploadArea) != TRUE) {
    return kTextUploadFailed;
  }
  return engine.WriteFlashRAMData(checksum, sizeof checksum, kUploadArea) == TRUE
             ? kTextUploadDone
             : kTextUploadFailed;
}

}  // namespace

int UploadFlashPackage(const FlashEngineCalls& engine, const BYTE* package, DWORD packageSize,
                       DWORD writeSize, const UploadHooks& hooks) {
  try {
    return Upload(engine, package, packageSize, writeSize, hooks);
  } catch (const std::exception&) {
    return kTextUploadFailed;
  }
}

}  // namespace flash
