// Test profiles made with Little CMS, and small helpers shared by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace colour_test {

struct ProfileRecipe {
  int gridPoints = 17;
  bool v4 = false;  // lutAtoB ("mAB ") tags instead of lut16
  bool a2b0 = true, a2b1 = true, a2b2 = true;
  int inputEntries = 256;                   // 0: identity curves of two entries
  int outputEntries = 256;                  // 0: identity curves of two entries
  double white[3] = {0.9642, 1.0, 0.8249};  // the "wtpt" tag
};

// RGB input profile with Lab connection space; A2B1 is colorimetric sRGB,
// A2B0 and A2B2 scale chroma by 0.85 and 1.15 so that the intents differ.
// Input curves are mild powers per channel, the L output curve a mild power.
void WriteProfile(const std::string& path, const ProfileRecipe& recipe);

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A fresh folder under the test temp folder, made the platform root.
std::string FreshRoot(const std::string& name);

}  // namespace colour_test
