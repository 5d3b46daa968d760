/*
 * Splits a panel report's two data bytes into nibbles, maps a decoded report to the single action
 * it asks for, and converts an LCD line number into an application entry index.
 */
#include "button_report.h"

namespace mervo {

DeviceButtonReport DecodeReport(std::uint8_t byte1, std::uint8_t byte2) {
  // The order follows the struct's fields: byte1 0x21 with byte2 0x30 gives kind 2, subEvent 3,
  // event 1, choice 0.
  return {static_cast<std::uint8_t>(byte1 >> 4), static_cast<std::uint8_t>(byte2 >> 4),
          static_cast<std::uint8_t>(byte1 & 0x0F), static_cast<std::uint8_t>(byte2 & 0x0F)};
}

ReportAction ActionOf(const DeviceButtonReport& r) {
  // Kinds 1 and 2 are tested first, so their event nibble is never looked at.
  if (r.kind == 2) return ReportAction::TakeFaxPages;
  if (r.kind == 1) return ReportAction::SendList;
  switch (r.event) {
    case 0:
      if (r.subEvent == 1) return ReportAction::ShowConfiguration;
      if (r.subEvent == 2) return ReportAction::ScanToChosenLine;
      return ReportAction::None;
    case 2:
      return ReportAction::SendChecksum;
    case 4:
      return ReportAction::CancelJob;
    default:
      return ReportAction::None;
  }
}

int ChosenLineToEntry(int line, bool documentAppPresent) {
  if (!documentAppPresent || line > 3) return line;
  return line == 0 ? 3 : line - 1;
}

}  // namespace mervo
