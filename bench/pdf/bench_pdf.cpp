// A 10-page PDF of A4 scans at 300 dpi (2480 x 3508 pixels), written by our streaming writer
// (platform/pdf: Group 4 through libtiff, JPEG through libjpeg) and by libharu from the same
// pixels: line-art pages as CCITT Group 4 (libharu's own coder), colour pages as JPEG (libjpeg at
// the same quality, the data handed to libharu). Prints pages per minute of each and the ratio
// (with --benchmark_repetitions the best run of each).
#include <benchmark/benchmark.h>
#include <unistd.h>

extern "C" {
#include <hpdf.h>
#include <jpeglib.h>
}

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/best_rate_reporter.h"
#include "jbig_pages.h"
#include "platform/pdf.h"
#include "win/pdf.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr LONG kWidth = 2480;
constexpr LONG kHeight = 3508;
constexpr LONG kDpi = 300;
constexpr int kPages = 10;
const double kWidthPoints = kWidth * 72.0 / kDpi;
const double kHeightPoints = kHeight * 72.0 / kDpi;

// Indexed by the benchmark argument (0 line art, 1 colour) and by the rows of the table in main.
const char* kKindNames[2] = {"line art", "colour"};

// Ten different text pages, 1 = black.
const std::vector<jbig_pages::Page>& LineArtPages() {
  // Built once, on the first call; each page is made with a different argument, 100 + i, so the
  // ten pages differ.
  static const std::vector<jbig_pages::Page> pages = [] {
    std::vector<jbig_pages::Page> p;
    for (int i = 0; i < kPages; ++i) p.push_back(jbig_pages::Text(kWidth, kHeight, 100 + i, kDpi));
    return p;
  }();
  return pages;
}

// A photo-like colour page (blue, green, red): smooth fields with texture and some grain.
const Bytes& ColourPage() {
  // 2480 × 3508 × 3 = 26,099,520 bytes; the fixed seed gives the same pixels on every run.
  static const Bytes page = [] {
    Bytes p(std::size_t(kWidth) * kHeight * 3);
    std::uint32_t grain = 12345;
    for (LONG y = 0; y < kHeight; ++y) {
      std::uint8_t* row = p.data() + std::size_t(y) * kWidth * 3;
      for (LONG x = 0; x < kWidth; ++x) {
        grain = grain * 1103515245u + 12345u;
        // Bits 16 to 18 of the generator, less 4, give grain from -4 to 3 added to every channel.
        int n = int((grain >> 16) & 7) - 4;
        double t = 40 * std::sin(x / 90.0) * std::cos(y / 130.0);
        // The first channel rises from 60 at the top to 179 at the bottom, the third falls from
        // 200 to about 51 across, and both carry the texture t of ±40 in opposite senses; the
        // clamp keeps each sum within a byte.
        row[3 * x] = std::uint8_t(std::clamp(int(60 + y * 120 / kHeight + t) + n, 0, 255));
        row[3 * x + 1] =
            std::uint8_t(std::clamp(int(90 + 60 * std::sin((x + y) / 400.0)) + n, 0, 255));
        row[3 * x + 2] = std::uint8_t(std::clamp(int(200 - x * 150 / kWidth - t) + n, 0, 255));
      }
    }
    return p;
  }();
  return page;
}

// A 1-bit image whose rows are p.rowBytes apart, pointing at the cached page's bits rather than a
// copy, so it is valid only while that page lives.
PDFIMAGE LineArtImage(int i) {
  const jbig_pages::Page& p = LineArtPages()[std::size_t(i)];
  return PDFIMAGE{kWidth, kHeight, 1, LONG(p.rowBytes), p.bits.data(), nullptr, PDFIMAGE_BGR};
}

// 24 bits a pixel in rows of 2480 × 3 = 7440 bytes, again pointing into the cached page.
PDFIMAGE ColourImage() {
  return PDFIMAGE{kWidth, kHeight, 24, kWidth * 3, ColourPage().data(), nullptr, PDFIMAGE_BGR};
}

std::string OutputPath(const char* who) {
  char name[64];
  // The process id keeps two runs of this program from writing the same file, and who keeps ours
  // apart from libharu's.
  std::snprintf(name, sizeof name, "bench_pdf_%ld_%s.pdf", long(::getpid()), who);
  return (std::filesystem::temp_directory_path() / name).string();
}

void Ours(benchmark::State& state) {
  const int kind = int(state.range(0));
  const std::string path = OutputPath("ours");
  std::uintmax_t size = 0;
  for (auto _ : state) {
    // Removing the last iteration's file first means file_size below measures only this
    // iteration's output.
    std::filesystem::remove(path);
    bool ok = _pdfSetPath(path.c_str()) && _pdfStartFile(2);
    // Once ok is false each later step is skipped, and the loop stops.
    for (int i = 0; ok && i < kPages; ++i) {
      ok = _pdfStartPage(i + 1, kind ? PDF_PAGE_COLOUR : PDF_PAGE_LINEART, kWidth, kHeight, kDpi,
                         kDpi) == 1;
      PDFIMAGE image = kind ? ColourImage() : LineArtImage(i);
      ok = ok && (kind ? _jpegWriteImage(&image) : _pdfLineart(&image)) == 1;
      ok = ok && _pdfEndPage() == 1;
    }
    // Short-circuit means _pdfEndFile is called only if every page went through.
    if (!ok || _pdfEndFile() != 1) {
      platform::pdf::Abandon();
      state.SkipWithError("our writer failed");
      break;
    }
    size = std::filesystem::file_size(path);
  }
  std::filesystem::remove(path);
  // kIsRate divides by the run's time, so iterations × 10 pages gives pages per second.
  state.counters["pages_per_second"] =
      benchmark::Counter(double(state.iterations()) * kPages, benchmark::Counter::kIsRate);
  state.counters["file_bytes"] = double(size);
  state.SetLabel(kKindNames[kind]);
}

// libjpeg's own coding of a colour page into memory, quality as ours.
Bytes JpegInMemory(const PDFIMAGE& image) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = JDIMENSION(image.width);
  info.image_height = JDIMENSION(image.height);
  info.input_components = 3;
  info.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, platform::pdf::kJpegQuality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // libjpeg's row type is not const, but compression only reads the rows.
    JSAMPROW row =
        const_cast<JSAMPROW>(image.bits + std::size_t(info.next_scanline) * image.stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes data(out, out + size);
  std::free(out);
  return data;
}

// The flag stops Haru adding pages and makes it skip the run with an error.
void HaruError(HPDF_STATUS error, HPDF_STATUS detail, void* failed) {
  std::fprintf(stderr, "libharu error 0x%04X (%u)\n", unsigned(error), unsigned(detail));
  *static_cast<bool*>(failed) = true;
}

void Haru(benchmark::State& state) {
  const int kind = int(state.range(0));
  const std::string path = OutputPath("haru");
  std::uintmax_t size = 0;
  bool failed = false;
  for (auto _ : state) {
    HPDF_Doc pdf = HPDF_New(HaruError, &failed);
    // The images are coded already, so libharu is asked not to compress the stream again.
    HPDF_SetCompressionMode(pdf, HPDF_COMP_NONE);
    for (int i = 0; i < kPages && !failed; ++i) {
      HPDF_Page page = HPDF_AddPage(pdf);
      HPDF_Page_SetWidth(page, HPDF_REAL(kWidthPoints));
      HPDF_Page_SetHeight(page, HPDF_REAL(kHeightPoints));
      HPDF_Image image;
      if (kind) {
        // The colour page is coded inside the timed loop for every page, so libharu's time
        // includes libjpeg's coding as ours includes its own.
        Bytes jpeg = JpegInMemory(ColourImage());
        image = HPDF_LoadJpegImageFromMem(pdf, jpeg.data(), HPDF_UINT(jpeg.size()));
      } else {
        const jbig_pages::Page& p = LineArtPages()[std::size_t(i)];
        image = HPDF_Image_LoadRaw1BitImageFromMem(pdf, p.bits.data(), kWidth, kHeight, p.rowBytes,
                                                   HPDF_TRUE, HPDF_TRUE);
      }
      // A null image ends the page loop early; the handler has set failed, so the run is skipped
      // below.
      if (!image) break;
      HPDF_Page_DrawImage(page, image, 0, 0, HPDF_REAL(kWidthPoints), HPDF_REAL(kHeightPoints));
    }
    // The document is still saved and freed before the check, so nothing is left allocated on
    // failure.
    HPDF_SaveToFile(pdf, path.c_str());
    HPDF_Free(pdf);
    if (failed) {
      state.SkipWithError("libharu failed");
      break;
    }
    size = std::filesystem::file_size(path);
  }
  std::filesystem::remove(path);
  state.counters["pages_per_second"] =
      benchmark::Counter(double(state.iterations()) * kPages, benchmark::Counter::kIsRate);
  state.counters["file_bytes"] = double(size);
  state.SetLabel(kKindNames[kind]);
}

// Registers Ours/0 (line art) and Ours/1 (colour), the names main looks up.
BENCHMARK(Ours)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Haru)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Building the pages here keeps their cost out of the first timed iteration.
  LineArtPages();
  ColourPage();
  bench::BestRateReporter reporter("pages_per_second", 60.0);  // kept as pages per minute
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nA %d-page PDF of A4 pages at %d dpi (%ld x %ld pixels), pages per minute:\n",
              kPages, int(kDpi), long(kWidth), long(kHeight));
  std::printf("%-10s %12s %12s %8s\n", "pages", "ours", "libharu", "ratio");
  // The ratio is ours over libharu, above 1 when ours is faster, and 0 when libharu has no result.
  for (int k = 0; k < 2; ++k) {
    const char* names[2][2] = {{"Ours/0", "Haru/0"}, {"Ours/1", "Haru/1"}};
    const double ours = reporter.Best(names[k][0]);
    const double theirs = reporter.Best(names[k][1]);
    std::printf("%-10s %12.0f %12.0f %8.2f\n", kKindNames[k], ours, theirs,
                theirs > 0 ? ours / theirs : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
