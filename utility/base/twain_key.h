// The scanner key HKEY_LOCAL_MACHINE "Software\Pellomar\TWAIN" and its fallback file.
//
// WriteTwainValue writes a value to the key; an account that may not write the key falls back
// to "c:\temp\twain32.ini" [TWAIN] (a folder private to the user here) when SAVEPATH is missing
// at the first failed write. ReadTwainValue reads the key, and the fallback file's value in
// fallback mode. DLLPATH and the supported ids are read from the key alone (ReadMachineTwainText):
// no file decides which engine the utility loads.
#pragma once

#include <string>

#include "win/types.h"

namespace mervo {

inline constexpr char kTwainKey[] = "Software\\Pellomar\\TWAIN";
inline constexpr char kTwainIniPath[] = "c:\\temp\\twain32.ini";

class TwainKey {
 public:
  // 1 when written to the key, 0 in fallback mode.
  int WriteTwainValue(const char* name, const void* data, DWORD size, bool isText);
  // 1 when the registry read succeeded.
  int ReadTwainValue(const char* name, void* buffer, DWORD size, bool isText);

  int FTwainFallback = 0;
  std::string FTwainIniPath;  // empty or kTwainIniPath
};

// A text value of the key, read-only from HKEY_LOCAL_MACHINE: false when missing, not a text,
// or longer than `size` - 1 characters (refused, not cut).
bool ReadMachineTwainText(const char* name, char* buffer, DWORD size);

}  // namespace mervo
