// The driver modules' trace log and the [Debug] settings of RQ77Mx.ini, and the
// page dump (every printed page copied into a 1-bit BMP file).
#pragma once

#include "drvcommon/fm.h"
#include "drvcommon/tables.h"
#include "win/types.h"

// Writes a printf-style line when DebugLevel is non-zero and level >= DebugLevel.
void Dbg_Printf(WORD level, const char* format, ...) __attribute__((format(printf, 2, 3)));
DWORD Dbg_GetDebugLevel();
// Reads [Debug] DebugLevel (the value held so far is the default).
void Dbg_ReadDebugLevel();
// Components with a log switch of their own (the 32-bit modules and the status
// monitor): Dbg_ReadDebugLevel(component) stores the module's component and reads
// DebugLevel and every switch; from then on a line is written only while the
// component's switch is non-zero.
#define DBG_COMPONENT_LM 1
#define DBG_COMPONENT_SM 2
#define DBG_COMPONENT_UI 3
#define DBG_COMPONENT_DRV 4
#define DBG_COMPONENT_DLL32 5
void Dbg_ReadDebugLevel(int component);
// The [Debug] integer of that key, or the default while DebugLevel is 0.
int Dbg_GetDebugInt(const char* key, int defaultValue);
// [Debug] SaveBmp, whatever DebugLevel is.
int Dbg_GetSaveBmp();

// Creates the dump file of one physical page and answers a read-write file
// handle positioned at its end (or -1); *endOffset gets the file's size.
int Dbg_OpenBitmapFile(DWORD* endOffset, int longEdge, int pagesPerSheet, int dpi, int width,
                       int length);
// Writes one band's rows bottom-up just before *endOffset and moves it back.
void Dbg_WriteBitmapData(int handle, DWORD* endOffset, const BYTE* bits, int width, int height,
                         int rowBytes);
int Dbg_CloseBitmapFile(int handle);
// Writes the headers and palette of an empty BMP and sizes the file; 1 (or 255).
int Dbg_WriteNullBMP(const char* path, int bitsPerPixel, int dpi, int width, int height,
                     DWORD* endOffset);
int MISC_CalcRowBytes(int bits, int width);

// The graphics module's page-dump state (kept in its device state).
struct PageDump {
  int saveBmp = 0;  // copy of [Debug] SaveBmp
  int handle = -1;  // the open dump file
  DWORD endOffset = 0;
};
// Orientation code 0x20 means the page is printed landscape.
int BMP_StartPage(PageDump* dump, const PaperFormat* paper, WORD orientationCode, int xDpi,
                  int longEdge, int pagesPerSheet);
void BMP_WriteOneBand(PageDump* dump, const FM* band);
void BMP_EndPage(PageDump* dump);
