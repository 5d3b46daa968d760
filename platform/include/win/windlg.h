// Dialogs, their controls, string resources, message boxes and property-sheet pages: the calls a
// module's pages and dialogs make by their Windows names.
//
// A dialog here is a headless model (platform/dialogs.h): a module registers its dialog templates
// and strings under its HMODULE; CreateDialogParamW and DialogBoxParamW build the dialog and its
// controls from a template, and the dialog procedure sees the messages a real dialog would
// (WM_INITDIALOG, WM_COMMAND with the controls' notifications, WM_NOTIFY, WM_DRAWITEM,
// WM_HSCROLL). Controls keep their own state (text, check, items, selection, range, enabled);
// the messages below read and change it. Tests drive the model through platform/dialogs.h, and a
// Qt view draws it on screen.
#pragma once

#include "win/types.h"
#include "win/winuser.h"

#ifndef ERROR_CONTROL_ID_NOT_FOUND
#define ERROR_CONTROL_ID_NOT_FOUND 1421L
#endif
#ifndef ERROR_INVALID_INDEX
#define ERROR_INVALID_INDEX 1413L
#endif
#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

typedef INT_PTR (*DLGPROC)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
typedef struct HCURSOR__* HCURSOR;

#define MAKEINTRESOURCEW(id) \
  (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(id))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)
#ifndef HIWORD
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
#endif
#define MAKEWPARAM(l, h)                                         \
  (static_cast<WPARAM>(static_cast<DWORD>(static_cast<WORD>(l) | \
                                          (static_cast<DWORD>(static_cast<WORD>(h)) << 16))))

// ---- Messages ---------------------------------------------------------------
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
#define WM_SETREDRAW 0x000Bu
#define WM_DRAWITEM 0x002Bu
#define WM_NOTIFY 0x004Eu
#define WM_HELP 0x0053u
#define WM_CONTEXTMENU 0x007Bu
#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define WM_TIMER 0x0113u
#define WM_HSCROLL 0x0114u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONUP 0x0202u

// Buttons.
#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BN_CLICKED 0

// Edits.
#define EM_LIMITTEXT 0x00C5u
#define EM_UNDO 0x00C7u
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300

// Combo boxes.
#define CB_ERR (-1)
#define CB_ADDSTRING 0x0143u
#define CB_DELETESTRING 0x0144u
#define CB_GETCOUNT 0x0146u
#define CB_GETCURSEL 0x0147u
#define CB_GETLBTEXT 0x0148u
#define CB_GETLBTEXTLEN 0x0149u
#define CB_INSERTSTRING 0x014Au
#define CB_RESETCONTENT 0x014Bu
#define CB_SETCURSEL 0x014Eu
#define CB_GETITEMDATA 0x0150u
#define CB_SETITEMDATA 0x0151u
#define CB_FINDSTRINGEXACT 0x0158u
#define CBN_SELCHANGE 1

// List boxes.
#define LB_ERR (-1)
#define LB_ADDSTRING 0x0180u
#define LB_INSERTSTRING 0x0181u
#define LB_DELETESTRING 0x0182u
#define LB_RESETCONTENT 0x0184u
#define LB_SETCURSEL 0x0186u
#define LB_GETCURSEL 0x0188u
#define LB_GETTEXT 0x0189u
#define LB_GETCOUNT 0x018Bu
#define LB_GETITEMDATA 0x0199u
#define LB_SETITEMDATA 0x019Au
#define LBN_SELCHANGE 1

// Up-down controls and scroll bars.
#define UDM_SETRANGE32 (WM_USER + 111)
#define UDM_GETRANGE32 (WM_USER + 112)
#define UDM_SETPOS32 (WM_USER + 113)
#define UDM_GETPOS32 (WM_USER + 114)
#define SBM_SETPOS 0x00E0u
#define SBM_GETPOS 0x00E1u
#define SBM_SETRANGE 0x00E2u
#define SB_LINEUP 0
#define SB_LINEDOWN 1
#define SB_PAGEUP 2
#define SB_PAGEDOWN 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_BOTTOM 7
#define SB_ENDSCROLL 8

// Dialog window data.
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16
#define GWLP_USERDATA (-21)

// Dialog results and message boxes.
#ifndef IDOK
#define IDOK 1
#define IDCANCEL 2
#endif
#define IDYES 6
#define IDNO 7
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_YESNO 0x00000004u
#define MB_ICONERROR 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONINFORMATION 0x00000040u

// Cursors (IDC_*).
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_HAND MAKEINTRESOURCEW(32649)

// ---- Notifications ----------------------------------------------------------
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
typedef NMHDR* LPNMHDR;

// ---- Property-sheet pages ---------------------------------------------------
#define PSN_FIRST (0u - 200u)
#define PSN_SETACTIVE (PSN_FIRST - 0u)
#define PSN_KILLACTIVE (PSN_FIRST - 1u)
#define PSN_APPLY (PSN_FIRST - 2u)
#define PSN_RESET (PSN_FIRST - 3u)
#define PSN_HELP (PSN_FIRST - 5u)
#define PSM_CHANGED (WM_USER + 104)

struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
};

#define PSP_DEFAULT 0x00000000u
#define PSP_USECALLBACK 0x00000080u
#define PSPCB_RELEASE 1
#define PSPCB_CREATE 2

struct PROPSHEETPAGEW;
typedef UINT (*LPFNPSPCALLBACKW)(HWND window, UINT message, PROPSHEETPAGEW* page);
struct PROPSHEETPAGEW {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  LPCWSTR pszTemplate;
  LPCWSTR pszIcon;
  LPCWSTR pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACKW pfnCallback;
  UINT* pcRefParent;
};
typedef PROPSHEETPAGEW* LPPROPSHEETPAGEW;

// ---- Owner-drawn controls ---------------------------------------------------
#define ODT_BUTTON 4
#define ODT_STATIC 5
#define ODA_DRAWENTIRE 0x0001
struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};
typedef DRAWITEMSTRUCT* LPDRAWITEMSTRUCT;
#define MAKELPARAM(l, h)                                         \
  (static_cast<LPARAM>(static_cast<DWORD>(static_cast<WORD>(l) | \
                                          (static_cast<DWORD>(static_cast<WORD>(h)) << 16))))
#define COLOR_BTNFACE 15

// ---- Calls ------------------------------------------------------------------
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure,
                        LPARAM param);
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure,
                        LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
BOOL DestroyWindow(HWND window);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int size);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
HWND SetFocus(HWND window);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);
// Bitmaps: a module's bitmap resource, or with LR_LOADFROMFILE a BMP file (a Windows path,
// uncompressed 1, 8 or 24 bits) as a DIB section at its own size. Null (last error set)
// when there is no such resource or the file is no sound BMP.
#define IMAGE_BITMAP 0
#define LR_DEFAULTSIZE 0x00000040u
#define LR_LOADFROMFILE 0x00000010u
#define LR_CREATEDIBSECTION 0x00002000u
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);
// A control's own device context: its pixels, kept until it is repainted. Released with
// ReleaseDC (which keeps them).
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
BOOL GetClientRect(HWND window, RECT* rect);
// The rectangle of a window in its dialog's client coordinates (MapWindowPoints from a control
// to its dialog).
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
DWORD GetSysColor(int index);

// ---- The open-file dialog -----------------------------------------------------
#define OFN_READONLY 0x00000001u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_EXPLORER 0x00080000u
#define OFN_LONGNAMES 0x00200000u

#define CDERR_STRUCTSIZE 0x0001u
#define CDERR_INITIALIZATION 0x0002u
#define FNERR_BUFFERTOOSMALL 0x3003u

typedef UINT_PTR (*LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);
struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;  // pairs of name and patterns, each ended by a 0, the list by another
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1 the first pair
  LPWSTR lpstrFile;    // in: the file shown first; out: the chosen path
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;  // out: the chosen file's name
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
typedef OPENFILENAMEW* LPOPENFILENAMEW;

// TRUE when the user chose a file (its path in lpstrFile); FALSE when the dialog was
// cancelled or failed (CommDlgExtendedError tells which: 0 for a cancel). The current
// directory never changes.
BOOL GetOpenFileNameW(LPOPENFILENAMEW dialog);
DWORD CommDlgExtendedError();

// ---- Timers -----------------------------------------------------------------------
// A timer of a model window: WM_TIMER (wParam the id, lParam the procedure) reaches the window,
// or the procedure when one is given, each time `elapse` milliseconds of the platform clock have
// passed and the window's loop has no other message waiting. Ticks that pass unseen are not
// queued: one WM_TIMER stands for them all.
typedef void (*TIMERPROC)(HWND window, UINT message, UINT_PTR id, DWORD time);
#define USER_TIMER_MINIMUM 0x0000000Au
#define USER_TIMER_MAXIMUM 0x7FFFFFFFu
// The timer's id (a new one for a timer without a window), or 0 when it could not be made. A
// timer with the window's id already set is started again with the new elapse.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
BOOL KillTimer(HWND window, UINT_PTR id);
