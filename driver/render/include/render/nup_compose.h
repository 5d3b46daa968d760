// N-up composition: the logical pages of one sheet are collected band by band (in the
// N-up page file, or for 2-up in page orders 1 and 2 straight in the sheet buffer) and
// the sheet is composed row of pages by row of pages, with optional borders, into the
// sheet buffer, whose rows go to the normal output step (Band_PrintOneBand).
//
// The pipeline calls NUP_StartPage at every logical page start, NUP_PrintOneBand for
// every output block of a logical page, NUP_EndPage after the page's last band (it says
// whether a physical page was completed) and NUP_EndDoc at document end (a partial
// sheet is composed and its page ended). Each answers 0 when a file or an allocation
// failed, so that the hook fails as a failed stream write does.
#pragma once

#include <cstdint>
#include <string>

#include "drvcommon/fm.h"
#include "win/types.h"

#define NUP_BORDER_SOLID 1
#define NUP_BORDER_DASH 2
#define NUP_SHEET_BUFFER_SIZE 5021504u
#define NUP_SHEET_BUDGET 0x4C8000u
#define NUP_MAX_SLOTS 16

// One logical page of the sheet as it was written to the page file.
struct NupSlot {
  DWORD wrtW = 0;      // dots per row
  DWORD rowBytes = 0;  // bytes per row in the file
  DWORD wrtH = 0;      // rows written so far
  std::uint64_t offset = 0;
};

struct NupBuffer {
  DWORD wBytes = 0;  // bytes per sheet row
  DWORD h = 0;       // rows the sheet buffer holds
  BYTE* bits = nullptr;
  DWORD freeRows = 0;
  DWORD wrtH = 0;  // rows output on this sheet (the vertical dash phase)
};

struct NupState {
  NupSlot pageSlots[NUP_MAX_SLOTS];
  NupBuffer buf;
  int fd = -1;
  std::string fileName;  // Windows path of the page file
  const BYTE* dash = nullptr;
  DWORD dashBytes = 0;
  LONG previousRow[4] = {-1, -1, -1, -1};  // pages of the row composed before
};

struct DrvPDEV;

int NUP_StartPage(DrvPDEV* pdev);
int NUP_PrintOneBand(DrvPDEV* pdev, FM* fm);
int NUP_EndPage(DrvPDEV* pdev, BOOL* pageDone);
int NUP_EndDoc(DrvPDEV* pdev);
void NUP_FreeAllocatedResource(DrvPDEV* pdev);

// Border drawing on sheet rows (1 = white): a horizontal line from x over length dots,
// and one dot column over rows with the dash phase of the sheet row it starts at.
void NUP_DrawLine(BYTE* row, DWORD x, DWORD length, int kind, const BYTE* dash, DWORD dashBytes);
void NUP_DrawVertLine(BYTE* top, DWORD x, DWORD rows, DWORD step, DWORD phase, int kind,
                      const BYTE* dash, DWORD dashBytes);
// The dash pattern of a resolution and its length in bytes.
const BYTE* NUP_DashPattern(LONG dpi, DWORD* bytes);
// Places `width` dots of `src` at dot x of `dst`, keeping the dots of dst around them.
void NUP_PlaceRow(BYTE* dst, const BYTE* src, DWORD x, DWORD width);
