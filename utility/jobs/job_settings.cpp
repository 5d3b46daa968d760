#include "job_settings.h"

#include <algorithm>
#include <iterator>

#include "twain_key.h"
#include "win/base.h"
#include "win/profile.h"

namespace mervo {

namespace {

constexpr int kDpiByIndex[] = {100, 150, 200, 250, 300, 350, 400, 450, 500, 600, 1200};

}  // namespace

int ResolutionDpi(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kDpiByIndex))) return 150;
  return kDpiByIndex[index];
}

// -10..10 steps as the signed levels the tone curve takes (10 -> 126); values beyond the
// range are held at its ends rather than wrapping the signed byte.
int LevelOfStep(int step) {
  step = std::clamp(step, -10, 10);
  return static_cast<int>(static_cast<long double>(step) * 12.7);
}

// The data-source dialog's title, empty when none is known.
std::string ProductFamily() {
  char dsloc[MAX_PATH] = {};
  if (!ReadMachineTwainText("DSLOC", dsloc, sizeof dsloc) || !dsloc[0]) return {};
  if (GetFileAttributesA(dsloc) == INVALID_FILE_ATTRIBUTES) return {};
  char family[256] = {};
  GetPrivateProfileStringA("DS", "PRODUCTFAMILY", "", family, sizeof family, dsloc);
  return family;
}

}  // namespace mervo
