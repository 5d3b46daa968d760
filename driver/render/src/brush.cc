// Brush realisation. The driver leaves every brush to the engine's own realisation: the
// engine halftones pattern and hatch brushes on the 1-bit band by itself.
#include "render/ddi.h"

BOOL DrvRealizeBrush(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) {
  return FALSE;
}
