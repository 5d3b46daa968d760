// The list operations of the Effects page's controls and the text watermark editor.
#pragma once

#include "drvcommon/devmode.h"
#include "ui/context.h"

bool Effects_IsMarkListFull(int kind);
int Effects_GetListSel(HWND dialog, int kind);
bool Effects_SetListSel(HWND dialog, int position, int kind);
void Effects_SelectNearest(HWND dialog, int position, int kind);
int Effects_AddListItem(HWND dialog, int kind, const WCHAR* name, int slot);
WaterMarkBlock* Effects_GetSelectedMark(HWND dialog, int kind, HWND* control, int* position,
                                        int* slot);
void Effects_AddMark(HWND dialog, const WaterMarkBlock* source, int kind);
int Effects_RemoveMark(HWND dialog, int kind);

void UI_FillFontCombo(HWND dialog, int control);
void UI_SelectComboText(HWND combo, const WCHAR* text);
BOOL UI_IsBlankText(const WCHAR* text);

void TextMark_InitDlg(HWND dialog, UiContext* context);
int TextMark_CheckDlg(HWND dialog, UiContext* context);
INT_PTR TextMark_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the text editor for a new entry or the selected one; false when nothing changed.
bool Effects_EditTextMark(HWND page, UiContext* context, bool edit);
