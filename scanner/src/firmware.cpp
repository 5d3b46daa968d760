// Firmware download from the image in the system directory, and the firmware status.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "scanner/scanner_interface.h"
#include "win/base.h"
#include "win/profile.h"
#include "platform/byte_order.h"

namespace {

// Length of the firmware status reply from SDT_FIRMWARE.
constexpr DWORD kStatusBytes = 8;
// Largest image accepted; the buffer has 4 more bytes for the checksum appended after the image.
constexpr DWORD kMaxImage = 524288;

// Sends TEST UNIT READY, records its status as the error code and returns it.
BYTE TestUnitReady(MfpScanner& s) {
  const BYTE code = s.OutWithoutIntermediateData(kCdbTestUnitReady, sizeof(kCdbTestUnitReady));
  s.SetDwErrorCode(code);
  return code;
}

// Version number of "d.dd", or 0 for any other form.
int16_t VersionNumber(const BYTE* c) {
  // Each digit is taken as its distance from '0' without a digit check; e.g. "1.23" gives 100 + 20
  // + 3 = 123.
  if (c[1] != '.') return 0;
  const int v = 100 * (static_cast<signed char>(c[0]) - '0') +
                10 * (static_cast<signed char>(c[2]) - '0') +
                (static_cast<signed char>(c[3]) - '0');
  return static_cast<int16_t>(v);
}

// Characters allowed in the image file name; the cast keeps isalnum defined for bytes above 127.
bool FileNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '-' || c == '_';
}

}  // namespace

BOOL MfpScanner::DetectFirmwareStatus(FirmwareStatus* status) {
  const DWORD length = kStatusBytes;
  const BYTE code = SetReadCmd(SDT_FIRMWARE, &length, 0, status);
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return FALSE;
  // Bytes 0 and 2 of the status are exchanged after a good read; the other bytes keep device
  // order.
  std::swap(status->Bytes[0], status->Bytes[2]);
  return TRUE;
}

// Reads the status, then uses the inquiry product text to find the .bin image in the system
// directory, checks its size and optionally its version, and sends it with a 32-bit sum appended,
// ending with TEST UNIT READY.
BOOL MfpScanner::DownLoadFirmware(LPVOID) {
  FirmwareStatus status{};
  const DWORD statusLength = kStatusBytes;
  BYTE code = SetReadCmd(SDT_FIRMWARE, &statusLength, 0, &status);
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return FALSE;
  // A zero first status byte stops here with SEC_FIRMWARE_REFUSED set, yet the return value is
  // TRUE.
  if (status.Bytes[0] == 0) {
    SetByErrorCode(SEC_FIRMWARE_REFUSED);
    return TRUE;
  }

  BYTE inquiry[kInquiryReplySize] = {};
  code = ReadDataIn(kCdbInquiry, sizeof(kCdbInquiry), inquiry, kInquiryReplySize);
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return FALSE;
  // Trailing blanks and zeros are trimmed from the 16-byte product field; e.g. a field padded with
  // six blanks gives n = 10.
  DWORD n = 16;
  while (n > 0 && (inquiry[16 + n - 1] == ' ' || inquiry[16 + n - 1] == 0)) --n;
  const char* product = reinterpret_cast<const char*>(inquiry + 16);

  char directory[261] = {};
  const UINT dirLength = GetSystemDirectoryA(directory, sizeof(directory));
  // A zero return is a failure, and a return at least as large as the buffer means the path did
  // not fit.
  if (dirLength == 0 || dirLength >= sizeof(directory)) return FALSE;
  // The file name comes from device text: only letters, digits, blank, '-' and '_'.
  std::string name;
  for (DWORD i = 0; i < n; ++i) {
    if (FileNameCharacter(product[i])) name += product[i];
  }

  HANDLE file = INVALID_HANDLE_VALUE;
  // Product text without allowed characters leaves the handle invalid, so it takes the same path
  // as a missing file.
  if (!name.empty()) {
    const std::string path = std::string(directory) + "\\" + name + ".bin";
    file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) {
    // No image to send: the device is left ready, and the caller learns of it.
    TestUnitReady(*this);
    SetByErrorCode(SEC_FIRMWARE_TOO_LARGE);
    SetDwErrorCode(SEC_FIRMWARE_TOO_LARGE);
    return FALSE;
  }

  // Zero-filled and 4 bytes longer than the limit, so the checksum fits after an image of maximum
  // size.
  std::unique_ptr<BYTE[]> image(new (std::nothrow) BYTE[kMaxImage + 4]());
  if (!image) {
    SetByErrorCode(SEC_NO_MEMORY_EX);
    SetDwErrorCode(DEC_NO_MEMORY);
    CloseHandle(file);
    return FALSE;
  }
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  // The full 64-bit size is checked, so a file over 4 GiB cannot wrap into an accepted DWORD size.
  const unsigned long long size64 = (static_cast<unsigned long long>(high) << 32) | low;
  if (size64 > kMaxImage) {
    SetByErrorCode(SEC_FIRMWARE_TOO_LARGE);
    SetDwErrorCode(DEC_NO_MEMORY);
    CloseHandle(file);
    return FALSE;
  }
  const DWORD size = static_cast<DWORD>(size64);
  DWORD done = 0;
  // ReadFile may return less than asked, so the loop keeps reading; a zero-byte read ends it early
  // and the size check below then fails.
  while (done < size) {
    DWORD got = 0;
    if (!ReadFile(file, image.get() + done, size - done, &got, nullptr) || got == 0) break;
    done += got;
  }
  CloseHandle(file);
  if (done != size) {
    SetByErrorCode(SEC_IO_FAILED);
    return FALSE;
  }

  // Version checking is on unless the profile value is 0; with it off, the image is always sent.
  if (GetProfileIntA("CALI_INFO", "CheckFirmVersion", 1) != 0) {
    // The first n - 1 characters of the product text, found inside the image.
    const DWORD keyLength = n > 0 ? n - 1 : 0;
    DWORD at = size;
    // Case-insensitive search at every start that leaves room for the key; at stays equal to size
    // when nothing matches. With n = 10, for example, the first 9 product characters are searched
    // for.
    for (DWORD i = 0; keyLength <= size && i <= size - keyLength && i < size; ++i) {
      DWORD k = 0;
      while (k < keyLength && std::tolower(static_cast<unsigned char>(image[i + k])) ==
                                  std::tolower(static_cast<unsigned char>(product[k]))) {
        ++k;
      }
      if (k == keyLength) {
        at = i;
        break;
      }
    }
    const int16_t device = VersionNumber(inquiry + 32);
    int16_t offered = 0;
    // The offered version sits 16 bytes after the match and needs 4 bytes there; with no match or
    // too little room it stays 0.
    if (at < size && static_cast<unsigned long long>(at) + 20 <= size) {
      offered = VersionNumber(image.get() + at + 16);
    }
    // An image that is not newer than the device is not sent, and the result is then TEST UNIT
    // READY's alone.
    if (offered <= device) return TestUnitReady(*this) == SEC_GOOD;
  }

  // The byte sum of the image wraps modulo 2^32 and is stored big-endian right after the image, so
  // it is sent together with the image.
  DWORD sum = 0;
  for (DWORD i = 0; i < size; ++i) sum += image[i];
  platform::StoreBe32(image.get() + size, sum);
  const BYTE sent = SendData10(SDT_FIRMWARE, 0, size + 4, image.get());
  // TEST UNIT READY runs even when the send failed, and both must succeed.
  const BYTE ready = TestUnitReady(*this);
  return sent == SEC_GOOD && ready == SEC_GOOD;
}
