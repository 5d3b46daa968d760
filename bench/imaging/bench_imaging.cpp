// A4 pages at 300 dpi (2480 x 3508 pixels) saved as the scan-to job saves them and loaded as the
// copy job loads them, through the imaging toolkit (win/imagekit.h) and, in the same run, by
// libtiff and libjpeg called directly on the same pixels: line art as Group 4 TIFF, grey as
// uncompressed TIFF, colour as JPEG (quality 90, the jobs' factor 10). Prints pages per minute
// of each and the ratio (with --benchmark_repetitions the best run of each). Times are the
// thread's CPU time (page faults included), so other load on a shared machine counts less.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "bench/best_rate_reporter.h"
#include "jbig_pages.h"
#include "win/imagekit.h"

namespace {

constexpr LONG kWidth = 2480;
constexpr LONG kHeight = 3508;
constexpr LONG kDpi = 300;
constexpr int kQuality = 90;

enum Kind { kLineArt, kGrey, kColour, kKinds };
const char* kKindNames[kKinds] = {"line art G4", "grey TIFF", "colour JPEG"};
const char* kExtensions[kKinds] = {".tif", ".tif", ".jpg"};

// The three pages as toolkit bitmaps: a text page, and photo-like grey and colour pages.
const IMGBITMAP& Page(int kind) {
  static IMGBITMAP pages[kKinds] = {};
  IMGBITMAP& page = pages[kind];
  if (page.Data) return page;
  const LONG bits = kind == kLineArt ? 1 : kind == kGrey ? 8 : 24;
  ImgCreateBitmap(&page, IMG_MEMORY_CONVENTIONAL, kWidth, kHeight, bits, IMG_ORDER_BGR, nullptr, 0,
                  bits == 1 ? kWidth / 8 : 0);
  ImgSetResolution(&page, kDpi, kDpi);
  if (kind == kLineArt) {
    const jbig_pages::Page text = jbig_pages::Text(kWidth, kHeight, 101, kDpi);
    for (LONG y = 0; y < kHeight; ++y)
      std::memcpy(page.Data + std::size_t(y) * page.BytesPerLine,
                  text.bits.data() + std::size_t(y) * text.rowBytes,
                  std::size_t(page.BytesPerLine));
    return page;
  }
  std::uint32_t grain = 12345;
  for (LONG y = 0; y < kHeight; ++y) {
    BYTE* row = page.Data + std::size_t(y) * page.BytesPerLine;
    for (LONG x = 0; x < kWidth; ++x) {
      grain = grain * 1103515245u + 12345u;
      const int n = int((grain >> 16) & 7) - 4;
      const double t = 40 * std::sin(x / 90.0) * std::cos(y / 130.0);
      const BYTE b = BYTE(std::clamp(int(60 + y * 120 / kHeight + t) + n, 0, 255));
      if (kind == kGrey) {
        row[x] = b;
      } else {
        row[3 * x] = b;
        row[3 * x + 1] = BYTE(std::clamp(int(90 + 60 * std::sin((x + y) / 400.0)) + n, 0, 255));
        row[3 * x + 2] = BYTE(std::clamp(int(200 - x * 150 / kWidth - t) + n, 0, 255));
      }
    }
  }
  return page;
}

std::string OutputPath(const char* who, int kind) {
  char name[80];
  std::snprintf(name, sizeof name, "bench_imaging_%ld_%s_%d%s", long(::getpid()), who, kind,
                kExtensions[kind]);
  return (std::filesystem::temp_directory_path() / name).string();
}

// The scan-to job's row callback: each row copied from the bitmap into the toolkit's buffer.
INT CopyRows(IMGBITMAP* bitmap, BYTE* buffer, INT row, INT rows, void*) {
  for (INT i = 0; i < rows; ++i)
    if (ImgGetBitmapRow(bitmap, buffer + std::size_t(i) * bitmap->BytesPerLine, row + i,
                        bitmap->BytesPerLine) != bitmap->BytesPerLine)
      return 0;
  return 1;
}

void Finish(benchmark::State& state, const std::string& path, int kind) {
  std::error_code ec;
  state.counters["pages_per_second"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["file_bytes"] = double(std::filesystem::file_size(path, ec));
  state.SetLabel(kKindNames[kind]);
}

// The toolkit's save of a page as the scan-to job saves it.
bool SaveWithToolkit(int kind, const std::string& path) {
  IMGBITMAP& page = const_cast<IMGBITMAP&>(Page(kind));
  const INT format = kind == kLineArt ? IMG_FILE_TIF_G4
                     : kind == kGrey  ? IMG_FILE_TIF
                                      : IMG_FILE_JPEG;
  IMGSAVEOPTIONS options;
  ImgGetDefaultSaveOptions(&options);
  if (kind == kGrey) options.Flags |= IMG_SAVE_GREY_TIFF;
  return ImgSaveFile(path.c_str(), &page, format, page.BitsPerPixel, 100 - kQuality, 2, CopyRows,
                     nullptr, &options) == IMG_SUCCESS;
}

void SaveOurs(benchmark::State& state) {
  const int kind = int(state.range(0));
  const std::string path = OutputPath("ours", kind);
  for (auto _ : state) {
    if (!SaveWithToolkit(kind, path)) {
      state.SkipWithError("save failed");
      break;
    }
  }
  Finish(state, path, kind);
}

bool LibtiffSave(const IMGBITMAP& page, const std::string& path, bool g4) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  const std::size_t used = g4 ? std::size_t(kWidth / 8) : std::size_t(kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(kWidth));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(kHeight));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, g4 ? 1 : 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, g4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, g4 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
               g4 ? std::uint32_t(kHeight) : std::uint32_t(65536 / used));
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(kDpi));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(kDpi));
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  bool ok = true;
  for (LONG y = 0; ok && y < kHeight; ++y)
    ok = TIFFWriteScanline(tif, page.Data + std::size_t(y) * page.BytesPerLine, std::uint32_t(y),
                           0) == 1;
  TIFFClose(tif);
  return ok;
}

bool LibjpegSave(const IMGBITMAP& page, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr error;
  c.err = jpeg_std_error(&error);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = JDIMENSION(kWidth);
  c.image_height = JDIMENSION(kHeight);
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, kQuality, TRUE);
  c.density_unit = 1;
  c.X_density = c.Y_density = UINT16(kDpi);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = page.Data + std::size_t(c.next_scanline) * page.BytesPerLine;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

void SaveDirect(benchmark::State& state) {
  const int kind = int(state.range(0));
  const IMGBITMAP& page = Page(kind);
  const std::string path = OutputPath("direct", kind);
  for (auto _ : state) {
    const bool ok =
        kind == kColour ? LibjpegSave(page, path) : LibtiffSave(page, path, kind == kLineArt);
    if (!ok) {
      state.SkipWithError("save failed");
      break;
    }
  }
  Finish(state, path, kind);
}

// The file the Load benchmarks read: the toolkit's save of the page, made by the first Load
// benchmark of its kind that runs (outside its timed loop), so that each runs in any order and
// none reads what another wrote. Empty when it cannot be made.
std::string LoadInput(int kind) {
  static bool made[kKinds] = {};
  const std::string path = OutputPath("input", kind);
  if (!made[kind]) made[kind] = SaveWithToolkit(kind, path);
  return made[kind] ? path : std::string();
}

void LoadOurs(benchmark::State& state) {
  const int kind = int(state.range(0));
  const std::string path = LoadInput(kind);
  if (path.empty()) {
    state.SkipWithError("cannot make the file to load");
    return;
  }
  for (auto _ : state) {
    IMGBITMAP loaded{};
    if (ImgLoadFile(path.c_str(), &loaded, 0, IMG_ORDER_BGR, nullptr) != IMG_SUCCESS) {
      state.SkipWithError("load failed");
      break;
    }
    ImgFreeBitmap(&loaded);
  }
  Finish(state, path, kind);
}

void LoadDirect(benchmark::State& state) {
  const int kind = int(state.range(0));
  const std::string path = LoadInput(kind);
  if (path.empty()) {
    state.SkipWithError("cannot make the file to load");
    return;
  }
  for (auto _ : state) {
    // Like any loader, each page gets memory of its own for its pixels.
    std::vector<BYTE> pixels(std::size_t(kWidth) * kHeight * (kind == kColour ? 3 : 1));
    bool ok = true;
    if (kind == kColour) {
      FILE* f = std::fopen(path.c_str(), "rb");
      ok = f != nullptr;
      if (ok) {
        jpeg_decompress_struct d;
        jpeg_error_mgr error;
        d.err = jpeg_std_error(&error);
        jpeg_create_decompress(&d);
        jpeg_stdio_src(&d, f);
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
          JSAMPROW row = pixels.data() + std::size_t(d.output_scanline) * kWidth * 3;
          jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        std::fclose(f);
      }
    } else {
      TIFF* tif = TIFFOpen(path.c_str(), "r");
      ok = tif != nullptr;
      const std::size_t used = kind == kLineArt ? std::size_t(kWidth / 8) : std::size_t(kWidth);
      for (LONG y = 0; ok && y < kHeight; ++y)
        ok = TIFFReadScanline(tif, pixels.data() + std::size_t(y) * used, std::uint32_t(y), 0) == 1;
      if (tif) TIFFClose(tif);
    }
    if (!ok) {
      state.SkipWithError("load failed");
      break;
    }
  }
  Finish(state, path, kind);
}

BENCHMARK(SaveOurs)->DenseRange(0, kKinds - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveDirect)->DenseRange(0, kKinds - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadOurs)->DenseRange(0, kKinds - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadDirect)->DenseRange(0, kKinds - 1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TIFFSetWarningHandler(nullptr);
  for (int k = 0; k < kKinds; ++k) Page(k);
  bench::BestRateReporter reporter("pages_per_second", 60.0);  // kept as pages per minute
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nA4 pages at %d dpi (%ld x %ld pixels), pages per minute:\n", int(kDpi),
              long(kWidth), long(kHeight));
  std::printf("%-20s %10s %10s %8s\n", "", "toolkit", "direct", "ratio");
  for (const char* step : {"Save", "Load"}) {
    for (int k = 0; k < kKinds; ++k) {
      char ourName[32], directName[32];
      std::snprintf(ourName, sizeof ourName, "%sOurs/%d", step, k);
      std::snprintf(directName, sizeof directName, "%sDirect/%d", step, k);
      const double ours = reporter.Best(ourName);
      const double direct = reporter.Best(directName);
      std::printf("%s %-15s %10.0f %10.0f %8.2f\n", step, kKindNames[k], ours, direct,
                  direct > 0 ? ours / direct : 0.0);
    }
  }
  for (int k = 0; k < kKinds; ++k) {
    std::filesystem::remove(OutputPath("ours", k));
    std::filesystem::remove(OutputPath("direct", k));
    std::filesystem::remove(OutputPath("input", k));
  }
  benchmark::Shutdown();
  return 0;
}
