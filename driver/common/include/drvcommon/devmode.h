// The printer-settings record of the driver family: the public DEVMODEW followed by
// the private part. Its bytes travel between modules and into the spooler's store,
// so every offset is fixed. Building with MFP_SHORT_DEVMODE gives the shorter
// layout of the second graphics build.
#pragma once

#include "win/devmode.h"
#include "win/spooler.h"
#include "win/types.h"

#define PRIV_SIGNATURE 0x56495250u  // "PRIV"

#define DUPLEX_MODE_SIMPLEX 1
#define DUPLEX_MODE_MANUAL 170

#pragma pack(push, 2)

struct WaterMarkBlock {
  WORD InUse;
  WCHAR Name[128];
  WCHAR Text[260];
  WORD Kind;
  WORD Density;
  WCHAR FaceName[32];
  WORD Size;
  WORD Style;
  WORD Angle;
  WORD Position;
#ifndef MFP_SHORT_DEVMODE
  char BmpPath[260];
  WORD BmpDensity;
  WORD BmpSize;
#endif
};

struct OverlayBlock {
  WCHAR name[260];
  DWORD applySel;
  DWORD scale;
#ifndef MFP_SHORT_DEVMODE
  WORD wBrightness;
  WORD wResize;
  WORD wPosition;
#endif
};

struct PrivateDevMode {
  BYTE Signature[4];
  LONG ReverseOrder;
  LONG applySel;
  LONG WMType;
  WaterMarkBlock WaterMark;
  OverlayBlock BG;
  LONG NUp;
  LONG NUpOrder;
  LONG TonerSave;
  LONG Negative;
  LONG Border;
  LONG Density;
  SHORT ImageScale;
  SHORT DuplexMode;
  SHORT Collate;
  SHORT Copies;
  SHORT Orientation;
};

struct PrinterDevMode {
  DEVMODEW dm;
  PrivateDevMode priv;
};

#pragma pack(pop)

#ifndef MFP_SHORT_DEVMODE
constexpr WORD kWaterMarkBlockSize = 1118;
constexpr WORD kOverlayBlockSize = 534;
constexpr WORD kPrivateDevModeSize = 1702;
#else
constexpr WORD kWaterMarkBlockSize = 854;
constexpr WORD kOverlayBlockSize = 528;
constexpr WORD kPrivateDevModeSize = 1432;
#endif
constexpr WORD kPrinterDevModeSize = 220 + kPrivateDevModeSize;

MFP_ASSERT_SIZE(WaterMarkBlock, kWaterMarkBlockSize);
MFP_ASSERT_OFFSET(WaterMarkBlock, Name, 2);
MFP_ASSERT_OFFSET(WaterMarkBlock, Text, 258);
MFP_ASSERT_OFFSET(WaterMarkBlock, Kind, 778);
MFP_ASSERT_OFFSET(WaterMarkBlock, Density, 780);
MFP_ASSERT_OFFSET(WaterMarkBlock, FaceName, 782);
MFP_ASSERT_OFFSET(WaterMarkBlock, Size, 846);
MFP_ASSERT_OFFSET(WaterMarkBlock, Style, 848);
MFP_ASSERT_OFFSET(WaterMarkBlock, Angle, 850);
MFP_ASSERT_OFFSET(WaterMarkBlock, Position, 852);
#ifndef MFP_SHORT_DEVMODE
MFP_ASSERT_OFFSET(WaterMarkBlock, BmpPath, 854);
MFP_ASSERT_OFFSET(WaterMarkBlock, BmpDensity, 1114);
MFP_ASSERT_OFFSET(WaterMarkBlock, BmpSize, 1116);
MFP_ASSERT_OFFSET(OverlayBlock, wBrightness, 528);
MFP_ASSERT_OFFSET(OverlayBlock, wResize, 530);
MFP_ASSERT_OFFSET(OverlayBlock, wPosition, 532);
#endif
MFP_ASSERT_SIZE(OverlayBlock, kOverlayBlockSize);
MFP_ASSERT_OFFSET(OverlayBlock, applySel, 520);
MFP_ASSERT_OFFSET(OverlayBlock, scale, 524);

// Offsets below are from the start of PrinterDevMode, as the stored format gives them.
#define MFP_ASSERT_PRIV(field, off) \
  static_assert(220 + offsetof(PrivateDevMode, field) == (off), "PrivateDevMode." #field)
MFP_ASSERT_SIZE(PrivateDevMode, kPrivateDevModeSize);
MFP_ASSERT_SIZE(PrinterDevMode, kPrinterDevModeSize);
MFP_ASSERT_OFFSET(PrinterDevMode, priv, 220);
MFP_ASSERT_PRIV(Signature, 220);
MFP_ASSERT_PRIV(ReverseOrder, 224);
MFP_ASSERT_PRIV(applySel, 228);
MFP_ASSERT_PRIV(WMType, 232);
MFP_ASSERT_PRIV(WaterMark, 236);
#ifndef MFP_SHORT_DEVMODE
MFP_ASSERT_PRIV(BG, 1354);
MFP_ASSERT_PRIV(NUp, 1888);
MFP_ASSERT_PRIV(NUpOrder, 1892);
MFP_ASSERT_PRIV(TonerSave, 1896);
MFP_ASSERT_PRIV(Negative, 1900);
MFP_ASSERT_PRIV(Border, 1904);
MFP_ASSERT_PRIV(Density, 1908);
MFP_ASSERT_PRIV(ImageScale, 1912);
MFP_ASSERT_PRIV(DuplexMode, 1914);
MFP_ASSERT_PRIV(Collate, 1916);
MFP_ASSERT_PRIV(Copies, 1918);
MFP_ASSERT_PRIV(Orientation, 1920);
static_assert(kPrinterDevModeSize == 1922);
#else
MFP_ASSERT_PRIV(BG, 1090);
MFP_ASSERT_PRIV(NUp, 1618);
MFP_ASSERT_PRIV(NUpOrder, 1622);
MFP_ASSERT_PRIV(TonerSave, 1626);
MFP_ASSERT_PRIV(Negative, 1630);
MFP_ASSERT_PRIV(Border, 1634);
MFP_ASSERT_PRIV(Density, 1638);
MFP_ASSERT_PRIV(ImageScale, 1642);
MFP_ASSERT_PRIV(DuplexMode, 1644);
MFP_ASSERT_PRIV(Collate, 1646);
MFP_ASSERT_PRIV(Copies, 1648);
MFP_ASSERT_PRIV(Orientation, 1650);
static_assert(kPrinterDevModeSize == 1652);
#endif
#undef MFP_ASSERT_PRIV

// A logical form: a forms-database entry with its paper id and its own copy of the
// name (built in memory only; pName points at formName).
// 108 bytes of fields; as an array element it keeps the pointer's alignment.
struct LogicalForm {
  FORM_INFO_1W info;
  LONG paperId;
  WCHAR formName[32];
};
MFP_ASSERT_OFFSET(LogicalForm, paperId, 40);
MFP_ASSERT_OFFSET(LogicalForm, formName, 44);
MFP_ASSERT_SIZE(LogicalForm, 112);

// Fills the whole record with zeros and the defaults; printerName may be null.
int SetDefaultDevMode(PrinterDevMode* record, LPCWSTR printerName, int metric);

// Merges the caller's record (srcSize bytes readable at src) into the working
// record. 1 also when a pointer is null; 0 when the versions cannot be converted.
int ValidateSetDevMode(PrinterDevMode* dst, const DEVMODEW* src, DWORD srcSize);

// Copies the public and private parts across record versions, keeping dst's own
// sizes. srcSize and dstSize are the bytes readable at src and writable at dst; no
// byte outside them is touched. Answers the bytes copied, or -1 (also when either
// header is damaged, see DM_RecordBytes).
LONG ConvertDevmode(const DEVMODEW* src, DWORD srcSize, DEVMODEW* dst, DWORD dstSize);

// The dmSpecVersion implied by dmSize; 0 for a null record.
WORD MyCheckDevmodeVersion(const DEVMODEW* record);

// The bytes of a caller's record that this module may read: its public part (dmSize) and
// as much of its private part (dmDriverExtra) as this module's own private part holds. A
// public part of any size between its 72-byte header and the 220 bytes of the current
// layout is a record (its dmSpecVersion tells its version); a larger private part, or
// another driver's, is read no further than ours would be. 0 for a null record or a damaged
// header, which is then read no further: a public part shorter than its own header, or one
// longer than any layout, would put the private part anywhere. Only the header's first 72
// bytes are read.
DWORD DM_RecordBytes(const DEVMODEW* record);

// Copies at most count - 1 units and zero-fills the rest of the count-unit field.
void DM_CopyWStr(WCHAR* dst, const WCHAR* src, int count);

int DM_LocatePaperInx(int paperId);
int DM_LocateResInx(int dpi);

// 0 a form matched, 1 custom size (clamped), 2 nothing matched.
int GetDatabaseForms(HMODULE module, HANDLE printer, PrinterDevMode* record);

// The logical forms in one fixed GlobalAlloc block (the caller frees it with
// GlobalFree); null on failure.
LogicalForm* EnumLogicalForms(HMODULE module, HANDLE printer, DWORD* count);
