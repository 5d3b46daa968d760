// A language monitor for the despool tests: it hands every byte to the port beneath, or, while
// held back, takes none (as a monitor does whose status query finds the device not ready).
#include <atomic>

#include "win/base.h"
#include "win/winsplp.h"

namespace {

MONITOR g_port{};
std::atomic<int> g_holdBack{0};

BOOL OpenPortEx(LPWSTR portName, LPWSTR, PHANDLE handle, MONITOR* portMonitor) {
  g_port = *portMonitor;
  return g_port.pfnOpenPort(portName, handle);
}
BOOL StartDocPort(HANDLE port, LPWSTR printer, DWORD jobId, DWORD level, LPBYTE info) {
  return g_port.pfnStartDocPort(port, printer, jobId, level, info);
}
BOOL WritePort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written) {
  if (g_holdBack) {
    *written = 0;
    return TRUE;
  }
  return g_port.pfnWritePort(port, buffer, size, written);
}
BOOL EndDocPort(HANDLE port) {
  return g_port.pfnEndDocPort(port);
}
BOOL ClosePort(HANDLE port) {
  return g_port.pfnClosePort(port);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL InitializeMonitorEx(LPWSTR,
                                                                           LPMONITOR monitor) {
  *monitor = MONITOR{};
  monitor->pfnOpenPortEx = OpenPortEx;
  monitor->pfnStartDocPort = StartDocPort;
  monitor->pfnWritePort = WritePort;
  monitor->pfnEndDocPort = EndDocPort;
  monitor->pfnClosePort = ClosePort;
  return TRUE;
}

extern "C" __attribute__((visibility("default"))) void PassMonitorHoldBack(int hold) {
  g_holdBack = hold;
}
