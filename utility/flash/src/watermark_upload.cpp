// The watermark upload without its form (see flash/watermark_upload.h).
#include "flash/watermark_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

#include "flash/fpex_package.h"
#include "flash/jbg_convert.h"
#include "exact_io.h"
#include "platform/regular_file.h"
#include "platform/root.h"

namespace flash {

int DensityLightening(int density) {
  // Density 10 gives 0, and each step below it adds 100, so density 7 gives 300.
  return (10 - density) * 100;
}

bool NeedsShrink(PageSize p) {
  return p.width > kPageWidth || p.height > kPageHeight;
}

PageSize ShrinkToPage(PageSize p) {
  // Sizes that already fit, or that have a side of zero or less, are returned unchanged.
  if (!NeedsShrink(p) || p.width <= 0 || p.height <= 0) return p;
  const float w = static_cast<float>(p.width);
  const float h = static_cast<float>(p.height);
  // When only the width is too large, the size is scaled to full width at the same aspect ratio.
  // With a 3296-wide page, 6592x900 becomes 3296x450.
  if (p.width > kPageWidth && p.height < kPageHeight) {
    return {kPageWidth, static_cast<LONG>(h * kPageWidth / w)};
  }
  if (p.width < kPageWidth && p.height > kPageHeight) {
    return {static_cast<LONG>(w * kPageHeight / h), kPageHeight};
  }
  // Both sides too large, or one side exactly at the page bound: the width is fitted first, then
  // the height is refitted and the width scaled by the same factor. For example, 6592x7200 becomes
  // 3296x3600 and then 1648x1800.
  PageSize s{kPageWidth, static_cast<LONG>(h * kPageWidth / w)};
  while (s.width > kPageWidth || s.height > kPageHeight) {
    const LONG previous = s.height;
    s.height = kPageHeight;
    s.width = static_cast<LONG>(static_cast<float>(s.width) * kPageHeight / previous);
  }
  return s;
}

PageSize PlaceOnPage(PageSize p) {
  // These offsets centre the size on the page, and an odd remainder rounds toward zero.
  return {(kPageWidth - p.width) / 2, (kPageHeight - p.height) / 2};
}

WatermarkWorkFiles::WatermarkWorkFiles() {
  std::error_code ec;
  const std::string temp = platform::HostPath(platform::TempDirectory());
  std::filesystem::create_directories(temp, ec);
  std::string pattern = temp + "/watermark-XXXXXX";
  // mkdtemp fills in the XXXXXX in place. If it fails, folder_ stays empty, and the destructor and
  // RemoveFiles then do nothing.
  if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
}

WatermarkWorkFiles::~WatermarkWorkFiles() {
  if (folder_.empty()) return;
  // The files are removed before rmdir, because rmdir only removes an empty folder.
  RemoveFiles();
  ::rmdir(folder_.c_str());
}

void WatermarkWorkFiles::RemoveFiles() const {
  if (folder_.empty()) return;
  // Errors from unlink are ignored, so files that were never made cause no problem.
  for (const std::string& f : {PlacedPage(), BiLevelPage(), Pbm(), Jbg()}) ::unlink(f.c_str());
}

namespace {

bool ReadJbg(const std::string& path, long length, std::vector<BYTE>* bytes) {
  // length is the count that ConvertToJbg reported, and a shorter file makes ReadExact fail.
  const int fd = platform::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return false;
  bytes->assign(static_cast<std::size_t>(length), 0);
  const bool ok = ReadExact(fd, bytes->data(), bytes->size());
  ::close(fd);
  return ok;
}

WatermarkResult Upload(const FlashEngineCalls& engine,
                       const std::function<bool(const WatermarkWorkFiles&)>& makePbm) {
  WatermarkResult result;
  std::vector<BYTE> jbg;
  {
    // The work files live only in this scope, so their folder is gone before the package is built
    // and sent.
    WatermarkWorkFiles files;
    if (!files.Ok() || !makePbm || !makePbm(files)) return result;
    // ConvertToJbg returns 0 on any failure, and that 0 is kept as the reported length.
    result.jbgLength = ConvertToJbg(files.Pbm(), files.Jbg());
    if (result.jbgLength <= 0 || !ReadJbg(files.Jbg(), result.jbgLength, &jbg)) return result;
    files.RemoveFiles();
  }
  DWORD size = 0;
  const std::unique_ptr<BYTE, void (*)(BYTE*)> package(
      BuildFpexPackage(kLoadAddressSection, 0, kWatermarkPayload, jbg.data(),
                       static_cast<DWORD>(jbg.size()), &size),
      FreeFpexPackage);
  // The package built above already carries the JBIG data, so the buffer is released before the
  // upload.
  std::vector<BYTE>().swap(jbg);
  FlashRamInfo info;
  if (!package || !ReadFlashInformation(engine, &info)) return result;
  // The upload's write size is the Area2Size from a fresh flash-information read.
  result.message = UploadFlashPackage(engine, package.get(), size, info.Area2Size);
  return result;
}

}  // namespace

WatermarkResult UploadWatermark(const FlashEngineCalls& engine,
                                const std::function<bool(const WatermarkWorkFiles&)>& makePbm) {
  try {
    return Upload(engine, makePbm);
  } catch (const std::exception&) {
    return WatermarkResult{};
  }
}

}  // namespace flash
