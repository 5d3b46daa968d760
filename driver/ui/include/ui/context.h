// The context of one property-sheet run, shared by the sheet entry points and the pages.
#pragma once

#include <mutex>

#include "drvcommon/devmode.h"
#include "ui/ui.h"
#include "win/compstui.h"
#include "win/windlg.h"

#define UIF_CANSAVE 0x100u
#define UIF_DOCUMENT 0x200u
#define UIF_DEVICE 0x400u

#define APPLY_NONE 0u
#define APPLY_OK 1u
#define APPLY_NOW 2u

struct UiContext;
typedef LONG (*UiSaveOperation)(UiContext* context);

struct UiContext {
  UiContext* self;
  DWORD size;
  PrinterDevMode* settings;  // the working record below
  UiSaveOperation save;
  DWORD ApplyState;
  BOOL (*enumForms)(HANDLE, BYTE*, DWORD, DWORD*, DWORD*);
  BOOL (*addForm)(HANDLE, UiFormEntry*, WORD*);
  BOOL (*deleteForm)(HANDLE, LPWSTR);
  BOOL (*setForm)(HANDLE, const UiFormEntry*);
  LONG PageRefCount;
  PFNCOMPROPSHEET sheetCallback;
  HANDLE sheet;
  DEVMODEW* output;  // the caller's record to receive the result, or null
  DWORD flags;
  PrinterDevMode working;
  HANDLE printer;
  void* heap;
  DEVMODEW* input;  // the caller's record, or null
  UiContext* self2;
  bool holdsLists;      // this run keeps the shared lists loaded until its last page is released
  int listsGeneration;  // the loading of the shared lists it holds
};

UiContext* UI_CreateContext(HANDLE printer, const DEVMODEW* input);
void UI_DestroyContext(UiContext* context);
bool UI_IsValidContext(const UiContext* context);
LONG SaveUISetting(UiContext* context);
LONG UI_RunSaveCallback(UiContext* context);
UINT UI_PropSheetPageProc(HWND window, UINT message, PROPSHEETPAGEW* page);
// The apply state a page's PSN_APPLY or PSN_RESET leaves (shared by every page).
void UI_OnApplyNotify(UiContext* context, const PSHNOTIFY* notify);

// The shared lists of the Effects page and the preview cache: loaded by the first sheet that
// opens, freed when the last sheet holding them releases its last page.
void UI_AcquireSharedLists(UiContext* context);
// The one lock of the shared lists and the bitmap cache.
std::recursive_mutex& UI_SharedListsLock();
void UI_ReleaseSharedLists(UiContext* context);
// The module's unload: while sheets still hold the shared lists, frees the cached bitmaps,
// deletes the overlays' temporary preview files and lets the lists go; a sheet that held
// them gives back nothing more.
void UI_UnloadSharedLists();
int UI_SharedListHolders();
// How many times the list file was read into the lists (a counter for tests).
int UI_ListLoadCount();

// The page procedures.
INT_PTR Basic_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR Paper_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR Layout_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR Effects_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR Device_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Registers the module's dialog templates and strings under its instance.
void UI_RegisterResources(HMODULE instance);
// Registers the module's bitmaps 1000-1019 under its instance.
void UI_RegisterBitmaps(HMODULE instance);
