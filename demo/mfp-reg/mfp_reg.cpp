// mfp-reg: sets the scanner key's values that the desktop utility reads, for the main job and
// for a person trying the suite.
//
//   mfp-reg [--root DIR] NAME=VALUE...   NAME one of DLLPATH, DSLOC, VID, PID, VID1, PID1, VID2,
//   PID2, PRINTER_NAME
//
// Values are written as texts under HKEY_LOCAL_MACHINE "Software\Pellomar\TWAIN".
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "platform/root.h"
#include "platform/system.h"
#include "win/registry.h"

int main(int argc, char** argv) {
  platform::FailWritesPastSizeLimit();  // a write past a file-size limit fails with its reason
  static const std::set<std::string> kNames = {"DLLPATH", "DSLOC", "VID",  "PID",         "VID1",
                                               "PID1",    "VID2",  "PID2", "PRINTER_NAME"};
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--root") == 0) {
    platform::SetRoot(std::filesystem::absolute(argv[2]).lexically_normal());
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: mfp-reg [--root DIR] NAME=VALUE...\n");
    return 2;
  }
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Pellomar\\TWAIN", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    std::fprintf(stderr, "mfp-reg: cannot open the scanner key\n");
    return 1;
  }
  int status = 0;
  for (int i = first; i < argc; ++i) {
    const std::string item = argv[i];
    const auto eq = item.find('=');
    const std::string name = item.substr(0, eq);
    if (eq == std::string::npos || !kNames.count(name)) {
      std::fprintf(stderr, "mfp-reg: not a value of the scanner key: %s\n", item.c_str());
      status = 2;
      continue;
    }
    const std::string value = item.substr(eq + 1);
    if (RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1)) != ERROR_SUCCESS) {
      std::fprintf(stderr, "mfp-reg: cannot write %s\n", name.c_str());
      status = 1;
    }
  }
  RegCloseKey(key);
  return status;
}
