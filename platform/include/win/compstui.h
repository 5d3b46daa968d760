// The common property-sheet UI's records, as a printer interface module meets them.
#pragma once

#include "win/devmode.h"
#include "win/types.h"
#include "win/winuser.h"

// Describes the calls between the common property-sheet UI and a printer interface module: the
// module's PFNPROPSHEETUI entry receives a PROPSHEETUI_INFO whose Reason holds a
// PROPSHEETUI_REASON code, and the module calls back through pfnComPropSheet, with hComPropSheet
// and a CPSFUNC code, to add pages or set a result. The document and device headers carry the
// printer and its settings into those sheets, and the PSM messages and PSBTN codes drive the sheet
// window itself.
typedef LONG_PTR (*PFNCOMPROPSHEET)(HANDLE comPropSheet, UINT function, LPARAM param1,
                                    LPARAM param2);

#define CPSFUNC_ADD_PROPSHEETPAGEW 1
#define CPSFUNC_SET_RESULT 9
#define CPSUI_CANCEL 0
#define CPSUI_OK 1

#define PROPSHEETUI_REASON_INIT 0
#define PROPSHEETUI_REASON_GET_INFO_HEADER 1
#define PROPSHEETUI_REASON_DESTROY 2
#define PROPSHEETUI_REASON_SET_RESULT 3

struct PROPSHEETUI_INFO {
  WORD cbSize;
  WORD Version;
  WORD Flags;
  WORD Reason;
  HANDLE hComPropSheet;
  PFNCOMPROPSHEET pfnComPropSheet;
  LPARAM lParamInit;
  ULONG_PTR UserData;
  ULONG_PTR Result;
};
typedef PROPSHEETUI_INFO* PPROPSHEETUI_INFO;
typedef LONG (*PFNPROPSHEETUI)(PROPSHEETUI_INFO* info, LPARAM param);

// pdmIn holds the settings passed in, and pdmOut is the buffer that receives the result, cbOut
// bytes long.
struct DOCUMENTPROPERTYHEADER {
  WORD cbSize;
  WORD Reserved;
  HANDLE hPrinter;
  LPWSTR pszPrinterName;
  DEVMODEW* pdmIn;
  DEVMODEW* pdmOut;
  DWORD cbOut;
  DWORD fMode;
};

#define DPS_NOPERMISSION 0x0001
struct DEVICEPROPERTYHEADER {
  WORD cbSize;
  WORD Flags;
  HANDLE hPrinter;
  LPWSTR pszPrinterName;
};

struct SETRESULT_INFO {
  WORD cbSize;
  WORD wReserved;
  HANDLE hSetResult;
  LRESULT Result;
};

// The sheet's header, asked for with PROPSHEETUI_REASON_GET_INFO_HEADER.
#define PSUIHDRF_NOAPPLYNOW 0x0002
#define PSUIHDRF_PROPTITLE 0x0004
struct PROPSHEETUI_INFO_HEADER {
  WORD cbSize;
  WORD Flags;
  LPWSTR pTitle;
  HWND hWndParent;
  HINSTANCE hInst;
  ULONG_PTR IconID;
};

// The sheet window's buttons and the messages that press them or change the page.
#define PSBTN_OK 1
#define PSBTN_CANCEL 2
#define PSBTN_APPLYNOW 3
#define PSM_SETCURSEL (WM_USER + 101)
#define PSM_PRESSBUTTON (WM_USER + 112)
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118)
#define PSM_INDEXTOHWND (WM_USER + 130)
#define IDC_APPLY_NOW 0x3021
