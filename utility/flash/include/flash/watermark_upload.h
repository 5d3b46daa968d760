// The watermark upload without its form: the page geometry, the private work folder, and the
// steps from the portable bitmap to the device.
//
// The settings form places the picture on a white 3296 x 1800 page (never enlarged; shrunk as
// ShrinkToPage says), halftones it (ConvertBmpToHalftone at level 4 of 7), lightens it by the
// density value and saves it as a 1-bit P4 portable bitmap; those steps use the imaging toolkit
// and write into a WatermarkWorkFiles folder. UploadWatermark then takes over: ConvertToJbg, read
// the JBIG file back, remove the work files, build the "WATER_MARK" package (section "LDAD",
// value 0), read the flash information and upload the package through area 2.
#pragma once

#include <functional>
#include <string>

#include "flash/flash_upload.h"

namespace flash {

inline constexpr LONG kPageWidth = 3296;
inline constexpr LONG kPageHeight = 1800;
inline constexpr int kWatermarkDpi = 600;
inline constexpr int kWatermarkLevel = 4;
inline constexpr int kWatermarkLevels = 7;
// Value of the lightening step for a shrunk picture.
inline constexpr int kShrinkLightening = 200;

struct PageSize {
  LONG width;
  LONG height;
  bool operator==(const PageSize&) const = default;
};

// The lightening value of a density d (1 to 7): (10 - d) * 100.
int DensityLightening(int density);
// Whether a picture must be shrunk, and to what size (single precision, truncated).
bool NeedsShrink(PageSize picture);
PageSize ShrinkToPage(PageSize picture);
// Where the picture lands on the page: centred, integer division.
PageSize PlaceOnPage(PageSize picture);

// A fresh folder private to the user (mode 0700, under the temp folder) holding the four work
// files under their names; the files and the folder go when the object does.
class WatermarkWorkFiles {
 public:
  WatermarkWorkFiles();
  ~WatermarkWorkFiles();
  WatermarkWorkFiles(const WatermarkWorkFiles&) = delete;
  WatermarkWorkFiles& operator=(const WatermarkWorkFiles&) = delete;

  bool Ok() const { return !folder_.empty(); }
  const std::string& Folder() const { return folder_; }
  std::string PlacedPage() const { return folder_ + "/qtmp.bmp"; }
  std::string BiLevelPage() const { return folder_ + "/qoutput.bmp"; }
  std::string Pbm() const { return folder_ + "/qtmp.pbm"; }
  std::string Jbg() const { return folder_ + "/qtmp.jbg"; }
  // Deletes each of the four files that exists (the folder stays until destruction).
  void RemoveFiles() const;

 private:
  std::string folder_;
};

// What the upload reports: the message and the JBIG length of this upload.
struct WatermarkResult {
  int message = kTextUploadFailed;
  long jbgLength = 0;
};

// Runs one upload: `makePbm` writes the portable bitmap into the work folder (the form's imaging
// steps); false from it stops the upload. Every path ends with the work files removed; any
// run-time error is a failure.
WatermarkResult UploadWatermark(const FlashEngineCalls& engine,
                                const std::function<bool(const WatermarkWorkFiles&)>& makePbm);

}  // namespace flash
