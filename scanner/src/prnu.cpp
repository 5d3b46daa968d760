// PRNU raw data: the whole sequence with its statistics and Prnu.dat, and the two
// raw replies.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/byte_order.h"
#include "save_path.h"
#include "scanner/scanner_interface.h"
#include "win/base.h"
#include "win/registry.h"

namespace {

// Length requested for the calibration format reply.
constexpr DWORD kFormatBytes = 32;
constexpr DWORD kStatusBytes = 8;
// Largest transfer accepted, 16777215 bytes; both raw reads refuse anything longer before sending
// a command.
constexpr unsigned long long kMaxTransfer = 0xFFFFFF;
constexpr BYTE kPrnuShading[16] = {0x02, 0x58, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00,
                                   0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

// Writes Prnu.dat to the save folder, replacing any earlier file: a 44-byte header of a tag,
// fields derived from w, b and l, and the data length, followed by the raw bytes unchanged.
void WritePrnuFile(DWORD w, DWORD b, DWORD l, const BYTE* data, DWORD length) {
  const std::string path = SavePathFolder() + "\\Prnu.dat";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // Without a file the data is simply not saved; GetRawDataInfo still computes its statistics.
  if (file == INVALID_HANDLE_VALUE) return;
  BYTE header[44] = {'I', 'L', 'A', 'C'};
  platform::StoreLe16(header + 4, 3);
  // 12 for two-byte samples and 8 otherwise; the next field is l / 3, so 30 lines give 10.
  platform::StoreLe16(header + 6, b == 2 ? 12 : 8);
  platform::StoreLe16(header + 8, l / 3);
  platform::StoreLe16(header + 10, w);
  platform::StoreLe16(header + 12, 3 * b * w);
  platform::StoreLe16(header + 14, w);
  platform::StoreLe32(header + 16, length);
  platform::StoreLe32(header + 20, 1);
  DWORD written = 0;
  WriteFile(file, header, sizeof(header), &written, nullptr);
  WriteFile(file, data, length, &written, nullptr);
  CloseHandle(file);
}

}  // namespace

BOOL MfpScanner::ReadCaliFormat(CalibrationFormat* format) {
  const DWORD length = kFormatBytes;
  const BYTE code = SetReadCmd(SDT_CALIBRATION_FORMAT, &length, 0, format);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL MfpScanner::ReadPRNURaw(LPBYTE buffer, LPDWORD length) {
  if (*length > kMaxTransfer) {
    SetByErrorCode(SEC_PARAMETER_LENGTH);
    return FALSE;
  }
  const BYTE code = SetReadCmd(SDT_PRNU_RAW, length, 0, buffer);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL MfpScanner::GetRawDataInfo(RawDataInfo* out) {
  RawDataInfo info{};
  // Every return goes through finish, so out always receives info: State 0 when the shading send
  // fails, 1 when a later step fails, 3 on success.
  auto finish = [&](BOOL result) {
    std::memcpy(out, &info, sizeof(info));
    return result;
  };
  BYTE code = SendData10(SDT_SHADING, 0, sizeof(kPrnuShading), kPrnuShading);
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return finish(FALSE);
  info.State = 1;
  // Averages are at most 255 * 4 = 1020, so any pixel lowers this starting value.
  for (int c = 0; c < 3; ++c) info.Min[c] = 1023;

  CalibrationFormat format{};
  if (!ReadCaliFormat(&format)) return finish(FALSE);
  FirmwareStatus status{};
  const DWORD statusLength = kStatusBytes;
  code = SetReadCmd(SDT_FIRMWARE, &statusLength, 0, &status);
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return finish(FALSE);
  // Pixels before this index, read big-endian from status bytes 1 and 2, are left out of the
  // minimum and maximum.
  const DWORD first = platform::LoadBe16(status.Bytes + 1);

  const DWORD w = platform::LoadBe16(format.Width);
  const DWORD b = format.BytesPerSample;
  const DWORD l = format.Lines;
  // Computed in 64 bits, so a large product is compared rather than wrapped.
  const unsigned long long total = static_cast<unsigned long long>(b) * w * l;
  if (total > kMaxTransfer) {
    SetByErrorCode(SEC_PARAMETER_LENGTH);
    return finish(FALSE);
  }
  const DWORD length = static_cast<DWORD>(total);
  // Per-sample sums zeroed by (); nothrow makes a failed allocation return FALSE instead of
  // throwing.
  std::unique_ptr<DWORD[]> table(new (std::nothrow) DWORD[3 * w + 1]());
  std::unique_ptr<BYTE[]> raw(new (std::nothrow) BYTE[length + 1]());
  if (!table || !raw) return finish(FALSE);
  code = SetReadCmd(SDT_PRNU_RAW, &length, 0, raw.get());
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return finish(FALSE);

  WritePrnuFile(w, b, l, raw.get(), length);

  // Statistics need 8-bit samples and at least one colour line.
  const DWORD lines = l / 3;
  if (b == 1 && lines > 0) {
    for (DWORD line = 0; line < lines; ++line) {
      // Each colour line holds 3 * w interleaved samples, so table[3 * p + c] is pixel p, colour
      // c.
      const BYTE* row = raw.get() + static_cast<std::size_t>(line) * 3 * w;
      for (DWORD s = 0; s < 3 * w; ++s) table[s] += row[s];
    }
    // Integer average times four: a sum of 2003 over 10 lines gives 200, stored as 800.
    for (DWORD s = 0; s < 3 * w; ++s) table[s] = (table[s] / lines) * 4;
    // With first >= w nothing is scanned, which leaves Max at 0 and Min at 1023.
    for (DWORD p = first; p < w; ++p) {
      for (int c = 0; c < 3; ++c) {
        const DWORD v = table[3 * p + c];
        // Strict comparisons keep the lowest pixel index among equal values.
        if (v > info.Max[c]) {
          info.Max[c] = static_cast<WORD>(v);
          info.MaxPixel[c] = static_cast<WORD>(p);
        }
        if (v < info.Min[c]) {
          info.Min[c] = static_cast<WORD>(v);
          info.MinPixel[c] = static_cast<WORD>(p);
        }
      }
    }
  }
  // Also reached when the statistics were skipped for b != 1 or for too few lines.
  info.State = 3;
  return finish(TRUE);
}
