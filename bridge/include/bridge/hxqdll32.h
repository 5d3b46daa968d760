// The bridge module's own exports; the kz functions it also exports are the driver common
// library's.
#pragma once

#include "bridge/thunk.h"
#include "win/types.h"

#define HXQ_API extern "C" MFP_EXPORT

// Codes one raster block as the graphics module's stream does (JBIG, AT displacement 8) on
// the process-wide coder; block 0 starts a new image. `reserved` is ignored. Calls are
// serialised, but blocks of two images must still not be interleaved by the callers.
HXQ_API LONG MonoCompress(const void* src, void* dst, DWORD bytes, DWORD dstCapacity,
                          DWORD lineBytes, DWORD blockIndex, DWORD reserved);
// Does nothing; answers -1.
HXQ_API LONG Orrel_MonoCompress(DWORD a, DWORD b, const void* src, void* dst);
// The machine's physical memory in bytes, at most 0xFFFFFFFF (0 when it cannot be read).
HXQ_API DWORD GlobalMemSize_32();
HXQ_API int IsMetricCountry_32();
HXQ_API void Rotation90_32(const BYTE* source, BYTE* destination, DWORD sourceStride,
                           DWORD destinationStride, DWORD rows, DWORD columns, DWORD direction);

HXQ_API const ThunkData32 thk_ThunkData32;
