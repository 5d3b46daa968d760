// Records that the scanner engine hands across its module boundary or receives
// from the device. Packed exactly as the callers and the device lay them out.
#pragma once

#include "win/types.h"

// Records whose layouts belong to later parts of the engine; the interface
// passes them by pointer only.
struct NvmInitRecord;
// These are incomplete here, so code that sees only this header cannot take their size or read
// their members. The layout of ScanParameter is given in scan_records.h.
struct NvmRecord;
struct FirmwareStatus;
struct RawDataInfo;
struct RawDataControl;
struct CalibrationFormat;
struct FlashRamInfo;
struct LcdInformation;
struct EdgeData;
struct PrintableArea;
struct ColorMatrix;
struct MemberRecord;
struct SimulateKeyRecord;
struct ScanParameter;
struct AppListRecord;

// Flash area selector of the flash read and write commands.
typedef BYTE FlashRamType;

#pragma pack(push, 1)

// Basic ability record, 44 bytes.
struct ScannerAbility {
  // Fixed-width text: an 8-character model fills the field with no terminator, so copy it by
  // length, not as a C string.
  char Model[8];
  char FirmwareVersion[4];
  WORD OpticalRes;
  WORD MaxXRes;
  WORD MaxYRes;
  BYTE DataWidth;
  BYTE HasExtendAbility;
  BYTE ImageType;
  BYTE ScanMethod;
  WORD FlatbedMaxWidth;
  WORD FlatbedMaxLength;
  WORD ADFMaxWidth;
  WORD ADFMaxLength;
  BYTE Reserved2;
  BYTE HalftoneNum;
  BYTE HighShadow;
  BYTE Invert;
  WORD TransparencyMaxWidth;
  WORD TransparencyMaxLength;
  BYTE ButtonNumber;
  // Five filler bytes take the record from offset 39 to its 44-byte size.
  char Reserved3[5];
};

// Extended ability record, 142 bytes.
struct ScannerAbilityEx {
  // Vendor, Product, FirmwareVersion and Interface are fixed-width texts of 12, 20, 8 and 12
  // bytes, so InterfaceExtra starts at 52 and none of them is sure to end in a terminator.
  char Vendor[12];
  char Product[20];
  char FirmwareVersion[8];
  char Interface[12];
  BYTE InterfaceExtra[4];
  BYTE Reserved1[4];
  BYTE InquiryExtra[8];
  // This word, as it stood before the returned copy was adjusted, is what BuildWindowDescription
  // receives as its capability input.
  DWORD Capability;
  DWORD Capability2;
  DWORD Reserved2;
  WORD FlatbedMaxWidth;
  WORD FlatbedMaxLength;
  WORD ADFMaxWidth;
  WORD ADFMaxLength;
  WORD OpticalRes;
  WORD AuxMaxXRes;
  WORD AuxMaxYRes;
  WORD MaxXRes;
  WORD MaxYRes;
  WORD ImageType;
  WORD ScanMethod;
  BYTE Reserved3[2];
  BYTE InquiryByte60;
  BYTE InquiryByte61;
  BYTE HalftoneNum;
  BYTE HalftoneNum2;
  BYTE LineartAlign;
  BYTE GrayAlign;
  BYTE ColorAlign;
  BYTE HalftoneAlign;
  BYTE AltBinaryAlign;
  BYTE SpareAlign;
  // Under pack 1 this DWORD lands at offset 114, which is not a multiple of 4. Reading it through
  // the member works, but a DWORD pointer taken to it is misaligned.
  DWORD Capability3;
  DWORD Capability4;
  WORD TransparencyMaxWidth;
  WORD TransparencyMaxLength;
  WORD InquiryWord75;
  BYTE ButtonNumber;
  // Thirteen filler bytes run from offset 129 to the 142-byte size.
  BYTE Reserved4[13];
};

// REQUEST SENSE reply, 22 bytes.
struct KZ_SenseData {
  BYTE ErrorCode;
  BYTE SegNum;
  BYTE ILI;
  BYTE Info[4];
  BYTE AddLength;
  BYTE CommandInfo[4];
  BYTE ASC;
  BYTE ASCQ;
  BYTE FRUC;
  BYTE SKey[3];
  BYTE byReturnDataHi;
  // The only multi-byte integer, at odd offset 19. Without pack 1 it would move to offset 20 and
  // the record would grow to 24 bytes instead of the 22 the reply has.
  WORD wReturnDataLo;
  BYTE ASByte;
};

#pragma pack(pop)

// These checks pin the packed layouts that callers and the device rely on. A field added, resized
// or moved changes an offset or the size, and the matching check fails.
MFP_ASSERT_SIZE(ScannerAbility, 44);
MFP_ASSERT_OFFSET(ScannerAbility, Model, 0);
MFP_ASSERT_OFFSET(ScannerAbility, FirmwareVersion, 8);
MFP_ASSERT_OFFSET(ScannerAbility, OpticalRes, 12);
MFP_ASSERT_OFFSET(ScannerAbility, MaxXRes, 14);
MFP_ASSERT_OFFSET(ScannerAbility, MaxYRes, 16);
MFP_ASSERT_OFFSET(ScannerAbility, DataWidth, 18);
MFP_ASSERT_OFFSET(ScannerAbility, HasExtendAbility, 19);
MFP_ASSERT_OFFSET(ScannerAbility, ImageType, 20);
MFP_ASSERT_OFFSET(ScannerAbility, ScanMethod, 21);
MFP_ASSERT_OFFSET(ScannerAbility, FlatbedMaxWidth, 22);
MFP_ASSERT_OFFSET(ScannerAbility, FlatbedMaxLength, 24);
MFP_ASSERT_OFFSET(ScannerAbility, ADFMaxWidth, 26);
MFP_ASSERT_OFFSET(ScannerAbility, ADFMaxLength, 28);
MFP_ASSERT_OFFSET(ScannerAbility, Reserved2, 30);
MFP_ASSERT_OFFSET(ScannerAbility, HalftoneNum, 31);
MFP_ASSERT_OFFSET(ScannerAbility, HighShadow, 32);
MFP_ASSERT_OFFSET(ScannerAbility, Invert, 33);
MFP_ASSERT_OFFSET(ScannerAbility, TransparencyMaxWidth, 34);
MFP_ASSERT_OFFSET(ScannerAbility, TransparencyMaxLength, 36);
MFP_ASSERT_OFFSET(ScannerAbility, ButtonNumber, 38);
MFP_ASSERT_OFFSET(ScannerAbility, Reserved3, 39);

// 142 bytes is 52 bytes of text, 16 extra bytes up to 68, three DWORDs to 80, eleven WORDs to 102,
// then the remaining fields up to ButtonNumber at 128 and 13 filler bytes.
MFP_ASSERT_SIZE(ScannerAbilityEx, 142);
MFP_ASSERT_OFFSET(ScannerAbilityEx, Vendor, 0);
MFP_ASSERT_OFFSET(ScannerAbilityEx, Product, 12);
MFP_ASSERT_OFFSET(ScannerAbilityEx, FirmwareVersion, 32);
MFP_ASSERT_OFFSET(ScannerAbilityEx, Interface, 40);
MFP_ASSERT_OFFSET(ScannerAbilityEx, InterfaceExtra, 52);
MFP_ASSERT_OFFSET(ScannerAbilityEx, Reserved1, 56);
MFP_ASSERT_OFFSET(ScannerAbilityEx, InquiryExtra, 60);
MFP_ASSERT_OFFSET(ScannerAbilityEx, Capability, 68);
MFP_ASSERT_OFFSET(ScannerAbilityEx, Capability2, 72);
MFP_ASSERT_OFFSET(ScannerAbilityEx, Reserved2, 76);
MFP_ASSERT_OFFSET(ScannerAbilityEx, FlatbedMaxWidth, 80);
MFP_ASSERT_OFFSET(ScannerAbilityEx, FlatbedMaxLength, 82);
MFP_ASSERT_OFFSET(ScannerAbilityEx, ADFMaxWidth, 84);
MFP_ASSERT_OFFSET(ScannerAbilityEx, ADFMaxLength, 86);
MFP_ASSERT_OFFSET(ScannerAbilityEx, OpticalRes, 88);
MFP_ASSERT_OFFSET(ScannerAbilityEx, AuxMaxXRes, 90);
MFP_ASSERT_OFFSET(ScannerAbilityEx, AuxMaxYRes, 92);
MFP_ASSERT_OFFSET(ScannerAbilityEx, MaxXRes, 94);
MFP_ASSERT_OFFSET(ScannerAbilityEx, MaxYRes, 96);
MFP_ASSERT_OFFSET(ScannerAbilityEx, ImageType, 98);
MFP_ASSERT_OFFSET(ScannerAbilityEx, ScanMethod, 100);
MFP_ASSERT_OFFSET(ScannerAbilityEx, Reserved3, 102);
MFP_ASSERT_OFFSET(ScannerAbilityEx, InquiryByte60, 104);
MFP_ASSERT_OFFSET(ScannerAbilityEx, InquiryByte61, 105);
MFP_ASSERT_OFFSET(ScannerAbilityEx, HalftoneNum, 106);
MFP_ASSERT_OFFSET(ScannerAbilityEx, HalftoneNum2, 107);
MFP_ASSERT_OFFSET(ScannerAbilityEx, LineartAlign, 108);
MFP_ASSERT_OFFSET(ScannerAbilityEx, GrayAlign, 109);
MFP_ASSERT_OFFSET(ScannerAbilityEx, ColorAlign, 110);
MFP_ASSERT_OFFSET(ScannerAbilityEx, HalftoneAlign, 111);
MFP_ASSERT_OFFSET(ScannerAbilityEx, AltBinaryAlign, 112);
MFP_ASSERT_OFFSET(ScannerAbilityEx, SpareAlign, 113);
MFP_ASSERT_OFFSET(ScannerAbilityEx, Capability3, 114);
MFP_ASSERT_OFFSET(ScannerAbilityEx, Capability4, 118);
MFP_ASSERT_OFFSET(ScannerAbilityEx, TransparencyMaxWidth, 122);
MFP_ASSERT_OFFSET(ScannerAbilityEx, TransparencyMaxLength, 124);
MFP_ASSERT_OFFSET(ScannerAbilityEx, InquiryWord75, 126);
MFP_ASSERT_OFFSET(ScannerAbilityEx, ButtonNumber, 128);
MFP_ASSERT_OFFSET(ScannerAbilityEx, Reserved4, 129);

// 20 bytes of single-byte fields and byte arrays plus the one 2-byte word give the 22-byte size.
MFP_ASSERT_SIZE(KZ_SenseData, 22);
MFP_ASSERT_OFFSET(KZ_SenseData, ErrorCode, 0);
MFP_ASSERT_OFFSET(KZ_SenseData, SegNum, 1);
MFP_ASSERT_OFFSET(KZ_SenseData, ILI, 2);
MFP_ASSERT_OFFSET(KZ_SenseData, Info, 3);
MFP_ASSERT_OFFSET(KZ_SenseData, AddLength, 7);
MFP_ASSERT_OFFSET(KZ_SenseData, CommandInfo, 8);
MFP_ASSERT_OFFSET(KZ_SenseData, ASC, 12);
MFP_ASSERT_OFFSET(KZ_SenseData, ASCQ, 13);
MFP_ASSERT_OFFSET(KZ_SenseData, FRUC, 14);
MFP_ASSERT_OFFSET(KZ_SenseData, SKey, 15);
MFP_ASSERT_OFFSET(KZ_SenseData, byReturnDataHi, 18);
MFP_ASSERT_OFFSET(KZ_SenseData, wReturnDataLo, 19);
MFP_ASSERT_OFFSET(KZ_SenseData, ASByte, 21);
