// The still-image device port: discovery, one open and close around every
// command, the command, data and status phases, and the debug log.
#include "scanner/usb_scan_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "product/mfp_ids.h"
#include "save_path.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "platform/usbscan.h"
#include "win/base.h"
#include "win/registry.h"
#include "win/usbscan.h"

namespace {

// Each command finds and opens the scanner's still-image device anew, writes a padded command
// block, and moves any data out or in. It then reads one status byte, and a check-condition status
// triggers a REQUEST SENSE on the same handle. EndTransfer closes the handle and records the byte
// and DWORD error codes, so no handle outlives a command. The command functions refuse to start
// while hVxD already holds a handle. ScsiCommandPort builds SEND(10) and READ(10) blocks on top of
// these phases, and WriteDebugLog appends text to a log file.
constexpr int kDeviceNameCount = 127;

// A device counts only if the full descriptor comes back and its vendor and product pair is
// listed. Any shorter reply, failed call or unlisted pair rejects it.
bool ListedDevice(HANDLE handle, WORD* productId) {
  SetLastError(0);
  DEVICE_DESCRIPTOR descriptor{};
  DWORD returned = 0;
  if (!DeviceIoControl(handle, IOCTL_GET_DEVICE_DESCRIPTOR, &descriptor, sizeof(descriptor),
                       &descriptor, sizeof(descriptor), &returned, nullptr)) {
    return false;
  }
  if (returned < sizeof(descriptor)) return false;
  if (!mfp::ids::IsListed(descriptor.usVendorId, descriptor.usProductId)) return false;
  *productId = descriptor.usProductId;
  return true;
}

// A device that is there but may not be opened (no permission on its device node) must not
// look like no device: its reason goes to the debug log, once while it stays the same.
void LogOpenFailure(const char* name) {
  // Shared by every caller. The lock covers only the comparison and update, and the log write
  // happens outside it.
  static std::mutex mutex;
  static std::string lastLogged;
  const std::string why = platform::usbscan::LastOpenFailure();
  if (why.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (why == lastLogged) return;
    lastLogged = why;
  }
  UsbScanDevice::WriteDebugLog("FindUsbScanDevice: %s: %s\n", name, why.c_str());
}

}  // namespace

UsbScanDevice::UsbScanDevice() = default;

UsbScanDevice::~UsbScanDevice() {
  if (hVxD != INVALID_HANDLE_VALUE) {
    pUSBIOName[0] = '\0';
    CloseHandle(hVxD);
    hVxD = INVALID_HANDLE_VALUE;
  }
}

// Tries usbscan0 through usbscan126 in order and returns the first listed device's open handle,
// which the caller must close. The caller's path buffer must hold 256 bytes. An unlisted device
// clears the path and product id before the search moves on.
HANDLE UsbScanDevice::FindUsbScanDevice(char* path, WORD* productId) {
  // A device of the family may offer its scanner commands on a vendor interface only.
  platform::usbscan::SetVendorInterfaceDevices(&mfp::ids::IsListed);
  char name[32];
  for (int n = 0; n < kDeviceNameCount; ++n) {
    std::snprintf(name, sizeof(name), "\\\\.\\usbscan%d", n);
    HANDLE handle =
        CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      LogOpenFailure(name);
      continue;
    }
    WORD found = 0;
    if (!ListedDevice(handle, &found)) {
      path[0] = '\0';
      *productId = 0;
      CloseHandle(handle);
      continue;
    }
    *productId = found;
    std::snprintf(path, 256, "%s", name);
    return handle;
  }
  return INVALID_HANDLE_VALUE;
}

// Refuses while a handle is already held. Otherwise it keeps the found handle, the device name and
// the product id.
BOOL UsbScanDevice::Open() {
  if (hVxD != INVALID_HANDLE_VALUE) return FALSE;
  hVxD = FindUsbScanDevice(pUSBIOName, &m_UsbProductId);
  return hVxD != INVALID_HANDLE_VALUE ? TRUE : FALSE;
}

BYTE UsbScanDevice::WriteBlock(const void* data, DWORD length) {
  DWORD written = 0;
  if (!WriteFile(hVxD, data, length, &written, nullptr)) {
    DebugTrace("WriteFile failed %u", GetLastError());
    return SEC_IO_FAILED;
  }
  if (written < length) return SEC_SHORT_WRITE;
  return SEC_GOOD;
}

// The command is copied into a zeroed block of the full command size, so a 6-byte command is
// padded with zeros. Bytes beyond the block size are dropped. The whole block is always written.
BYTE UsbScanDevice::BeginTransfer(const BYTE* cdb, DWORD cdbLength) {
  hVxD = FindUsbScanDevice(pUSBIOName, &m_UsbProductId);
  if (hVxD == INVALID_HANDLE_VALUE) return SEC_NO_DEVICE;
  BYTE block[kCommandBlockSize] = {};
  std::memcpy(block, cdb, std::min<DWORD>(cdbLength, kCommandBlockSize));
  return WriteBlock(block, kCommandBlockSize);
}

// Closes the handle first, so that every path through a command ends with no device open. It then
// records both codes and returns the byte code.
BYTE UsbScanDevice::EndTransfer(BYTE byteCode, DWORD dwordCode) {
  if (hVxD != INVALID_HANDLE_VALUE) {
    CloseHandle(hVxD);
    hVxD = INVALID_HANDLE_VALUE;
  }
  SetByErrorCode(byteCode);
  SetDwErrorCode(dwordCode);
  return byteCode;
}

BYTE UsbScanDevice::OutWithoutIntermediateData(const BYTE* cdb, DWORD cdbLength) {
  if (hVxD != INVALID_HANDLE_VALUE) {
    SetByErrorCode(SEC_NO_DEVICE);
    SetDwErrorCode(0);
    return SEC_NO_DEVICE;
  }
  BYTE code = BeginTransfer(cdb, cdbLength);
  if (code != SEC_GOOD) return EndTransfer(code, 0);
  // A 1 ms pause between the command block and the status read.
  Sleep(1);
  DWORD dw = 0;
  TakeFeedBack(&code, &dw);
  return EndTransfer(code, dw);
}

BYTE UsbScanDevice::OutWithIntermediateData(const BYTE* cdb, DWORD cdbLength, const void* data,
                                            DWORD dataLength) {
  if (hVxD != INVALID_HANDLE_VALUE) {
    SetByErrorCode(SEC_NO_DEVICE);
    SetDwErrorCode(0);
    return SEC_NO_DEVICE;
  }
  BYTE code = BeginTransfer(cdb, cdbLength);
  if (code != SEC_GOOD) return EndTransfer(code, 0);
  code = WriteBlock(data, dataLength);
  if (code != SEC_GOOD) return EndTransfer(code, 0);
  DWORD dw = 0;
  TakeFeedBack(&code, &dw);
  return EndTransfer(code, dw);
}

BYTE UsbScanDevice::ReadDataIn(const BYTE* cdb, DWORD cdbLength, void* buffer, DWORD count) {
  if (hVxD != INVALID_HANDLE_VALUE) {
    SetByErrorCode(SEC_NO_DEVICE);
    SetDwErrorCode(0);
    return SEC_NO_DEVICE;
  }
  BYTE code = BeginTransfer(cdb, cdbLength);
  if (code != SEC_GOOD) return EndTransfer(code, 0);
  // Only READ(10) of image data is read in chunks of kImageChunkSize. Every other reply is asked
  // for in one read.
  const bool imageData = cdbLength >= 3 && cdb[0] == SCSI_READ10 && cdb[2] == SDT_IMAGE;
  BYTE* out = static_cast<BYTE*>(buffer);
  DWORD done = 0;
  lastReadCount_ = 0;
  while (done < count) {
    DWORD want = count - done;
    if (imageData) want = std::min(want, kImageChunkSize);
    DWORD got = 0;
    // A reply never lands beyond what was asked for.
    if (!ReadFile(hVxD, out + done, want, &got, nullptr) || got > want) {
      // lastReadCount_ holds the bytes received before the failure, so a caller can see how far
      // the data phase got.
      lastReadCount_ = done;
      return EndTransfer(SEC_IO_FAILED, 0);
    }
    done += got;
    // A device ends a reply shorter than asked with a short (or zero-length) packet: the data
    // phase is over and the status byte comes next, so reading on would take it as data.
    if (got < want) break;
  }
  lastReadCount_ = done;
  DWORD dw = 0;
  TakeFeedBack(&code, &dw);
  return EndTransfer(code, dw);
}

// Reads the one status byte. GOOD maps to SEC_GOOD and DEC_GOOD, a check condition is resolved
// through REQUEST SENSE, and any other status becomes a general failure.
void UsbScanDevice::TakeFeedBack(BYTE* byteCode, DWORD* dwordCode) {
  BYTE status = 0;
  DWORD got = 0;
  if (!ReadFile(hVxD, &status, 1, &got, nullptr) || got != 1) {
    *byteCode = SEC_IO_FAILED;
    *dwordCode = 0;
    return;
  }
  if (status == SCSI_STATUS_GOOD) {
    *byteCode = SEC_GOOD;
    *dwordCode = DEC_GOOD;
  } else if (status == SCSI_STATUS_CHECK_CONDITION) {
    RequestSense(byteCode, dwordCode);
  } else {
    *byteCode = SEC_GENERAL_FAILURE;
    *dwordCode = DEC_GENERAL_ERROR;
  }
}

// Runs on the handle still open from the failed command. It writes the REQUEST SENSE block, reads
// the sense reply, then reads its status byte.
void UsbScanDevice::RequestSense(BYTE* byteCode, DWORD* dwordCode) {
  *dwordCode = 0;
  BYTE block[kCommandBlockSize] = {};
  std::memcpy(block, kCdbRequestSense, sizeof(kCdbRequestSense));
  BYTE code = WriteBlock(block, kCommandBlockSize);
  if (code != SEC_GOOD) {
    *byteCode = code;
    return;
  }
  BYTE sense[kSenseReplySize] = {};
  DWORD got = 0;
  if (!ReadFile(hVxD, sense, kSenseReplySize, &got, nullptr) || got > kSenseReplySize) {
    *byteCode = SEC_IO_FAILED;
    return;
  }
  BYTE status = 0;
  DWORD statusGot = 0;
  // The status byte is read before the length is checked, so it is taken off the device even when
  // the sense reply was short.
  const BOOL statusRead = ReadFile(hVxD, &status, 1, &statusGot, nullptr);
  if (got != kSenseReplySize) {
    *byteCode = SEC_BAD_SENSE_LENGTH;
    return;
  }
  if (!statusRead) {
    *byteCode = SEC_IO_FAILED;
    return;
  }
  SenseToErrorCode(sense, byteCode, dwordCode);
}

BYTE ScsiCommandPort::SendData10(BYTE dataType, WORD qualifier, DWORD length, const void* data) {
  return SendData10Ex(dataType, 0, qualifier, length, data);
}

BYTE ScsiCommandPort::SendData10Ex(BYTE dataType, BYTE byte3, WORD qualifier, DWORD length,
                                   const void* data) {
  BYTE cdb[kCommandBlockSize];
  BuildSend10(cdb, dataType, byte3, qualifier, length);
  // The block announces 24 bits of the length; the data sent matches it.
  return OutWithIntermediateData(cdb, kCommandBlockSize, data, length & 0xFFFFFFu);
}

// Lengths of non-image types are cut to 24 bits, the size BuildRead10 stores, so the amount read
// matches what the block announces: 0x01000010 becomes 0x10. Image reads keep all 32 bits.
BYTE ScsiCommandPort::SetReadCmd(BYTE dataType, const DWORD* length, BYTE qualifier, void* buffer) {
  BYTE cdb[kCommandBlockSize];
  DWORD count = *length;
  if (dataType != SDT_IMAGE) count &= 0xFFFFFFu;
  BuildRead10(cdb, dataType, qualifier, count);
  return ReadDataIn(cdb, kCommandBlockSize, buffer, count);
}

BYTE ScsiCommandPort::SetReadCmdEx(BYTE dataType, const DWORD* length, void* buffer, WORD value) {
  BYTE cdb[kCommandBlockSize];
  DWORD count = *length;
  if (dataType != SDT_IMAGE) count &= 0xFFFFFFu;
  BuildRead10Ex(cdb, dataType, count, value);
  return ReadDataIn(cdb, kCommandBlockSize, buffer, count);
}

// A null format deletes the log file. Every path returns 1, including failure to open the file.
int UsbScanDevice::WriteDebugLog(const char* format, ...) {
  std::string path = SavePathFolder() + "\\DebugLog.txt";
  if (format == nullptr) {
    DeleteFileA(path.c_str());
    return 1;
  }
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures the text and uses up its copy of the argument list. The second
  // pass formats from the untouched original into a string of that size.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(line.data(), line.size() + 1, format, args);
  va_end(args);

  const std::string host = platform::HostPath(path);
  // Appended to under the engine's lock: a FIFO in the log's place must not hold it.
  const int fd = platform::OpenRegularFile(host, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW);
  if (fd < 0) return 1;
  (void)platform::WriteAll(fd, line.data(), line.size());
  ::close(fd);
  return 1;
}
