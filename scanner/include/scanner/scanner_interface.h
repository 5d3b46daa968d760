// The scanner interface behind every export of the engine, and the two scanner
// classes: the general MFP and the fax MFP.
#pragma once

#include "scanner/device_records.h"
#include "scanner/records.h"
#include "scanner/usb_scan_device.h"

#include <memory>

class ScanJob;

// Every operation has a default body, so that a class answers for the operations
// it does not support; the no-device object keeps them all.
class ScannerInterface {
 public:
  ScannerInterface() = default;
  ScannerInterface(const ScannerInterface&) = delete;
  ScannerInterface& operator=(const ScannerInterface&) = delete;

  virtual BOOL InitializeScanner() { return FALSE; }
  virtual BOOL SetGammaTable(LPBYTE, BYTE, WORD) { return FALSE; }
  virtual BOOL GetScannerAbility(ScannerAbility*) { return FALSE; }
  virtual BOOL GetScannerAbilityEx(ScannerAbilityEx*) { return FALSE; }
  virtual BOOL ReadNVMData(NvmRecord*) { return FALSE; }
  virtual BOOL WriteNVMData(LPVOID) { return FALSE; }
  virtual BOOL SetScanParameter(ScanParameter*) { return FALSE; }
  virtual BOOL ReadScan(LPBYTE, LPBYTE, DWORD) { return FALSE; }
  virtual BOOL ReadScanEx(LPVOID) { return FALSE; }
  virtual BOOL StartScanJob() { return FALSE; }
  virtual BOOL StartScan() { return FALSE; }
  virtual BOOL StopScan() { return FALSE; }
  virtual BOOL StopScanJob() { return FALSE; }
  virtual BOOL TerminateScanner() { return FALSE; }
  virtual BOOL GetScannerStatus(LPBYTE, LPBYTE, LPBYTE, LPBYTE) { return FALSE; }
  virtual BOOL GetScannerStatusEx(LPBYTE, LPBYTE, LPBYTE, LPDWORD) { return FALSE; }
  virtual BOOL GetEOPStatus() { return FALSE; }
  virtual BOOL SetPrintPortMode(BYTE) { return FALSE; }
  virtual BOOL SendRawDataControl(RawDataControl*) { return FALSE; }
  virtual BOOL SetRepairValueToNVRam(NvmInitRecord*) { return FALSE; }
  virtual BOOL InitializeNVM(NvmInitRecord*) { return FALSE; }
  virtual BOOL CheckNVMData(NvmInitRecord*) { return FALSE; }
  virtual BOOL SpareOperation() { return FALSE; }
  virtual BOOL TestNVM() { return FALSE; }
  virtual BOOL ShadingCalibration(BYTE) { return FALSE; }
  virtual BOOL GetLightStatus(LPBYTE) { return FALSE; }
  virtual BOOL TruncateScanLength(WORD) { return FALSE; }
  virtual BOOL GetEOPStatusEx(LPVOID) { return FALSE; }
  virtual BOOL SlowDownScanSpeed() { return FALSE; }
  virtual BOOL SpeedUpScanSpeed() { return FALSE; }
  virtual BOOL SetGamma16BitTable(LPWORD, BYTE, WORD) { return FALSE; }
  virtual BOOL GetRawDataInfo(RawDataInfo*) { return FALSE; }
  virtual BOOL DoHousekeeping(LPVOID) { return FALSE; }
  virtual BOOL SetSpeedMode(BYTE) { return FALSE; }
  virtual BOOL DoCalibration(BYTE, BYTE, BYTE) { return FALSE; }
  virtual BOOL GetColorMatrix(ColorMatrix*) { return FALSE; }
  virtual BOOL GetLCD_String(LPSTR, LPBYTE) { return FALSE; }
  virtual BOOL SetLCD_String(LPSTR, BYTE) { return FALSE; }
  virtual BOOL DetectOtherAccessories(LPBYTE, WORD) { return FALSE; }
  virtual BOOL SetPowerSaveTime(WORD) { return FALSE; }
  virtual BOOL FlatbedTransLightSwitch(BYTE) { return FALSE; }
  virtual BOOL ResetPushButton() { return FALSE; }
  virtual BOOL CheckPushButton(LPWORD) { return FALSE; }
  virtual BOOL LampOn() { return FALSE; }
  virtual BOOL LampOff() { return FALSE; }
  virtual BOOL TuneScanLength(WORD, WORD, BYTE) { return 0; }
  virtual BOOL SwitchStrip(WORD) { return 0; }
  virtual BOOL WriteFlashRAMData(LPBYTE, DWORD, FlashRamType) { return FALSE; }
  virtual BOOL ReadFlashRAMData(LPBYTE, DWORD, FlashRamType) { return FALSE; }
  virtual BOOL ReadFlashRAMInfo(FlashRamInfo*) { return FALSE; }
  virtual BOOL ReadPushButton(LPVOID) { return FALSE; }
  virtual BOOL InitialButton(LPVOID) { return FALSE; }
  virtual BOOL GetADFStatus(LPBYTE) { return FALSE; }
  virtual BOOL SetColorMatrix(ColorMatrix*) { return FALSE; }
  virtual BOOL DetectFirmwareStatus(FirmwareStatus*) { return FALSE; }
  virtual BOOL SendAsicRegister(WORD, BYTE) { return FALSE; }
  virtual BOOL ResetScanner(ULONG_PTR) { return FALSE; }
  virtual BOOL DownLoadFirmware(LPVOID) { return FALSE; }
  virtual BOOL SetControlPanelParm(BYTE, BYTE) { return FALSE; }
  virtual BOOL GetControlPanelParm(BYTE, LPBYTE) { return FALSE; }
  virtual BOOL WriteAsicRegister(WORD, BYTE) { return FALSE; }
  virtual BOOL ReadAsicRegister(WORD, LPBYTE) { return FALSE; }
  virtual BOOL DoPaperFeed() { return FALSE; }
  virtual BOOL SetConvolution(BYTE, BYTE, BYTE, BYTE, BYTE, BYTE) { return FALSE; }
  virtual BOOL ReadCaliFormat(CalibrationFormat*) { return FALSE; }
  virtual BOOL ReadPRNURaw(LPBYTE, LPDWORD) { return FALSE; }
  virtual BOOL SaveFirmDebug() { return FALSE; }
  virtual void DoCancel() {}
  virtual BOOL SendEdgeData(EdgeData*, BYTE) { return FALSE; }
  virtual BOOL ReadEdgeData(EdgeData*, BYTE) { return TRUE; }
  virtual BOOL SetMemberOfStructure(DWORD, DWORD, MemberRecord*, DWORD, ULONG_PTR) { return FALSE; }
  virtual BOOL ReadLcdInformation(LcdInformation*) { return FALSE; }
  virtual BOOL ReadAppList(LPDWORD) { return FALSE; }
  virtual BOOL SendAppList(DWORD) { return FALSE; }
  virtual BOOL SendApplistAndCheckSum(WORD, AppListRecord*) { return FALSE; }
  virtual BOOL SendApplistKey() { return FALSE; }
  virtual BOOL SendRegisterInfoStatus(LPVOID) { return FALSE; }
  virtual BOOL SendPrintableArea(PrintableArea*) { return FALSE; }
  virtual BOOL SetSimulatePushButton(SimulateKeyRecord*) { return FALSE; }
  virtual BOOL SendButtonID(WORD) { return FALSE; }
  virtual BOOL GetLCDText(LPSTR) { return FALSE; }
  virtual BOOL GetBackgroundRaster(LPBYTE, DWORD) { return FALSE; }
  virtual BOOL SetNVRamFloat(float) { return TRUE; }
  virtual BOOL GetNVRamFloat(float*) { return TRUE; }
  virtual BOOL SetNVRamFloatPair(float, float) { return TRUE; }
  virtual BOOL GetNVRamFloatPair(float*, float*) { return TRUE; }
  virtual BOOL GetNVRamWords608(LPWORD) { return TRUE; }
  virtual BOOL SetNVRamWordPair(WORD, WORD) { return TRUE; }
  virtual BOOL GetNVRamWordPair(LPWORD, LPWORD) { return TRUE; }
  virtual BOOL ReadNVRamBlock(WORD, WORD, LPBYTE) { return FALSE; }
  virtual BOOL WriteNVRamBlock(WORD, WORD, LPBYTE) { return FALSE; }
  virtual BOOL ReadNVRamImage(LPBYTE, DWORD) { return TRUE; }
  virtual BOOL ReadDeviceStrings(LPBYTE) { return TRUE; }
  virtual BOOL SendBlockC2() { return TRUE; }
  virtual BOOL SaveFlashImageBmp(LPCSTR, LPSTR) { return TRUE; }
  virtual ~ScannerInterface() = default;

  // The driver-level error; written only by the export layer.
  DWORD dwDriverError = 0;
};

// The scanner of the general MFP models.
class MfpScanner : public ScannerInterface, public ScsiCommandPort {
 public:
  MfpScanner();
  ~MfpScanner() override;

  BOOL InitializeScanner() override;
  BOOL GetScannerAbility(ScannerAbility* record) override;
  BOOL GetScannerAbilityEx(ScannerAbilityEx* record) override;
  BOOL WriteNVMData(LPVOID) override { return TRUE; }
  BOOL TerminateScanner() override { return TRUE; }
  BOOL GetScannerStatus(LPBYTE b1, LPBYTE b2, LPBYTE b3, LPBYTE code) override;
  BOOL GetScannerStatusEx(LPBYTE b1, LPBYTE b2, LPBYTE b3, LPDWORD code) override;
  BOOL GetEOPStatus() override { return TRUE; }
  BOOL ResetPushButton() override { return TRUE; }
  BOOL ReadPushButton(LPVOID) override { return TRUE; }
  BOOL ResetScanner(ULONG_PTR) override { return TRUE; }

  // ---- Scan window, scan job and line delivery ----
  BOOL SetScanParameter(ScanParameter* request) override;
  BOOL SetGammaTable(LPBYTE table, BYTE channel, WORD length) override;
  // `length` is the byte count of the caller's table (at most 512 bytes are sent).
  BOOL SetGamma16BitTable(LPWORD table, BYTE channel, WORD length) override;
  BOOL LampOn() override;
  BOOL LampOff() override;
  BOOL GetLightStatus(LPBYTE state) override;
  BOOL GetADFStatus(LPBYTE state) override;
  BOOL StartScanJob() override;
  BOOL StartScan() override;
  BOOL StopScan() override;
  BOOL StopScanJob() override;
  void DoCancel() override;
  BOOL ReadScan(LPBYTE unused, LPBYTE buffer, DWORD count) override;
  // The scan's geometry, ring, worker and line delivery (made on first use).
  ScanJob& Job();
  std::shared_ptr<ScanJob> scanJob_;
  // Set by the export layer when another process has sent the device a window since this
  // object's last accepted one: StartScan sends this object's window again first.
  void MarkWindowStale(bool stale) { windowStale_ = stale; }
  // Ends a scan that never ended (its process died, or its final release failed) and frees the
  // unit: RELEASE UNIT cancel, RELEASE UNIT and, on a fax MFP, RELEASE UNIT of the scan job.
  BOOL ReleaseAbandonedUnit();

  // ---- Device memory, panel, calibration, firmware and service operations ----
  // Device settings.
  BOOL SetColorMatrix(ColorMatrix* matrix) override;
  BOOL GetColorMatrix(ColorMatrix* matrix) override;
  BOOL SetPowerSaveTime(WORD time) override;
  BOOL SendAsicRegister(WORD address, BYTE value) override;
  BOOL WriteAsicRegister(WORD address, BYTE value) override;
  BOOL ReadAsicRegister(WORD address, LPBYTE value) override;
  BOOL SetConvolution(BYTE a, BYTE b, BYTE c, BYTE d, BYTE e, BYTE f) override;
  BOOL DoPaperFeed() override;
  BOOL DetectOtherAccessories(LPBYTE buffer, WORD length) override;
  BOOL FlatbedTransLightSwitch(BYTE mode) override;
  BOOL CheckPushButton(LPWORD state) override;
  BOOL InitialButton(LPVOID record) override;
  BOOL SetSpeedMode(BYTE mode) override;
  BOOL SendRegisterInfoStatus(LPVOID) override { return FALSE; }
  // NVRAM.
  BOOL ReadNVMData(NvmRecord* record) override;
  BOOL SendEdgeData(EdgeData* data, BYTE kind) override;
  BOOL ReadEdgeData(EdgeData* data, BYTE kind) override;
  BOOL SetMemberOfStructure(DWORD, DWORD, MemberRecord* record, DWORD, ULONG_PTR) override;
  BOOL ReadNVRamBlock(WORD address, WORD length, LPBYTE buffer) override;
  BOOL WriteNVRamBlock(WORD address, WORD length, LPBYTE data) override;
  BOOL ReadNVRamImage(LPBYTE buffer, DWORD length) override;
  BOOL TestNVM() override;
  BOOL InitializeNVM(NvmInitRecord* record) override;
  // Flash memory and panel texts.
  BOOL ReadFlashRAMInfo(FlashRamInfo* info) override;
  BOOL ReadFlashRAMData(LPBYTE buffer, DWORD length, FlashRamType area) override;
  BOOL WriteFlashRAMData(LPBYTE data, DWORD length, FlashRamType area) override;
  BOOL SetLCD_String(LPSTR text, BYTE length) override;
  BOOL GetLCD_String(LPSTR buffer, LPBYTE length) override;
  BOOL SetControlPanelParm(BYTE parameter, BYTE value) override;
  BOOL GetControlPanelParm(BYTE parameter, LPBYTE value) override;
  // LCD information and application list.
  BOOL ReadLcdInformation(LcdInformation* info) override;
  BOOL ReadAppList(LPDWORD checksum) override;
  BOOL SendAppList(DWORD checksum) override;
  BOOL SendApplistAndCheckSum(WORD length, AppListRecord* record) override;
  BOOL SendApplistKey() override;
  // Calibration, PRNU and firmware.
  BOOL DoCalibration(BYTE, BYTE, BYTE) override;
  BOOL ShadingCalibration(BYTE value) override;
  BOOL SendRawDataControl(RawDataControl* control) override;
  BOOL GetRawDataInfo(RawDataInfo* info) override;
  BOOL ReadCaliFormat(CalibrationFormat* format) override;
  BOOL ReadPRNURaw(LPBYTE buffer, LPDWORD length) override;
  BOOL DownLoadFirmware(LPVOID) override;
  BOOL DetectFirmwareStatus(FirmwareStatus* status) override;
  // Service dumps.
  BOOL SaveFirmDebug() override;
  BOOL GetBackgroundRaster(LPBYTE buffer, DWORD size) override;
  BOOL SaveFlashImageBmp(LPCSTR path, LPSTR text) override;
  BOOL ReadDeviceStrings(LPBYTE record) override;
  BOOL SendBlockC2() override;

  // State of these operations that the scan path reads or resets.
  bool ColorMatrixFlag() const { return colorMatrixFlag_ != 0; }
  bool SetMemberFlag() const { return setMemberFlag_ != 0; }
  DWORD PrnuSize() const { return prnuSize_; }
  DWORD CarriageSteps() const { return gCarridgeSteps; }

  // The kept INQUIRY reply (96 bytes), or null before a successful InitializeScanner.
  const BYTE* InquiryData() const { return inquiry_; }
  // The extended ability record as it stood before the returned copy was adjusted.
  const ScannerAbilityEx& KeptAbilityEx() const { return keptAbilityEx_; }
  bool AccessoryDetect() const { return accessoryDetect_ != 0; }
  DWORD LinesPerBlock() const { return linesPerBlock_; }

 protected:
  // Fills the extended record from the INQUIRY reply (no range check, no adjustment).
  void FillAbilityEx(ScannerAbilityEx* record);
  // The three texts, cut in the kept INQUIRY data as the records need them.
  void CutInquiryTexts();
  // Answers FALSE with a general failure when there is no INQUIRY reply yet.
  bool HaveInquiry();

  // One command without data; its byte code is also kept as the 32-bit code.
  BOOL Command(const BYTE* cdb, DWORD length);
  // One transfer's byte code kept as both codes; TRUE when it is 0.
  BOOL Stored(BYTE code) {
    SetDwErrorCode(code);
    return code == SEC_GOOD;
  }
  // Sends SET WINDOW for the kept request and geometry; TRUE when the device took it.
  BOOL SendWindow();

  bool windowStale_ = false;
  DWORD linesPerBlock_ = 50;
  BYTE* inquiry_ = nullptr;
  BYTE keptScanRequest_[69] = {};
  BYTE speedFlag_ = 0;
  WORD keptSourceCode_ = 2;
  ScannerAbilityEx keptAbilityEx_ = {};
  BYTE accessoryDetect_ = 0;

  // ---- State of the device memory, panel and calibration operations ----
  BOOL CarriageMove();
  // One NVRAM address command, then one NVRAM write or read; both codes of the
  // command are kept in dwErrorCode.
  BOOL NvramWrite(WORD address, const BYTE* data, DWORD length);
  BOOL NvramRead(WORD address, BYTE* buffer, DWORD length);
  BOOL NvramFlag(BYTE value);  // the update flag at 751, paired products only
  bool PairedProduct() const;
  // The effective scan mode of the kept scan request (modes 0 and 1 scan as 2),
  // 0 before the first SetScanParameter.
  BYTE KeptScanMode() const;
  // colour-matrix flag: set by SetColorMatrix, cleared by SetScanParameter
  BYTE colorMatrixFlag_ = 0;
  // set-member flag: set by SetMemberOfStructure, read by SetScanParameter
  DWORD setMemberFlag_ = 0;
  DWORD prnuSize_ = 0;
  RawDataControl keptRawDataControl_ = {};
  DWORD gCarridgeSteps = 0;
  // Default colour matrices that GetControlPanelParm sends for grey and colour.
  ColorMatrix panelMatrixGrey_ = {3, {10000, 0, 0, 0, 10000, 0, 0, 0, 10000}, {}};
  ColorMatrix panelMatrixColour_ = {3, {10000, 0, 0, 0, 10000, 0, 0, 0, 10000}, {}};
};

// The scanner of the fax MFP models.
class FaxMfpScanner : public MfpScanner {
 public:
  FaxMfpScanner();
  ~FaxMfpScanner() override;

  // ---- Fax-MFP panel and NVRAM operations ----
  BOOL GetScannerAbilityEx(ScannerAbilityEx* record) override;
  BOOL CheckNVMData(NvmInitRecord* record) override;
  BOOL SetRepairValueToNVRam(NvmInitRecord* record) override;
  BOOL InitializeNVM(NvmInitRecord* record) override;
  BOOL SendPrintableArea(PrintableArea* area) override;
  BOOL SetSimulatePushButton(SimulateKeyRecord* record) override;
  BOOL SendButtonID(WORD id) override;
  BOOL GetLCDText(LPSTR text) override;
  BOOL SetNVRamFloat(float value) override;
  BOOL GetNVRamFloat(float* value) override;
  BOOL SetNVRamFloatPair(float first, float second) override;
  BOOL GetNVRamFloatPair(float* first, float* second) override;
  BOOL GetNVRamWords608(LPWORD words) override;
  BOOL SetNVRamWordPair(WORD first, WORD second) override;
  BOOL GetNVRamWordPair(LPWORD first, LPWORD second) override;
  BOOL SendPanelKey(WORD key);
  // Repair (0) or initialise (1) the NVRAM image.
  BOOL InitializeNvramImage(NvmInitRecord* record, int mode);
  // Forgets that the panel key table was read (the mark lives as long as the module).
  static void ForgetPanelKeyTable();

 protected:
  BOOL ReadPanelKeyTable();
  BYTE panelKeyTable_[40] = {};
};
