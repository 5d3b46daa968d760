// The device's command set: command blocks, data-type codes, sense data and the
// engine's two error codes.
#pragma once

#include "scanner/records.h"

// Byte codes (`byErrorCode`) that the engine answers through GetScannerStatus.
enum ScannerErrorCode : BYTE {
  SEC_GOOD = 0,
  SEC_MEDIUM_ERROR = 103,
  SEC_VENDOR_80_02 = 104,
  SEC_VENDOR_80_03 = 105,
  SEC_VENDOR_80_06 = 108,
  SEC_INTERNAL_TARGET_FAILURE = 109,
  SEC_MECHANICAL_POSITIONING = 114,
  SEC_HARDWARE_ERROR = 115,
  SEC_ILLEGAL_REQUEST = 116,
  SEC_INVALID_FIELD_IN_CDB = 117,
  SEC_LUN_NOT_SUPPORTED = 118,
  SEC_INVALID_FIELD_IN_PARAMETERS = 119,
  SEC_COMMAND_SEQUENCE = 120,
  SEC_MESSAGE_ERROR = 121,
  SEC_GENERAL_FAILURE = 123,
  SEC_NO_MEMORY = 127,
  SEC_NO_DEVICE = 129,
  SEC_COMMANDS_CLEARED = 130,
  SEC_BUSY = 150,
  SEC_PARAMETER_LENGTH = 151,
  SEC_NO_MEMORY_EX = 152,
  SEC_ABILITY_OUT_OF_RANGE = 154,
  SEC_BAD_SENSE_LENGTH = 157,
  SEC_ABORTED_COMMAND = 159,
  SEC_NOT_READY = 162,
  SEC_SHORT_WRITE = 163,
  SEC_LAMP_NOT_READY = 164,
  SEC_FIRMWARE_TOO_LARGE = 166,
  SEC_FIRMWARE_REFUSED = 167,
  SEC_PARITY_ERROR = 174,
  SEC_LAMP_FAILURE = 178,
  SEC_VENDOR_15_04 = 179,
  SEC_VENDOR_80_04 = 184,
  SEC_VENDOR_80_05 = 187,
  SEC_VENDOR_15_02 = 188,
  SEC_VENDOR_15_03 = 189,
  SEC_VENDOR_44_01 = 190,
  SEC_VENDOR_44_02 = 191,
  SEC_VENDOR_60_01 = 192,
  SEC_VENDOR_60_02 = 193,
  SEC_IO_FAILED = 250,
  SEC_NONE = 255,
};

// 32-bit codes (`dwErrorCode`) that the engine answers through GetScannerStatusEx.
enum : DWORD {
  DEC_GOOD = 0,
  DEC_NOT_READY = 2001,
  DEC_ILLEGAL_REQUEST = 2005,
  DEC_NO_MEMORY = 2006,
  DEC_LAMP_FAILURE = 2007,
  DEC_HARDWARE_ERROR = 2008,
  DEC_ABORTED_COMMAND = 2010,
  DEC_VENDOR_80_01 = 2013,
  DEC_VENDOR_80_02 = 2014,
  DEC_VENDOR_80_03 = 2015,
  DEC_VENDOR_80_06 = 2017,
  DEC_COMMANDS_CLEARED = 2018,
  DEC_HEAD_POSITIONING = 2021,
  DEC_VENDOR_80_04 = 2022,
  DEC_IO_TERMINATED = 2023,
  DEC_GENERAL_ERROR = 2999,
  DEC_VENDOR_15_02 = 3001,
  DEC_VENDOR_15_03 = 3002,
  DEC_VENDOR_44_02 = 3003,
  DEC_VENDOR_44_03 = 3004,
  DEC_VENDOR_60_01 = 3005,
  DEC_VENDOR_60_02 = 3006,
  DEC_VENDOR_80_07 = 3007,
  DEC_VENDOR_80_05 = 3101,
  DEC_NONE = 65535,
};

// Driver-level errors of the export layer (`dwDriverError`).
enum : DWORD {
  DRIVER_ERROR_NONE = 0,
  DRIVER_ERROR_NO_DEVICE = 129,
  DRIVER_ERROR_BUSY = 2000,
  DRIVER_ERROR_NO_MUTEX = 2023,
};

// Data-type codes, byte 2 of SEND(10) and READ(10).
enum ScannerDataType : BYTE {
  SDT_IMAGE = 0x00,
  SDT_PRINTABLE_AREA = 0x42,
  SDT_DEVICE_STRINGS = 0x52,
  SDT_CALIBRATION_INFO = 0x60,
  SDT_WHITE_GREY = 0x61,
  SDT_WHITE_COLOUR = 0x62,
  SDT_ACCESSORIES = 0x64,
  SDT_DARK_REFERENCE = 0x66,
  SDT_NVRAM_READ = 0x69,
  SDT_FLASH_INFO = 0x6A,
  SDT_FLASH_READ = 0x6B,
  SDT_PANEL_KEYS = 0x6D,
  SDT_PANEL_KEY = 0x6E,
  SDT_CALIBRATION_FORMAT = 0x70,
  SDT_PRNU_RAW = 0x71,
  SDT_GAMMA = 0x81,
  SDT_OFFSET_GAIN = 0x82,
  SDT_COLOR_MATRIX = 0x83,
  SDT_NVRAM_WRITE = 0x85,
  SDT_FLASH_WRITE = 0x86,
  SDT_CARRIAGE_MOVE = 0x88,
  SDT_CONVOLUTION = 0x89,
  SDT_FIRMWARE = 0x90,
  SDT_SHADING = 0x93,
  SDT_BACKGROUND_RASTER = 0x9B,
  SDT_LAMP = 0xA0,
  SDT_POWER_SAVE = 0xA2,
  SDT_ASIC_REGISTER = 0xB0,
  SDT_APP_LIST = 0xC1,
  SDT_BLOCK_C2 = 0xC2,
  SDT_NVRAM_ADDRESS = 0xD0,
};

// Opcodes.
enum : BYTE {
  SCSI_TEST_UNIT_READY = 0x00,
  SCSI_REQUEST_SENSE = 0x03,
  SCSI_READ6 = 0x08,
  SCSI_INQUIRY = 0x12,
  SCSI_RESERVE_UNIT = 0x16,
  SCSI_RELEASE_UNIT = 0x17,
  SCSI_SCAN = 0x1B,
  SCSI_SET_WINDOW = 0x24,
  SCSI_READ10 = 0x28,
  SCSI_SEND10 = 0x2A,
  SCSI_OBJECT_POSITION = 0x31,
};

// Status bytes.
enum : BYTE { SCSI_STATUS_GOOD = 0, SCSI_STATUS_CHECK_CONDITION = 2 };

constexpr DWORD kCommandBlockSize = 10;
constexpr DWORD kSenseReplySize = 22;
constexpr DWORD kInquiryReplySize = 96;
constexpr DWORD kImageChunkSize = 61440;

// Six-byte command blocks (sent zero-padded to 10 bytes).
inline constexpr BYTE kCdbTestUnitReady[6] = {0x00, 0, 0, 0, 0x00, 0};
inline constexpr BYTE kCdbRequestSense[6] = {0x03, 0, 0, 0, 0x16, 0};
inline constexpr BYTE kCdbInquiry[6] = {0x12, 0, 0, 0, 0x60, 0};
// One byte of feeder state.
inline constexpr BYTE kCdbRead6[6] = {0x08, 0, 0, 0, 0x01, 0};
// Paper feed: a 9-byte block.
inline constexpr BYTE kCdbObjectPosition[9] = {0x31, 0x02, 0, 0, 0, 0, 0, 0, 0};
// SET WINDOW, followed by an 8-byte header and the 62-byte window descriptor.
inline constexpr BYTE kCdbSetWindow[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 0x46, 0};
constexpr DWORD kSetWindowDataLength = 70;

// RESERVE UNIT and RELEASE UNIT with their code in byte 5.
enum : BYTE {
  RESERVE_SCAN = 0,      // reserve the unit for a scan
  RESERVE_SCAN_JOB = 2,  // reserve the fax-MFP scan job
  RELEASE_SCAN = 0,      // release after a scan
  RELEASE_CANCEL = 1,    // cancel; also after a feeder scan
  RELEASE_SCAN_JOB = 2,  // end the fax-MFP scan job
};
void BuildReserveUnit(BYTE cdb[6], BYTE code);
void BuildReleaseUnit(BYTE cdb[6], BYTE code);
// SCAN of one window, sent as 10 bytes: byte 5 is 0x80 in speed mode.
void BuildScan(BYTE cdb[10], bool speedMode);

// Builds SEND(10): data type, byte 3, qualifier (big-endian), 24-bit length.
void BuildSend10(BYTE cdb[10], BYTE dataType, BYTE byte3, WORD qualifier, DWORD length);
// Builds READ(10): for data type 0 the whole 32-bit length in bytes 6-9, for
// every other type a 24-bit length in bytes 6-8.
void BuildRead10(BYTE cdb[10], BYTE dataType, BYTE qualifier, DWORD length);
// Builds the READ(10) variant whose bytes 4-5 carry `value` as it lies in
// memory (the caller has already put it in the device's byte order); byte 3 is 0.
void BuildRead10Ex(BYTE cdb[10], BYTE dataType, DWORD length, WORD value);

// Translates a 22-byte sense reply into the byte code and the 32-bit code.
void SenseToErrorCode(const BYTE sense[22], BYTE* byteCode, DWORD* dwordCode);
