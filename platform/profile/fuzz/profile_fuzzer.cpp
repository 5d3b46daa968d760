// Feeds arbitrary bytes as an ini file to the readers, then writes a key into
// it and checks that the key reads back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/root.h"
#include "win/base.h"
#include "win/profile.h"

namespace {

const char kFile[] = "C:\\fuzz.ini";

void Setup() {
  static bool done = false;
  if (done) return;
  char dir[] = "/tmp/mfp-profile-fuzz-XXXXXX";
  if (!::mkdtemp(dir)) std::abort();
  platform::SetRoot(dir);
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  Setup();
  std::string path = platform::HostPath(kFile);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  static char names[4096], list[4096], value[256];
  DWORD n = GetPrivateProfileSectionNamesA(names, sizeof names, kFile);
  for (DWORD i = 0; i < n && names[i];) {
    const char* section = names + i;
    GetPrivateProfileSectionA(section, list, sizeof list, kFile);
    DWORD k = GetPrivateProfileStringA(section, nullptr, "", list, 64, kFile);
    if (k > 0) {
      GetPrivateProfileStringA(section, list, "d", value, 7, kFile);
      GetPrivateProfileIntA(section, list, 5, kFile);
    }
    i += static_cast<DWORD>(std::strlen(section)) + 1;
  }
  WCHAR wide[256];
  GetPrivateProfileSectionNamesW(wide, 256, u"C:\\fuzz.ini");

  if (!WritePrivateProfileStringA("Fuzz", "k", "v", kFile)) std::abort();
  if (GetPrivateProfileStringA("fuzz", "K", "", value, sizeof value, kFile) != 1 ||
      std::strcmp(value, "v") != 0)
    std::abort();
  // Deleting it again must succeed (a duplicate line may still answer).
  if (!WritePrivateProfileStringA("Fuzz", "k", nullptr, kFile)) std::abort();
  return 0;
}
