// Feeds arbitrary bytes as a caller's settings record to the entry points that take one:
// the capability queries, the job check and the conversions, the record as input and as
// output. A caller vouches for the bytes of a record whose header is sound (a public part of
// 72 to 220 bytes), cut where this module's own private part would end, since no more is
// read; any other header gets exactly the bytes given, so that a read past them is caught.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/root.h"
#include "ui/ui.h"

namespace {

constexpr size_t kHeader = 72;

void Setup() {
  std::string root = (std::filesystem::temp_directory_path() / "mfp-devmode-fuzzXXXXXX").string();
  if (!mkdtemp(root.data())) std::abort();
  platform::SetRoot(root);
}

// The caller's record: as many bytes as a sound header says, else exactly those given.
std::vector<uint8_t> CallerRecord(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  if (bytes.size() < kHeader) bytes.resize(kHeader);
  DEVMODEW head{};
  std::memcpy(&head, bytes.data(), kHeader);
  const bool sound = head.dmSize >= kHeader && head.dmSize <= 220;
  if (sound) bytes.resize(size_t{head.dmSize} + std::min(head.dmDriverExtra, kPrivateDevModeSize));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (size < 1) return 0;
  const WORD query = data[0];
  std::vector<uint8_t> record = CallerRecord(data + 1, size - 1);
  auto* dm = reinterpret_cast<DEVMODEW*>(record.data());

  static std::vector<uint8_t> answer(1 << 16);
  WCHAR name[] = u"fuzz";
  DrvDeviceCapabilities(nullptr, name, query, answer.data(), dm);
  DEVQUERYPRINT_INFO info{};
  info.cbSize = sizeof info;
  info.pDevMode = dm;
  DevQueryPrintEx(&info);

  // The record converted into a record of ours, and into the old layout.
  PrinterDevMode ours;
  SetDefaultDevMode(&ours, name, 1);
  LONG room = sizeof ours;
  DrvConvertDevMode(name, dm, &ours.dm, &room, CDM_CONVERT);
  std::vector<uint8_t> old(220);
  room = static_cast<LONG>(old.size());
  DrvConvertDevMode(name, dm, reinterpret_cast<DEVMODEW*>(old.data()), &room, CDM_CONVERT351);

  // A record of ours converted into the caller's, which offers the bytes it has.
  std::vector<uint8_t> target = record;
  room = static_cast<LONG>(target.size());
  DrvConvertDevMode(name, &ours.dm, reinterpret_cast<DEVMODEW*>(target.data()), &room, CDM_CONVERT);
  return 0;
}
