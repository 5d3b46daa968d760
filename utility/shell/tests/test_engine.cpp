// A scanner engine for the binding tests. It exports the 24 names the utility binds (fewer in
// the variants: MERVO_ENGINE_NO_FAX_IMAGE drops ReadFaxImage, MERVO_ENGINE_NO_INIT_SCANNER drops
// InitializeScanner) and appends each call, and its own unloading, to the file that
// MERVO_TEST_ENGINE_LOG names. MERVO_TEST_ENGINE_FAIL=<code> makes InitializeDriver fail with
// that device code; MERVO_TEST_ENGINE_FLAGS=<n> sets the flash information's byte 1;
// MERVO_TEST_ENGINE_ALIGN is described at GetScannerAbilityEx.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/root.h"
#include "scanner/device_records.h"
#include "scanner/records.h"
#include "scanner/scan_records.h"

#define ENGINE extern "C" __attribute__((visibility("default")))

namespace {

void Log(const char* name) {
  const char* path = std::getenv("MERVO_TEST_ENGINE_LOG");
  if (!path) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = std::string(name) + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

int FailCode() {
  const char* v = std::getenv("MERVO_TEST_ENGINE_FAIL");
  return v ? std::atoi(v) : 0;
}

__attribute__((destructor)) void Unloaded() {
  Log("unload");
}

}  // namespace

ENGINE BOOL TerminateDriver() {
  Log("TerminateDriver");
  return 1;
}
ENGINE BOOL InitializeDriver() {
  Log("InitializeDriver");
  return FailCode() == 0;
}
#ifndef MERVO_ENGINE_NO_INIT_SCANNER
ENGINE BOOL InitializeScanner() {
  Log("InitializeScanner");
  return 1;
}
#endif
ENGINE BOOL GetScannerAbility(ScannerAbility* a) {
  std::memset(a, 0, sizeof *a);
  a->HasExtendAbility = 1;
  return 1;
}
// MERVO_TEST_ENGINE_ALIGN=<a>,<b>,<c> answers ability bytes 108, 111 and 112 with those values
// and a flatbed long enough for a page, and logs each SetScanParameter with its PixelNum.
static const char* AlignBytes() {
  return std::getenv("MERVO_TEST_ENGINE_ALIGN");
}
ENGINE BOOL GetScannerAbilityEx(ScannerAbilityEx* a) {
  std::memset(a, 0, sizeof *a);
  a->FlatbedMaxWidth = 2550;
  if (const char* align = AlignBytes()) {
    int b108 = 0, b111 = 0, b112 = 0;
    if (std::sscanf(align, "%d,%d,%d", &b108, &b111, &b112) == 3) {
      a->LineartAlign = static_cast<BYTE>(b108);
      a->HalftoneAlign = static_cast<BYTE>(b111);
      a->AltBinaryAlign = static_cast<BYTE>(b112);
      a->FlatbedMaxLength = 3508;
    }
  }
  return 1;
}
ENGINE BOOL SetGammaTable(LPBYTE, BYTE, WORD) {
  return 1;
}
ENGINE BOOL SetScanParameter(ScanParameter* p) {
  if (AlignBytes()) Log(("SetScanParameter " + std::to_string(p->PixelNum)).c_str());
  return 1;
}
ENGINE BOOL GetScannerStatus(LPBYTE a, LPBYTE b, LPBYTE c, LPBYTE code) {
  Log("GetScannerStatus");
  *a = *b = *c = 0;
  *code = static_cast<BYTE>(FailCode());
  return 1;
}
ENGINE BOOL ReadScan(LPBYTE, LPBYTE, DWORD) {
  return 1;
}
ENGINE BOOL StopScan() {
  return 1;
}
ENGINE BOOL StartScan() {
  return 1;
}
ENGINE BOOL GetADFStatus(LPBYTE s) {
  *s = 0;
  return 1;
}
ENGINE BOOL SetPowerSaveTime(WORD) {
  return 1;
}
ENGINE BOOL ReadLcdInformation(LcdInformation* i) {
  std::memset(i, 0, sizeof *i);
  i->MaxEntries = 10;
  i->EntrySize = 8;
  return 1;
}
ENGINE BOOL SendAppList(DWORD) {
  Log("SendAppList");
  return 1;
}
ENGINE BOOL SendApplistAndCheckSum(WORD, AppListRecord*) {
  Log("SendApplistAndCheckSum");
  return 1;
}
ENGINE BOOL SendApplistKey() {
  Log("SendApplistKey");
  return 1;
}
ENGINE BOOL ReadFlashRAMInfo(FlashRamInfo* info) {
  std::memset(info, 0, sizeof *info);
  const char* flags = std::getenv("MERVO_TEST_ENGINE_FLAGS");
  info->Flags = static_cast<BYTE>(flags ? std::strtol(flags, nullptr, 0) : 0x1F);
  return 1;
}
ENGINE BOOL ReadFlashRAMData(LPBYTE, DWORD, FlashRamType) {
  return 1;
}
ENGINE BOOL WriteFlashRAMData(LPBYTE, DWORD, FlashRamType) {
  return 1;
}
ENGINE BOOL ReadNVMData(NvmRecord* r) {
  std::memset(r, 0, sizeof *r);
  // A name that fills its 24-byte field, with more text right behind it.
  std::memcpy(r->DeviceText, "MODEL-NAME-FILLS-24-BYTE", 24);
  std::memcpy(r->Reserved2, "XYZ", 3);
  return 1;
}
ENGINE BOOL WriteNVMData(LPVOID) {
  return 1;
}
ENGINE void DoCancel() {}
#ifndef MERVO_ENGINE_NO_FAX_IMAGE
// MERVO_TEST_ENGINE_FAX=<file> lists the fax pages the device holds, one a line: the host path
// of a picture file, a tab, the page's name. Each call copies the first line's picture to the
// page file asked for, writes the name and drops the line; a line that starts with '*' is never
// dropped (an engine that does not stop). The name FULL fills all 224 bytes, with no NUL.
ENGINE BOOL ReadFaxImage(LPCSTR pageFile, LPSTR name) {
  const char* queue = std::getenv("MERVO_TEST_ENGINE_FAX");
  if (!queue) return 0;
  std::ifstream in(queue);
  std::string first;
  if (!std::getline(in, first) || first.empty()) return 0;
  const std::string rest{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  const bool forever = first[0] == '*';
  const std::size_t tab = first.find('\t');
  if (tab == std::string::npos) return 0;
  const std::string picture = first.substr(forever ? 1 : 0, tab - (forever ? 1 : 0));
  const std::string text = first.substr(tab + 1);
  {
    std::ifstream from(picture, std::ios::binary);
    std::ofstream to(platform::HostPath(pageFile), std::ios::binary | std::ios::trunc);
    to << from.rdbuf();
  }
  if (text == "FULL") {
    std::memset(name, 'x', 224);
  } else {
    std::snprintf(name, 224, "%s", text.c_str());
  }
  if (!forever) std::ofstream(queue, std::ios::trunc) << rest;
  return 1;
}
#endif
