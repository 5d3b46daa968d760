// The spooler's store files as anything may have left them: the forms file, a printer's
// port file and one of its printer-data files, read through the calls that use them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/root.h"
#include "win/base.h"
#include "win/registry.h"
#include "win/spooler.h"

namespace {

// The three files each run overwrites, and a handle to printer F opened once.
struct Store {
  std::string forms, port, value;
  HANDLE printer = nullptr;
};

// Builds a fresh root, installs printer F with a port and one binary value so that its port and
// data files exist, and aborts when any step fails.
Store Setup() {
  std::string dir = (std::filesystem::temp_directory_path() / "spooler-fuzz-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  platform::SetRoot(dir);
  Store s;
  if (!platform::InstallPrinter(u"F") || !platform::SetPrinterPort(u"F", u"FILE:c:\\f.prn"))
    std::abort();
  std::u16string name = u"F";
  if (!OpenPrinterW(name.data(), &s.printer, nullptr)) std::abort();
  std::u16string valueName = u"V";
  BYTE one = 1;
  if (SetPrinterDataW(s.printer, valueName.data(), REG_BINARY, &one, 1) != ERROR_SUCCESS)
    std::abort();
  s.forms = dir + "/spool/forms";
  // The files are found by where they lie: one named port, and any file in a folder named data.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().filename() == "port") s.port = e.path().string();
    if (e.path().parent_path().filename() == "data") s.value = e.path().string();
  }
  if (s.port.empty() || s.value.empty()) std::abort();
  return s;
}

void Put(const std::string& path, const std::uint8_t* data, std::size_t size) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Set up once per process; every run reuses the same files and handle.
  static const Store s = Setup();
  // The same input goes into all three files.
  Put(s.forms, data, size);
  Put(s.port, data, size);
  Put(s.value, data, size);
  DWORD needed = 0, returned = 0;
  EnumFormsW(s.printer, 1, nullptr, 0, &needed, &returned);
  // Only answers under 16 MiB are fetched; a success whose records would not fit in needed aborts.
  if (needed > 0 && needed < (1u << 24)) {
    std::vector<BYTE> forms(needed);
    if (EnumFormsW(s.printer, 1, forms.data(), needed, &needed, &returned) &&
        returned * sizeof(FORM_INFO_1W) > needed)
      std::abort();
  }
  platform::GetPrinterPort(u"F");
  std::u16string valueName = u"V";
  DWORD type = 0;
  BYTE buffer[64];
  // The answer is ignored; the call runs only for what it does with the damaged file.
  GetPrinterDataW(s.printer, valueName.data(), &type, buffer, sizeof buffer, &needed);
  return 0;
}
