// The scan window: SetScanParameter with its lamp check, resolution and alignment, the SET
// WINDOW descriptor, and the small device operations around a page (gamma tables, lamp,
// feeder state).
#include <algorithm>
#include <cstring>

#include "ability_bits.h"
#include "platform/byte_order.h"
#include "scan_job.h"
#include "scanner/scan_records.h"
#include "scanner/scanner_interface.h"
#include "win/base.h"

namespace {

// SetScanParameter checks the lamp, computes the scan geometry from the kept request and two
// INQUIRY alignment bytes, and stores it in the shared ScanJob. SendWindow then builds a SET
// WINDOW block from that geometry and the kept request through BuildWindowDescription, and sends
// it. The job's geometryValid is cleared at the start of each SetScanParameter call and set again
// only once the window has been sent. The gamma, lamp and feeder calls each send or read one small
// data type through SendData10, SetReadCmd or ReadDataIn.
constexpr DWORD kWindowHeaderSize = 8;
constexpr DWORD kWindowDescriptorSize = 62;
constexpr BYTE kLampOff = 0;
constexpr BYTE kLampWarmingUp = 2;
constexpr DWORD kLampSettleMs = 500;
constexpr DWORD kWindowSettleMs = 1000;
constexpr WORD kFlagWindowBit = 0x0010;
constexpr WORD kFlagCallerExposure = 0x8000;
using ability::kCapabilityExposure;
using ability::kCapabilityFilter;
// Byte size of one table of 256 16-bit entries, the most that SetGamma16BitTable sends.
constexpr DWORD kGamma16Bytes = 512;

// Colour mode always gets 0x20, whatever the filter. Otherwise the filter index picks the bits,
// and index 0 gets 0x30 only when the device reports the filter capability (0x10 without it). An
// index above 3 adds no bits.
BYTE FilterBits(BYTE scanMode, BYTE colorFilter, DWORD capability) {
  if (scanMode == scanconv::kModeColour) return 0x20;
  switch (colorFilter) {
    case 0:
      return (capability & kCapabilityFilter) ? 0x30 : 0x10;
    case 1:
      return 0x08;
    case 2:
      return 0x10;
    case 3:
      return 0x18;
    default:
      return 0;
  }
}

}  // namespace

// Fills the descriptor from the caller's raw request bytes and the computed geometry. Positions
// and sizes are stored big-endian, and the whole descriptor is zeroed first so that any field not
// set here goes out as 0.
void BuildWindowDescription(const BYTE* request, const ScanWindowInput& in,
                            windowDescription* out) {
  using scanconv::RequestWord;
  std::memset(out, 0, sizeof(*out));
  const DWORD res = in.scanResolution;
  const BYTE source = request[13];
  const WORD flags = RequestWord(request, 24);
  // The request word at offset 6 plus 6 gives the length, so a word of 3294 becomes 3300 here and
  // 13200 once it is scaled by 4.
  const DWORD length = DWORD{RequestWord(request, 6)} + 6;

  platform::StoreBe16(out->XRes, res);
  platform::StoreBe16(out->YRes, res);
  platform::StoreBe32(out->XStart, DWORD{RequestWord(request, 0)} * 4);
  platform::StoreBe32(out->YStart, DWORD{RequestWord(request, 2)} * 4);
  // The pixel count is scaled back to 300 dpi and then by 4, like the start positions: 2550 pixels
  // at 300 dpi give 10200. A zero resolution gives a zero width, so no division by zero occurs.
  platform::StoreBe32(out->Width, res != 0 ? DWORD{in.scanPixels} * 300 / res * 4 : 0);
  platform::StoreBe32(out->Length, length * 4);
  // The signed request byte is moved to 0..255, so -128 becomes 0, 0 becomes 128 and -10 becomes
  // 118. Contrast below is mapped the same way.
  out->Brightness = static_cast<BYTE>(static_cast<signed char>(request[17]) + 128);
  out->Threshold = 128;
  out->Contrast = static_cast<BYTE>(static_cast<signed char>(request[16]) + 128);
  out->ImageComp = in.scanMode == scanconv::kModeColour ? 5 : 2;
  out->BitsPerPixel = (in.scanBits == 16 || in.scanBits == 48) ? 12 : 8;
  platform::StoreBe16(out->HalftoneNum, 0xFFFF);
  out->RIF = request[22] != 0 ? 0x83 : 0x03;
  platform::StoreBe16(out->wPaperLength, RequestWord(request, 63));
  out->VendorSP = 0xFF;
  out->VSPLength = 20;

  // Each part of the feeder byte is its own bit group: OR, so that caller bits cannot carry
  // into the engine's bits.
  BYTE adf = static_cast<BYTE>(request[15] | 0x40);
  if (source == 1 || source == 4 || source == 5) adf |= 0x80;
  adf |= FilterBits(in.scanMode, request[21], in.capability);
  out->ADF = adf;
  out->Highlight = request[19];
  out->Shadow = request[20];

  // Line count at the scan resolution, for example 3300 * 600 / 300 = 6600. Source 4 doubles it to
  // 13200.
  DWORD lines = length * res / 300;
  if (source == 4) lines *= 2;
  platform::StoreBe16(out->PixelNum, in.deviceLineBytes & 0xFFFF);
  // Only the low 16 bits fit here. Bits 16..23 go to HiByteLineCount, so 70000 lines become 4464
  // here and 1 there. The line width is split the same way.
  platform::StoreBe16(out->LineNum, lines & 0xFFFF);
  out->WindowFlags =
      static_cast<BYTE>((source == 2 ? 0x80 : 0) | ((flags & kFlagWindowBit) ? 0x04 : 0));

  // Caller exposure values are used only if the request asks for them and the device reports the
  // exposure capability. In every other case each channel gets 100.
  const bool callerExposure =
      (flags & kFlagCallerExposure) && (in.capability & kCapabilityExposure);
  platform::StoreBe16(out->RExposure, callerExposure ? RequestWord(request, 26) : 100);
  platform::StoreBe16(out->GExposure, callerExposure ? RequestWord(request, 28) : 100);
  platform::StoreBe16(out->BExposure, callerExposure ? RequestWord(request, 30) : 100);
  // Source 5 sets 0x08 and source 4 sets 0x10. All other sources leave the byte 0.
  out->SetCapEx = source == 5 ? 0x08 : (source == 4 ? 0x10 : 0);
  out->HiByteLineWidth = static_cast<BYTE>(in.deviceLineBytes >> 16);
  out->HiByteLineCount = static_cast<BYTE>(lines >> 16);
  out->byBackgroundLines = request[44];
}

// Creates the job lazily on first use. Every later call returns the same object, so geometry
// stored here is what SendWindow and later steps read.
ScanJob& MfpScanner::Job() {
  if (!scanJob_) scanJob_ = std::make_shared<ScanJob>(this);
  return *scanJob_;
}

// Returns FALSE and sets no geometry when the pointer is null or INQUIRY data is missing.
// Otherwise it works on a copy of the request kept in keptScanRequest_, which SendWindow reads
// again.
BOOL MfpScanner::SetScanParameter(ScanParameter* request) {
  if (request == nullptr) return FALSE;
  // Alignment and feeder bits come from the INQUIRY reply.
  if (!HaveInquiry()) return FALSE;
  ScanJob& job = Job();
  // Left set by SetMemberOfStructure: the caller's own filter choice gives way.
  if (setMemberFlag_ != 0) request->ColorFilter = 0;
  // The next panel-parameter read sends the colour matrix of the new scan mode again.
  colorMatrixFlag_ = 0;
  std::memcpy(keptScanRequest_, request, sizeof(keptScanRequest_));
  // A refused request leaves no window that a scan could start with.
  job.geometryValid = false;

  // A lamp that is off is switched on, but the call still fails with SEC_LAMP_NOT_READY. The same
  // happens while the lamp is warming up. The caller must retry once the lamp reports another
  // state.
  Sleep(kLampSettleMs);
  BYTE lamp = 0;
  if (!GetLightStatus(&lamp)) {
    SetByErrorCode(SEC_GENERAL_FAILURE);
    WriteDebugLog("SetScanParameter::GetLightStatus function fail");
    return FALSE;
  }
  if (lamp == kLampOff || lamp == kLampWarmingUp) {
    if (lamp == kLampOff) LampOn();
    SetByErrorCode(SEC_LAMP_NOT_READY);
    WriteDebugLog("SetScanParameter::GetLightStatus fail, need to wait scanner warmup");
    return FALSE;
  }
  speedFlag_ = 0;

  scanconv::ScanGeometry g{};
  // Alignment is taken from INQUIRY bytes 55 and 54, in that order.
  const scanconv::ScanAlignment alignment{inquiry_[55], inquiry_[54]};
  const BYTE refused =
      scanconv::ComputeScanGeometry(keptScanRequest_, alignment, PairedProduct(), &g);
  // The geometry is stored even when the request is refused. It stays unusable, because
  // geometryValid remains false.
  job.geometry = g;
  if (refused != 0) {
    SetByErrorCode(refused);
    // A scan mode above colour is logged apart from the other refusals. Both paths return the
    // refusal code that ComputeScanGeometry gave.
    if (g.scanMode > scanconv::kModeColour) {
      WriteDebugLog("SetScanParameterEx:: KZ_SCSI_INVALID_PARAMETER2 error!");
    } else {
      WriteDebugLog("SetScanParameter::scan window cannot be built");
    }
    return FALSE;
  }
  Sleep(kWindowSettleMs);

  if (!SendWindow()) {
    WriteDebugLog("SetScanParameter::SetScanParameterEx function fail");
    return FALSE;
  }
  // Reached only after the window has been sent, so a scan can start only from geometry the device
  // has accepted.
  job.geometryValid = true;
  return TRUE;
}

// Builds an 80-byte block: an 8-byte header whose bytes 6..7 hold the descriptor size (62)
// big-endian, then the descriptor. The capability bits come from keptAbilityEx_.
BOOL MfpScanner::SendWindow() {
  const scanconv::ScanGeometry& g = Job().geometry;
  BYTE block[80] = {};
  platform::StoreBe16(block + 6, kWindowDescriptorSize);
  const ScanWindowInput in{g.scanResolution, g.scanPixels, g.deviceLineBytes,
                           g.scanMode,       g.scanBits,   keptAbilityEx_.Capability};
  BuildWindowDescription(keptScanRequest_, in,
                         reinterpret_cast<windowDescription*>(block + kWindowHeaderSize));
  const BYTE code =
      OutWithIntermediateData(kCdbSetWindow, sizeof(kCdbSetWindow), block, kSetWindowDataLength);
  if (!Stored(code)) {
    WriteDebugLog("SetScanParameterEx:: OutWithIntermediateData error, dwErrorCode = %d!",
                  static_cast<int>(GetDwErrorCode()));
    return FALSE;
  }
  return TRUE;
}

// Channel 1 becomes qualifier 0, 2 becomes 1, and so on. A null table is refused before anything
// is sent.
BOOL MfpScanner::SetGammaTable(LPBYTE table, BYTE channel, WORD length) {
  if (table == nullptr) return FALSE;
  const WORD qualifier = static_cast<WORD>(channel - 1);
  return Stored(SendData10(SDT_GAMMA, qualifier, length, table));
}

BOOL MfpScanner::SetGamma16BitTable(LPWORD table, BYTE channel, WORD length) {
  // `length` is the byte count of the caller's table: no more than it holds is read, and no
  // more than one 16-bit table (512 bytes) is sent.
  const DWORD bytes = std::min<DWORD>(length, kGamma16Bytes) & ~1u;
  if (table == nullptr || bytes == 0) {
    SetByErrorCode(SEC_INVALID_FIELD_IN_CDB);
    return FALSE;
  }
  // Channels 1..3 map to qualifiers 0..2. Any other channel number falls back to qualifier 0.
  const WORD qualifier = (channel >= 1 && channel <= 3) ? static_cast<WORD>(channel - 1) : 0;
  return Stored(SendData10(SDT_GAMMA, qualifier, bytes, table));
}

// Sends 1 to the lamp data type, then a TEST UNIT READY. The result is that of the second command,
// and the first one's failure returns early.
BOOL MfpScanner::LampOn() {
  const BYTE on = 1;
  if (!Stored(SendData10(SDT_LAMP, 0, 1, &on))) return FALSE;
  return Command(kCdbTestUnitReady, sizeof(kCdbTestUnitReady));
}

BOOL MfpScanner::LampOff() {
  const BYTE off = 0;
  return Stored(SendData10(SDT_LAMP, 0, 1, &off));
}

// Reads the single lamp byte. SetScanParameter treats 0 as off and 2 as warming up. On failure the
// output is left untouched.
BOOL MfpScanner::GetLightStatus(LPBYTE state) {
  if (state == nullptr) return FALSE;
  const DWORD length = 1;
  BYTE reply = 0;
  if (!Stored(SetReadCmd(SDT_LAMP, &length, 0, &reply))) return FALSE;
  *state = reply;
  return TRUE;
}

// With accessory detection enabled, a first answer byte other than 1 means no feeder: state 0 is
// returned as a success. Without it, a device whose INQUIRY method byte lists no feeder method is
// refused.
BOOL MfpScanner::GetADFStatus(LPBYTE state) {
  if (state == nullptr || !HaveInquiry()) return FALSE;
  if (accessoryDetect_ != 0) {
    BYTE answer[8] = {};
    if (!DetectOtherAccessories(answer, sizeof(answer))) return FALSE;
    if (answer[0] != 1) {
      *state = 0;
      return TRUE;
    }
  } else if ((inquiry_[ability::kScanMethodByte] & ability::kFeederMethods) == 0) {
    return FALSE;
  }
  BYTE reply = 0;
  // The one-byte READ(6) reply becomes the feeder state. A failed read reports 0.
  const BOOL read = Stored(ReadDataIn(kCdbRead6, sizeof(kCdbRead6), &reply, 1));
  *state = read ? reply : 0;
  return read;
}
