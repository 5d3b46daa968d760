// Records of the engine's device-memory, panel, calibration, firmware and service
// operations: what callers hand across the module boundary and what the device
// sends or receives. Packed exactly as laid out; multi-byte fields are host order
// unless a comment says big-endian.
#pragma once

#include "scanner/records.h"

#pragma pack(push, 1)

// NVRAM addresses 0-127 as the device delivers them, counters in host order.
struct NvmRecord {
  DWORD Counters[4];
  WORD Words[14];  // the words at 28, 30 and 32 are the initialisation date
  BYTE Reserved1[2];
  char DeviceText[24];
  BYTE Reserved2[58];
};

// The record of the NVRAM initialise, repair and check operations. The general
// class reads Text as the device text; the fax class reads bytes 4-21 as the
// serial number (part number at 6, serial suffix at 14).
struct NvmInitRecord {
  DWORD Tag;
  char Text[24];
  BYTE Reserved1[16];
  BYTE Byte260;
  BYTE Reserved2[3];
  BYTE ModelBytes[6];
  BYTE Reserved3[2];
};

struct EdgeData {
  WORD Words[6];
};

// Header word (entry count in bits 8-11, slot choice in bits 3-5), then the
// slot's words and the common table's words.
struct MemberRecord {
  DWORD Header;
  WORD Words[30];
};

struct FlashRamInfo {
  BYTE Byte0;
  BYTE Flags;  // bit 2 always set when handed over; bit 3 firmware debug data
  DWORD Area1Size;
  DWORD Area2Size;
  DWORD PrnuLineSize;
  DWORD DebugSize;
  DWORD Words[4];
  BYTE Tail[6];
};

struct LcdInformation {
  BYTE Byte0;
  BYTE Byte1;
  WORD Word2;
  WORD Word4;
  BYTE MaxEntries;
  BYTE EntrySize;
};

// Coefficients in 1/10000, in the device's order.
struct ColorMatrix {
  WORD Dimension;
  LONG Coefficients[9];
  BYTE Reserved[10];
};

struct RawDataControl {
  WORD Word0;
  BYTE Bytes2[6];
  DWORD TargetPosition;  // in motor steps
  BYTE Unused1[4];
  BYTE ColourMode;  // 4 = colour
  BYTE Unused2[16];
};

// Data of the shading request (device order).
struct ShadingRequest {
  BYTE Word0[2];  // big-endian
  BYTE Bytes2[6];
  BYTE ColourMode;
  BYTE Value;
  BYTE Prnu;
  BYTE Reserved[5];
};

// Reply of the calibration-format read (device order).
struct CalibrationFormat {
  BYTE Width[2];  // big-endian
  BYTE BytesPerSample;
  BYTE Lines;
  BYTE Rest[28];
};

// Reply of the calibration-information read (device order).
struct CalibrationInfo {
  BYTE Width[2];  // big-endian
  BYTE SampleBytes;
  BYTE Lines;
  BYTE Kind;
  BYTE Flags;
  BYTE Unused1[3];
  BYTE WhiteTarget[3][2];  // big-endian each
  BYTE DarkTarget[3][2];   // big-endian each
  BYTE Unused2[11];
};

struct FirmwareStatus {
  BYTE Bytes[8];
};

struct RawDataInfo {
  DWORD State;  // 0 nothing done, 1 shading request accepted, 3 complete
  WORD Max[3];
  WORD Min[3];
  BYTE Reserved1[6];
  WORD MaxPixel[3];
  WORD MinPixel[3];
  BYTE Reserved2[6];
};

// Header of the image kept in flash area 7.
struct FlashImageHeader {
  DWORD BitsPerPixel;
  DWORD RowBytes;
  LONG Width;
  LONG Height;
  BYTE Unused1[8];
  WORD XResolution;
  WORD YResolution;
  BYTE Unused2[24];
};

struct PrintableArea {
  WORD Values[4];
  BYTE Extra[4];
};

struct SimulateKeyRecord {
  BYTE Size;  // must be 5
  BYTE FirstChoice;
  BYTE SecondChoice;
  WORD Number;
};

// Head of the LCD application list; the entries follow it.
struct AppListRecord {
  BYTE Checksum[4];  // big-endian
  BYTE Count[4];     // big-endian
};

#pragma pack(pop)

MFP_ASSERT_SIZE(NvmRecord, 128);
MFP_ASSERT_OFFSET(NvmRecord, Words, 16);
MFP_ASSERT_OFFSET(NvmRecord, Reserved1, 44);
MFP_ASSERT_OFFSET(NvmRecord, DeviceText, 46);
MFP_ASSERT_OFFSET(NvmRecord, Reserved2, 70);
MFP_ASSERT_SIZE(NvmInitRecord, 56);
MFP_ASSERT_OFFSET(NvmInitRecord, Text, 4);
MFP_ASSERT_OFFSET(NvmInitRecord, Byte260, 44);
MFP_ASSERT_OFFSET(NvmInitRecord, ModelBytes, 48);
MFP_ASSERT_SIZE(EdgeData, 12);
MFP_ASSERT_SIZE(MemberRecord, 64);
MFP_ASSERT_OFFSET(MemberRecord, Words, 4);
MFP_ASSERT_SIZE(FlashRamInfo, 40);
MFP_ASSERT_OFFSET(FlashRamInfo, Flags, 1);
MFP_ASSERT_OFFSET(FlashRamInfo, Area1Size, 2);
MFP_ASSERT_OFFSET(FlashRamInfo, Area2Size, 6);
MFP_ASSERT_OFFSET(FlashRamInfo, PrnuLineSize, 10);
MFP_ASSERT_OFFSET(FlashRamInfo, DebugSize, 14);
MFP_ASSERT_OFFSET(FlashRamInfo, Words, 18);
MFP_ASSERT_OFFSET(FlashRamInfo, Tail, 34);
MFP_ASSERT_SIZE(LcdInformation, 8);
MFP_ASSERT_OFFSET(LcdInformation, Word2, 2);
MFP_ASSERT_OFFSET(LcdInformation, Word4, 4);
MFP_ASSERT_OFFSET(LcdInformation, MaxEntries, 6);
MFP_ASSERT_OFFSET(LcdInformation, EntrySize, 7);
MFP_ASSERT_SIZE(ColorMatrix, 48);
MFP_ASSERT_OFFSET(ColorMatrix, Coefficients, 2);
MFP_ASSERT_OFFSET(ColorMatrix, Reserved, 38);
MFP_ASSERT_SIZE(RawDataControl, 33);
MFP_ASSERT_OFFSET(RawDataControl, Bytes2, 2);
MFP_ASSERT_OFFSET(RawDataControl, TargetPosition, 8);
MFP_ASSERT_OFFSET(RawDataControl, ColourMode, 16);
MFP_ASSERT_SIZE(ShadingRequest, 16);
MFP_ASSERT_OFFSET(ShadingRequest, ColourMode, 8);
MFP_ASSERT_OFFSET(ShadingRequest, Value, 9);
MFP_ASSERT_OFFSET(ShadingRequest, Prnu, 10);
MFP_ASSERT_SIZE(CalibrationFormat, 32);
MFP_ASSERT_OFFSET(CalibrationFormat, BytesPerSample, 2);
MFP_ASSERT_OFFSET(CalibrationFormat, Lines, 3);
MFP_ASSERT_SIZE(CalibrationInfo, 32);
MFP_ASSERT_OFFSET(CalibrationInfo, Kind, 4);
MFP_ASSERT_OFFSET(CalibrationInfo, Flags, 5);
MFP_ASSERT_OFFSET(CalibrationInfo, WhiteTarget, 9);
MFP_ASSERT_OFFSET(CalibrationInfo, DarkTarget, 15);
MFP_ASSERT_SIZE(FirmwareStatus, 8);
MFP_ASSERT_SIZE(RawDataInfo, 40);
MFP_ASSERT_OFFSET(RawDataInfo, Max, 4);
MFP_ASSERT_OFFSET(RawDataInfo, Min, 10);
MFP_ASSERT_OFFSET(RawDataInfo, Reserved1, 16);
MFP_ASSERT_OFFSET(RawDataInfo, MaxPixel, 22);
MFP_ASSERT_OFFSET(RawDataInfo, MinPixel, 28);
MFP_ASSERT_OFFSET(RawDataInfo, Reserved2, 34);
MFP_ASSERT_SIZE(FlashImageHeader, 52);
MFP_ASSERT_OFFSET(FlashImageHeader, RowBytes, 4);
MFP_ASSERT_OFFSET(FlashImageHeader, Width, 8);
MFP_ASSERT_OFFSET(FlashImageHeader, Height, 12);
MFP_ASSERT_OFFSET(FlashImageHeader, XResolution, 24);
MFP_ASSERT_OFFSET(FlashImageHeader, YResolution, 26);
MFP_ASSERT_SIZE(PrintableArea, 12);
MFP_ASSERT_SIZE(SimulateKeyRecord, 5);
MFP_ASSERT_OFFSET(SimulateKeyRecord, Number, 3);
MFP_ASSERT_SIZE(AppListRecord, 8);

// Bitmap helpers of the flash-image dump.
WORD BmpRowBytes(WORD bitsPerPixel, LONG width);
// 1 written, 0 the file cannot be created, 0xFFFF out of memory.
WORD WriteNullBMP(LPCSTR path, WORD bitsPerPixel, WORD xResolution, WORD yResolution, LONG width,
                  LONG height);
// From the field's last byte backwards, zeros and blanks become 0 up to the first other byte.
void TrimTrailingBlanks(char* field, DWORD length);
// Trimmed average of a column of samples; reorders them.
WORD TrimmedAverage(WORD* samples, WORD count);
