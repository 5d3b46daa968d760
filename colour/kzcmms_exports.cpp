// The exported functions of the colour module over its two engines.
#include "kzcmms.h"

#include "icc_engine.h"
#include "platform/export_guard.h"

using ICC40::ICC_ENG_S4::CIccEngineS;
using ICC40::ICC_ENG_S4::kNoProfile;

namespace {

// Constructed at load in this order, destroyed at unload.
CIccEngineS PrimaryEngine;
CIccEngineS SecondaryEngine;

// A build that runs out of memory leaves the engine without profile; nothing is
// thrown out of the module.
template <typename F>
int Guarded(CIccEngineS& engine, F&& f) {
  return platform::Guarded(kNoProfile, [&] {
    try {
      return f();
    } catch (...) {
      engine.Reset();
      throw;
    }
  });
}

int SetProfileOn(CIccEngineS& e, const char* path, int intent, int mode, int typeCode) {
  return Guarded(e, [&] { return e.SetProfile(path, intent, mode, typeCode, 0, 0, 0); });
}

int SetIntentOn(CIccEngineS& e, int intent, int mode, int typeCode) {
  if (mode == 0xffff) mode = 0;
  return Guarded(e, [&] { return e.SetIntent(intent, mode, typeCode); });
}

int AdjustOn(CIccEngineS& e, double dL, double dC, double dH, const unsigned char* r,
             const unsigned char* g, const unsigned char* b, int count) {
  return Guarded(e, [&] {
    e.Adjust(dL, dC, dH);
    e.AdjustOutputTables(r, g, b, count);
    return e.Status();
  });
}

int Convert2On(CIccEngineS& e, void* data, void* buf, int pixelCount) {
  return platform::Guarded(-1, [&] {
    if (e.Status() == kNoProfile) return -1;
    if (data == nullptr || (e.PixelMode() == 1 && buf == nullptr)) return 0;
    e.Convert8(pixelCount, data, buf);
    return 0;
  });
}

int ConvertFileOn(CIccEngineS& e, const char* inPath, const char* outPath) {
  if (e.Status() == kNoProfile) return kNoProfile;
  const int result = platform::Guarded(-1, [&] { return e.ConvertFile(inPath, outPath); });
  // A file that could not be read, converted or written is reported as -1.
  return result == 0 ? e.Status() : -1;
}

}  // namespace

extern "C" {

int KZ_Icc_SetProfile(const char* path, int, int intent, int mode, int typeCode) {
  return SetProfileOn(PrimaryEngine, path, intent, mode == 0xffff ? 0 : mode, typeCode);
}

int KZ_Icc_SetProfileF(const char* path, int, int intent, int mode, int typeCode) {
  return SetProfileOn(PrimaryEngine, path, intent, mode, typeCode);
}

int KZ_Icc_SetProfile_Sec(const char* path, int, int intent, int mode, int typeCode) {
  return SetProfileOn(SecondaryEngine, path, intent, mode, typeCode);
}

int KZ_Icc_SetIntent(int intent, int mode, int typeCode) {
  return SetIntentOn(PrimaryEngine, intent, mode, typeCode);
}

int KZ_Icc_SetIntent_Sec(int intent, int mode, int typeCode) {
  return SetIntentOn(SecondaryEngine, intent, mode, typeCode);
}

int KZ_Icc_Adjust(double dL, double dC, double dH, const unsigned char* curveR,
                  const unsigned char* curveG, const unsigned char* curveB, int count) {
  return AdjustOn(PrimaryEngine, dL, dC, dH, curveR, curveG, curveB, count);
}

int KZ_Icc_Adjust_Sec(double dL, double dC, double dH, const unsigned char* curveR,
                      const unsigned char* curveG, const unsigned char* curveB, int count) {
  return AdjustOn(SecondaryEngine, dL, dC, dH, curveR, curveG, curveB, count);
}

int KZ_Icc_Initial(void) {
  return PrimaryEngine.Status() != kNoProfile ? 1 : -1;
}

int KZ_Icc_Convert2(void* data, void* buf, int pixelCount) {
  return Convert2On(PrimaryEngine, data, buf, pixelCount);
}

int KZ_Icc_Convert2_Sec(void* data, void* buf, int pixelCount) {
  return Convert2On(SecondaryEngine, data, buf, pixelCount);
}

int KZ_Icc_ConvertFile(const char* inPath, const char* outPath) {
  return ConvertFileOn(PrimaryEngine, inPath, outPath);
}

int KZ_Icc_ConvertFile_Sec(const char* inPath, const char* outPath) {
  return ConvertFileOn(SecondaryEngine, inPath, outPath);
}

int KZ_Icc_Convert(void) {
  return 0;
}

}  // extern "C"

ICC40::ICCFILE::ColorSpaceSignature KZ_Icc_DeleteWorkingBuf() {
  return ICC40::ICCFILE::ColorSpaceSignature(0xffff);
}

int fnICC4_Core() {
  return 42;
}

int nICC4_Core = 0;

CICC4_Core::CICC4_Core() = default;

CICC4_Core& CICC4_Core::operator=(const CICC4_Core&) {
  return *this;
}
