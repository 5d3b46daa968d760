// Special applications: the printing processes for which the graphics module behaves
// differently, found from a fixed table by window class and title or by the process's
// file name. Two types change behaviour: 9, the driver stress-test tool (per-thread
// device-state cache, no watermark, overlay or duplex), and any type with bit 0x100,
// the 64-bit print host (watermarks and overlays take the soft path). The type is one
// process-wide value, refreshed whenever a device context is enabled; each device state
// keeps the type it was enabled with.
#pragma once

#include "win/types.h"

#define SPECIAL_APP_STRESS 9
#define SPECIAL_APP_PRINT_HOST 0x100

struct DrvPDEV;

int Enable_CheckSpecialApp(const DrvPDEV* pdev);
int Enable_GetAppType(HWND hwnd);
int Enable_GetAppTypeFromName();
bool CheckPrintableArea(const DrvPDEV* pdev);
LONG GetPdevImageScale(const DrvPDEV* pdev);
LONG GetPdevPaperScale(const DrvPDEV* pdev);
