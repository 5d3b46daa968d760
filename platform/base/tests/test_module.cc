/*
 * Exports one C function, MfpTestAnswer, which answers 42.
 */
#include "win/types.h"

extern "C" MFP_EXPORT int MfpTestAnswer() {
  return 42;
}
