// Test profiles made with Little CMS, and small helpers shared by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace colour_test {

// How an AToB tag is stored.
enum class LutForm {
  kLut16,       // "mft2" (version 2 profiles)
  kLut8,        // "mft1": 8-bit curves of 256 entries and an 8-bit grid
  kLutAtoB,     // "mAB " with "curv" curves (version 4 profiles)
  kParametric,  // "mAB " whose curves are "para", of function types 0 to 4
  kMatrix,      // "mAB " with a matrix that changes the colours (M curves identities)
  kMCurves,     // "mAB " with M curves that change the colours (matrix the identity)
};

struct ProfileRecipe {
  int gridPoints = 17;
  bool v4 = false;  // lutAtoB ("mAB ") tags instead of lut16
  bool a2b0 = true, a2b1 = true, a2b2 = true;
  int inputEntries = 256;                   // 0: identity curves of two entries
  int outputEntries = 256;                  // 0: identity curves of two entries
  double white[3] = {0.9642, 1.0, 0.8249};  // the "wtpt" tag
  // Per tag (A2B0, A2B1, A2B2); kLut16 follows `v4`.
  LutForm form[3] = {LutForm::kLut16, LutForm::kLut16, LutForm::kLut16};
  std::uint32_t colourSpace = 0x52474220;      // "RGB "
  std::uint32_t connectionSpace = 0x4c616220;  // "Lab "
};

// RGB input profile with Lab connection space; A2B1 is colorimetric sRGB,
// A2B0 and A2B2 scale chroma by 0.85 and 1.15 so that the intents differ.
// Input curves are mild powers per channel, the L output curve a mild power.
void WriteProfile(const std::string& path, const ProfileRecipe& recipe);

// The header of the profile at `path` and `entries` tag-table entries "A2B0"
// that all list its A2B0 element, entry i starting `stride` x i bytes further
// into it (0: all the same element), the element copied once after the table.
std::vector<std::uint8_t> SharedElementProfile(const std::string& path, std::uint32_t entries,
                                               std::uint32_t stride);

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace colour_test
