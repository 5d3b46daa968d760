// Service dumps: firmware debug data, background raster lines, the flash image as
// a bitmap file, the device strings and the C2 block.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "scanner/scanner_interface.h"
#include "win/base.h"

namespace {

// Service reads pull a block from the device and either hand it to the caller or write it to a
// file. SaveFlashImageBmp reads an image from flash area 7. It has WriteNullBMP create a blank
// bitmap of the right size with a grey palette, then reopens that file and writes the rows over
// the blank pixel area. BmpRowBytes gives the padded row size that both functions use, so the
// file's header and its pixel data agree. Each device read records its result with SetDwErrorCode
// or SetByErrorCode.
constexpr DWORD kFlashInfoBytes = 40;
constexpr DWORD kDescriptorBytes = 40;
constexpr DWORD kImageHeaderBytes = 52;
constexpr BYTE kDebugArea = 8;
constexpr BYTE kImageArea = 7;
// Largest transfer accepted for a single read: the 24-bit length a read command block can carry.
constexpr unsigned long long kMaxTransfer = 0xFFFFFF;

// True only if WriteFile succeeds and every byte is written. A short write counts as failure.
bool WriteAll(HANDLE file, const BYTE* data, DWORD length) {
  DWORD written = 0;
  return WriteFile(file, data, length, &written, nullptr) && written == length;
}

}  // namespace

// Rows are padded to a multiple of 4 bytes. 24 bits at width 101 gives 303 bytes, padded to 304. 1
// bit at width 10 gives 2 bytes, padded to 4. Depths other than 1, 4, 8 and 24 give 0.
WORD BmpRowBytes(WORD bitsPerPixel, LONG width) {
  const long long w = width;
  switch (bitsPerPixel) {
    case 1:
      return static_cast<WORD>(4 * ((((w + 7) / 8) + 3) / 4));
    case 4:
      return static_cast<WORD>(4 * ((((w + 1) / 2) + 3) / 4));
    case 8:
      return static_cast<WORD>(4 * ((w + 3) / 4));
    case 24:
      return static_cast<WORD>(4 * ((3 * w + 3) / 4));
    default:
      return 0;
  }
}

// Returns 1 on success, 0 if the file cannot be created or fully written, and 0xFFFF if the header
// buffer cannot be allocated. A positive height makes a bottom-up bitmap.
WORD WriteNullBMP(LPCSTR path, WORD bitsPerPixel, WORD xResolution, WORD yResolution, LONG width,
                  LONG height) {
  const DWORD entries = bitsPerPixel <= 8 ? (1u << bitsPerPixel) : 0;
  // The pixel data starts after the 54 header bytes and a 4-byte entry for each palette colour. 8
  // bits gives 54 + 1024 = 1078, and 24 bits gives 54.
  const DWORD offset = 54 + 4 * entries;
  const DWORD rowSize = BmpRowBytes(bitsPerPixel, width);
  const DWORD imageSize = rowSize * static_cast<DWORD>(height);
  const DWORD fileSize = imageSize + offset;
  std::vector<BYTE> head;
  try {
    head.assign(offset, 0);
  } catch (const std::bad_alloc&) {
    return 0xFFFF;
  }
  head[0] = 'B';
  head[1] = 'M';
  platform::StoreLe32(&head[2], fileSize);
  platform::StoreLe32(&head[10], offset);
  platform::StoreLe32(&head[14], 40);
  platform::StoreLe32(&head[18], static_cast<DWORD>(width));
  platform::StoreLe32(&head[22], static_cast<DWORD>(height));
  platform::StoreLe16(&head[26], 1);
  platform::StoreLe16(&head[28], bitsPerPixel);
  platform::StoreLe32(&head[34], imageSize);
  // Dots per inch to pixels per metre: 300 becomes 300 * 10000 / 254 = 11811.
  platform::StoreLe32(&head[38], xResolution * 10000u / 254);
  platform::StoreLe32(&head[42], yResolution * 10000u / 254);
  const DWORD used = (bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8) ? entries : 0;
  platform::StoreLe32(&head[46], used);
  platform::StoreLe32(&head[50], used);
  BYTE* palette = &head[54];
  // Palette entries: for 1 bit, entry 0 is white and entry 1 black. For 4 bits, steps of 16 with
  // the last entry forced to 255. For 8 bits, entry k is grey level k.
  for (DWORD k = 0; k < used; ++k) {
    BYTE grey = 0;
    if (bitsPerPixel == 1) {
      grey = k == 0 ? 255 : 0;
    } else if (bitsPerPixel == 4) {
      grey = k == 15 ? 255 : static_cast<BYTE>(16 * k);
    } else {
      grey = static_cast<BYTE>(k);
    }
    palette[4 * k] = palette[4 * k + 1] = palette[4 * k + 2] = grey;
  }
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  bool ok = WriteAll(file, head.data(), offset);
  // The blank pixel area, up to the file size.
  const std::vector<BYTE> zeros(65536, 0);
  DWORD left = imageSize;
  while (ok && left > 0) {
    const DWORD piece = std::min<DWORD>(left, static_cast<DWORD>(zeros.size()));
    ok = WriteAll(file, zeros.data(), piece);
    left -= piece;
  }
  CloseHandle(file);
  return ok ? 1 : 0;
}

// Walks back from the end and clears trailing spaces and NULs. It stops at the first other
// character, so inner blanks stay. A length of 0 changes nothing.
void TrimTrailingBlanks(char* field, DWORD length) {
  for (DWORD i = length; i > 0; --i) {
    if (field[i - 1] != 0 && field[i - 1] != ' ') break;
    field[i - 1] = 0;
  }
}

BOOL MfpScanner::SaveFirmDebug() {
  BYTE info[kFlashInfoBytes] = {};
  const DWORD infoLength = kFlashInfoBytes;
  const BYTE code = SetReadCmd(SDT_FLASH_INFO, &infoLength, 0, info);
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return FALSE;
  // If bit 0x08 of info byte 1 is clear, there is no debug data to save, and that counts as
  // success.
  if ((info[1] & 0x08) == 0) return TRUE;

  char temp[129] = {};
  const DWORD tempLength = GetTempPathA(128, temp);
  // A temp path longer than the 128-byte buffer is refused. GetTempPathA then reports the size it
  // needs rather than a copied length.
  if (tempLength == 0 || tempLength > 128) return FALSE;
  std::string folder(temp);
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  folder += "\\tansy";
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string path = folder + "\\firmDebug.txt";
  // A new file each time, made exclusively so that nothing planted there is followed.
  DeleteFileA(path.c_str());
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);

  // Size of the debug data, read big-endian from info bytes 14..17. The buffer has one extra
  // zeroed byte and is allocated only when the size fits in one transfer.
  const DWORD size = platform::LoadBe32(info + 14);
  BOOL result = FALSE;
  // If the allocation, the flash read, the file creation or the write fails, the result is FALSE.
  // An empty file may be left behind.
  std::unique_ptr<BYTE[]> data(size <= kMaxTransfer ? new (std::nothrow) BYTE[size + 1]()
                                                    : nullptr);
  if (data && ReadFlashRAMData(data.get(), size, kDebugArea) && file != INVALID_HANDLE_VALUE &&
      WriteAll(file, data.get(), size)) {
    result = TRUE;
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return result;
}

BOOL MfpScanner::GetBackgroundRaster(LPBYTE buffer, DWORD size) {
  if (!HaveInquiry()) return FALSE;
  const DWORD feederWidth = platform::LoadBe16(inquiry_ + 85);
  // The feeder width is big-endian in INQUIRY bytes 85..86. The x resolution is little-endian in
  // kept request bytes 32..33, and the width is scaled from 300 dpi: 2550 at 600 dpi gives 5100
  // pixels.
  const DWORD xRes = platform::LoadLe16(keptScanRequest_ + 32);
  const unsigned long long w = static_cast<unsigned long long>(feederWidth) * xRes / 300;
  const BYTE mode = keptScanRequest_[12];
  const unsigned long long lineBytes = (mode == 3 || mode == 4) ? 3 * w : w;
  // A zero line count becomes 1, and it is written back into the kept request. The next window
  // sent carries that 1 as its background line count.
  if (keptScanRequest_[44] == 0) keptScanRequest_[44] = 1;
  const unsigned long long block = keptScanRequest_[44] * lineBytes;
  const int blocks = keptScanRequest_[13] == 4 ? 2 : 1;
  // Source 4 reads two blocks back to back. For example, 5100 colour pixels give 15300 bytes per
  // line, 4 lines make a 61200-byte block, and source 4 needs a buffer of at least 122400 bytes.
  if (size < block * blocks || block > kMaxTransfer) {
    SetByErrorCode(SEC_PARAMETER_LENGTH);
    return FALSE;
  }
  const DWORD length = static_cast<DWORD>(block);
  for (int i = 0; i < blocks; ++i) {
    const BYTE code = SetReadCmd(SDT_BACKGROUND_RASTER, &length, 0, buffer + i * length);
    SetDwErrorCode(code);
    if (code != SEC_GOOD) return FALSE;
  }
  return TRUE;
}

// The first 40 bytes of area 7 are a descriptor: a 4-byte total size in host order, then up to 36
// bytes of text. The text is copied into the caller's buffer, stopping before the first NUL.
BOOL MfpScanner::SaveFlashImageBmp(LPCSTR path, LPSTR text) {
  BYTE descriptor[kDescriptorBytes] = {};
  if (!ReadFlashRAMData(descriptor, sizeof(descriptor), kImageArea)) return FALSE;
  DWORD total;
  std::memcpy(&total, descriptor, sizeof(total));
  if (total == 0) return FALSE;
  const std::size_t textLength = strnlen(reinterpret_cast<const char*>(descriptor + 4), 36);
  std::memcpy(text, descriptor + 4, textLength);

  // The image block must hold its header and every row it announces.
  if (total < kImageHeaderBytes || total > kMaxTransfer) {
    SetByErrorCode(SEC_PARAMETER_LENGTH);
    return FALSE;
  }
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[total]());
  if (!block) return FALSE;
  // The whole block is read from the start of the area, and its first bytes are taken as the image
  // header.
  if (!ReadFlashRAMData(block.get(), total, kImageArea)) return FALSE;
  FlashImageHeader header;
  std::memcpy(&header, block.get(), sizeof(header));
  // Only the low 16 bits of width and height count, read as signed. 0xFFFF becomes -1 and is
  // refused below.
  const LONG width = static_cast<int16_t>(header.Width & 0xFFFF);
  const LONG height = static_cast<int16_t>(header.Height & 0xFFFF);
  const WORD bits = static_cast<WORD>(header.BitsPerPixel);
  const DWORD r = header.RowBytes;
  if (width <= 0 || height <= 0 || header.BitsPerPixel > 32 ||
      kImageHeaderBytes + static_cast<unsigned long long>(r) * height > total) {
    SetByErrorCode(SEC_PARAMETER_LENGTH);
    return FALSE;
  }
  // WriteNullBMP writes the header, the palette and zeroed pixels. Then the existing file is
  // reopened, and the pointer is moved past header and palette, to the same offset WriteNullBMP
  // used.
  if (WriteNullBMP(path, bits, header.XResolution, header.YResolution, width, height) == 0) {
    return FALSE;
  }
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  const DWORD entries = bits <= 8 ? (1u << bits) : 0;
  SetFilePointer(file, static_cast<LONG>(54 + 4 * entries), nullptr, FILE_BEGIN);
  // Each row is cut or padded to the bitmap's row size, so that the file matches its header.
  const DWORD rowSize = BmpRowBytes(bits, width);
  std::vector<BYTE> row(rowSize);
  bool ok = true;
  for (LONG i = 0; ok && i < height; ++i) {
    // File row i comes from source row height-1-i, because a bitmap with positive height stores
    // its bottom row first.
    const BYTE* src =
        block.get() + kImageHeaderBytes + static_cast<std::size_t>(height - 1 - i) * r;
    std::fill(row.begin(), row.end(), 0);
    const DWORD take = std::min(r, rowSize);
    std::memcpy(row.data(), src, take);
    if (bits == 24) {
      // Swaps the first and third byte of each whole 3-byte pixel, since a 24-bit bitmap stores
      // blue first. Bytes past the copied part stay zero.
      for (DWORD g = 0; g + 3 <= take; g += 3) std::swap(row[g], row[g + 2]);
    }
    ok = WriteAll(file, row.data(), rowSize);
  }
  CloseHandle(file);
  return ok ? TRUE : FALSE;
}

// The 512-byte record is zeroed first. Four 64-byte text fields of the reply are copied to record
// offsets 32, 64, 96 and 128, each followed by a NUL when shorter than 64.
BOOL MfpScanner::ReadDeviceStrings(LPBYTE record) {
  std::memset(record, 0, 512);
  BYTE reply[256] = {};
  const DWORD length = sizeof(reply);
  const BYTE code = SetReadCmd(SDT_DEVICE_STRINGS, &length, 0, reply);
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return FALSE;
  // A field longer than 32 bytes runs into the next field's place. Because the copy goes from
  // field 3 down to 0, a lower field's text ends up in bytes where both overlap.
  for (int field = 3; field >= 0; --field) {
    const BYTE* text = reply + 64 * field;
    const std::size_t n = strnlen(reinterpret_cast<const char*>(text), 64);
    BYTE* out = record + 32 + 32 * field;
    std::memcpy(out, text, n);
    if (n < 64) out[n] = 0;
  }
  return TRUE;
}

// Sends ten zero bytes as the C2 data type. Any code other than SEC_GOOD is a failure.
BOOL MfpScanner::SendBlockC2() {
  const BYTE block[10] = {};
  const BYTE code = SendData10(SDT_BLOCK_C2, 0, sizeof(block), block);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}
