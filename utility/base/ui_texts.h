// Localised texts and the utility's one message box.
//
// Every text comes by number from rc.ini beside the program ([String], key = the number; the
// file is in the ANSI code page). ShowDeviceMessage shows a text by number, or turns a device
// code of the scanner engine into its text (the table below, else "Err<code>" of the
// data-source ini that DSLOC names) with the prefix "<text kErrorCode>:<code> ".
//
// Its arguments have distinct types, so that a code cannot stand where a text number belongs.
#pragma once

#include <cstdint>
#include <string>

#include "win/types.h"

namespace mervo {

enum class DeviceCode : std::uint8_t {};
struct TextId {
  int value;
};
enum class MessageKind { Error = 0, Warning = 1, Information = 2 };

// Message box styles: system modal with the stop, exclamation or information icon.
inline constexpr UINT kStyleError = 0x1010;
inline constexpr UINT kStyleWarning = 0x1030;
inline constexpr UINT kStyleInformation = 0x1040;

// rc.ini's folder (the program's by default; tests point it elsewhere).
void SetProgramFolder(const std::string& hostFolder);
std::string ProgramFolder();

// The text `id` from rc.ini in the ANSI code page; empty when missing.
std::string LoadUiStringA(int id);
// The same as UTF-8.
std::string LoadUiString(int id);

// The box a ShowDeviceMessage call shows; `shown` false for a kind that shows none.
struct MessageBoxText {
  std::string text;     // UTF-8
  std::string caption;  // the application title
  UINT style = 0;
  bool shown = false;
};
MessageBoxText ComposeDeviceMessage(DeviceCode code, TextId textId, bool isDeviceCode,
                                    MessageKind kind);
// Whether the device code has a text of its own in the table (busy, not started, …), so that a
// message can name the cause the engine gave.
bool HasDeviceText(DeviceCode code);

}  // namespace mervo
