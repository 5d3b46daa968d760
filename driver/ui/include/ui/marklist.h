// The named text watermarks and picture overlays the user keeps, and their list file.
#pragma once

#include <string>
#include <vector>

#include "drvcommon/devmode.h"
#include "win/types.h"

#define MARK_KIND_TEXT 1
#define MARK_KIND_OVERLAY 2
constexpr int kTextMarkSlots = 20;
constexpr int kOverlaySlots = 10;

// The lists, process-wide: slot 0 of each is the "none" entry.
extern WaterMarkBlock TextMarkList[kTextMarkSlots];
extern WaterMarkBlock OverlayList[kOverlaySlots];
extern int SelectedTextMark;
extern int SelectedOverlay;

// Fills a record with the defaults of its kind; named "none" when noneName is set.
void Effects_InitMarkRecord(WaterMarkBlock* record, int kind, WORD inUse, int noneName);

// The list file's Windows path ("" when its folder cannot be had).
std::u16string Effects_ListFilePath();

// Resets one list and loads it from the list file; the selection is the first loaded
// entry that matches the working record (0 "none" otherwise).
void Effects_LoadMarkList(const PrinterDevMode* working, int kind);

// Writes one list into the list file in the given order of slots (the order of the
// page's list control from its second entry on); slots out of range are skipped.
void Effects_WriteMarkList(int kind, const std::vector<int>& slotsInListOrder);

// One item's value parsed into a slot: true when the item is accepted.
bool Effects_ParseTextItem(const WCHAR* value, WaterMarkBlock* slot);
bool Effects_ParseOverlayItem(const WCHAR* value, WaterMarkBlock* slot);
// The value string an item is written as.
std::u16string Effects_FormatTextItem(const WaterMarkBlock& slot);
std::u16string Effects_FormatOverlayItem(const WaterMarkBlock& slot);
