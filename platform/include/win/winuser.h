// Windows, messages and device notifications: the user-interface services that the modules
// call by their Windows names.
//
// A window here is an entry in one process-wide registry (platform/user.h): its class name,
// caption, parent, owning thread and process, and its shown and minimised state. Forms drawn by
// Qt register themselves there; so do the headless windows of tests. The calls below answer
// from that registry:
//   - FindWindowA looks a top-level window up by class and caption, first in this process, then
//     among the windows that other processes of the same user publish (one socket each in the
//     runtime folder);
//   - PostMessageA queues a message for the window's owner (across processes as well);
//   - ShowWindow and IsIconic change and read the shown and minimised state;
//   - GetClassNameA, GetWindowTextA, GetParent, GetWindowThreadProcessId describe a window;
//   - GetActiveWindow and GetForegroundWindow name the window last activated;
//   - RegisterDeviceNotificationA records which windows want WM_DEVICECHANGE.
// A handle that names no window fails with ERROR_INVALID_WINDOW_HANDLE; a call to another
// process's window whose process ends before it answers fails with ERROR_BROKEN_PIPE.
#pragma once

#include "win/types.h"

#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif

// ---- Messages ---------------------------------------------------------------
#define WM_NULL 0x0000u
#define WM_DESTROY 0x0002u
#define WM_CLOSE 0x0010u
#define WM_QUERYENDSESSION 0x0011u
#define WM_ENDSESSION 0x0016u
#define WM_DEVICECHANGE 0x0219u
#define WM_USER 0x0400u

// WM_DEVICECHANGE events (WParam).
#define DBT_QUERYCHANGECONFIG 0x0017u
#define DBT_CONFIGCHANGED 0x0018u
#define DBT_DEVICEARRIVAL 0x8000u
#define DBT_DEVICEREMOVECOMPLETE 0x8004u
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005u

// ---- ShowWindow commands ----------------------------------------------------
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// ---- Device notifications ---------------------------------------------------
// The filter record of a device-interface registration (32 bytes with its one-character name).
struct DEV_BROADCAST_DEVICEINTERFACE_A {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  CHAR dbcc_name[1];
};
typedef DEV_BROADCAST_DEVICEINTERFACE_A* PDEV_BROADCAST_DEVICEINTERFACE_A;
MFP_ASSERT_SIZE(DEV_BROADCAST_DEVICEINTERFACE_A, 32);
MFP_ASSERT_OFFSET(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_devicetype, 4);
MFP_ASSERT_OFFSET(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_classguid, 12);
MFP_ASSERT_OFFSET(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name, 28);

typedef PVOID HDEVNOTIFY;
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000u

// ---- Calls ------------------------------------------------------------------
HWND FindWindowA(LPCSTR className, LPCSTR windowName);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL ShowWindow(HWND window, int command);
BOOL IsIconic(HWND window);
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);
HWND GetActiveWindow();
HWND GetForegroundWindow();
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
int GetClassNameA(HWND window, LPSTR className, int size);
int GetWindowTextA(HWND window, LPSTR text, int size);
HWND GetParent(HWND window);
HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);
