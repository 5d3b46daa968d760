// The page settings of a job and the steps that turn them into a scan request, as plain
// functions over records (the settings form's methods call them; tests call them directly).
//
// A page goes: the job's choices -> ScanSettings (PlaceScanWindow, hundredths of an inch, centred
// on the flatbed) -> the window in 1/300 inch and the scan geometry (PlanScan) -> the 69-byte
// ScanParameter (FillScanRequest) and the tone table (BuildToneTable), sent to the engine.
#pragma once

#include <array>
#include <cstdint>

#include "scanner/records.h"
#include "scanner/scan_records.h"

namespace mervo {

struct ScanSettings {
  std::uint16_t X = 0;
  std::uint16_t Y = 0;
  std::uint16_t Width = 0;
  std::uint16_t Length = 0;
  std::uint16_t Gamma = 0;
  std::uint16_t Resolution = 0;
  std::uint8_t Mode = 0;  // 0 line art, 2 grey, 3 colour
  std::int8_t Contrast = 0;
  std::int8_t Brightness = 0;
  std::uint8_t HalftoneFlag = 0;
  std::uint8_t Highlight = 0;
  std::uint8_t Shadow = 0;
  std::uint8_t Invert = 0;
  std::int32_t Unit = 0;  // 0 hundredths of an inch, 1 millimetres, else 1/300 inch
};

// Paper sizes by index 0 to 10, hundredths of an inch; false for any other index.
bool PaperSize(int index, int* width, int* length);

// What the window placement needs of the job.
struct WindowRequest {
  int sizeIndex = 0;
  std::uint16_t maxWidth = 0;   // flatbed, 1/300 inch
  std::uint16_t maxLength = 0;  // flatbed, 1/300 inch
  int fileFormat = 0;           // 0 PDF
  int launchOrigin = 0;         // 0 the resident window's own buttons
};

// Places the window (X, Y, Width, Length in hundredths of an inch). False, with the window
// untouched, for a paper index outside the table.
bool PlaceScanWindow(const WindowRequest& request, ScanSettings* settings);
// A window a page may be scanned with: both sides at least 150 hundredths (and 64).
bool WindowLargeEnough(const ScanSettings& settings);

// Mode of the settings record for a job's image type (0 line art, 1 grey, 2 colour; any other
// value scans as line art).
std::uint8_t ModeOfImageType(int imageType);
// Highlight and shadow of a copy style (any other style: 250 and 0).
void CopyStyleLevels(int style, std::uint8_t* highlight, std::uint8_t* shadow);

// Pixel alignment of a scan line for the record's mode, from the ability record's alignment
// bytes; an alignment byte of 0 counts as 1.
int WidthAlignment(const ScannerAbilityEx& ability, const ScanSettings& settings);

// The page's scan geometry and the bitmap it fills.
struct ScanPlan {
  int alignment = 1;
  int pixels = 0;  // per scan line
  int lines = 0;
  int lineBytes = 0;  // per scan line
  int rowBytes = 0;   // per bitmap row
  int bitmapWidth = 0;
  int bitsPerPixel = 0;
  std::uint8_t scanMode = 0;
};

// Converts the window of `settings` to 1/300 inch in place (by Unit), aligns X and works out the
// geometry. Line-art lines are always whole bytes.
ScanPlan PlanScan(const ScannerAbilityEx& ability, ScanSettings* settings);

// Lines per strip: 1 MiB of lines on NT-family systems, 64 KiB - 1 on others, at least two.
int StripLines(int lineBytes, bool ntFamily);

// The 69-byte request for `settings` (window already in 1/300 inch) and `plan`. The feeder byte,
// contrast, brightness and the levels are those the engine is sent: the tone table carries the
// job's levels.
ScanParameter FillScanRequest(const ScanSettings& settings, const ScanPlan& plan, bool feeder);

// The 256-entry tone table for the record's contrast, brightness, highlight and shadow, with the
// gamma of its mode (1.0 for line art, 0.5 otherwise); sets `Gamma` to 100 or 200.
std::array<std::uint8_t, 256> BuildToneTable(ScanSettings* settings);

}  // namespace mervo
