/*
 * Keeps scanner settings in the machine-wide TWAIN registry key, with a private-profile file as a
 * fallback once a write to the key fails. A write that fails switches the object into fallback
 * mode; reads then take the file's value over the registry's, but only when the file path was set
 * up by that first failed write. FTwainFallback and FTwainIniPath carry this mode between calls,
 * and a later successful write clears the flag. ReadMachineTwainText reads only the key and
 * ignores any fallback.
 */
#include "twain_key.h"

#include <cstring>

#include "win/base.h"
#include "win/profile.h"
#include "win/registry.h"

namespace mervo {

int TwainKey::WriteTwainValue(const char* name, const void* data, DWORD size, bool isText) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTwainKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr);
  if (rc == ERROR_SUCCESS) {
    rc = RegSetValueExA(key, name, 0, isText ? REG_EXPAND_SZ : REG_DWORD,
                        static_cast<const BYTE*>(data), size);
  }
  if (rc == ERROR_SUCCESS) {
    FTwainFallback = 0;
  } else {
    if (FTwainFallback == 0) {
      FTwainIniPath.clear();
      FTwainFallback = 1;
      char savePath[50];
      // FTwainIniPath was just cleared, so this read comes from the registry alone and never from
      // the file.
      ReadTwainValue("SAVEPATH", savePath, sizeof savePath, true);
      // The file path is set only when SAVEPATH is missing from the key; otherwise later values
      // are not stored anywhere.
      if (savePath[0] == '\0') {
        CreateDirectoryA("c:\\temp", nullptr);
        FTwainIniPath = kTwainIniPath;
        WritePrivateProfileStringA("TWAIN", "SAVEPATH", "c:\\temp\\", FTwainIniPath.c_str());
      }
    }
    if (FTwainIniPath == kTwainIniPath) {
      // strnlen keeps an unterminated text inside `size`, and a DWORD is stored in decimal so
      // GetPrivateProfileIntA can read it back.
      const std::string text = isText ? std::string(static_cast<const char*>(data),
                                                    strnlen(static_cast<const char*>(data), size))
                                      : std::to_string(*static_cast<const DWORD*>(data));
      WritePrivateProfileStringA("TWAIN", name, text.c_str(), FTwainIniPath.c_str());
    }
  }
  if (key) RegCloseKey(key);
  return FTwainFallback == 0 ? 1 : 0;
}

int TwainKey::ReadTwainValue(const char* name, void* buffer, DWORD size, bool isText) {
  std::memset(buffer, 0, size);
  HKEY key = nullptr;
  int ok = 0;
  // Opened for reading: an account that may not write the machine hive still reads it.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTwainKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD length = size;
    ok = RegQueryValueExA(key, name, nullptr, nullptr, static_cast<BYTE*>(buffer), &length) ==
                 ERROR_SUCCESS
             ? 1
             : 0;
    RegCloseKey(key);
  }
  // The registry may return a string without a terminator, so the last byte is forced to NUL.
  if (isText && size > 0) static_cast<char*>(buffer)[size - 1] = '\0';
  // In fallback mode the file's value overwrites the registry's, but `ok` still reports only the
  // registry read.
  if (FTwainFallback == 1 && FTwainIniPath == kTwainIniPath) {
    if (isText) {
      GetPrivateProfileStringA("TWAIN", name, "", static_cast<char*>(buffer), size,
                               FTwainIniPath.c_str());
    } else if (size >= sizeof(DWORD)) {
      const DWORD v = GetPrivateProfileIntA("TWAIN", name, 0, FTwainIniPath.c_str());
      std::memcpy(buffer, &v, sizeof v);
    }
  }
  return ok;
}

bool ReadMachineTwainText(const char* name, char* buffer, DWORD size) {
  if (size == 0) return false;
  buffer[0] = '\0';
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTwainKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD type = 0;
  DWORD length = size;
  const LONG rc =
      RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &length);
  RegCloseKey(key);
  // Only string types are accepted, so a DWORD value is never returned as text.
  const bool text = type == REG_SZ || type == REG_EXPAND_SZ;
  if (rc != ERROR_SUCCESS || !text) {
    buffer[0] = '\0';
    return false;
  }
  // `length` counts bytes stored, including any terminator. With size 8, a 7-character value that
  // has its NUL gives length 8 and passes only because buffer[7] is '\0'.
  if (length < size) {
    buffer[length] = '\0';
  } else if (buffer[size - 1] != '\0') {
    buffer[0] = '\0';  // longer than its field: refused, never cut
    return false;
  }
  return true;
}

}  // namespace mervo
