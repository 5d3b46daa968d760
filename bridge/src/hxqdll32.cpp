// The 32-bit half of the bridge: the call table and the functions of its own.
#include "bridge/hxqdll32.h"

#include <algorithm>
#include <mutex>

#include "drvcommon/overlay.h"
#include "drvcommon/paths.h"
#include "drvcommon/tables.h"
#include "jbig/jbig_encoder.h"
#include "jbig/rotation90.h"
#include "platform/export_guard.h"
#include "win/base.h"

HXQ_API LONG MonoCompress(const void* src, void* dst, DWORD bytes, DWORD dstCapacity,
                          DWORD lineBytes, DWORD blockIndex, DWORD /*reserved*/) {
  // Guarded answers 0 when the work inside throws, so callers cannot tell a throw from a block
  // that coded to nothing. The static mutex is shared by every caller in the process, so
  // concurrent callers coding block 0 each get the same bytes as a lone caller. Blocks of two
  // different images must still not interleave.
  return platform::Guarded<LONG>(0, [&]() -> LONG {
    // The coder's state is process-wide: one call at a time.
    static std::mutex coder;
    std::lock_guard<std::mutex> lock(coder);
    // Only the coding call is held under the lock. The trailing 0, 0 and 8 are fixed for every
    // caller, and `reserved` is never passed on.
    return MonoCompressEx(src, dst, bytes, dstCapacity, lineBytes, blockIndex, 0, 0, 8);
  });
}

HXQ_API LONG Orrel_MonoCompress(DWORD, DWORD, const void*, void*) {
  // Through call 12 this -1 reaches the 16-bit side as 0xFFFFFFFF, because the adapter narrows it
  // with D.
  return -1;
}

HXQ_API DWORD GlobalMemSize_32() {
  return platform::Guarded<DWORD>(0, [&]() -> DWORD {
    // GlobalMemoryStatusEx requires dwLength to be set before the call, or it fails and this
    // answers 0.
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    // The total is capped to fit 32 bits. For example, 8 GiB (0x200000000) answers 0xFFFFFFFF,
    // while 2 GiB passes through unchanged.
    return static_cast<DWORD>(std::min<ULONGLONG>(status.ullTotalPhys, 0xFFFFFFFFull));
  });
}

HXQ_API int IsMetricCountry_32() {
  // A throw inside IsMetricCountry answers 0, which is the same as a non-metric answer.
  return platform::Guarded<int>(0, [&]() -> int { return IsMetricCountry(); });
}

HXQ_API void Rotation90_32(const BYTE* source, BYTE* destination, DWORD sourceStride,
                           DWORD destinationStride, DWORD rows, DWORD columns, DWORD direction) {
  platform::Guarded([&] {
    // The DWORD strides are reinterpreted as signed LONG, so a stride above 0x7FFFFFFF arrives
    // negative. The result is void, so nothing comes back to the caller.
    Rotation90(source, destination, static_cast<LONG>(sourceStride),
               static_cast<LONG>(destinationStride), rows, columns, direction);
  });
}

namespace {

// Widened arguments as the functions take them.
LONG L(ULONG_PTR v) {
  // The value goes through LONG_PTR so that a sign-extended short comes back with its sign. A
  // short -1 widened to all ones gives -1 here.
  return static_cast<LONG>(static_cast<LONG_PTR>(v));
}
DWORD D(ULONG_PTR v) {
  // Keeps the low 32 bits. A LONG result of -1 becomes 0xFFFFFFFF, so the 16-bit side gets the
  // whole 32-bit result.
  return static_cast<DWORD>(v);
}
WORD W(ULONG_PTR v) {
  // Keeps the low 16 bits of a zero-extended word, so 65535 stays 65535.
  return static_cast<WORD>(v);
}
template <class T>
T P(ULONG_PTR v) {
  // A 0:0 pointer arrives as 0 and so becomes null here. Every other pointer is the flat address
  // mapped for this one call only.
  return reinterpret_cast<T>(v);
}

// The single-letter names let each entry's forms read in declaration order, matching the u, s, w
// and p letters of the 16-bit side.
constexpr BYTE U = kThunkU32, S = kThunkShort, Wd = kThunkWord, Ptr = kThunkPointer;

}  // namespace

// Each entry sits at index number - 1, so callers find a call by its number without searching. In
// every entry, argCount must equal the number of forms given and stay at most kThunkMaxArgs, or
// ThunkCallFrom16 reads the wrong words.
HXQ_API const ThunkData32 thk_ThunkData32 = {
    kThunkCallCount,
    {
        {1,
         "kzSleep",
         reinterpret_cast<const void*>(&kzSleep),
         1,
         {U},
         [](const ULONG_PTR* a) -> DWORD { return kzSleep(D(a[0])); }},
        {2,
         "kzGetDevicePaperSize",
         reinterpret_cast<const void*>(&kzGetDevicePaperSize),
         3,
         {S, Wd, Wd},
         [](const ULONG_PTR* a) -> DWORD {
           return D(kzGetDevicePaperSize(L(a[0]), W(a[1]), W(a[2])));
         }},
        {3,
         "kzGetDevicePaperScale",
         reinterpret_cast<const void*>(&kzGetDevicePaperScale),
         4,
         {S, S, S, S},
         [](const ULONG_PTR* a) -> DWORD {
           return D(kzGetDevicePaperScale(L(a[0]), L(a[1]), L(a[2]), L(a[3])));
         }},
        {4,
         "kzGetDeviceImageScale",
         reinterpret_cast<const void*>(&kzGetDeviceImageScale),
         4,
         {S, S, S, S},
         [](const ULONG_PTR* a) -> DWORD {
           return D(kzGetDeviceImageScale(L(a[0]), L(a[1]), L(a[2]), L(a[3])));
         }},
        {5,
         "kzGetFilePath",
         reinterpret_cast<const void*>(&kzGetFilePath),
         2,
         {Ptr, Ptr},
         [](const ULONG_PTR* a) -> DWORD {
           return D(kzGetFilePath(P<LPSTR>(a[0]), P<LPCSTR>(a[1])));
         }},
        {6,
         "kzGetPathName",
         reinterpret_cast<const void*>(&kzGetPathName),
         3,
         {Ptr, Wd, Wd},
         [](const ULONG_PTR* a) -> DWORD {
           // The size arrives as a zero-extended word, so 65535 reaches kzGetPathName as 65535
           // rather than -1.
           return D(kzGetPathName(P<LPSTR>(a[0]), static_cast<int>(a[1]), W(a[2])));
         }},
        {7,
         "kzGetDirectory",
         reinterpret_cast<const void*>(&kzGetDirectory),
         3,
         {Ptr, Wd, Wd},
         [](const ULONG_PTR* a) -> DWORD {
           return D(kzGetDirectory(P<LPSTR>(a[0]), static_cast<int>(a[1]), W(a[2])));
         }},
        {8,
         "kzCreateOverlayBMP",
         reinterpret_cast<const void*>(&kzCreateOverlayBMP),
         17,
         {Ptr, Ptr, S, S, S, S, S, S, Ptr, S, S, S, S, S, S, S, S},
         [](const ULONG_PTR* a) -> DWORD {
           return D(kzCreateOverlayBMP(P<LPCSTR>(a[0]), P<LPCSTR>(a[1]), L(a[2]), L(a[3]), L(a[4]),
                                       L(a[5]), L(a[6]), L(a[7]), P<const BYTE*>(a[8]), L(a[9]),
                                       L(a[10]), L(a[11]), L(a[12]), L(a[13]), L(a[14]), L(a[15]),
                                       L(a[16])));
         }},
        {9,
         "IsMetricCountry_32",
         reinterpret_cast<const void*>(&IsMetricCountry_32),
         0,
         {},
         [](const ULONG_PTR*) -> DWORD { return D(IsMetricCountry_32()); }},
        {10,
         "GlobalMemSize_32",
         reinterpret_cast<const void*>(&GlobalMemSize_32),
         0,
         {},
         [](const ULONG_PTR*) -> DWORD { return GlobalMemSize_32(); }},
        {11,
         "Rotation90_32",
         reinterpret_cast<const void*>(&Rotation90_32),
         7,
         {Ptr, Ptr, U, U, U, U, U},
         [](const ULONG_PTR* a) -> DWORD {
           Rotation90_32(P<const BYTE*>(a[0]), P<BYTE*>(a[1]), D(a[2]), D(a[3]), D(a[4]), D(a[5]),
                         D(a[6]));
           // Rotation90_32 returns nothing, so the adapter always answers 0.
           return 0;
         }},
        {12,
         "Orrel_MonoCompress",
         reinterpret_cast<const void*>(&Orrel_MonoCompress),
         4,
         {U, U, Ptr, Ptr},
         [](const ULONG_PTR* a) -> DWORD {
           return D(Orrel_MonoCompress(D(a[0]), D(a[1]), P<const void*>(a[2]), P<void*>(a[3])));
         }},
        {13,
         "MonoCompress",
         reinterpret_cast<const void*>(&MonoCompress),
         7,
         {Ptr, Ptr, U, U, U, U, U},
         [](const ULONG_PTR* a) -> DWORD {
           return D(MonoCompress(P<const void*>(a[0]), P<void*>(a[1]), D(a[2]), D(a[3]), D(a[4]),
                                 D(a[5]), D(a[6])));
         }},
    }};
