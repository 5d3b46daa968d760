// The public printing-settings record (DEVMODEW) and its constants. Shared by the
// spooler, the graphics engine and the printer-driver modules.
#pragma once

#include "win/types.h"

// Declares DEVMODEW, the fixed 220-byte printing-settings record, with the dmFields bits and the
// values its members take. The size and offset assertions pin the layout so the record can pass
// between modules as raw bytes. Both name lengths count WCHARs, so 32 characters take 64 bytes,
// which is why dmSpecVersion sits at offset 64.
#define CCHDEVICENAME 32
#define CCHFORMNAME 32

// dmFields bits.
#define DM_ORIENTATION 0x00000001u
#define DM_PAPERSIZE 0x00000002u
#define DM_PAPERLENGTH 0x00000004u
#define DM_PAPERWIDTH 0x00000008u
#define DM_SCALE 0x00000010u
#define DM_POSITION 0x00000020u
#define DM_NUP 0x00000040u
#define DM_COPIES 0x00000100u
#define DM_DEFAULTSOURCE 0x00000200u
#define DM_PRINTQUALITY 0x00000400u
#define DM_COLOR 0x00000800u
#define DM_DUPLEX 0x00001000u
#define DM_YRESOLUTION 0x00002000u
#define DM_TTOPTION 0x00004000u
#define DM_COLLATE 0x00008000u
#define DM_FORMNAME 0x00010000u
#define DM_LOGPIXELS 0x00020000u
#define DM_BITSPERPEL 0x00040000u
#define DM_PELSWIDTH 0x00080000u
#define DM_PELSHEIGHT 0x00100000u
#define DM_DISPLAYFLAGS 0x00200000u
#define DM_DISPLAYFREQUENCY 0x00400000u
#define DM_ICMMETHOD 0x00800000u
#define DM_ICMINTENT 0x01000000u
#define DM_MEDIATYPE 0x02000000u
#define DM_DITHERTYPE 0x04000000u

#define DM_SPECVERSION 0x0401

#define DMORIENT_PORTRAIT 1
#define DMORIENT_LANDSCAPE 2

#define DMPAPER_LETTER 1
#define DMPAPER_LEGAL 5
#define DMPAPER_EXECUTIVE 7
#define DMPAPER_A4 9
#define DMPAPER_A5 11
#define DMPAPER_B5 13
#define DMPAPER_ENV_10 20
#define DMPAPER_ENV_DL 27
#define DMPAPER_ENV_C5 28
#define DMPAPER_ENV_MONARCH 37
#define DMPAPER_JAPANESE_POSTCARD 43
// With DMPAPER_USER, the custom size is given in dmPaperLength and dmPaperWidth, flagged by
// DM_PAPERLENGTH and DM_PAPERWIDTH.
#define DMPAPER_USER 256

#define DMBIN_UPPER 1
#define DMBIN_MANUAL 4
#define DMBIN_AUTO 7
#define DMBIN_CASSETTE 14
#define DMBIN_USER 256

#define DMCOLOR_MONOCHROME 1
#define DMCOLOR_COLOR 2

#define DMDUP_SIMPLEX 1
#define DMDUP_VERTICAL 2
#define DMDUP_HORIZONTAL 3

#define DMTT_BITMAP 1
#define DMTT_DOWNLOAD 2
#define DMTT_SUBDEV 3

#define DMCOLLATE_FALSE 0
#define DMCOLLATE_TRUE 1

#define DMNUP_SYSTEM 1
#define DMNUP_ONEUP 2

#define DMMEDIA_STANDARD 1
#define DMMEDIA_TRANSPARENCY 2
#define DMMEDIA_GLOSSY 3
#define DMMEDIA_USER 256

// Negative values in dmPrintQuality name a quality level; a positive value there is a resolution
// in dots per inch.
#define DMRES_DRAFT (-1)
#define DMRES_LOW (-2)
#define DMRES_MEDIUM (-3)
#define DMRES_HIGH (-4)

// 220 bytes; only the printer members of the display/printer unions are named.
struct DEVMODEW {
  WCHAR dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  // A reader uses a member only when its DM_ bit is set here, for example DM_COPIES (0x100) before
  // trusting dmCopies.
  DWORD dmFields;
  SHORT dmOrientation;
  SHORT dmPaperSize;
  SHORT dmPaperLength;
  SHORT dmPaperWidth;
  SHORT dmScale;
  SHORT dmCopies;
  SHORT dmDefaultSource;
  SHORT dmPrintQuality;
  SHORT dmColor;
  SHORT dmDuplex;
  SHORT dmYResolution;
  SHORT dmTTOption;
  SHORT dmCollate;
  WCHAR dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  // Shares its place with the display flags, which DM_DISPLAYFLAGS marks instead of DM_NUP.
  DWORD dmNup;
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};
typedef DEVMODEW* PDEVMODEW;
typedef DEVMODEW* LPDEVMODEW;
// The asserted offsets follow with no padding: thirteen SHORTs from 76 end at 102, the form name
// ends at 166, dmLogPixels fills 166 to 168, and thirteen DWORDs from 168 end at 220.
MFP_ASSERT_SIZE(DEVMODEW, 220);
MFP_ASSERT_OFFSET(DEVMODEW, dmSpecVersion, 64);
MFP_ASSERT_OFFSET(DEVMODEW, dmFields, 72);
MFP_ASSERT_OFFSET(DEVMODEW, dmOrientation, 76);
MFP_ASSERT_OFFSET(DEVMODEW, dmPrintQuality, 90);
MFP_ASSERT_OFFSET(DEVMODEW, dmCollate, 100);
MFP_ASSERT_OFFSET(DEVMODEW, dmFormName, 102);
MFP_ASSERT_OFFSET(DEVMODEW, dmLogPixels, 166);
MFP_ASSERT_OFFSET(DEVMODEW, dmBitsPerPel, 168);
MFP_ASSERT_OFFSET(DEVMODEW, dmNup, 180);
MFP_ASSERT_OFFSET(DEVMODEW, dmMediaType, 196);
MFP_ASSERT_OFFSET(DEVMODEW, dmDitherType, 200);
MFP_ASSERT_OFFSET(DEVMODEW, dmPanningHeight, 216);
