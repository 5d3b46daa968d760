// The colour module's exports (C linkage unless noted).
#pragma once

#include <cstdint>

#include "win/types.h"

extern "C" {
MFP_EXPORT int KZ_Icc_SetProfile(const char* path, int reserved, int intent, int mode,
                                 int typeCode);
MFP_EXPORT int KZ_Icc_SetProfileF(const char* path, int reserved, int intent, int mode,
                                  int typeCode);
MFP_EXPORT int KZ_Icc_SetProfile_Sec(const char* path, int reserved, int intent, int mode,
                                     int typeCode);
MFP_EXPORT int KZ_Icc_SetIntent(int intent, int mode, int typeCode);
MFP_EXPORT int KZ_Icc_SetIntent_Sec(int intent, int mode, int typeCode);
MFP_EXPORT int KZ_Icc_Adjust(double dL, double dC, double dH, const unsigned char* curveR,
                             const unsigned char* curveG, const unsigned char* curveB, int count);
MFP_EXPORT int KZ_Icc_Adjust_Sec(double dL, double dC, double dH, const unsigned char* curveR,
                                 const unsigned char* curveG, const unsigned char* curveB,
                                 int count);
MFP_EXPORT int KZ_Icc_Initial(void);
MFP_EXPORT int KZ_Icc_Convert2(void* data, void* buf, int pixelCount);
MFP_EXPORT int KZ_Icc_Convert2_Sec(void* data, void* buf, int pixelCount);
MFP_EXPORT int KZ_Icc_ConvertFile(const char* inPath, const char* outPath);
MFP_EXPORT int KZ_Icc_ConvertFile_Sec(const char* inPath, const char* outPath);
MFP_EXPORT int KZ_Icc_Convert(void);
}

namespace ICC40::ICCFILE {
enum ColorSpaceSignature : std::uint32_t;
}

// Exported with C++ names.
MFP_EXPORT ICC40::ICCFILE::ColorSpaceSignature KZ_Icc_DeleteWorkingBuf();
MFP_EXPORT int fnICC4_Core();
MFP_EXPORT extern int nICC4_Core;

class MFP_EXPORT CICC4_Core {
 public:
  CICC4_Core();
  CICC4_Core& operator=(const CICC4_Core&);
};
