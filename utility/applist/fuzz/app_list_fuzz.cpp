// The LCD list record over any program ini, maximum entry count and entry size: the record is
// always 8 + count x size bytes, count within the device's limit, and its checksum computable.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app_list_record.h"
#include "platform/root.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string root = [] {
    char pattern[] = "/tmp/mervo-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir) std::abort();
    platform::SetRoot(std::string(dir) + "/root");
    return std::string(dir);
  }();
  if (size < 2) return 0;
  const mervo::LcdLimits limits{data[0], data[1]};
  const std::string ini = root + "/Mervo.INI";
  FILE* f = std::fopen(ini.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 2, 1, size - 2, f);
  std::fclose(f);
  const mervo::LcdListRecord record = mervo::BuildLcdAppList(ini, limits, 0);
  if (record.count > limits.maxEntries) std::abort();
  if (record.bytes.size() != 8 + std::size_t{record.count} * limits.entrySize) std::abort();
  (void)mervo::RecordChecksum(record);
  return 0;
}
