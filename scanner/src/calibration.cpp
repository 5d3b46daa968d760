// Calibration: dark and white reference lines reduced to offset and gain tables,
// the shading request and the carriage move of the raw-data control record.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/byte_order.h"
#include "scanner/scanner_interface.h"

namespace {

// 32 bytes of calibration info are read first.
constexpr DWORD kCalibrationInfoBytes = 32;
// The largest length that READ(10)'s 24-bit field can carry for a non-image data type.
constexpr unsigned long long kMaxTransfer = 0xFFFFFF;
// A calibration kind of 3 ends DoCalibration successfully without reading any reference lines.
constexpr BYTE kKindNone = 3;
constexpr BYTE kFlagPlanes = 0x01;
constexpr BYTE kFlagDark = 0x04;
constexpr BYTE kFlagColour = 0x08;
constexpr BYTE kFlagInPlace = 0x10;
// A gain of 16384 stands for a factor of one: gain = target × 16384 / white.
constexpr DWORD kUnity = 16384;
constexpr DWORD kMaxGain = 65535;
constexpr DWORD kMaxSteps = 0x7FFFFF;  // what the three step bytes can carry

// Sample j of position p; an 8-bit sample counts as its value x 256, a wider one
// is little-endian. The block is allocated two bytes longer than its data.
WORD Sample(const BYTE* block, DWORD s, DWORD p, DWORD positions, DWORD line) {
  const std::size_t at =
      static_cast<std::size_t>(line) * s * positions + static_cast<std::size_t>(s) * p;
  if (s == 1) return static_cast<WORD>(block[at] << 8);
  return platform::LoadLe16(block + at);
}

std::vector<BYTE> LittleEndianTable(const WORD* entries, DWORD count) {
  std::vector<BYTE> bytes(2 * static_cast<std::size_t>(count));
  for (DWORD i = 0; i < count; ++i) {
    platform::StoreLe16(bytes.data() + 2 * i, entries[i]);
  }
  return bytes;
}

}  // namespace

// k = n/3 passes move the k smallest samples to the front in ascending order, then the k samples
// at positions k to 2k-1 are averaged. The array is reordered, and fewer than 3 samples give 0.
// The DWORD sum holds at most 21845 × 65535, so it cannot overflow.
WORD TrimmedAverage(WORD* s, WORD n) {
  const WORD k = static_cast<WORD>(n / 3);
  if (k == 0) return 0;
  for (WORD i = 0; i < k; ++i) {
    for (WORD j = static_cast<WORD>(i + 1); j < n; ++j) {
      if (s[i] > s[j]) std::swap(s[i], s[j]);
    }
  }
  DWORD sum = 0;
  for (WORD i = k; i < 2 * k; ++i) sum += s[i];
  return static_cast<WORD>(sum / k);
}

// The three arguments are unused. Each step stores its byte code as the 32-bit code as well, and
// any failing step ends the calibration at once.
BOOL MfpScanner::DoCalibration(BYTE, BYTE, BYTE) {
  CalibrationInfo info{};
  const DWORD infoLength = kCalibrationInfoBytes;
  BYTE code = SetReadCmd(SDT_CALIBRATION_INFO, &infoLength, 0, &info);
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return FALSE;
  if (info.Kind == kKindNone) return TRUE;

  const DWORD w = platform::LoadBe16(info.Width);
  const DWORD s = info.SampleBytes;
  const DWORD l = info.Lines;
  const BYTE flags = info.Flags;
  const bool colour = KeptScanMode() == 4 || (flags & kFlagColour) != 0;
  // In colour each pixel has three interleaved positions and the lines are split among the
  // channels: w 2550, 30 lines and 2-byte samples give 7650 positions, 10 lines and a block of
  // 153000 bytes.
  const DWORD positions = colour ? 3 * w : w;
  const DWORD lc = colour ? l / 3 : l;
  const unsigned long long blockLength = static_cast<unsigned long long>(s) * lc * positions;
  if (blockLength > kMaxTransfer) {
    SetByErrorCode(SEC_PARAMETER_LENGTH);
    return FALSE;
  }
  const DWORD length = static_cast<DWORD>(blockLength);
  // Maps an interleaved position to planar order: p = 7 becomes (7 mod 3) × w + 2, the third pixel
  // of the second plane.
  auto planeIndex = [&](DWORD p) { return colour ? (p % 3) * w + p / 3 : p; };
  auto darkTarget = [&](DWORD p) { return 256u * platform::LoadBe16(info.DarkTarget[p % 3]); };
  auto whiteTarget = [&](DWORD p) { return 256u * platform::LoadBe16(info.WhiteTarget[p % 3]); };

  // Each buffer has slack past its data. If any allocation fails, the call fails with
  // SEC_NO_MEMORY.
  std::unique_ptr<BYTE[]> raw(new (std::nothrow) BYTE[length + 2]());
  std::unique_ptr<WORD[]> column(new (std::nothrow) WORD[lc + 1]());
  std::unique_ptr<WORD[]> dark(new (std::nothrow) WORD[positions + 1]());
  std::unique_ptr<WORD[]> gain(new (std::nothrow) WORD[positions + 1]());
  std::unique_ptr<WORD[]> white(new (std::nothrow) WORD[positions + 1]());
  if (!raw || !column || !dark || !gain || !white) {
    SetByErrorCode(SEC_NO_MEMORY);
    return FALSE;
  }
  auto reduce = [&](DWORD p) {
    for (DWORD j = 0; j < lc; ++j) column[j] = Sample(raw.get(), s, p, positions, j);
    return TrimmedAverage(column.get(), static_cast<WORD>(lc));
  };

  if (flags & kFlagDark) {
    code = SetReadCmd(SDT_DARK_REFERENCE, &length, 0, raw.get());
    SetDwErrorCode(code);
    if (code != SEC_GOOD) return FALSE;
    for (DWORD p = 0; p < positions; ++p) {
      const DWORD a = reduce(p);
      const DWORD t = darkTarget(p);
      // The dark offset is the average minus the target, held to 0..255: an average of 4000 over a
      // target of 256 × 10 = 2560 gives 1440, sent as 255.
      dark[p] = static_cast<WORD>(a > t ? std::min<DWORD>(a - t, 255) : 0);
    }
  }

  // Clears the dark lines so that a short white reply cannot leave dark samples in the buffer.
  std::memset(raw.get(), 0, length + 2);
  code = SetReadCmd(colour ? SDT_WHITE_COLOUR : SDT_WHITE_GREY, &length, 0, raw.get());
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return FALSE;
  for (DWORD p = 0; p < positions; ++p) {
    const WORD a = reduce(p);
    // A zero white average becomes 1, so the gain division below never divides by zero.
    white[p] = a == 0 ? 1 : a;
  }

  // Each table goes as 2 little-endian bytes per entry, and the qualifier chooses which table the
  // device loads.
  auto send = [&](WORD qualifier, const WORD* entries, DWORD count) {
    const std::vector<BYTE> bytes = LittleEndianTable(entries, count);
    const BYTE c =
        SendData10(SDT_OFFSET_GAIN, qualifier, static_cast<DWORD>(bytes.size()), bytes.data());
    SetDwErrorCode(c);
    return c == SEC_GOOD;
  };

  if (flags & kFlagDark) {
    for (DWORD p = 0; p < positions; ++p) {
      // A white level at or below the dark level counts as the smallest one.
      white[p] = white[p] > dark[p] ? static_cast<WORD>(white[p] - dark[p]) : 1;
      // The gain buffer is reused here to hold the dark offsets in planar order before any gains
      // are computed.
      gain[planeIndex(p)] = dark[p];
    }
    if ((flags & kFlagPlanes) && colour) {
      for (WORD plane = 0; plane < 3; ++plane) {
        if (!send(static_cast<WORD>(3 + plane), gain.get() + plane * w, w)) return FALSE;
      }
    } else if (!send(5, gain.get(), w)) {
      return FALSE;
    }
  }

  // Used when the info's first white target is zero: the kept InquiryWord75, or 4095 when that
  // word is zero; it is not multiplied by 256.
  const DWORD fallback = keptAbilityEx_.InquiryWord75 != 0 ? keptAbilityEx_.InquiryWord75 : 4095;
  for (DWORD p = 0; p < positions; ++p) {
    if (flags & kFlagInPlace) {
      const DWORD t = whiteTarget(p);
      const DWORD v = white[p];
      if (v >= kUnity && v <= t) {
        // For example, target 51200 and white 25600 give 32768.5, stored as 32768; a white below
        // 16384 or above the target gives 0.
        const double g = static_cast<double>(t) * 16384.0 / v + 0.5;
        white[p] = static_cast<WORD>(std::min<double>(g, kMaxGain));
      } else {
        white[p] = 0;
      }
      continue;
    }
    DWORD t;
    if (colour) {
      t = platform::LoadBe16(info.WhiteTarget[0]) != 0 ? whiteTarget(p) : fallback;
    } else {
      t = 256u * platform::LoadBe16(info.WhiteTarget[0]);
    }
    // Held to 16384..65535: target 51200 and white 40000 give 20971.
    const unsigned long long g = static_cast<unsigned long long>(t) * kUnity / white[p];
    gain[planeIndex(p)] = static_cast<WORD>(std::clamp<unsigned long long>(g, kUnity, kMaxGain));
  }

  const WORD q = colour ? 0x12 : 0x11;
  // In-place gains stay in interleaved order and go whole, all positions, with qualifier 0x12 in
  // colour and 0x11 in grey.
  if (flags & kFlagInPlace) {
    if (!send(q, white.get(), positions)) return FALSE;
  } else if ((flags & kFlagPlanes) && colour) {
    for (WORD plane = 0; plane < 3; ++plane) {
      if (!send(plane, gain.get() + plane * w, w)) return FALSE;
    }
  } else if (!send(2, gain.get(), w)) {
    return FALSE;
  }
  return TRUE;
}

// Uses the record kept by SendRawDataControl, so it sends zeros until that has been called; Word0
// is sent big-endian.
BOOL MfpScanner::ShadingCalibration(BYTE value) {
  ShadingRequest request{};
  request.Word0[0] = static_cast<BYTE>(keptRawDataControl_.Word0 >> 8);
  request.Word0[1] = static_cast<BYTE>(keptRawDataControl_.Word0);
  std::memcpy(request.Bytes2, keptRawDataControl_.Bytes2, sizeof(request.Bytes2));
  request.ColourMode = keptRawDataControl_.ColourMode;
  request.Value = value;
  const BYTE code = SendData10(SDT_SHADING, 0, sizeof(request), &request);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL MfpScanner::SendRawDataControl(RawDataControl* control) {
  // The kept copy is what CarriageMove and ShadingCalibration work from.
  std::memcpy(&keptRawDataControl_, control, sizeof(keptRawDataControl_));
  return CarriageMove();
}

BOOL MfpScanner::CarriageMove() {
  // For example, target 1000 from position 1500 gives a delta of -500, sent as bytes 0x80, 0x01,
  // 0xF4, and on success the kept position becomes 1000.
  const long long delta =
      static_cast<long long>(static_cast<LONG>(keptRawDataControl_.TargetPosition)) -
      static_cast<long long>(static_cast<LONG>(gCarridgeSteps));
  // A move longer than the command can carry goes as far as it can, and the kept
  // position follows what was really asked of the device.
  const unsigned long long steps =
      std::min<unsigned long long>(delta < 0 ? -delta : delta, kMaxSteps);
  BYTE data[10] = {};
  // Bit 7 of byte 4 marks a backward move, so only 23 bits carry the step count.
  data[4] = static_cast<BYTE>(((steps >> 16) & 0x7F) | (delta < 0 ? 0x80 : 0));
  data[5] = static_cast<BYTE>(steps >> 8);
  data[6] = static_cast<BYTE>(steps);
  const BYTE code = SendData10(SDT_CARRIAGE_MOVE, 0, sizeof(data), data);
  SetDwErrorCode(code);
  // On failure the kept position is left unchanged.
  if (code != SEC_GOOD) return FALSE;
  const long long moved =
      delta < 0 ? -static_cast<long long>(steps) : static_cast<long long>(steps);
  gCarridgeSteps = static_cast<DWORD>(static_cast<LONG>(gCarridgeSteps) + moved);
  return TRUE;
}
