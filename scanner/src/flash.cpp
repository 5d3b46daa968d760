// Flash memory: the information record, area reads and writes in chunks, and the
// panel texts and parameters that share the flash write command.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/byte_order.h"
#include "scanner/scanner_interface.h"

namespace {

// Largest piece that one flash command in FlashChunks carries.
constexpr DWORD kFlashChunk = 32768;
// Length of the flash information reply; its big-endian DWORDs start at offset 2.
constexpr DWORD kFlashInfoBytes = 40;
// Length of the calibration format reply read by ReadFlashRAMInfo.
constexpr DWORD kCaliFormatBytes = 32;
// What one READ(10) or SEND(10) can announce.
constexpr unsigned long long kMaxTransfer = 0xFFFFFF;
// The flash area that ReadFlashRAMData serves from the PRNU data instead of through flash chunks.
constexpr BYTE kPrnuArea = 3;
// Qualifier for the panel records sent with the flash write command.
constexpr BYTE kPanelQualifier = 0;
// Longest LCD text SetLCD_String accepts; the record adds a 4-byte header.
constexpr BYTE kMaxLcdText = 80;

// Moves `length` bytes of one flash area in commands of at most 32768 bytes.
BOOL FlashChunks(MfpScanner& s, bool read, BYTE area, BYTE* data, DWORD length) {
  // For example, 70000 bytes go as 32768, 32768 and 4432; the first failing piece stops the
  // transfer with its status recorded, and earlier pieces stay transferred.
  DWORD done = 0;
  while (done < length) {
    const DWORD piece = std::min(length - done, kFlashChunk);
    const BYTE code = read ? s.SetReadCmd(SDT_FLASH_READ, &piece, area, data + done)
                           : s.SendData10(SDT_FLASH_WRITE, area, piece, data + done);
    s.SetDwErrorCode(code);
    if (code != SEC_GOOD) return FALSE;
    done += piece;
  }
  return TRUE;
}

// Reads the 40-byte information record unconverted; callers convert the fields they need.
BOOL ReadFlashInfo(MfpScanner& s, BYTE* reply) {
  const DWORD length = kFlashInfoBytes;
  const BYTE code = s.SetReadCmd(SDT_FLASH_INFO, &length, 0, reply);
  s.SetDwErrorCode(code);
  return code == SEC_GOOD;
}

// Reads S1 + S2 bytes of area 2 into a new zero-filled block; null (with the
// codes set) when the block cannot be had; `readOk` tells whether the read worked.
std::unique_ptr<BYTE[]> ReadArea2(MfpScanner& s, DWORD s1, DWORD s2, bool* readOk) {
  *readOk = false;
  // Summed in 64 bits so that two large DWORDs cannot wrap before the limit check.
  const unsigned long long total = static_cast<unsigned long long>(s1) + s2;
  if (total > kMaxTransfer) {
    s.SetByErrorCode(SEC_PARAMETER_LENGTH);
    return nullptr;
  }
  // Zero-filled with one spare byte past total, so parts the read does not reach read as 0.
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[total + 1]());
  if (!block) {
    s.SetByErrorCode(SEC_NO_MEMORY);
    s.SetDwErrorCode(DEC_NO_MEMORY);
    return nullptr;
  }
  *readOk = FlashChunks(s, true, 2, block.get(), static_cast<DWORD>(total)) != FALSE;
  return block;
}

}  // namespace

BOOL MfpScanner::ReadFlashRAMInfo(FlashRamInfo* info) {
  BYTE* bytes = reinterpret_cast<BYTE*>(info);
  if (!ReadFlashInfo(*this, bytes)) return FALSE;
  // Converts the eight big-endian DWORDs at offsets 2, 6, ..., 30 to host order in place in the
  // caller's record.
  for (int offset = 2; offset <= 30; offset += 4) {
    const DWORD v = platform::LoadBe32(bytes + offset);
    std::memcpy(bytes + offset, &v, sizeof(v));
  }
  // The device's own PRNU line size is kept for ReadFlashRAMData before the override below.
  prnuSize_ = info->PrnuLineSize;
  BYTE format[kCaliFormatBytes] = {};
  const DWORD length = kCaliFormatBytes;
  const BYTE code = SetReadCmd(SDT_CALIBRATION_FORMAT, &length, 0, format);
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return FALSE;
  // The line size is the big-endian word at offset 0 times byte 2 times 3; e.g. 5100 and 2 give
  // 30600, which replaces the value read from flash.
  const DWORD w = platform::LoadBe16(format);
  const DWORD b = format[2];
  // Flag bit 0x04 is set on every successful read.
  info->Flags |= 0x04;
  const DWORD lineSize = w * b * 3;
  if (info->PrnuLineSize != lineSize) info->PrnuLineSize = lineSize;
  return TRUE;
}

BOOL MfpScanner::ReadFlashRAMData(LPBYTE buffer, DWORD length, FlashRamType area) {
  if (area == kPrnuArea) {
    // The device's PRNU size decides the read; the caller's buffer bounds what lands.
    const DWORD size = prnuSize_;
    if (size > kMaxTransfer) {
      SetByErrorCode(SEC_PARAMETER_LENGTH);
      return FALSE;
    }
    // Only the overlap of the two sizes is cleared up front, so a failing allocation or read
    // leaves that part zero.
    std::memset(buffer, 0, std::min(size, length));
    std::unique_ptr<BYTE[]> raw(new (std::nothrow) BYTE[size + 1]());
    if (!raw) {
      SetByErrorCode(SEC_NO_MEMORY);
      SetDwErrorCode(DEC_NO_MEMORY);
      return FALSE;
    }
    // The read length is the full prnuSize_, into the private block, and never the caller's
    // length.
    const BYTE code = SetReadCmd(SDT_PRNU_RAW, &size, 0, raw.get());
    SetDwErrorCode(code);
    if (code != SEC_GOOD) return FALSE;
    // Colour mode 4 copies the data as it is; other modes spread each of the first size/3 bytes
    // over three buffer bytes, e.g. byte 5 fills buffer 15..17, and stop before a triple that
    // would pass length.
    if (keptRawDataControl_.ColourMode == 4) {
      std::memcpy(buffer, raw.get(), std::min(size, length));
    } else {
      const DWORD grey = size / 3;
      for (DWORD i = 0; i < grey && 3 * i + 2 < length; ++i) {
        buffer[3 * i] = buffer[3 * i + 1] = buffer[3 * i + 2] = raw[i];
      }
    }
    return TRUE;
  }
  // Other areas go straight into the caller's buffer in chunks, length bytes in all.
  return FlashChunks(*this, true, area, buffer, length);
}

BOOL MfpScanner::WriteFlashRAMData(LPBYTE data, DWORD length, FlashRamType area) {
  return FlashChunks(*this, false, area, data, length);
}

BOOL MfpScanner::SetLCD_String(LPSTR text, BYTE length) {
  if (length > kMaxLcdText) {
    SetByErrorCode(SEC_PARAMETER_LENGTH);
    return FALSE;
  }
  // The header is 0x00 0xFF 0xFF followed by the length; record bytes past the text stay zero and
  // are not sent.
  BYTE record[4 + kMaxLcdText] = {0x00, 0xFF, 0xFF, length};
  std::memcpy(record + 4, text, length);
  const BYTE code = SendData10(SDT_FLASH_WRITE, kPanelQualifier, 4u + length, record);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL MfpScanner::SetControlPanelParm(BYTE parameter, BYTE value) {
  BYTE record[3] = {0xFF, 0xFF, 0xFF};
  // Parameters 0, 1 and 2 fill record bytes 2, 1 and 0, and the other bytes stay 0xFF; a parameter
  // above 2 sends all three as 0xFF.
  if (parameter <= 2) record[2 - parameter] = value;
  const BYTE code = SendData10(SDT_FLASH_WRITE, kPanelQualifier, sizeof(record), record);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL MfpScanner::GetLCD_String(LPSTR buffer, LPBYTE length) {
  // *length holds the capacity on entry and the text length on success; e.g. capacity 40 and s2 =
  // 20 give 20.
  const BYTE capacity = *length;
  std::memset(buffer, 0, 8);
  BYTE info[kFlashInfoBytes] = {};
  if (!ReadFlashInfo(*this, info)) return FALSE;
  const DWORD s1 = platform::LoadBe32(info + 2);
  const DWORD s2 = platform::LoadBe32(info + 6);
  // A capacity below s2 fails before area 2 is read, with no error code set.
  if (capacity < s2) return FALSE;
  bool readOk;
  std::unique_ptr<BYTE[]> block = ReadArea2(*this, s1, s2, &readOk);
  if (!block || !readOk) return FALSE;
  // The text is the s2 bytes of area 2 that follow its first s1 bytes, where s1 and s2 are the
  // info DWORDs at offsets 2 and 6.
  std::memcpy(buffer, block.get() + s1, s2);
  *length = static_cast<BYTE>(s2);
  return TRUE;
}

BOOL MfpScanner::GetControlPanelParm(BYTE parameter, LPBYTE value) {
  // Unless colorMatrixFlag_ is set, the panel matrix for the kept scan mode, 2 or 4, is sent
  // first; other modes send none.
  if (!colorMatrixFlag_) {
    const BYTE mode = KeptScanMode();
    if (mode == 2 && !SetColorMatrix(&panelMatrixGrey_)) return FALSE;
    if (mode == 4 && !SetColorMatrix(&panelMatrixColour_)) return FALSE;
  }
  BYTE info[kFlashInfoBytes] = {};
  const bool infoOk = ReadFlashInfo(*this, info) != FALSE;
  bool readOk;
  const DWORD s1 = platform::LoadBe32(info + 2);
  const DWORD s2 = platform::LoadBe32(info + 6);
  std::unique_ptr<BYTE[]> block = ReadArea2(*this, s1, s2, &readOk);
  if (!block || !readOk) return FALSE;
  // A failed info read is reported only after area 2 has been read with whatever s1 and s2 it
  // yields.
  if (!infoOk) return FALSE;
  // The panel record opens area 2; bytes past a shorter area read as 0.
  if (parameter <= 2) {
    // Parameter p reads byte 2 - p, the layout SetControlPanelParm writes; a parameter above 2
    // leaves *value untouched and still returns TRUE.
    const DWORD index = 2u - parameter;
    *value = index < s1 + s2 ? block[index] : 0;
  }
  return TRUE;
}
