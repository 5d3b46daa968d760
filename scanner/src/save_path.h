// The folder that the engine's own files (the debug log, the PRNU data) go to: the
// SAVEPATH value of the TWAIN key, else the Windows directory. SAVEPATH is taken
// only when it is a Windows path ("c:\\scans", "\\\\server\\share"), which maps
// under the root; any other value (a host path such as "/tmp/x", a relative
// name) is refused and the Windows directory used instead.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

#include "win/base.h"
#include "win/registry.h"

inline bool IsWindowsFolderPath(const std::string& path) {
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
    return path.size() == 2 || path[2] == '\\' || path[2] == '/';
  return path.size() > 2 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\';
}

inline std::string SavePathFolder() {
  char folder[257] = {};
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Pellomar\\TWAIN", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    DWORD type = 0;
    DWORD size = 256;
    const LONG result =
        RegQueryValueExA(key, "SAVEPATH", nullptr, &type, reinterpret_cast<BYTE*>(folder), &size);
    RegCloseKey(key);
    if (result == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
      folder[std::min<DWORD>(size, 256)] = '\0';
      if (IsWindowsFolderPath(folder)) return folder;
    }
  }
  char windows[261] = {};
  GetWindowsDirectoryA(windows, sizeof(windows));
  return windows;
}
