// Small dialog operations the pages and the editors share.
#pragma once

#include "drvcommon/devmode.h"
#include "win/windlg.h"

// UI_GetDlgItemIntRange flags.
#define RANGE_CLAMP_LOW 1
#define RANGE_CLAMP_HIGH 2
#define RANGE_DROP_ZEROS 4
#define RANGE_UNDO_TEXT 8
#define RANGE_ALL 255

// The rows of a choice list: a value and the string naming it.
struct UiChoice {
  LONG value;
  UINT nameId;
};

int UI_LoadText(UINT id, WCHAR* buffer, int size);
int UI_ShowWarning(HWND window, UINT textId, UINT captionId);
int UI_CheckQualityPaper(UINT mask, const PrinterDevMode* record, HWND window);
void UI_EnableDlgItem(HWND dialog, int id, BOOL enable);
void UI_SetCursor(LPCWSTR cursor);
int UI_GetDlgItemIntRange(HWND dialog, int id, int min, int max, UINT flags);
void UI_SetDlgItemIntClamped(HWND dialog, int id, int min, int max, int value);
void UI_OnScroll(HWND dialog, WPARAM code, HWND bar, int edit, int min, int max);
int UI_GetCheck(HWND dialog, int id);
BOOL UI_IsChecked(HWND dialog, int id);
void UI_SetCheck(HWND dialog, int id, int state);
void UI_FillCombo(HWND dialog, int id, const UiChoice* table, int count, LONG value);
int UI_GetComboSel(HWND dialog, int id, int max);
void UI_InvalidateDlgItem(HWND dialog, int id);

// The warning shown for the quality/paper conflict.
constexpr UINT kQualityPaperTextId = 2600;
constexpr UINT kQualityPaperCaptionId = 2601;

// Labels drawn on a control's own pixels: colour 0xRRGGBB; flags 2 italic, 4 underline,
// 8 strike-out, 0x10 centred in the rectangle.
void UI_DrawLabel(HDC dc, DWORD colour, UINT flags, const WCHAR* text, int x, int y, RECT* rect);
void UI_DrawDlgItemLabel(HWND dialog, int id, DWORD colour, UINT flags, const WCHAR* text, int x,
                         int y, RECT* inDialog);

// The maker's web address the device page shows and opens.
extern const char16_t* const kWebAddress;
