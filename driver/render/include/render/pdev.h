// The graphics driver's device state: one per enabled device context. This holds the
// fields the stream writer and the spool file work on; the stream counters and the
// JBIG coder belong to the device state, so two jobs may render in one process.
#pragma once

#include <memory>
#include <string>

#include "drvcommon/devmode.h"
#include "drvcommon/fm.h"
#include "drvcommon/tables.h"
#include "jbig/jbig_encoder.h"
#include "win/types.h"

#define PDEV_BEGIN_TAG 0x73745044u
#define PDEV_END_TAG 0x656e5044u

// flags
#define PDEV_JOB_STARTED 0x100u
#define PDEV_PAGE_STARTED 0x200u
#define PDEV_SCALE_UP 0x400000u
#define PDEV_SCALE_DOWN 0x800000u
#define PDEV_DOC_STARTED 0x1000000u
#define PDEV_TEXT_WATERMARK 0x2000000u
#define PDEV_ABORTED 0x80000000u

// surfaceKind
#define SURFACE_ORIENT_MASK 0x0Fu
#define SURFACE_LANDSCAPE 0x2u
#define SURFACE_BAND_MASK 0xF0u
#define SURFACE_VERTICAL_BANDS 0x20u

#define MANUAL_DUPLEX 170

// The stream writer's counters and padding, per device state.
struct StreamState {
  DWORD rasterByteCount = 0;  // the page's raster bytes so far (alignment rule)
  DWORD pageDots = 0;         // black dots of the page
  BYTE zeroPad[32] = {};
  // The job's toner-save flag and dpi as the toner-save filter sees them.
  LONG tonerSave = 0;
  LONG dpi = 0;
  std::unique_ptr<JBIG_Encoder> jbig;  // the page's coder state
};

struct SpoolIndexBlock;

struct PDEV {
  DWORD beginTag = PDEV_BEGIN_TAG;
  DWORD size = sizeof(PDEV);
  DWORD surfaceKind = 0x01010000u | 0x10u | 0x1u;
  DWORD flags = 0;
  HANDLE hPrinter = nullptr;

  // The band buffer (the spool file's replay reads into it).
  BYTE* pBandBufMem = nullptr;
  DWORD bandBufSize = 0;

  DWORD spoolPageWidth = 0;
  DWORD spoolPageLines = 0;

  HGLOBAL outcmdBufHdl = nullptr;  // output command buffer, allocated at document start
  DWORD pageLinesDone = 0;
  DWORD tailPageHeight = 0;
  DWORD pageBlockIndex = 0;
  DWORD hInJBIGBuf = 128;  // lines per compression block
  DWORD compressionMode = 2;
  DWORD jobRasterFlag = 0;
  WORD pageByteSum = 0;

  // Spool file (collate, reverse order, manual duplex).
  int spoolMode = 0;
  int spoolFd = -1;
  std::string spoolName;  // host path
  SpoolIndexBlock* spoolIndex = nullptr;
  DWORD spoolLinesBefore = 0;
  DWORD spoolJobTag = 0;  // names this job in ManulDuplexOwner

  int nup = 1;
  OverlayBlock BG = {};
  int duplexMode = 0;
  DWORD pageNumber = 0;
  PaperFormat curPaper = {};
  DWORD cCopies = 1;
  int dmCollate = 0;
  int ReverseOrder = 0;
  LONG density = 4;
  LONG tonerSave = 0;
  SHORT trayCode = 0;
  SHORT mediaCode = 0;
  LONG dpi = 600;

  StreamState stream;
  DWORD endTag = PDEV_END_TAG;
};
