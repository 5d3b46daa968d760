// The status monitor's fixed tables and decoders: status texts, the spooler status a
// device status maps to, the printer name coded in RQ77Mx.ini and the program's modes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/types.h"

namespace sm {

// The text key ("msg001".."msg034") and built-in English text of a status, or null when
// the status has no text (no dialog).
struct StatusText {
  const char* key;
  const char* text;
};
std::optional<StatusText> StatusTextOf(int status, int detail);
// The text of a status from RQ77MxSM.ini's [string] section (read into 128 bytes), or the
// built-in default; empty when the status has none.
std::string SM_GetStatusText(int status, int detail, LPCSTR textIniPath);

// The spooler's printer status a device status maps to; nullopt leaves it as it is.
std::optional<DWORD> SpoolerStatusOf(int status, int detail);

// Decodes the hex-coded printer name: groups of four hex digits on NT-family systems
// (UTF-16 units, converted to the ANSI code page), of two otherwise (bytes), each followed
// by '-', closing with a group of zeros. Empty when the text breaks a rule.
std::string DecodePrinterName(const std::string& coded, bool ntFamily);

// The mode the first argument selects (the platform splits the command line as Windows
// does, quotes included).
enum class Mode { Monitor, Install, Uninstall, CreateTextBMP, Exit };
Mode ModeOf(const std::vector<std::string>& args);

}  // namespace sm
