// The records of a scan: the caller's 69-byte scan request and the 62-byte SET WINDOW
// descriptor that the engine builds from it.
#pragma once

#include "win/types.h"

#pragma pack(push, 1)

// The scan request handed to SetScanParameter (host order, sizes in 1/300 inch).
struct ScanParameter {
  WORD XStart;
  WORD YStart;
  WORD Width;
  WORD Length;
  WORD PixelNum;
  WORD LineNum;
  BYTE ScanMode;  // 0 line art, 1 halftone, 2 grey, 3 and 4 colour
  BYTE Source;    // 0 flatbed, 1 document feeder; 2, 4 and 5 further sources
  BYTE BitsPerPixel;
  BYTE FeederOptions;
  signed char Contrast;
  signed char Brightness;
  BYTE Halftone;  // 0 or 1 ordered dither, 2 and above error diffusion
  BYTE Highlight;
  BYTE Shadow;
  BYTE ColorFilter;
  BYTE Invert;
  BYTE Reserved23;
  WORD Flags;  // bit 4 into the window flags, bit 14 pixels from Width, bit 15 exposures
  WORD RExposure;
  WORD GExposure;
  WORD BExposure;
  WORD XRes;
  WORD YRes;
  BYTE Reserved36[8];
  BYTE BackgroundLines;
  BYTE Reserved45[18];
  WORD PaperLength;
  BYTE Reserved65[4];
};

// The SET WINDOW descriptor; multi-byte fields big-endian, positions in 1/1200 inch.
struct windowDescription {
  BYTE Identify;
  BYTE Reserved;
  BYTE XRes[2];
  BYTE YRes[2];
  BYTE XStart[4];
  BYTE YStart[4];
  BYTE Width[4];
  BYTE Length[4];
  BYTE Brightness;
  BYTE Threshold;
  BYTE Contrast;
  BYTE ImageComp;
  BYTE BitsPerPixel;
  BYTE HalftoneNum[2];
  BYTE RIF;
  BYTE BitOrder[2];
  BYTE CompressType;
  BYTE CompressArg;
  BYTE wPaperLength[2];
  BYTE Reserved2[4];
  BYTE VendorSP;
  BYTE VSPLength;
  BYTE ADF;
  BYTE Highlight;
  BYTE Shadow;
  BYTE PixelNum[2];
  BYTE LineNum[2];
  BYTE WindowFlags;
  BYTE Reserved3;
  BYTE RExposure[2];
  BYTE GExposure[2];
  BYTE BExposure[2];
  BYTE SetCapEx;
  BYTE AutofocusLinesPerSteps;
  BYTE HiByteLineWidth;
  BYTE HiByteLineCount;
  BYTE byBackgroundLines;
};

#pragma pack(pop)

MFP_ASSERT_SIZE(ScanParameter, 69);
MFP_ASSERT_OFFSET(ScanParameter, XStart, 0);
MFP_ASSERT_OFFSET(ScanParameter, YStart, 2);
MFP_ASSERT_OFFSET(ScanParameter, Width, 4);
MFP_ASSERT_OFFSET(ScanParameter, Length, 6);
MFP_ASSERT_OFFSET(ScanParameter, PixelNum, 8);
MFP_ASSERT_OFFSET(ScanParameter, LineNum, 10);
MFP_ASSERT_OFFSET(ScanParameter, ScanMode, 12);
MFP_ASSERT_OFFSET(ScanParameter, Source, 13);
MFP_ASSERT_OFFSET(ScanParameter, BitsPerPixel, 14);
MFP_ASSERT_OFFSET(ScanParameter, FeederOptions, 15);
MFP_ASSERT_OFFSET(ScanParameter, Contrast, 16);
MFP_ASSERT_OFFSET(ScanParameter, Brightness, 17);
MFP_ASSERT_OFFSET(ScanParameter, Halftone, 18);
MFP_ASSERT_OFFSET(ScanParameter, Highlight, 19);
MFP_ASSERT_OFFSET(ScanParameter, Shadow, 20);
MFP_ASSERT_OFFSET(ScanParameter, ColorFilter, 21);
MFP_ASSERT_OFFSET(ScanParameter, Invert, 22);
MFP_ASSERT_OFFSET(ScanParameter, Flags, 24);
MFP_ASSERT_OFFSET(ScanParameter, RExposure, 26);
MFP_ASSERT_OFFSET(ScanParameter, GExposure, 28);
MFP_ASSERT_OFFSET(ScanParameter, BExposure, 30);
MFP_ASSERT_OFFSET(ScanParameter, XRes, 32);
MFP_ASSERT_OFFSET(ScanParameter, YRes, 34);
MFP_ASSERT_OFFSET(ScanParameter, BackgroundLines, 44);
MFP_ASSERT_OFFSET(ScanParameter, PaperLength, 63);

MFP_ASSERT_SIZE(windowDescription, 62);
MFP_ASSERT_OFFSET(windowDescription, XRes, 2);
MFP_ASSERT_OFFSET(windowDescription, YRes, 4);
MFP_ASSERT_OFFSET(windowDescription, XStart, 6);
MFP_ASSERT_OFFSET(windowDescription, YStart, 10);
MFP_ASSERT_OFFSET(windowDescription, Width, 14);
MFP_ASSERT_OFFSET(windowDescription, Length, 18);
MFP_ASSERT_OFFSET(windowDescription, Brightness, 22);
MFP_ASSERT_OFFSET(windowDescription, Threshold, 23);
MFP_ASSERT_OFFSET(windowDescription, Contrast, 24);
MFP_ASSERT_OFFSET(windowDescription, ImageComp, 25);
MFP_ASSERT_OFFSET(windowDescription, BitsPerPixel, 26);
MFP_ASSERT_OFFSET(windowDescription, HalftoneNum, 27);
MFP_ASSERT_OFFSET(windowDescription, RIF, 29);
MFP_ASSERT_OFFSET(windowDescription, BitOrder, 30);
MFP_ASSERT_OFFSET(windowDescription, CompressType, 32);
MFP_ASSERT_OFFSET(windowDescription, CompressArg, 33);
MFP_ASSERT_OFFSET(windowDescription, wPaperLength, 34);
MFP_ASSERT_OFFSET(windowDescription, Reserved2, 36);
MFP_ASSERT_OFFSET(windowDescription, VendorSP, 40);
MFP_ASSERT_OFFSET(windowDescription, VSPLength, 41);
MFP_ASSERT_OFFSET(windowDescription, ADF, 42);
MFP_ASSERT_OFFSET(windowDescription, Highlight, 43);
MFP_ASSERT_OFFSET(windowDescription, Shadow, 44);
MFP_ASSERT_OFFSET(windowDescription, PixelNum, 45);
MFP_ASSERT_OFFSET(windowDescription, LineNum, 47);
MFP_ASSERT_OFFSET(windowDescription, WindowFlags, 49);
MFP_ASSERT_OFFSET(windowDescription, RExposure, 51);
MFP_ASSERT_OFFSET(windowDescription, GExposure, 53);
MFP_ASSERT_OFFSET(windowDescription, BExposure, 55);
MFP_ASSERT_OFFSET(windowDescription, SetCapEx, 57);
MFP_ASSERT_OFFSET(windowDescription, AutofocusLinesPerSteps, 58);
MFP_ASSERT_OFFSET(windowDescription, HiByteLineWidth, 59);
MFP_ASSERT_OFFSET(windowDescription, HiByteLineCount, 60);
MFP_ASSERT_OFFSET(windowDescription, byBackgroundLines, 61);

// Builds the window descriptor for a request (69 bytes) from the scan geometry that
// SetScanParameter derived: scan resolution, scan pixels, device line bytes, scan mode and depth.
// `capability` is the kept Capability word of the extended ability record.
struct ScanWindowInput {
  WORD scanResolution;
  WORD scanPixels;
  DWORD deviceLineBytes;
  BYTE scanMode;
  BYTE scanBits;
  DWORD capability;
};
void BuildWindowDescription(const BYTE* request, const ScanWindowInput& in, windowDescription* out);
