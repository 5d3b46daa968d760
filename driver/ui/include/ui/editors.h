// The list operations of the Effects page's controls and the two editors.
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
void ImageMark_InitDlg(HWND dialog, UiContext* context);
int ImageMark_CheckDlg(HWND dialog, UiContext* context);
INT_PTR ImageMark_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The open-file dialog for a picture: TRUE when one was chosen (its path then in `path`,
// which keeps its old text otherwise).
BOOL UI_ChooseImageFile(HWND owner, const WCHAR* filter, WCHAR* title, int titleSize, WCHAR* path,
                        int pathSize);

// Runs the kind's editor (text or overlay) for a new entry or the selected one; false when
// nothing changed.
bool Effects_EditMark(HWND page, UiContext* context, int kind, bool edit);
