// The USB still-image class driver's device files "\\\\.\\usbscan<n>" (n = 0..126): open with
// CreateFileA, ask for the device descriptor with DeviceIoControl, WriteFile sends on the
// bulk-out pipe, ReadFile receives from the bulk-in pipe, CloseHandle ends the session.
// Every transfer is bounded by a time-out; a device that does not answer fails the call with
// ERROR_SEM_TIMEOUT.
#pragma once

#include "win/types.h"
#include "win/base.h"

#define IOCTL_GET_DEVICE_DESCRIPTOR 0x80002018u

// The 8-byte answer of IOCTL_GET_DEVICE_DESCRIPTOR, in host byte order.
struct DEVICE_DESCRIPTOR {
  USHORT usVendorId;
  USHORT usProductId;
  USHORT usBcdDevice;
  USHORT usLanguageId;
};
typedef DEVICE_DESCRIPTOR* PDEVICE_DESCRIPTOR;
MFP_ASSERT_SIZE(DEVICE_DESCRIPTOR, 8);
MFP_ASSERT_OFFSET(DEVICE_DESCRIPTOR, usVendorId, 0);
MFP_ASSERT_OFFSET(DEVICE_DESCRIPTOR, usProductId, 2);
MFP_ASSERT_OFFSET(DEVICE_DESCRIPTOR, usBcdDevice, 4);
MFP_ASSERT_OFFSET(DEVICE_DESCRIPTOR, usLanguageId, 6);

// Synchronous only: `overlapped` must be null. Unknown codes fail with
// ERROR_INVALID_FUNCTION; a short output buffer with ERROR_INSUFFICIENT_BUFFER.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped);
