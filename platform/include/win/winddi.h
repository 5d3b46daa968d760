// Graphics driver interface (DDI) types and constants as a user-mode printer graphics
// driver sees them: surface, clip, brush, path, palette-translation and font objects,
// the driver's enable data and hook table, and the device information records.
#pragma once

#include "win/types.h"
#include "win/wingdi_types.h"

typedef ULONG FLONG;
// FIX is the DDI's 28.4 fixed-point number: the low 4 bits are the fraction, so 16 is 1.0 and 24
// is 1.5; POINTFIX and RECTFX hold such values.
typedef LONG FIX;
typedef ULONG ROP4;
typedef ULONG MIX;
typedef ULONG HGLYPH;
// PFN is a generic function pointer for DRVFN tables: each entry must be cast to the real type of
// the function its iFunc index names before it is called.
typedef ULONG_PTR (*PFN)();
typedef FLOAT FLOATL;

// These handles are pointers to distinct incomplete structs, so one kind cannot stand in for
// another without a cast.
typedef struct DHPDEV__* DHPDEV;
typedef struct DHSURF__* DHSURF;
typedef struct HSURF__* HSURF;
typedef struct HDEV__* HDEV;
typedef struct HBM__* HBM;

struct POINTFIX {
  FIX x;
  FIX y;
};
typedef POINTFIX* PPOINTFIX;
struct RECTFX {
  FIX xLeft;
  FIX yTop;
  FIX xRight;
  FIX yBottom;
};
typedef RECTFX* PRECTFX;
struct POINTQF {
  LONG lo;
  LONG hi;
};

// Only one member is meaningful at a time: in LINEATTRS a geometric line (LA_GEOMETRIC in fl) uses
// the float e, a cosmetic one the LONG l.
union FLOAT_LONG {
  FLOATL e;
  LONG l;
};
typedef FLOAT_LONG* PFLOAT_LONG;

// ---- Surfaces ---------------------------------------------------------------
#define STYPE_BITMAP 0
#define STYPE_DEVICE 1
#define STYPE_DEVBITMAP 3

#define BMF_1BPP 1
#define BMF_4BPP 2
#define BMF_8BPP 3
#define BMF_16BPP 4
#define BMF_24BPP 5
#define BMF_32BPP 6
#define BMF_4RLE 7
#define BMF_8RLE 8
#define BMF_JPEG 9
#define BMF_PNG 10

// EngCreateBitmap flags and SURFOBJ.fjBitmap bits.
#define BMF_TOPDOWN 0x0001
// These flags share values with the BMF_ format numbers above (BMF_TOPDOWN and BMF_1BPP are both
// 1), so a flag word and a format index must not be mixed; flags combine by OR.
#define BMF_NOZEROINIT 0x0002
#define BMF_DONTCACHE 0x0004
#define BMF_USERMEM 0x0008
#define BMF_KMSECTION 0x0010
#define BMF_NOTSYSMEM 0x0020

struct SURFOBJ {
  DHSURF dhsurf;
  HSURF hsurf;
  DHPDEV dhpdev;
  HDEV hdev;
  SIZEL sizlBitmap;
  ULONG cjBits;
  PVOID pvBits;
  PVOID pvScan0;
  LONG lDelta;
  ULONG iUniq;
  ULONG iBitmapFormat;
  USHORT iType;
  USHORT fjBitmap;
};
// These offsets hold only with 8-byte pointers: the four handles fill bytes 0 to 31, sizlBitmap 32
// to 39, and cjBits at 40 is followed by 4 bytes of padding so pvBits sits at 48 and pvScan0 at
// 56; a 32-bit build stops here.
MFP_ASSERT_OFFSET(SURFOBJ, sizlBitmap, 32);
MFP_ASSERT_OFFSET(SURFOBJ, pvScan0, 56);
MFP_ASSERT_OFFSET(SURFOBJ, lDelta, 64);
MFP_ASSERT_OFFSET(SURFOBJ, iBitmapFormat, 72);
MFP_ASSERT_OFFSET(SURFOBJ, fjBitmap, 78);
MFP_ASSERT_SIZE(SURFOBJ, 80);

// Hook flags for EngAssociateSurface.
#define HOOK_BITBLT 0x00000001
#define HOOK_STRETCHBLT 0x00000002
#define HOOK_PLGBLT 0x00000004
#define HOOK_TEXTOUT 0x00000008
#define HOOK_PAINT 0x00000010
#define HOOK_STROKEPATH 0x00000020
#define HOOK_FILLPATH 0x00000040
#define HOOK_STROKEANDFILLPATH 0x00000080
#define HOOK_LINETO 0x00000100
#define HOOK_COPYBITS 0x00000400
#define HOOK_MOVEPANNING 0x00000800
#define HOOK_SYNCHRONIZE 0x00001000
#define HOOK_STRETCHBLTROP 0x00002000
#define HOOK_SYNCHRONIZEACCESS 0x00004000
#define HOOK_TRANSPARENTBLT 0x00008000
#define HOOK_ALPHABLEND 0x00010000
#define HOOK_GRADIENTFILL 0x00020000
// HOOK_FLAGS is every hook bit above except HOOK_MOVEPANNING (0x800) and HOOK_SYNCHRONIZEACCESS
// (0x4000); the OR of all of them would be 0x0003FDFF.
#define HOOK_FLAGS 0x0003B5FF

// ---- Clip -------------------------------------------------------------------
#define DC_TRIVIAL 0
// DC_TRIVIAL means no clipping is needed, DC_RECT that rclBounds alone is the clip, DC_COMPLEX
// that the rectangles must be enumerated; the value 2 is unused.
#define DC_RECT 1
#define DC_COMPLEX 3

#define FC_RECT 1
#define FC_RECT4 2
#define FC_COMPLEX 3

#define TC_RECTANGLES 4
#define TC_PATHOBJ 2

#define OC_BANK_CLIP 1

#define CT_RECTANGLES 0L

// Bit 0 selects leftward and bit 1 upward, so CD_LEFTUP is their OR, 3; CD_ANY lies outside those
// two bits.
#define CD_RIGHTDOWN 0x00000000
#define CD_LEFTDOWN 0x00000001
#define CD_RIGHTUP 0x00000002
#define CD_LEFTUP 0x00000003
#define CD_ANY 0x00000004

struct CLIPOBJ {
  ULONG iUniq;
  RECTL rclBounds;
  BYTE iDComplexity;
  BYTE iFComplexity;
  BYTE iMode;
  BYTE fjOptions;
};
// rclBounds fills bytes 4 to 19 after iUniq, and the four BYTE fields end the record at 24 with no
// padding.
MFP_ASSERT_OFFSET(CLIPOBJ, iDComplexity, 20);
MFP_ASSERT_SIZE(CLIPOBJ, 24);

// arcl is declared with one element but a caller's buffer holds more: with arcl at offset 4 and 16
// bytes per RECTL, room for 8 rectangles is 4 + 8 * 16 = 132 bytes, and c tells how many are
// filled.
struct ENUMRECTS {
  ULONG c;
  RECTL arcl[1];
};

// ---- Brush ------------------------------------------------------------------
#define BR_DEVICE_ICM 0x01
#define BR_HOST_ICM 0x02
#define BR_CMYKCOLOR 0x04
#define BR_ORIGCOLOR 0x08

struct BRUSHOBJ {
  ULONG iSolidColor;
  PVOID pvRbrush;
  FLONG flColorType;
};
// The 4 bytes after iSolidColor are padding that puts pvRbrush at 8; flColorType at 16 is padded
// to 24.
MFP_ASSERT_OFFSET(BRUSHOBJ, pvRbrush, 8);
MFP_ASSERT_SIZE(BRUSHOBJ, 24);

// DrvDitherColor answers.
#define DCR_SOLID 0
#define DCR_DRIVER 1
#define DCR_HALFTONE 2

// ---- Palette translation ----------------------------------------------------
#define XO_TRIVIAL 0x00000001
#define XO_TABLE 0x00000002
#define XO_TO_MONO 0x00000004
#define XO_FROM_CMYK 0x00000008
#define XO_DEVICE_ICM 0x00000010
#define XO_HOST_ICM 0x00000020

#define XO_SRCPALETTE 1
#define XO_DESTPALETTE 2
#define XO_DESTDCPALETTE 3
#define XO_SRCBITFIELDS 4
#define XO_DESTBITFIELDS 5

#define PAL_INDEXED 0x00000001
#define PAL_BITFIELDS 0x00000002
#define PAL_RGB 0x00000004
#define PAL_BGR 0x00000008
#define PAL_CMYK 0x00000010

struct XLATEOBJ {
  ULONG iUniq;
  FLONG flXlate;
  USHORT iSrcType;
  USHORT iDstType;
  ULONG cEntries;
  ULONG* pulXlate;
};
MFP_ASSERT_OFFSET(XLATEOBJ, cEntries, 12);
MFP_ASSERT_OFFSET(XLATEOBJ, pulXlate, 16);
MFP_ASSERT_SIZE(XLATEOBJ, 24);

// ---- Paths ------------------------------------------------------------------
#define PO_BEZIERS 0x00000001
#define PO_ELLIPSE 0x00000002
#define PO_ALL_INTEGERS 0x00000004
#define PO_ENUM_AS_INTEGERS 0x00000008

#define PD_BEGINSUBPATH 0x00000001
#define PD_ENDSUBPATH 0x00000002
#define PD_RESETSTYLE 0x00000004
#define PD_CLOSEFIGURE 0x00000008
#define PD_BEZIERS 0x00000010
// PD_ALL is 0x1F, every PD_ bit above.
#define PD_ALL (PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_RESETSTYLE | PD_CLOSEFIGURE | PD_BEZIERS)

#define FP_ALTERNATEMODE 1
#define FP_WINDINGMODE 2

struct PATHOBJ {
  FLONG fl;
  ULONG cCurves;
};
MFP_ASSERT_SIZE(PATHOBJ, 8);

struct PATHDATA {
  FLONG flags;
  ULONG count;
  POINTFIX* pptfx;
};
MFP_ASSERT_OFFSET(PATHDATA, pptfx, 8);

// Line attributes.
#define LA_GEOMETRIC 0x00000001
#define LA_ALTERNATE 0x00000002
#define LA_STARTGAP 0x00000004
#define LA_STYLED 0x00000008

#define JOIN_ROUND 0L
#define JOIN_BEVEL 1L
#define JOIN_MITER 2L
#define ENDCAP_ROUND 0L
#define ENDCAP_SQUARE 1L
#define ENDCAP_BUTT 2L

struct LINEATTRS {
  FLONG fl;
  ULONG iJoin;
  ULONG iEndCap;
  FLOAT_LONG elWidth;
  FLOATL eMiterLimit;
  ULONG cstyle;
  PFLOAT_LONG pstyle;
  FLOAT_LONG elStyleState;
};
// elWidth, eMiterLimit and cstyle take bytes 12 to 23, so pstyle lands at 24 without padding;
// cstyle counts the FLOAT_LONG entries at pstyle, and 4 bytes of padding after elStyleState bring
// the size to 40.
MFP_ASSERT_OFFSET(LINEATTRS, pstyle, 24);
MFP_ASSERT_SIZE(LINEATTRS, 40);

struct XFORMOBJ {
  ULONG ulReserved;
};

// ---- Fonts and strings ------------------------------------------------------
#define FO_TYPE_RASTER 0x0001
#define FO_TYPE_DEVICE 0x0002
#define FO_TYPE_TRUETYPE 0x0004
#define FO_TYPE_OPENTYPE 0x0008

// These modes choose which GLYPHDEF member a glyph carries: FO_GLYPHBITS the bitmap, FO_PATHOBJ
// the path.
#define FO_HGLYPHS 0
#define FO_GLYPHBITS 1
#define FO_PATHOBJ 2

#define SO_FLAG_DEFAULT_PLACEMENT 0x00000001
#define SO_HORIZONTAL 0x00000002
#define SO_VERTICAL 0x00000004
#define SO_REVERSED 0x00000008
#define SO_ZERO_BEARINGS 0x00000010
#define SO_CHAR_INC_EQUAL_BM_BASE 0x00000020
#define SO_MAXEXT_EQUAL_BM_SIDE 0x00000040
#define SO_DO_NOT_SUBSTITUTE_DEVICE_FONT 0x00000080
#define SO_GLYPHINDEX_TEXTOUT 0x00000100

struct FONTOBJ {
  ULONG iUniq;
  ULONG iFace;
  ULONG cxMax;
  FLONG flFontType;
  ULONG_PTR iTTUniq;
  ULONG_PTR iFile;
  SIZE sizLogResPpi;
  ULONG ulStyleSize;
  PVOID pvConsumer;
  PVOID pvProducer;
};
MFP_ASSERT_OFFSET(FONTOBJ, iTTUniq, 16);
// The four ULONGs fill 0 to 15 and the two ULONG_PTRs 16 to 31; sizLogResPpi and ulStyleSize take
// 32 to 43, leaving 4 bytes of padding before pvConsumer at 48.
MFP_ASSERT_OFFSET(FONTOBJ, pvConsumer, 48);
MFP_ASSERT_SIZE(FONTOBJ, 64);

// One glyph's 1-bit image; rows are padded to whole bytes, most significant bit leftmost.
struct GLYPHBITS {
  // aj holds (cx + 7) / 8 bytes per row for cy rows: a 10 by 12 glyph takes 2 bytes a row, 24
  // bytes in all, far past the declared single element.
  POINTL ptlOrigin;
  SIZEL sizlBitmap;
  BYTE aj[1];
};

union GLYPHDEF {
  GLYPHBITS* pgb;
  PATHOBJ* ppo;
};

struct GLYPHPOS {
  HGLYPH hg;
  GLYPHDEF* pgdf;
  POINTL ptl;
};
typedef GLYPHPOS* PGLYPHPOS;
// hg is followed by 4 bytes of padding, so pgdf sits at 8 and ptl at 16.
MFP_ASSERT_OFFSET(GLYPHPOS, ptl, 16);
MFP_ASSERT_SIZE(GLYPHPOS, 24);

struct STROBJ {
  ULONG cGlyphs;
  FLONG flAccel;
  ULONG ulCharInc;
  RECTL rclBkGround;
  GLYPHPOS* pgp;
  LPWSTR pwszOrg;
};
// rclBkGround fills 12 to 27, then 4 bytes of padding put pgp at 32 and pwszOrg at 40.
MFP_ASSERT_OFFSET(STROBJ, pgp, 32);
MFP_ASSERT_SIZE(STROBJ, 48);

// ---- Driver enable data and entry indexes -----------------------------------
struct DRVFN {
  ULONG iFunc;
  PFN pfn;
};
// iFunc holds an INDEX_ value; 4 bytes of padding before pfn make each entry 16 bytes.
MFP_ASSERT_SIZE(DRVFN, 16);

struct DRVENABLEDATA {
  ULONG iDriverVersion;
  ULONG c;
  DRVFN* pdrvfn;
};
// c counts the DRVFN entries at pdrvfn.
MFP_ASSERT_OFFSET(DRVENABLEDATA, pdrvfn, 8);
MFP_ASSERT_SIZE(DRVENABLEDATA, 16);

// The version values grow in the order listed, so a numeric comparison orders them: 0x00020000 <
// 0x00020003 < 0x00030000 < 0x00030100.
#define DDI_DRIVER_VERSION_NT4 0x00020000
#define DDI_DRIVER_VERSION_SP3 0x00020003
#define DDI_DRIVER_VERSION_NT5 0x00030000
#define DDI_DRIVER_VERSION_NT5_01 0x00030100
#define DRVQUERY_USERMODE 0x00000001

// Indexes 9, 21, 36, 39 and 63 have no name here; INDEX_LAST, 89, lies above the highest named
// index, 76, so an array of INDEX_LAST slots holds a pointer for every named entry.
#define INDEX_DrvEnablePDEV 0L
#define INDEX_DrvCompletePDEV 1L
#define INDEX_DrvDisablePDEV 2L
#define INDEX_DrvEnableSurface 3L
#define INDEX_DrvDisableSurface 4L
#define INDEX_DrvAssertMode 5L
#define INDEX_DrvOffset 6L
#define INDEX_DrvResetPDEV 7L
#define INDEX_DrvDisableDriver 8L
#define INDEX_DrvCreateDeviceBitmap 10L
#define INDEX_DrvDeleteDeviceBitmap 11L
#define INDEX_DrvRealizeBrush 12L
#define INDEX_DrvDitherColor 13L
#define INDEX_DrvStrokePath 14L
#define INDEX_DrvFillPath 15L
#define INDEX_DrvStrokeAndFillPath 16L
#define INDEX_DrvPaint 17L
#define INDEX_DrvBitBlt 18L
#define INDEX_DrvCopyBits 19L
#define INDEX_DrvStretchBlt 20L
#define INDEX_DrvSetPalette 22L
#define INDEX_DrvTextOut 23L
#define INDEX_DrvEscape 24L
#define INDEX_DrvDrawEscape 25L
#define INDEX_DrvQueryFont 26L
#define INDEX_DrvQueryFontTree 27L
#define INDEX_DrvQueryFontData 28L
#define INDEX_DrvSetPointerShape 29L
#define INDEX_DrvMovePointer 30L
#define INDEX_DrvLineTo 31L
#define INDEX_DrvSendPage 32L
#define INDEX_DrvStartPage 33L
#define INDEX_DrvEndDoc 34L
#define INDEX_DrvStartDoc 35L
#define INDEX_DrvGetGlyphMode 37L
#define INDEX_DrvSynchronize 38L
#define INDEX_DrvSaveScreenBits 40L
#define INDEX_DrvGetModes 41L
#define INDEX_DrvFree 42L
#define INDEX_DrvDestroyFont 43L
#define INDEX_DrvQueryFontCaps 44L
#define INDEX_DrvLoadFontFile 45L
#define INDEX_DrvUnloadFontFile 46L
#define INDEX_DrvFontManagement 47L
#define INDEX_DrvQueryTrueTypeTable 48L
#define INDEX_DrvQueryTrueTypeOutline 49L
#define INDEX_DrvGetTrueTypeFile 50L
#define INDEX_DrvQueryFontFile 51L
#define INDEX_DrvMovePanning 52L
#define INDEX_DrvQueryAdvanceWidths 53L
#define INDEX_DrvSetPixelFormat 54L
#define INDEX_DrvDescribePixelFormat 55L
#define INDEX_DrvSwapBuffers 56L
#define INDEX_DrvStartBanding 57L
#define INDEX_DrvNextBand 58L
#define INDEX_DrvGetDirectDrawInfo 59L
#define INDEX_DrvEnableDirectDraw 60L
#define INDEX_DrvDisableDirectDraw 61L
#define INDEX_DrvQuerySpoolType 62L
#define INDEX_DrvIcmCreateColorTransform 64L
#define INDEX_DrvIcmDeleteColorTransform 65L
#define INDEX_DrvIcmCheckBitmapBits 66L
#define INDEX_DrvIcmSetDeviceGammaRamp 67L
#define INDEX_DrvGradientFill 68L
#define INDEX_DrvStretchBltROP 69L
#define INDEX_DrvPlgBlt 70L
#define INDEX_DrvAlphaBlend 71L
#define INDEX_DrvSynthesizeFont 72L
#define INDEX_DrvGetSynthesizedFontFiles 73L
#define INDEX_DrvTransparentBlt 74L
#define INDEX_DrvQueryPerBandInfo 75L
#define INDEX_DrvQueryDeviceSupport 76L
#define INDEX_LAST 89L

// ---- Device information -----------------------------------------------------
struct DEVINFO {
  FLONG flGraphicsCaps;
  LOGFONTW lfDefaultFont;
  LOGFONTW lfAnsiVarFont;
  LOGFONTW lfAnsiFixFont;
  ULONG cFonts;
  ULONG iDitherFormat;
  USHORT cxDither;
  USHORT cyDither;
  HPALETTE hpalDefault;
  FLONG flGraphicsCaps2;
};
// The offset 280 leaves 276 bytes after the 4-byte flGraphicsCaps for the three LOGFONTW records;
// after cyDither ends at 292, 4 bytes of padding put hpalDefault at 296, and flGraphicsCaps2 at
// 304 is padded to 312.
MFP_ASSERT_OFFSET(DEVINFO, cFonts, 280);
MFP_ASSERT_OFFSET(DEVINFO, cxDither, 288);
MFP_ASSERT_OFFSET(DEVINFO, hpalDefault, 296);
MFP_ASSERT_SIZE(DEVINFO, 312);

#define GCAPS_BEZIERS 0x00000001
#define GCAPS_GEOMETRICWIDE 0x00000002
#define GCAPS_ALTERNATEFILL 0x00000004
#define GCAPS_WINDINGFILL 0x00000008
#define GCAPS_HALFTONE 0x00000010
#define GCAPS_COLOR_DITHER 0x00000020
#define GCAPS_HORIZSTRIKE 0x00000040
#define GCAPS_VERTSTRIKE 0x00000080
#define GCAPS_OPAQUERECT 0x00000100
#define GCAPS_VECTORFONT 0x00000200
#define GCAPS_MONO_DITHER 0x00000400
#define GCAPS_ASYNCCHANGE 0x00000800
#define GCAPS_ASYNCMOVE 0x00001000
#define GCAPS_DONTJOURNAL 0x00002000
#define GCAPS_DIRECTDRAW 0x00004000
#define GCAPS_ARBRUSHOPAQUE 0x00008000
#define GCAPS_PANNING 0x00010000
#define GCAPS_HIGHRESTEXT 0x00040000
#define GCAPS_PALMANAGED 0x00080000
#define GCAPS_DITHERONREALIZE 0x00200000
#define GCAPS_NO64BITMEMACCESS 0x00400000
#define GCAPS_FORCEDITHER 0x00800000
#define GCAPS_GRAY16 0x01000000
#define GCAPS_ICM 0x02000000
#define GCAPS_CMYKCOLOR 0x04000000
#define GCAPS_LAYERED 0x08000000
#define GCAPS_ARBRUSHTEXT 0x10000000
#define GCAPS_SCREENPRECISION 0x20000000
#define GCAPS_FONT_RASTERIZER 0x40000000
#define GCAPS_NUKEMEM 0x80000000

struct CIECHROMA {
  LONG x;
  LONG y;
  LONG Y;
};
struct COLORINFO {
  CIECHROMA Red;
  CIECHROMA Green;
  CIECHROMA Blue;
  CIECHROMA Cyan;
  CIECHROMA Magenta;
  CIECHROMA Yellow;
  CIECHROMA AlignmentWhite;
  LONG RedGamma;
  LONG GreenGamma;
  LONG BlueGamma;
  LONG MagentaInCyanDye;
  LONG YellowInCyanDye;
  LONG CyanInMagentaDye;
  LONG YellowInMagentaDye;
  LONG CyanInYellowDye;
  LONG MagentaInYellowDye;
};
// Seven 12-byte CIECHROMA records take 84 bytes and nine LONGs 36, 120 in all.
MFP_ASSERT_SIZE(COLORINFO, 120);

struct GDIINFO {
  ULONG ulVersion;
  ULONG ulTechnology;
  ULONG ulHorzSize;
  ULONG ulVertSize;
  ULONG ulHorzRes;
  ULONG ulVertRes;
  ULONG cBitsPixel;
  ULONG cPlanes;
  ULONG ulNumColors;
  ULONG flRaster;
  ULONG ulLogPixelsX;
  ULONG ulLogPixelsY;
  ULONG flTextCaps;
  ULONG ulDACRed;
  ULONG ulDACGreen;
  ULONG ulDACBlue;
  ULONG ulAspectX;
  ULONG ulAspectY;
  ULONG ulAspectXY;
  LONG xStyleStep;
  LONG yStyleStep;
  LONG denStyleStep;
  POINTL ptlPhysOffset;
  SIZEL szlPhysSize;
  ULONG ulNumPalReg;
  COLORINFO ciDevice;
  ULONG ulDevicePelsDPI;
  ULONG ulPrimaryOrder;
  ULONG ulHTPatternSize;
  ULONG ulHTOutputFormat;
  ULONG flHTFlags;
  ULONG ulVRefresh;
  ULONG ulBltAlignment;
  ULONG ulPanningHorzRes;
  ULONG ulPanningVertRes;
  ULONG xPanningAlignment;
  ULONG yPanningAlignment;
  ULONG cxHTPat;
  ULONG cyHTPat;
  LPBYTE pHTPatA;
  LPBYTE pHTPatB;
  LPBYTE pHTPatC;
  ULONG flShadeBlend;
  ULONG ulPhysicalPixelCharacteristics;
  ULONG ulPhysicalPixelGamma;
};
// Twenty-two 4-byte fields put ptlPhysOffset at 88; szlPhysSize and ulNumPalReg follow, so
// ciDevice starts at 108 and ends at 228; the pattern pointers start at 280, and the last ULONG
// ends at 316, padded to 320.
MFP_ASSERT_OFFSET(GDIINFO, ptlPhysOffset, 88);
MFP_ASSERT_OFFSET(GDIINFO, ciDevice, 108);
MFP_ASSERT_OFFSET(GDIINFO, ulDevicePelsDPI, 228);
MFP_ASSERT_OFFSET(GDIINFO, cxHTPat, 272);
MFP_ASSERT_OFFSET(GDIINFO, pHTPatA, 280);
MFP_ASSERT_SIZE(GDIINFO, 320);

#define GDI_DRIVER_VERSION 0x4000
#define DT_RASPRINTER 2

// Each size comes in a pair, the _M variant one higher; HT_PATSIZE_USER takes the pattern from the
// cxHTPat, cyHTPat and pHTPat fields of GDIINFO.
#define HT_PATSIZE_2x2 0
#define HT_PATSIZE_2x2_M 1
#define HT_PATSIZE_4x4 2
#define HT_PATSIZE_4x4_M 3
#define HT_PATSIZE_6x6 4
#define HT_PATSIZE_6x6_M 5
#define HT_PATSIZE_8x8 6
#define HT_PATSIZE_8x8_M 7
#define HT_PATSIZE_10x10 8
#define HT_PATSIZE_10x10_M 9
#define HT_PATSIZE_12x12 10
#define HT_PATSIZE_12x12_M 11
#define HT_PATSIZE_14x14 12
#define HT_PATSIZE_14x14_M 13
#define HT_PATSIZE_16x16 14
#define HT_PATSIZE_16x16_M 15
#define HT_PATSIZE_SUPERCELL 16
#define HT_PATSIZE_SUPERCELL_M 17
#define HT_PATSIZE_USER 18
#define HT_FORMAT_1BPP 0
#define HT_FLAG_HAS_BLACK_DYE 0x00000002

struct PERBANDINFO {
  BOOL bRepeatThisBand;
  SIZEL szlBand;
  ULONG ulHorzRes;
  ULONG ulVertRes;
};
// All four fields are 4-byte values (SIZEL is two LONGs), so the record is 20 bytes without
// padding.
MFP_ASSERT_SIZE(PERBANDINFO, 20);

// Engine memory.
#define FL_ZERO_MEMORY 0x00000001
#define FL_NONPAGED_MEMORY 0x00000002
