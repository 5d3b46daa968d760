// The device's papers, trays, resolutions and media, with their look-ups, the
// paper format in dots, the page offset and the metric-country test.
#pragma once

#include "drvcommon/kzapi.h"
#include "win/devmode.h"
#include "win/types.h"

struct PaperFormat {
  WORD code;  // the paper id (dmPaperSize)
  LONG nameId;
  LONG nameId2;
  LONG outXPhys;  // printable width and length in dots before scaling
  LONG outYPhys;
  LONG XPhys;  // the same after scaling
  LONG YPhys;
  LONG xMargin;  // dots from the paper's edge to the scaled printable area
  LONG yMargin;
  LONG paperXDots;  // paper width and length in dots after scaling
  LONG paperYDots;
  LONG width;  // 0.01 mm
  LONG length;
  WORD devCode;  // 255 for a custom paper
  WORD reserved;
  WORD enabled;
  WORD nupLayout;
};

struct TableRow4 {
  SHORT code, xDpi, yDpi, enabled;
};
struct TableRow5 {
  SHORT id, nameId, zero, devCode, enabled;
};

#define PAPER_ROWS 11
#define CUSTOM_PAPER_CODE 255
extern const PaperFormat PaperFormatTable[PAPER_ROWS + 1];
extern const TableRow4 ResolutionTable[5];
extern const TableRow5 MediaTypeTable[5];
extern const TableRow5 PaperTrayTable[6];

bool IsCustomPaperId(int id);
int LocatePaperFormatIdx(int id);
int LocatePaperTray(int bin);
int LocateResCode(const DEVMODEW* record);
int LocateResTblInx(int dpi);
int LocateMediaType(int media);
void Lres_CalPaperFormat(const DEVMODEW* record, int paperId, int dpi, int scale,
                         PaperFormat* format);
void Lres_CalPaperPixels(int dpi, const PaperFormat* format, LONG* size);

// The job facts the page offset depends on.
struct PageOffsetJob {
  const PaperFormat* paper;  // the job's current paper
  int xDpi;
  WORD orientation;  // low nibble 1/2 application; high nibble 0x10 portrait, 0x20 landscape
  int pagesPerSheet;
  bool reduced;  // the margin mode of a job printed below 100 %
};
void Lres_CalPageMargin(const PageOffsetJob& job, POINT* offset);

int IsMetricCountry();
int IsMetricCountryCached();
void ResetMetricCountry();

KZ_API LONG kzGetDeviceImageScale(LONG kind, LONG pagesPerSheet, LONG scale1, LONG scale2);
KZ_API LONG kzGetDevicePaperSize(LONG which, WORD size1, WORD size2);
KZ_API LONG kzGetDevicePaperScale(LONG width1, LONG length1, LONG width2, LONG length2);
