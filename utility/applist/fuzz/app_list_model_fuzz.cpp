// The application list's readers and the rebuild over any program ini: nothing crashes, the
// counts stay within 0..16, and after the rebuild every entry carries its own number and every
// button names an entry.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app_list.h"
#include "app_list_record.h"
#include "platform/root.h"
#include "win/profile.h"

namespace {

// Reads a number with -1000 for a missing key, so that the checks can tell an absent BtnNo from
// any real entry number.
int Stored(const std::string& ini, const char* section, const char* key) {
  return static_cast<int>(GetPrivateProfileIntA(section, key, -1000, ini.c_str()));
}

// Aborting makes the fuzzer report the input as a crash.
void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Made once per process; every input then overwrites the same ini under that root.
  static const std::string root = [] {
    // Every write renames a file: a memory file system keeps the runs fast.
    std::string pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    pattern += "/mervo-model-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(pattern.data());
    if (!dir) std::abort();
    platform::SetRoot(std::string(dir) + "/root");
    return std::string(dir);
  }();
  const std::string ini = root + "/Mervo.INI";
  FILE* f = std::fopen(ini.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  const int n = mervo::ReadApNumber(ini);
  Check(n >= 0 && n <= mervo::kMaxAppEntries);
  const int d = mervo::ReadDefaultNumber(ini);
  Check(d >= 0 && d <= n);
  for (int e = 0; e < n; ++e) {
    const mervo::AppEntry entry = mervo::ReadAppEntry(ini, e);
    (void)mervo::ReadTargetSettings(ini, entry.dName);
    (void)mervo::CanDeleteAppEntry(ini, e);
    (void)mervo::IsReservedLcdName(entry.caption);
  }
  (void)mervo::BuildLcdAppList(ini, {16, 8}, 0);

  mervo::AppListSetup setup;
  setup.toFileName = "Scan to File";
  setup.productName = "Mervo";
  // The result is ignored: the checks below read the ini as it stands afterwards and require two
  // to sixteen entries.
  mervo::UpdateAppList(ini, setup, "fuzz");
  const int count = Stored(ini, "ApInfo", "ApNumber");
  Check(count >= 2 && count <= mervo::kMaxAppEntries);
  // Each FName must end in a bar and its own section number, e.g. "|4" for section 4.
  for (int e = 0; e < count; ++e) {
    char fname[1024];
    GetPrivateProfileStringA(std::to_string(e).c_str(), "FName", "", fname, sizeof fname,
                             ini.c_str());
    const std::string text = fname;
    const std::string suffix = "|" + std::to_string(e);
    Check(text.size() >= suffix.size() &&
          text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0);
  }
  for (int key = 1; key <= 7; ++key) {
    const int v = Stored(ini, "BtnNo", std::to_string(key).c_str());
    // A button key is either missing (-1000) or an entry number below the new count.
    Check(v == -1000 || (v >= 0 && v < count));
  }
  // Both this delete and the registration below may be refused, so only the resulting count is
  // checked.
  mervo::DeleteAppEntry(ini, count - 1);
  mervo::RegisterDocumentApp(ini);
  const int after = mervo::ReadApNumber(ini);
  Check(after >= 0 && after <= mervo::kMaxAppEntries);
  return 0;
}
