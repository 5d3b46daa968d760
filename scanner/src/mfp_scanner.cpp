// The general and fax MFP scanner classes: construction, InitializeScanner and
// the two status operations.
#include "scanner/scanner_interface.h"

MfpScanner::MfpScanner() = default;

MfpScanner::~MfpScanner() {
  // inquiry_ is owned by the object and allocated by InitializeScanner.
  delete[] inquiry_;
  inquiry_ = nullptr;
}

FaxMfpScanner::FaxMfpScanner() = default;
FaxMfpScanner::~FaxMfpScanner() = default;

// The device must answer TEST UNIT READY; the inquiry reply is fetched only on the first success
// and kept for the object's life, so later calls only test readiness.
BOOL MfpScanner::InitializeScanner() {
  BYTE code = OutWithoutIntermediateData(kCdbTestUnitReady, sizeof(kCdbTestUnitReady));
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return FALSE;
  if (inquiry_ == nullptr) {
    // The reply is stored only after a good read, so inquiry_ stays null on failure and the next
    // call tries again.
    BYTE* reply = new BYTE[kInquiryReplySize]();
    code = ReadDataIn(kCdbInquiry, sizeof(kCdbInquiry), reply, kInquiryReplySize);
    SetDwErrorCode(code);
    if (code != SEC_GOOD) {
      delete[] reply;
      return FALSE;
    }
    inquiry_ = reply;
  }
  return TRUE;
}

// Reports and clears the pending error: a DWORD code other than 0 and DEC_NONE, with no byte code,
// becomes SEC_GENERAL_FAILURE; b1, b2 and b3 are always zero.
BOOL MfpScanner::GetScannerStatus(LPBYTE b1, LPBYTE b2, LPBYTE b3, LPBYTE code) {
  if (b1) *b1 = 0;
  if (b2) *b2 = 0;
  if (b3) *b3 = 0;
  BYTE by = GetByErrorCode();
  const DWORD dw = GetDwErrorCode();
  if (by == 0 && dw != 0 && dw != DEC_NONE) by = SEC_GENERAL_FAILURE;
  if (code) *code = by;
  SetDwErrorCode(DEC_NONE);
  SetByErrorCode(SEC_NONE);
  return TRUE;
}

BOOL MfpScanner::GetScannerStatusEx(LPBYTE b1, LPBYTE b2, LPBYTE b3, LPDWORD code) {
  if (b1) *b1 = 0;
  if (b2) *b2 = 0;
  if (b3) *b3 = 0;
  const DWORD dw = GetDwErrorCode();
  // The DWORD code is preferred over the byte code, and both are reset afterwards.
  if (code) *code = dw != 0 ? dw : static_cast<DWORD>(GetByErrorCode());
  SetDwErrorCode(DEC_NONE);
  SetByErrorCode(SEC_NONE);
  return TRUE;
}
