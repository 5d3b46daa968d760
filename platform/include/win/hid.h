// HID devices as the modules find and read them: the SetupAPI device-interface enumeration of
// the HID class, HID attributes of an open device, and input reports read with ReadFile.
//
// How a caller finds and reads a device:
//   1. HidD_GetHidGuid gives the HID interface class; SetupDiGetClassDevsA with
//      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE gives the set of present HID interfaces;
//   2. SetupDiEnumDeviceInterfaces walks the set (ERROR_NO_MORE_ITEMS after the last);
//      SetupDiGetDeviceInterfaceDetailA first answers the size it needs
//      (ERROR_INSUFFICIENT_BUFFER), then the device path ("\\?\hid#...");
//   3. CreateFileA opens the path; HidD_GetAttributes answers vendor, product and version;
//   4. ReadFile blocks until the next input report, which starts with its report id (0 for a
//      device that numbers no reports); it fails with ERROR_DEVICE_NOT_CONNECTED once the device
//      is gone and with ERROR_OPERATION_ABORTED when CancelIoEx ends it;
//   5. SetupDiDestroyDeviceInfoList releases the set; CloseHandle the device.
#pragma once

#include "win/base.h"
#include "win/types.h"

#ifndef ERROR_INVALID_USER_BUFFER
#define ERROR_INVALID_USER_BUFFER 1784L
#endif

typedef unsigned char BOOLEAN;
typedef PVOID HDEVINFO;

struct HIDD_ATTRIBUTES {
  ULONG Size;
  USHORT VendorID;
  USHORT ProductID;
  USHORT VersionNumber;
};
typedef HIDD_ATTRIBUTES* PHIDD_ATTRIBUTES;
MFP_ASSERT_SIZE(HIDD_ATTRIBUTES, 12);
MFP_ASSERT_OFFSET(HIDD_ATTRIBUTES, VendorID, 4);
MFP_ASSERT_OFFSET(HIDD_ATTRIBUTES, ProductID, 6);
MFP_ASSERT_OFFSET(HIDD_ATTRIBUTES, VersionNumber, 8);

#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
#define DIGCF_DEVICEINTERFACE 0x00000010u

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
typedef SP_DEVINFO_DATA* PSP_DEVINFO_DATA;

struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
};
typedef SP_DEVICE_INTERFACE_DATA* PSP_DEVICE_INTERFACE_DATA;
MFP_ASSERT_SIZE(SP_DEVICE_INTERFACE_DATA, 32);

struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
  DWORD cbSize;  // sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A), 8
  CHAR DevicePath[1];
};
typedef SP_DEVICE_INTERFACE_DETAIL_DATA_A* PSP_DEVICE_INTERFACE_DETAIL_DATA_A;
MFP_ASSERT_SIZE(SP_DEVICE_INTERFACE_DETAIL_DATA_A, 8);
MFP_ASSERT_OFFSET(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath, 4);

#define SPINT_ACTIVE 0x00000001u

void HidD_GetHidGuid(LPGUID hidGuid);
BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes);

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA interfaceData);
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfo);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
