// What the printer can do, job checks and settings conversion between record layouts.
#include <algorithm>
#include <cstring>
#include <memory>

#include "drvcommon/debug.h"
#include "drvcommon/tables.h"
#include "platform/export_guard.h"
#include "ui/ui.h"
#include "win/base.h"
#include "win/spooler.h"

namespace {

// Each name that a capability query writes fills a fixed slot of this many WCHARs in the caller's
// buffer, so entry n starts at n times the units; DM_CopyWStr is given that slot width.
constexpr int kBinNameUnits = 24;
constexpr int kPaperNameUnits = 64;
constexpr int kMediaNameUnits = 64;
// The layout that CDM_CONVERT351 stamps on its output: a 188-byte public part plus 32 private
// bytes, 220 in all, with these spec and driver version values.
constexpr WORD kLayout351Size = 188;
constexpr WORD kLayout351Extra = 32;
constexpr WORD kLayout351Spec = 0x320;
constexpr WORD kLayout351Driver = 0x350;
constexpr size_t kPublicHeader = 72;  // through dmFields

void CopyName(WCHAR* dst, const char16_t* src, int units) {
  DM_CopyWStr(dst, src, units);
}

// The eleven table papers, for a printer whose form list cannot be built.
DWORD TablePapers(WORD query, void* output) {
  // n counts only rows whose enabled bit 0 is set, so output entry n is the nth enabled row; the
  // table ends at the row whose code is 0.
  DWORD n = 0;
  for (int i = 0; PaperFormatTable[i].code != 0; ++i) {
    const PaperFormat& row = PaperFormatTable[i];
    if (!(row.enabled & 1)) continue;
    if (output) {
      if (query == DC_PAPERS) {
        static_cast<WORD*>(output)[n] = row.code;
      } else if (query == DC_PAPERSIZE) {
        // Table sizes are divided by 10: a row width of 2100 gives 210 in the POINT.
        static_cast<POINT*>(output)[n] = POINT{row.width / 10, row.length / 10};
      } else {
        // Any query other than DC_PAPERS and DC_PAPERSIZE lands here and treats output as name
        // slots; PaperQuery is only reached with DC_PAPERNAMES besides those two.
        CopyName(static_cast<WCHAR*>(output) + n * kPaperNameUnits,
                 UI_String(static_cast<UINT>(row.nameId)), kPaperNameUnits);
      }
    }
    ++n;
  }
  // With output null only the count is answered, so a caller can size its buffer first.
  return n;
}

DWORD PaperQuery(HANDLE printer, WORD query, void* output) {
  DWORD count = 0;
  // The printer's form list arrives as one block that is freed with GlobalFree below; when it
  // cannot be had, the table papers answer instead.
  LogicalForm* forms = EnumLogicalForms(UI_ModuleInstance(), printer, &count);
  if (!forms) return TablePapers(query, output);
  // Only the buffer matching the query is passed on; the other two stay null and are not written.
  DWORD n =
      Caps_GetPapers(forms, count, query == DC_PAPERNAMES ? static_cast<WCHAR*>(output) : nullptr,
                     query == DC_PAPERS ? static_cast<WORD*>(output) : nullptr,
                     query == DC_PAPERSIZE ? static_cast<POINT*>(output) : nullptr);
  GlobalFree(reinterpret_cast<HGLOBAL>(forms));
  return n;
}

}  // namespace

DWORD Caps_GetPapers(const LogicalForm* forms, DWORD count, WCHAR* names, WORD* codes,
                     POINT* sizes) {
  // Every form gives one entry at its own index, so the answer is always count.
  for (DWORD i = 0; i < count; ++i) {
    const LogicalForm& f = forms[i];
    if (codes) codes[i] = static_cast<WORD>(f.paperId);
    // Form sizes are divided by 100: 210000 gives 2100.
    if (sizes) sizes[i] = POINT{f.info.Size.cx / 100, f.info.Size.cy / 100};
    if (names) {
      // The table papers carry the module's own names; a printer form its own.
      const int row = i < PAPER_ROWS ? LocatePaperFormatIdx(f.paperId) : -1;
      const char16_t* own = row >= 0 && f.formName[0] == 0
                                ? UI_String(static_cast<UINT>(PaperFormatTable[row].nameId))
                                : f.formName;
      CopyName(names + i * kPaperNameUnits, own, kPaperNameUnits);
    }
  }
  return count;
}

DWORD Caps_GetExtent(DWORD* buffer, WORD query) {
  // Minimums start at 0x7FFF and maximums at 0, and each size is clamped to 0x7FFF so that it fits
  // 16 bits; with no enabled row the minimum stays 0x7FFF by 0x7FFF and the maximum 0 by 0.
  LONG minW = 0x7FFF, minL = 0x7FFF, maxW = 0, maxL = 0;
  for (int i = 0; PaperFormatTable[i].code != 0; ++i) {
    const PaperFormat& row = PaperFormatTable[i];
    if (!(row.enabled & 1)) continue;
    LONG w = std::min<LONG>(row.width / 10, 0x7FFF), l = std::min<LONG>(row.length / 10, 0x7FFF);
    minW = std::min(minW, w);
    minL = std::min(minL, l);
    maxW = std::max(maxW, w);
    maxL = std::max(maxL, l);
  }
  // Length goes in the high word and width in the low: 1480 wide by 2100 long packs as 0x083405C8.
  // Any query other than DC_MINEXTENT gets the maximum.
  DWORD packed =
      query == DC_MINEXTENT ? (DWORD(minL) << 16) | DWORD(minW) : (DWORD(maxL) << 16) | DWORD(maxW);
  if (buffer) *buffer = packed;
  return packed;
}

DWORD Caps_GetBinNames(WCHAR* names) {
  DWORD n = 0;
  for (int i = 0; PaperTrayTable[i].id != 0; ++i) {
    if (!(PaperTrayTable[i].enabled & 1)) continue;
    if (names)
      CopyName(names + n * kBinNameUnits, UI_String(static_cast<UINT>(PaperTrayTable[i].nameId)),
               kBinNameUnits);
    ++n;
  }
  return n;
}

// Bins and bin names walk the same rows with the same filter, so DC_BINS codes and DC_BINNAMES
// names line up by index.
DWORD Caps_GetBins(WORD* codes) {
  DWORD n = 0;
  for (int i = 0; PaperTrayTable[i].id != 0; ++i) {
    if (!(PaperTrayTable[i].enabled & 1)) continue;
    if (codes) codes[n] = static_cast<WORD>(PaperTrayTable[i].id);
    ++n;
  }
  return n;
}

// pairs holds the x and then the y dpi of each enabled resolution, two LONGs per entry; the count
// is of entries, not LONGs.
DWORD Caps_GetResolutions(LONG* pairs) {
  DWORD n = 0;
  for (int i = 0; ResolutionTable[i].code != 0; ++i) {
    if (!(ResolutionTable[i].enabled & 1)) continue;
    if (pairs) {
      pairs[2 * n] = ResolutionTable[i].xDpi;
      pairs[2 * n + 1] = ResolutionTable[i].yDpi;
    }
    ++n;
  }
  return n;
}

// Codes and names share the row filter, so DC_MEDIATYPES and DC_MEDIATYPENAMES answer in the same
// order; either buffer may be null.
DWORD Caps_GetMediaTypes(DWORD* codes, WCHAR* names) {
  DWORD n = 0;
  for (int i = 0; MediaTypeTable[i].id != 0; ++i) {
    if (!(MediaTypeTable[i].enabled & 1)) continue;
    if (codes) codes[n] = static_cast<DWORD>(MediaTypeTable[i].id);
    if (names)
      CopyName(names + n * kMediaNameUnits, UI_String(static_cast<UINT>(MediaTypeTable[i].nameId)),
               kMediaNameUnits);
    ++n;
  }
  return n;
}

UI_API DWORD DrvDeviceCapabilities(HANDLE printer, LPWSTR deviceName, WORD query, void* output,
                                   DEVMODEW* record) {
  return platform::Guarded<DWORD>(GDI_ERROR, [&]() -> DWORD {
    // The device name is converted to ANSI only when debugging is on; one byte is held back so the
    // text stays terminated.
    if (Dbg_GetDebugLevel() != 0) {
      char ansi[256] = {};
      if (deviceName)
        WideCharToMultiByte(CP_ACP, 0, deviceName, -1, ansi, sizeof ansi - 1, nullptr, nullptr);
      Dbg_Printf(1, "DrvDeviceCapabilities::pDeviceName=%s", ansi);
    }
    // A default record for the device is built and the caller's record merged into it; if either
    // step fails, every query answers GDI_ERROR, even one that never reads the record.
    auto scratch = std::make_unique<PrinterDevMode>();
    if (!SetDefaultDevMode(scratch.get(), deviceName, IsMetricCountryCached())) {
      Dbg_Printf(4, "DrvDeviceCapabilities::SetDefaultDevMode");
      return GDI_ERROR;
    }
    if (!ValidateSetDevMode(scratch.get(), record, DM_RecordBytes(record))) {
      Dbg_Printf(4, "DrvDeviceCapabilities::ValidateSetDevMode");
      return GDI_ERROR;
    }
    const DEVMODEW& dm = scratch->dm;
    switch (query) {
      case DC_FIELDS:
        return dm.dmFields;
      case DC_PAPERS:
      case DC_PAPERSIZE:
      case DC_PAPERNAMES:
        return PaperQuery(printer, query, output);
      case DC_MINEXTENT:
      case DC_MAXEXTENT:
        // The extent is passed back only as the packed return value; output is not written.
        return Caps_GetExtent(nullptr, query);
      case DC_BINS:
        return Caps_GetBins(static_cast<WORD*>(output));
      // Fixed answers follow: no duplex, a rotation of 270 degrees for landscape, up to 9999
      // copies, collation supported and an empty media-ready list.
      case DC_DUPLEX:
        Dbg_Printf(3, "DrvDeviceCapabilities: DC_DUPLEX");
        return 0;
      case DC_SIZE:
        return dm.dmSize;
      case DC_EXTRA:
        return dm.dmDriverExtra;
      case DC_VERSION:
        return dm.dmSpecVersion;
      case DC_DRIVER:
        return dm.dmDriverVersion;
      case DC_BINNAMES:
        return Caps_GetBinNames(static_cast<WCHAR*>(output));
      case DC_ENUMRESOLUTIONS:
        return Caps_GetResolutions(static_cast<LONG*>(output));
      // There are no dependent files: the answer is an empty string when a buffer is given, and a
      // count of 0.
      case DC_FILEDEPENDENCIES:
        if (output) static_cast<WCHAR*>(output)[0] = 0;
        return 0;
      case DC_TRUETYPE:
        // TrueType is reported as printable as bitmaps only when the merged record has the
        // TrueType option field set.
        return (dm.dmFields & DM_TTOPTION) ? DCTT_BITMAP : 0;
      case DC_ORIENTATION:
        return 270;
      case DC_COPIES:
        return 9999;
      case DC_COLLATE:
        return 1;
      case DC_MEDIAREADY:
        return 0;
      case DC_MEDIATYPENAMES:
        return Caps_GetMediaTypes(nullptr, static_cast<WCHAR*>(output));
      case DC_MEDIATYPES:
        return Caps_GetMediaTypes(static_cast<DWORD*>(output), nullptr);
      default:
        return GDI_ERROR;
    }
  });
}

UI_API BOOL DevQueryPrintEx(DEVQUERYPRINT_INFO* info) {
  return platform::Guarded<BOOL>(TRUE, [&]() -> BOOL {
    // The caller's record is only validated into a scratch copy and the results are ignored; the
    // job is always answered TRUE and no error string is written.
    if (info && info->pDevMode) {
      auto scratch = std::make_unique<PrinterDevMode>();
      SetDefaultDevMode(scratch.get(), nullptr, IsMetricCountryCached());
      ValidateSetDevMode(scratch.get(), info->pDevMode, DM_RecordBytes(info->pDevMode));
    }
    return TRUE;
  });
}

int ConvertDevmodeCDM(LPWSTR /*printerName*/, const DEVMODEW* input, DEVMODEW* output, LONG* size,
                      DWORD mode, const ConvertSizes& sizes) {
  // Every mode needs size, both to read the room offered and to report the bytes needed.
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  switch (mode) {
    case CDM_CONVERT: {
      // The output's own header says how big it is; fewer bytes than that header
      // cannot be read at all. The caller offers room for all of it, however much of
      // another driver's private part the conversion then fills.
      if (output && input && *size >= static_cast<LONG>(kPublicHeader)) {
        // need is the output header's dmSize plus dmDriverExtra, or 0 when DM_RecordBytes gives 0
        // for it: a header of 220 plus 600 needs 820 bytes offered.
        const DWORD need =
            DM_RecordBytes(output) != 0 ? DWORD{output->dmSize} + output->dmDriverExtra : 0;
        if (need != 0 && static_cast<DWORD>(*size) >= need &&
            ConvertDevmode(input, DM_RecordBytes(input), output, need) >= 0) {
          *size = static_cast<LONG>(need);
          return 1;
        }
      }
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    case CDM_CONVERT351: {
      // The 3.51 layout needs 220 bytes; its header fields are written before ConvertDevmode runs,
      // so the output carries that layout even when the conversion then fails.
      const LONG need = kLayout351Size + kLayout351Extra;
      if (*size >= need && output) {
        output->dmSpecVersion = kLayout351Spec;
        output->dmSize = kLayout351Size;
        output->dmDriverVersion = kLayout351Driver;
        output->dmDriverExtra = kLayout351Extra;
        if (input && ConvertDevmode(input, DM_RecordBytes(input), output, need) >= 0) {
          *size = need;
          return 1;
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      *size = need;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    case CDM_DRIVER_DEFAULT: {
      // 220 plus the driver's private size; size is set to this in both outcomes, and the answer 2
      // leaves the filling of defaults to the caller.
      const LONG need = 220 + sizes.driverExtra;
      const bool enough = *size >= need && output;
      *size = need;
      if (enough) return 2;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    default:
      // Unknown modes answer 2 as well, but DrvConvertDevMode fills defaults only for
      // CDM_DRIVER_DEFAULT, so for any other mode it returns FALSE.
      return 2;
  }
}

UI_API BOOL DrvConvertDevMode(LPWSTR printerName, DEVMODEW* input, DEVMODEW* output, LONG* size,
                              DWORD mode) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Dbg_Printf(1, "DDI:DrvConvertDevMode");
    // Only driverExtra enters the default size here: 220 plus kPrivateDevModeSize.
    const ConvertSizes sizes{0x500, kPrivateDevModeSize};
    int answer = ConvertDevmodeCDM(printerName, input, output, size, mode, sizes);
    if (answer == 1) return TRUE;
    if (answer != 2 || mode != CDM_DRIVER_DEFAULT) return FALSE;
    // The printer is opened to learn its driver name, and the defaults are written straight into
    // the caller's output; after a successful open the driver block is freed and the printer
    // closed on every path.
    HANDLE printer = nullptr;
    if (!OpenPrinterW(printerName, &printer, nullptr)) return FALSE;
    BOOL filled = FALSE;
    if (DRIVER_INFO_2W* driver = UI_GetPrinterDriverInfo(printer, 2)) {
      filled = SetDefaultDevMode(reinterpret_cast<PrinterDevMode*>(output), driver->pName,
                                 IsMetricCountryCached()) != 0;
      GlobalFree(reinterpret_cast<HGLOBAL>(driver));
    }
    ClosePrinter(printer);
    return filled;
  });
}

BOOL ConvertDevmodeOut(const PrinterDevMode* working, const DEVMODEW* input, DEVMODEW* output,
                       DWORD outSize) {
  if (!working || !output) return FALSE;
  const DWORD whole = DM_RecordBytes(&working->dm);
  // An input that fails the version check, or whose public size is not 188, 212 or 220, gets the
  // whole working record copied, provided outSize holds it.
  if (!input || MyCheckDevmodeVersion(input) == 0 ||
      (input->dmSize != 188 && input->dmSize != 212 && input->dmSize != 220)) {
    if (outSize < whole) return FALSE;
    std::memcpy(output, working, whole);
    return TRUE;
  }
  const DEVMODEW& w = working->dm;
  // Each part takes the smaller of the two layouts: an input of 188 public and 0 private bytes
  // gives an output header of 188 and 0 whatever the working sizes.
  const DEVMODEW& publicFrom = input->dmSize < w.dmSize ? *input : w;
  const DEVMODEW& privateFrom = input->dmDriverExtra < w.dmDriverExtra ? *input : w;
  // The four header fields are written before conversion, so the output must hold at least the
  // header's bytes.
  if (outSize < kPublicHeader) return FALSE;
  output->dmSpecVersion = publicFrom.dmSpecVersion;
  output->dmSize = publicFrom.dmSize;
  output->dmDriverVersion = privateFrom.dmDriverVersion;
  output->dmDriverExtra = privateFrom.dmDriverExtra;
  // ConvertDevmode then fills the output from the whole working record in the header's layout,
  // bounded by outSize.
  return ConvertDevmode(&w, whole, output, outSize) >= 0;
}
