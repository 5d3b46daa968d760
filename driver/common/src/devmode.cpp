// The printer-settings record: defaults, the merge of a caller's record with its
// range checks, the copy between record versions and the match against the forms
// database.
#include "drvcommon/devmode.h"

#include <algorithm>
#include <cstring>

#include "drvcommon/debug.h"
#include "drvcommon/tables.h"
#include "win/base.h"

// The user-interface module carries the paper names in its string table and links
// the platform's string loader; the graphics module has neither, and its logical
// forms keep empty names.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) __attribute__((weak));

namespace {

// The dmFields value SetDefaultDevMode gives each new record; ValidateSetDevMode then only sets or
// clears single bits in it.
constexpr DWORD kDefaultFields = 0x0200EF03u;
// All three bits must be set for IsCustomRequest to treat a record as a custom size.
constexpr DWORD kCustomPaperBits = DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
constexpr size_t kPublicHeader = 72;  // through dmFields: enough to read sizes and version

// Units before the terminator within a field of `count` units; `count` when the
// field holds no terminator.
size_t FieldLength(const WCHAR* s, size_t count) {
  size_t n = 0;
  while (n < count && s[n]) ++n;
  return n;
}

// A custom size is asked for only when the paper-size, length and width bits are all set and the
// paper code is DMPAPER_USER or 0; a record with just length and width set does not count.
bool IsCustomRequest(const DEVMODEW& dm) {
  return (dm.dmFields & kCustomPaperBits) == kCustomPaperBits &&
         (dm.dmPaperSize == DMPAPER_USER || dm.dmPaperSize == 0);
}

// True when some row of the media table, scanned up to its zero id, has this id in its low 16 bits
// and bit 0 of enabled set; disabled or unlisted media are refused.
bool IsEnabledMedia(DWORD media) {
  for (int i = 0; MediaTypeTable[i].id != 0; ++i)
    if (static_cast<DWORD>(static_cast<WORD>(MediaTypeTable[i].id)) == media &&
        (MediaTypeTable[i].enabled & 1))
      return true;
  return false;
}

// A watermark is kept only whole: both strings and the face name must end inside their fields,
// density must be 20..100, size 1..288, style at most 3, angle at most 360 and position at most 1;
// one bad field drops the whole block.
bool ValidWaterMark(const WaterMarkBlock& w) {
  return FieldLength(w.Name, 128) < 128 && FieldLength(w.Text, 128) < 128 && w.Density >= 20 &&
         w.Density <= 100 && FieldLength(w.FaceName, 32) < 32 && w.Size >= 1 && w.Size <= 288 &&
         w.Style <= 3 && w.Angle <= 360 && w.Position <= 1;
}

}  // namespace

// Copies at most count-1 units and zero-fills the rest, so dst always ends with a terminator; a
// null src gives an all-zero field. Example: count 4 and src "abcdef" give a, b, c, 0.
void DM_CopyWStr(WCHAR* dst, const WCHAR* src, int count) {
  if (!dst || count <= 0) return;
  int i = 0;
  if (src)
    for (; i < count - 1 && src[i]; ++i) dst[i] = src[i];
  for (; i < count; ++i) dst[i] = 0;
}

// Index of the first enabled row whose code equals paperId's low 16 bits, or -1; the scan stops at
// the table's zero-code row, so a disabled or unlisted paper gives -1.
int DM_LocatePaperInx(int paperId) {
  for (int i = 0; PaperFormatTable[i].code != 0; ++i)
    if (PaperFormatTable[i].code == static_cast<WORD>(paperId) && PaperFormatTable[i].enabled == 1)
      return i;
  return -1;
}

// Same scan over the resolution table, matched on the horizontal dpi only.
int DM_LocateResInx(int dpi) {
  for (int i = 0; ResolutionTable[i].code != 0; ++i)
    if (ResolutionTable[i].xDpi == dpi && ResolutionTable[i].enabled == 1) return i;
  return -1;
}

// Zeroes the whole record, then fills the public and private parts with defaults; it returns 1 in
// every case, even for a null record.
int SetDefaultDevMode(PrinterDevMode* record, LPCWSTR printerName, int metric) {
  Dbg_Printf(1, "SetDefaultDevMode");
  if (!record) return 1;
  // Every field not set below stays zero, in both the public and the private part.
  std::memset(record, 0, sizeof *record);
  DEVMODEW& dm = record->dm;
  // A longer printer name is cut to CCHDEVICENAME-1 units.
  DM_CopyWStr(dm.dmDeviceName, printerName, CCHDEVICENAME);
  dm.dmSpecVersion = DM_SPECVERSION;
  dm.dmDriverVersion = 0x500;
  dm.dmSize = sizeof(DEVMODEW);
  // dmDriverExtra announces the private part that follows the public record.
  dm.dmDriverExtra = kPrivateDevModeSize;
  dm.dmFields = kDefaultFields;
  dm.dmOrientation = DMORIENT_PORTRAIT;
  // A non-zero metric picks A4, otherwise Letter.
  dm.dmPaperSize = metric ? DMPAPER_A4 : DMPAPER_LETTER;
  int inx = DM_LocatePaperInx(dm.dmPaperSize);
  // When the paper is missing or disabled in the table, length and width stay 0. Otherwise table
  // sizes are divided by 10: a row width of 21000 becomes 2100.
  if (inx >= 0) {
    dm.dmPaperLength = static_cast<SHORT>(PaperFormatTable[inx].length / 10);
    dm.dmPaperWidth = static_cast<SHORT>(PaperFormatTable[inx].width / 10);
  }
  dm.dmScale = 100;
  dm.dmCopies = 1;
  dm.dmDefaultSource = DMBIN_CASSETTE;
  dm.dmPrintQuality = 600;
  dm.dmColor = DMCOLOR_MONOCHROME;
#ifndef MFP_SHORT_DEVMODE
  dm.dmDuplex = DMDUP_SIMPLEX;
#else
  dm.dmDuplex = 0;
#endif
  dm.dmYResolution = 600;
  dm.dmTTOption = DMTT_BITMAP;
  dm.dmCollate = DMCOLLATE_FALSE;
  dm.dmNup = DMNUP_SYSTEM;
  dm.dmMediaType = DMMEDIA_STANDARD;
  dm.dmDitherType = 257;

  PrivateDevMode& p = record->priv;
  // This signature is what ValidateSetDevMode looks for before it takes a caller's private part.
  std::memcpy(p.Signature, "PRIV", 4);
  p.applySel = 1;
  p.NUp = 1;
  p.NUpOrder = 1;
  p.Density = 4;
  p.ImageScale = 100;
  p.DuplexMode = DUPLEX_MODE_SIMPLEX;
  // Private collate and orientation copy the public values set above, so these lines must come
  // after them.
  p.Collate = dm.dmCollate;
  p.Copies = 1;
  p.Orientation = dm.dmOrientation;
  return 1;
}

// Known public sizes map to a fixed spec version, and any other size falls back to the record's
// own dmSpecVersion. So 0 comes back for null, or for an unknown size with a zero version, and
// ConvertDevmode treats that as failure.
WORD MyCheckDevmodeVersion(const DEVMODEW* record) {
  if (!record) return 0;
  switch (record->dmSize) {
    case 188:
      return 0x320;
    case 212:
      return 0x400;
    case 220:
      return 0x401;
    default:
      return record->dmSpecVersion;
  }
}

// Bytes a record claims: its public size plus its private size capped at kPrivateDevModeSize. The
// result is 0 (damaged) when dmSize is below the header or above DEVMODEW. Example: dmSize 212
// with an extra larger than the cap gives 212 + kPrivateDevModeSize.
DWORD DM_RecordBytes(const DEVMODEW* record) {
  if (!record) return 0;
  const WORD size = record->dmSize;
  if (size < kPublicHeader || size > sizeof(DEVMODEW)) return 0;
  return DWORD{size} + std::min(record->dmDriverExtra, kPrivateDevModeSize);
}

// Copies src into dst's layout. The public part is copied up to the smaller of both sizes and both
// buffer lengths. The private part goes from just after src's public part to just after dst's,
// again bounded on both sides. dst keeps its own version, size and extra; the result is the number
// of bytes copied, or -1.
LONG ConvertDevmode(const DEVMODEW* src, DWORD srcSize, DEVMODEW* dst, DWORD dstSize) {
  if (!src || !dst || srcSize < kPublicHeader || dstSize < kPublicHeader) {
    Dbg_Printf(4, "ConvertDevmode:: NULL");
    return -1;
  }
  if (!DM_RecordBytes(src) || !DM_RecordBytes(dst)) {
    Dbg_Printf(4, "ConvertDevmode:: damaged record");
    return -1;
  }
  if (MyCheckDevmodeVersion(src) == 0 || MyCheckDevmodeVersion(dst) == 0) {
    Dbg_Printf(4, "ConvertDevmode:: MyCheckDevmodeVersion fail");
    return -1;
  }
  // dst's identity fields are saved because the public memmove overwrites them with src's.
  const WORD driverVersion = dst->dmDriverVersion;
  const WORD size = dst->dmSize;
  const WORD extra = dst->dmDriverExtra;
  const WORD specVersion = MyCheckDevmodeVersion(dst);
  const WORD srcPublic = src->dmSize;
  const WORD srcExtra = src->dmDriverExtra;

  // Every count is bounded by the bytes the caller said are there.
  size_t publicBytes = std::min<size_t>({size, srcPublic, srcSize, dstSize});
  // Private bytes available past each public part; 0 when the buffer ends inside it.
  size_t srcPrivAvail = srcSize > srcPublic ? srcSize - srcPublic : 0;
  size_t dstPrivAvail = dstSize > size ? dstSize - size : 0;
  // Worked case: dst has 220 public bytes, src 212, both have extra E, srcSize is 212+E and
  // dstSize is large. Then publicBytes is 212 and privateBytes is E, read from src+212 and written
  // at dst+220.
  size_t privateBytes = std::min<size_t>({extra, srcExtra, srcPrivAvail, dstPrivAvail});

  BYTE* out = reinterpret_cast<BYTE*>(dst);
  const BYTE* in = reinterpret_cast<const BYTE*>(src);
  // Bytes of dst beyond publicBytes keep their old contents, so a shorter source leaves dst's
  // values in the newer fields.
  std::memmove(out, in, publicBytes);
  dst->dmSpecVersion = specVersion;
  dst->dmDriverVersion = driverVersion;
  dst->dmSize = size;
  dst->dmDriverExtra = extra;
  // memmove tolerates src and dst overlapping.
  if (privateBytes) std::memmove(out + size, in + srcPublic, privateBytes);
  return static_cast<LONG>(publicBytes + privateBytes);
}

// Merges a caller's record into dst field by field: a requested field is taken only if its value
// passes its range check, otherwise dst keeps its own. Returns 1, also for null pointers, or 0
// when the caller's record cannot be converted.
int ValidateSetDevMode(PrinterDevMode* dst, const DEVMODEW* src, DWORD srcSize) {
  Dbg_Printf(1, "ValidateSetDevMode in");
  if (!src) {
    Dbg_Printf(4, "ValidateSetDevMode:: src buffer null");
    return 1;
  }
  if (!dst) {
    Dbg_Printf(4, "ValidateSetDevMode:: dst buffer null");
    return 1;
  }
  // scratch starts as a copy of dst, so the conversion fills any field the caller's shorter record
  // lacks with dst's own value. s and sp then read the caller's values in this driver's layout.
  PrinterDevMode scratch;
  std::memcpy(&scratch, dst, sizeof scratch);
  if (ConvertDevmode(src, srcSize, &scratch.dm, sizeof scratch) <= 0) {
    Dbg_Printf(4, "ValidateSetDevMode:: ConvertDevmode Fail");
    return 0;
  }
  const DEVMODEW& s = scratch.dm;
  const PrivateDevMode& sp = scratch.priv;
  DEVMODEW& d = dst->dm;
  PrivateDevMode& dp = dst->priv;
  const DWORD fields = s.dmFields;

  if (fields & DM_DEFAULTSOURCE) {
    d.dmDefaultSource = s.dmDefaultSource;
    d.dmFields |= DM_DEFAULTSOURCE;
  }
  // Public and private orientation are checked separately, so one can be taken while the other is
  // refused.
  if (fields & DM_ORIENTATION) {
    if (s.dmOrientation == 1 || s.dmOrientation == 2) {
      d.dmOrientation = s.dmOrientation;
      d.dmFields |= DM_ORIENTATION;
    }
    if (sp.Orientation == 1 || sp.Orientation == 2) dp.Orientation = sp.Orientation;
  }
  // A custom size wins over a listed paper. It clears the form name and its bit, so
  // GetDatabaseForms later keeps the size instead of looking up a form.
  if (IsCustomRequest(s)) {
    d.dmPaperLength = s.dmPaperLength;
    d.dmPaperWidth = s.dmPaperWidth;
    d.dmFields = (d.dmFields & ~DM_FORMNAME) | kCustomPaperBits;
    d.dmPaperSize = DMPAPER_USER;
    std::memset(d.dmFormName, 0, sizeof d.dmFormName);
  } else if ((fields & DM_PAPERSIZE) && s.dmPaperSize != 0) {
    int inx = DM_LocatePaperInx(s.dmPaperSize);
    if (inx >= 0) {
      Dbg_Printf(1, "ValidateSetDevMode:: DM_PAPERSIZE inx = %d", inx);
      Dbg_Printf(1, "ValidateSetDevMode:: dmPaperSize = %d", s.dmPaperSize);
      d.dmPaperSize = s.dmPaperSize;
      d.dmPaperLength = s.dmPaperLength;
      d.dmPaperWidth = s.dmPaperWidth;
      d.dmFields = (d.dmFields & ~(DM_PAPERLENGTH | DM_PAPERWIDTH | DM_FORMNAME)) | DM_PAPERSIZE;
    }
  }
  // Scale is taken whenever it lies in 25..400, whatever dmFields says.
  if (s.dmScale >= 25 && s.dmScale <= 400) d.dmScale = s.dmScale;
  if (fields & DM_COPIES) {
    if (s.dmCopies >= 1 && s.dmCopies <= 99) {
      d.dmCopies = s.dmCopies;
      d.dmFields |= DM_COPIES;
    }
    if (sp.Copies >= 1 && sp.Copies <= 99) dp.Copies = sp.Copies;
  }
  // A print quality is taken only if the resolution table has an enabled row for it, and the
  // vertical resolution is set to the same value.
  if ((fields & DM_PRINTQUALITY) && DM_LocateResInx(s.dmPrintQuality) >= 0) {
    d.dmPrintQuality = d.dmYResolution = s.dmPrintQuality;
    d.dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
  }
  // Colour is forced to monochrome whatever the caller asked.
  if (fields & DM_COLOR) {
    d.dmColor = DMCOLOR_MONOCHROME;
    d.dmFields |= DM_COLOR;
  }
  // Only DMTT_BITMAP is accepted as a TrueType option.
  if ((fields & DM_TTOPTION) && s.dmTTOption == DMTT_BITMAP) {
    d.dmTTOption = s.dmTTOption;
    d.dmFields |= DM_TTOPTION;
  }
  if (fields & DM_COLLATE) {
    if (s.dmCollate == 0 || s.dmCollate == 1) {
      d.dmCollate = s.dmCollate;
      d.dmFields |= DM_COLLATE;
    }
    if (sp.Collate == 0 || sp.Collate == 1) dp.Collate = sp.Collate;
  }
  if ((fields & DM_MEDIATYPE) && IsEnabledMedia(s.dmMediaType)) {
    d.dmMediaType = s.dmMediaType;
    d.dmFields |= DM_MEDIATYPE;
  }
#ifndef MFP_SHORT_DEVMODE
  // In this build the public duplex is always simplex; only the private DuplexMode below can
  // change.
  d.dmDuplex = DMDUP_SIMPLEX;
#else
  // Duplex 0..3 is taken; any other value clears both the value and its bit.
  if (fields & DM_DUPLEX) {
    if (s.dmDuplex >= 0 && s.dmDuplex <= 3) {
      d.dmDuplex = s.dmDuplex;
      d.dmFields |= DM_DUPLEX;
    } else {
      d.dmDuplex = 0;
      d.dmFields &= ~DM_DUPLEX;
    }
  }
#endif

  // The private part counts only when it is ours: our size, our signature, and all
  // of it within what the caller handed over.
  const BYTE* srcPriv = reinterpret_cast<const BYTE*>(src) + src->dmSize;
  // s.dmDriverExtra is dst's own size, put back by ConvertDevmode, so this asks that the caller's
  // private part be exactly as long as ours.
  bool ours = src->dmDriverExtra == s.dmDriverExtra &&
              static_cast<size_t>(src->dmSize) + src->dmDriverExtra <= srcSize &&
              std::memcmp(srcPriv, "PRIV", 4) == 0;
  if (ours) {
    // The caller's private bytes replace scratch.priv whole, so from here on sp reads the caller's
    // values directly rather than the bounded copy made by ConvertDevmode.
    std::memcpy(&scratch.priv, srcPriv, sizeof scratch.priv);
    if (sp.ReverseOrder == 0 || sp.ReverseOrder == 1) dp.ReverseOrder = sp.ReverseOrder;
    if (sp.ImageScale >= 25 && sp.ImageScale <= 400) dp.ImageScale = sp.ImageScale;
    // Only 1, or a count for which Lib_GetNUPLayout has a table, is taken.
    if (sp.NUp == 1 || sp.NUp == 2 || sp.NUp == 4 || sp.NUp == 9 || sp.NUp == 16) dp.NUp = sp.NUp;
    if (sp.NUpOrder >= 1 && sp.NUpOrder <= 4) dp.NUpOrder = sp.NUpOrder;
    if (sp.applySel == 1 || sp.applySel == 2) dp.applySel = sp.applySel;
    if (sp.Border >= 0 && sp.Border <= 2) dp.Border = sp.Border;
    if (sp.Density >= 1 && sp.Density <= 7) dp.Density = sp.Density;
    if (sp.TonerSave == 0 || sp.TonerSave == 1) dp.TonerSave = sp.TonerSave;
    if (sp.Negative == 0 || sp.Negative == 1) dp.Negative = sp.Negative;
#ifndef MFP_SHORT_DEVMODE
    if (sp.DuplexMode == DUPLEX_MODE_SIMPLEX || sp.DuplexMode == DUPLEX_MODE_MANUAL)
      dp.DuplexMode = sp.DuplexMode;
#else
    dp.DuplexMode = 0;
#endif
    // WMType chooses which block is checked and copied: 1 the background, whose name must end
    // within 260 units, and 0 the text watermark. A failing block leaves dst's copy in place, but
    // WMType still changes.
    if (sp.WMType == 0 || sp.WMType == 1) {
      dp.WMType = sp.WMType;
      if (sp.WMType == 1) {
        if (FieldLength(sp.BG.name, 260) < 260) std::memcpy(&dp.BG, &sp.BG, sizeof dp.BG);
      } else if (ValidWaterMark(sp.WaterMark)) {
        std::memcpy(&dp.WaterMark, &sp.WaterMark, sizeof dp.WaterMark);
#ifndef MFP_SHORT_DEVMODE
        dp.WaterMark.BmpPath[sizeof dp.WaterMark.BmpPath - 1] = 0;  // a path ends in its field
#endif
      }
    }
  }
  Dbg_Printf(1, "ValidateSetDevMode Out");
  return 1;
}

// Builds one list: the table's papers first, then the forms database entries whose
// ImageableArea.left is 3, with ImageableArea.top read as their paper id. Returns a GPTR block
// that the caller frees with GlobalFree, with *count its length, or null with *count 0.
LogicalForm* EnumLogicalForms(HMODULE module, HANDLE printer, DWORD* count) {
  if (count) *count = 0;
  DWORD needed = 0, returned = 0;
  // The first call, with no buffer, must fail with ERROR_INSUFFICIENT_BUFFER to report the size;
  // success or any other error ends here.
  SetLastError(0);
  if (EnumFormsW(printer, 1, nullptr, 0, &needed, &returned) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    Dbg_Printf(1, "ENUMFORMS");
    return nullptr;
  }
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, needed ? needed : 1);
  BYTE* forms = block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr;
  // The second call fills the buffer. The returned count is rejected if that many structures would
  // not fit in needed bytes.
  if (!forms || !EnumFormsW(printer, 1, forms, needed, &needed, &returned) ||
      static_cast<size_t>(returned) * sizeof(FORM_INFO_1W) > needed) {
    Dbg_Printf(1, "ENUMFORMS");
    if (block) {
      GlobalUnlock(block);
      GlobalFree(block);
    }
    return nullptr;
  }
  // Each entry is copied out of the byte buffer rather than read in place through a cast.
  auto formAt = [&](DWORD i) {
    FORM_INFO_1W f;
    std::memcpy(&f, forms + i * sizeof(FORM_INFO_1W), sizeof f);
    return f;
  };
  DWORD marked = 0;
  for (DWORD i = 0; i < returned; ++i)
    if (formAt(i).ImageableArea.left == 3) ++marked;

  DWORD total = marked + PAPER_ROWS;
  HGLOBAL listBlock = GlobalAlloc(GPTR, static_cast<SIZE_T>(total) * sizeof(LogicalForm));
  LogicalForm* list = listBlock ? static_cast<LogicalForm*>(GlobalLock(listBlock)) : nullptr;
  if (!list) {
    Dbg_Printf(1, "Alocatelogical form fail");
    if (listBlock) GlobalFree(listBlock);
    GlobalUnlock(block);
    GlobalFree(block);
    return nullptr;
  }
  // GPTR zeroed the list, so a paper whose name is not loaded keeps an empty name.
  for (int i = 0; i < PAPER_ROWS; ++i) {
    const PaperFormat& row = PaperFormatTable[i];
    LogicalForm& lf = list[i];
    lf.info.Flags = FORM_PRINTER;
    // Table sizes are multiplied by 10 into form units, and GetDatabaseForms divides those by 100.
    lf.info.Size = SIZEL{row.width * 10, row.length * 10};
    lf.info.ImageableArea = RECTL{0, 0, row.width * 10, row.length * 10};
    lf.paperId = row.code;
    // LoadStringW is a weak symbol: its address is null where the string loader is not linked, and
    // the names stay empty.
    if (LoadStringW) {
      WCHAR name[CCHFORMNAME + 1] = {};
      if (LoadStringW(module, static_cast<UINT>(row.nameId), name, CCHFORMNAME) > 0)
        DM_CopyWStr(lf.formName, name, CCHFORMNAME);
    }
    // pName points into the list itself, so names stay valid after the forms buffer is freed
    // below.
    lf.info.pName = lf.formName;
  }
  DWORD n = PAPER_ROWS;
  for (DWORD i = 0; i < returned; ++i) {
    FORM_INFO_1W f = formAt(i);
    if (f.ImageableArea.left != 3) continue;
    LogicalForm& lf = list[n++];
    lf.info = f;
    lf.paperId = f.ImageableArea.top;
    DM_CopyWStr(lf.formName, f.pName, CCHFORMNAME);
    lf.info.pName = lf.formName;
  }
  GlobalUnlock(block);
  GlobalFree(block);
  if (count) *count = total;
  return list;
}

// Fits the record's paper to a form. Returns 1 for a custom size, clamped to width 762..2159 and
// length 1270..3556. Returns 0 when a form matches by paper code (if DM_PAPERSIZE is set) or else
// by exact form name. Returns 2 for a null record, no forms or no match.
int GetDatabaseForms(HMODULE module, HANDLE printer, PrinterDevMode* record) {
  if (!record) return 2;
  DEVMODEW& dm = record->dm;
  if (IsCustomRequest(dm)) {
    dm.dmPaperWidth = std::clamp<SHORT>(dm.dmPaperWidth, 762, 2159);
    dm.dmPaperLength = std::clamp<SHORT>(dm.dmPaperLength, 1270, 3556);
    return 1;
  }
  DWORD count = 0;
  LogicalForm* list = EnumLogicalForms(module, printer, &count);
  if (!list || count == 0) {
    Dbg_Printf(1, "GetDatabaseForms");
    if (list) GlobalFree(reinterpret_cast<HGLOBAL>(list));
    return 2;
  }
  const LogicalForm* match = nullptr;
  if (dm.dmFields & DM_PAPERSIZE) {
    // The first match wins, and the table's papers come before database forms.
    for (DWORD i = 0; i < count && !match; ++i)
      if (list[i].paperId == dm.dmPaperSize) match = &list[i];
  } else if (dm.dmFields & DM_FORMNAME) {
    size_t len = FieldLength(dm.dmFormName, CCHFORMNAME);
    // Names match only with equal length and equal units, so a prefix does not match.
    for (DWORD i = 0; i < count && !match; ++i)
      if (FieldLength(list[i].formName, CCHFORMNAME) == len &&
          std::memcmp(list[i].formName, dm.dmFormName, len * sizeof(WCHAR)) == 0)
        match = &list[i];
  }
  int result = 2;
  if (match) {
    // Form sizes are divided by 100: a table width of 21000 is 210000 in the list and 2100 here,
    // the same value SetDefaultDevMode gets by dividing by 10.
    dm.dmPaperWidth = static_cast<SHORT>(match->info.Size.cx / 100);
    dm.dmPaperLength = static_cast<SHORT>(match->info.Size.cy / 100);
    dm.dmPaperSize = static_cast<SHORT>(match->paperId);
    DM_CopyWStr(dm.dmFormName, match->formName, CCHFORMNAME);
    result = 0;
  } else {
    // Nothing matched: the record takes the fallback paper whole (A4 in metric
    // countries, else Letter), so that its size, name and bits agree.
    int paper = IsMetricCountryCached() ? DMPAPER_A4 : DMPAPER_LETTER;
    const PaperFormat& row = PaperFormatTable[LocatePaperFormatIdx(paper)];
    dm.dmPaperSize = static_cast<SHORT>(paper);
    dm.dmPaperWidth = static_cast<SHORT>(row.width / 10);
    dm.dmPaperLength = static_cast<SHORT>(row.length / 10);
    std::memset(dm.dmFormName, 0, sizeof dm.dmFormName);
    // Clearing the form-name, length and width bits leaves the paper code as the only size source.
    dm.dmFields = (dm.dmFields & ~(DM_FORMNAME | DM_PAPERLENGTH | DM_PAPERWIDTH)) | DM_PAPERSIZE;
  }
  // The list is a fixed GPTR block, so its pointer is also its handle for GlobalFree.
  GlobalFree(reinterpret_cast<HGLOBAL>(list));
  return result;
}
