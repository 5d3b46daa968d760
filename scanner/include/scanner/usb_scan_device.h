// The device port of the scanner engine: the two error codes of the last device
// command, the still-image device file opened around every command, the three
// transfer kinds and the command builders.
#pragma once

#include <atomic>

#include "scanner/records.h"
#include "scanner/scsi.h"

// The byte code and the 32-bit code of the last device command. Each is atomic: a cancel from
// another thread of the program writes them with its release while the caller's thread reads
// them in ReadScan; each answers the value written last.
class ScsiErrorState {
 public:
  ScsiErrorState() = default;
  virtual ~ScsiErrorState() = default;

  BYTE GetByErrorCode() const { return byErrorCode.load(std::memory_order_relaxed); }
  DWORD GetDwErrorCode() const { return dwErrorCode.load(std::memory_order_relaxed); }
  void SetByErrorCode(BYTE code) { byErrorCode.store(code, std::memory_order_relaxed); }
  void SetDwErrorCode(DWORD code) { dwErrorCode.store(code, std::memory_order_relaxed); }

 private:
  std::atomic<DWORD> dwErrorCode{DEC_NONE};
  std::atomic<BYTE> byErrorCode{SEC_NONE};
};

class UsbScanDevice : public ScsiErrorState {
 public:
  UsbScanDevice();
  ~UsbScanDevice() override;
  UsbScanDevice(const UsbScanDevice&) = delete;
  UsbScanDevice& operator=(const UsbScanDevice&) = delete;

  // Walks \\.\usbscan0..126 and answers the open handle of the first device whose
  // vendor and product ids are listed, writing its path (256 characters) and
  // product id; an invalid handle when none answers.
  static HANDLE FindUsbScanDevice(char* path, WORD* productId);

  // Opens the device into this port when no handle is open.
  BOOL Open();

  // The three transfers; each answers the byte code and writes both codes.
  BYTE OutWithoutIntermediateData(const BYTE* cdb, DWORD cdbLength);
  BYTE OutWithIntermediateData(const BYTE* cdb, DWORD cdbLength, const void* data,
                               DWORD dataLength);
  BYTE ReadDataIn(const BYTE* cdb, DWORD cdbLength, void* buffer, DWORD count);

  // Reads the status byte (and the sense data after CHECK CONDITION).
  void TakeFeedBack(BYTE* byteCode, DWORD* dwordCode);
  void RequestSense(BYTE* byteCode, DWORD* dwordCode);

  int GetInterfaceType() const { return 1; }
  static WORD Swap16(WORD value) { return static_cast<WORD>((value >> 8) | (value << 8)); }
  static DWORD Swap32(DWORD value) {
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
  }

  // Appends one line to DebugLog.txt; a null format deletes the file.
  static int WriteDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // Trace points of the engine produce no output.
  static int DebugTrace(const char*, ...) { return 1; }

  WORD ProductId() const { return m_UsbProductId; }
  const char* DevicePath() const { return pUSBIOName; }
  bool IsOpen() const { return hVxD != INVALID_HANDLE_VALUE; }
  // Data bytes that the last ReadDataIn received (fewer than asked when the device ended its
  // reply early).
  DWORD LastReadCount() const { return lastReadCount_; }

 protected:
  WORD m_UsbProductId = 0;
  char pUSBIOName[256] = {};
  HANDLE hVxD = INVALID_HANDLE_VALUE;
  DWORD lastReadCount_ = 0;

 private:
  // Opens the device for one transfer and writes the 10-byte block; answers 0
  // or the byte code that ends the transfer.
  BYTE BeginTransfer(const BYTE* cdb, DWORD cdbLength);
  // Closes the device and stores both codes; answers the byte code.
  BYTE EndTransfer(BYTE byteCode, DWORD dwordCode);
  // Writes `length` bytes in one call: 0, 250 (failed) or 163 (short).
  BYTE WriteBlock(const void* data, DWORD length);
};

// The device port with the command builders.
class ScsiCommandPort : public UsbScanDevice {
 public:
  ScsiCommandPort() = default;
  ~ScsiCommandPort() override = default;

  BYTE SendData10(BYTE dataType, WORD qualifier, DWORD length, const void* data);
  BYTE SendData10Ex(BYTE dataType, BYTE byte3, WORD qualifier, DWORD length, const void* data);
  BYTE SetReadCmd(BYTE dataType, const DWORD* length, BYTE qualifier, void* buffer);
  BYTE SetReadCmdEx(BYTE dataType, const DWORD* length, void* buffer, WORD value);
};
