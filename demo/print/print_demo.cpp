// Prints the host's test page, portrait and landscape, through a graphics driver module
// loaded by path to a simulated printer port in this process, and writes each page the
// device decoded as a PNG file. Then the same driver prints a repeated text watermark at
// 45 degrees (drawn through the printer device context), a JPEG overlay both through the
// device context and as the 64-bit print host does, and 4-up and 9-up jobs of numbered
// pages with dashed borders. Given the status monitor program, it installs it in the root's
// system folder and prints the text watermark as the 64-bit print host does too (the page
// bitmap comes from the program).
//   print-demo <driver module> <output folder> [<folder of the imaging toolkit's modules>
//              [<status monitor program>]]
// With --sheet-run it prints the test page once more, on the printer "Office" whose settings a
// sheet run stored, the print host taking the record from the printer's user-interface module:
//   print-demo --sheet-run <driver module> <user-interface module> <output folder>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// After <cstdio>: the JPEG library's header needs FILE and size_t declared.
#include <jpeglib.h>

#include "devsim/printer_port.h"
#include "drvcommon/devmode.h"
#include "platform/display_list.h"
#include "platform/engine_host.h"
#include "platform/print_host.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "platform/system.h"
#include "test_page.h"
#include "win/base.h"
#include "win/engine.h"
#include "win/spooler.h"

namespace {

using print_demo::TestPage;

bool WritePng(const std::string& file, const devsim::PrintedPage& page) {
  FILE* f = platform::OpenRegularStream(file, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, page.width, page.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, 23622, 23622, PNG_RESOLUTION_METER);  // 600 dots per inch
  png_write_info(png, info);
  png_set_invert_mono(png);  // the device's 1 is black, PNG's grey 0 is
  for (std::uint32_t y = 0; y < page.height; ++y)
    png_write_row(png, const_cast<png_bytep>(&page.bits[size_t(y) * page.rowBytes]));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// A numbered page for the N-up jobs: a frame, the number in large type and a grey box.
platform::PageList NumberedPage(LONG w, LONG h, const std::string& font, int number) {
  platform::PageList page;
  page.Rect({40, 40, w - 40, 52}, 0);
  page.Rect({40, h - 52, w - 40, h - 40}, 0);
  page.Rect({40, 40, 52, h - 40}, 0);
  page.Rect({w - 52, 40, w - 40, h - 40}, 0);
  if (!font.empty()) {
    const std::string text = std::to_string(number);
    // Digits of this face are about 0.64 em wide: the number centred.
    const LONG width = static_cast<LONG>(text.size()) * (h / 3) * 64 / 100;
    page.Text(font, h / 3, std::u16string(text.begin(), text.end()), w / 2 - width / 2,
              h / 2 + h / 8, 0);
    page.Text(font, 90, u"Page of an N-up job", 120, 200, 0x303030);
  }
  page.Rect({w / 5, h * 3 / 4, w * 4 / 5, h * 3 / 4 + 200}, 0x909090);
  return page;
}

// A JPEG picture for the overlay: a grey disc and bands on white.
bool WriteJpeg(const std::string& file) {
  FILE* f = platform::OpenRegularStream(file, "wb");
  if (!f) return false;
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, f);
  const int w = 1200, h = 800;
  info.image_width = w;
  info.image_height = h;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int dx = x - w / 2, dy = y - h / 2;
      const bool disc = dx * dx + dy * dy < 300 * 300;
      const int band = (x / 100) % 2 ? 200 : 255;
      row[size_t(x) * 3] = static_cast<JSAMPLE>(disc ? 40 + y / 8 : band);
      row[size_t(x) * 3 + 1] = static_cast<JSAMPLE>(disc ? 60 : band);
      row[size_t(x) * 3 + 2] = static_cast<JSAMPLE>(disc ? 160 : band);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(f) == 0;
}

void CopyWide(WCHAR* dst, size_t n, const std::u16string& s) {
  std::fill(dst, dst + n, 0);
  std::copy_n(s.begin(), std::min(s.size(), n - 1), dst);
}

// Prints `job` on the device, cleared first; the message of a failure starts with `prefix`.
bool RunJob(platform::PrintHostJob& job, devsim::PrinterPort& device, const std::string& prefix) {
  device.Clear();
  if (platform::PrintThroughDriver(job)) return true;
  std::fprintf(stderr, "%sprinting failed (error %u)\n", prefix.c_str(), GetLastError());
  return false;
}

// Writes the errors the device found, each line started with `prefix`; true when it found none.
bool NoDeviceErrors(const devsim::PrinterPort& device, const std::string& prefix) {
  bool none = true;
  for (const devsim::PrintError& e : device.Errors()) {
    std::fprintf(stderr, "%sdevice: %s at %zu: %s\n", prefix.c_str(), e.name.c_str(),
                 size_t(e.offset), e.detail.c_str());
    none = false;
  }
  return none;
}

// Prints one job and writes each decoded page as <name>.png (or <name>-<k>.png).
int PrintJob(const std::string& module, const std::filesystem::path& out, const std::string& name,
             PrinterDevMode& dm, const std::vector<platform::PageList>& pages,
             std::shared_ptr<devsim::PrinterPort> device, bool asPrintHost64) {
  platform::PrintHostJob job;
  job.modulePath = module;
  job.printerName = u"MFP";
  job.devmode = &dm.dm;
  job.asPrintHost64 = asPrintHost64;
  for (const platform::PageList& p : pages) job.pages.push_back(&p);
  if (!RunJob(job, *device, name + ": ")) return 1;
  int status = NoDeviceErrors(*device, name + ": ") ? 0 : 1;
  const std::vector<devsim::PrintedPage> printed = device->Pages();
  for (size_t k = 0; k < printed.size(); ++k) {
    const devsim::PrintedPage& p = printed[k];
    const std::string file =
        (out / (printed.size() == 1 ? name + ".png" : name + "-" + std::to_string(k + 1) + ".png"))
            .string();
    if (!p.decoded || !WritePng(file, p)) {
      std::fprintf(stderr, "%s: page %zu not decoded or not written\n", name.c_str(), k + 1);
      status = 1;
      continue;
    }
    std::printf("%s: %ux%u dots, %u raster bytes -> %s\n", name.c_str(), p.width, p.height,
                p.rasterBytes, file.c_str());
  }
  return status;
}

// The page size the driver reports for a settings record.
bool PageSize(const std::string& module, PrinterDevMode& dm, LONG* w, LONG* h) {
  platform::PrintHostJob probe;
  probe.modulePath = module;
  probe.printerName = u"MFP";
  probe.devmode = &dm.dm;
  if (!platform::PrintThroughDriver(probe)) return false;
  *w = static_cast<LONG>(probe.gdiInfo.ulHorzRes);
  *h = static_cast<LONG>(probe.gdiInfo.ulVertRes);
  return *w > 0 && *h > 0;
}

// The watermark, overlay and N-up jobs.
int PrintFeatureJobs(const std::string& module, const std::filesystem::path& out,
                     const std::string& font, std::shared_ptr<devsim::PrinterPort> device,
                     bool statusMonitorInstalled) {
  int status = 0;
  PrinterDevMode base = {};
  SetDefaultDevMode(&base, u"MFP", 1);
  base.dm.dmPaperSize = DMPAPER_A4;
  LONG w = 0, h = 0;
  if (!PageSize(module, base, &w, &h)) return 1;
  {
    PrinterDevMode dm = base;
    dm.priv.WMType = 0;
    dm.priv.applySel = 1;
    WaterMarkBlock& m = dm.priv.WaterMark;
    CopyWide(m.Name, 128, u"confidential");
    CopyWide(m.Text, 260, u"CONFIDENTIAL");
    CopyWide(m.FaceName, 32, u"DejaVu Sans");
    m.Density = 35;
    m.Size = 40;
    m.Style = 1;
    m.Angle = 45;
    m.Position = 1;
    status |= PrintJob(module, out, "watermark", dm, {TestPage(w, h, font)}, device, false);
    // The same page and settings once more, the status monitor making the watermark's bitmap.
    if (statusMonitorInstalled) {
      status |=
          PrintJob(module, out, "watermark-print-host", dm, {TestPage(w, h, font)}, device, true);
    }
  }
  if (WriteJpeg(platform::HostPath("c:\\overlay.jpg"))) {
    PrinterDevMode dm = base;
    dm.priv.WMType = 1;
    dm.priv.applySel = 1;
    CopyWide(dm.priv.BG.name, 260, u"c:\\overlay.jpg");
    dm.priv.BG.wBrightness = 1;
    dm.priv.BG.wResize = 2;
    dm.priv.BG.wPosition = 4;
    std::vector<platform::PageList> page = {TestPage(w, h, font)};
    status |= PrintJob(module, out, "overlay-gdi", dm, page, device, false);
    status |= PrintJob(module, out, "overlay-print-host", dm, page, device, true);
  } else {
    std::fprintf(stderr, "cannot write the overlay picture\n");
    status = 1;
  }
  for (int nup : {4, 9}) {
    PrinterDevMode dm = base;
    dm.priv.NUp = nup;
    dm.priv.NUpOrder = 1;
    dm.priv.Border = 2;  // dashed
    LONG pw = 0, ph = 0;
    if (!PageSize(module, dm, &pw, &ph)) return 1;
    std::vector<platform::PageList> pages;
    for (int i = 1; i <= nup + nup / 2; ++i) pages.push_back(NumberedPage(pw, ph, font, i));
    status |= PrintJob(module, out, std::to_string(nup) + "-up", dm, pages, device, false);
  }
  return status;
}
// The test page on the printer "Office" with the record its user-interface module gives: the
// settings a sheet run stored on the printer.
int SheetRun(const std::string& module, const std::string& uiModule,
             const std::filesystem::path& out) {
  if (!platform::InstallPrinter(u"Office") ||
      !platform::SetPrinterPort(u"Office", u"DEVSIM:sheet")) {
    std::fprintf(stderr, "cannot install the printer\n");
    return 1;
  }
  auto device = std::make_shared<devsim::PrinterPort>();
  devsim::PrinterPortServer server("sheet", device);
  if (!server.Start()) {
    std::fprintf(stderr, "cannot serve the printer port\n");
    return 1;
  }
  const std::string font = platform::FindFontFile("DejaVu Sans");
  platform::PrintHostJob probe;  // an empty job answers the page size
  probe.modulePath = module;
  probe.uiModulePath = uiModule;
  probe.printerName = u"Office";
  if (!platform::PrintThroughDriver(probe)) {
    std::fprintf(stderr, "the driver refused the job (error %u)\n", GetLastError());
    return 1;
  }
  platform::PageList page = TestPage(static_cast<LONG>(probe.gdiInfo.ulHorzRes),
                                     static_cast<LONG>(probe.gdiInfo.ulVertRes), font);
  platform::PrintHostJob job = probe;
  job.docName = u"Test page";
  job.pages = {&page};
  if (!RunJob(job, *device, "")) return 1;
  std::printf("document events:");
  for (int event : job.documentEvents) std::printf(" %d", event);
  std::printf("\n");
  int status = NoDeviceErrors(*device, "") ? 0 : 1;
  const std::vector<devsim::PrintedPage> printed = device->Pages();
  for (size_t k = 0; k < printed.size(); ++k) {
    const devsim::PrintedPage& p = printed[k];
    const std::string file = (out / ("sheet-run-" + std::to_string(k + 1) + ".png")).string();
    if (!p.decoded || !WritePng(file, p)) {
      std::fprintf(stderr, "sheet run: page %zu not decoded or not written\n", k + 1);
      status = 1;
      continue;
    }
    std::printf("sheet run: page %zu, %ux%u dots, copies field %u -> %s\n", k + 1, p.width,
                p.height, p.copies, file.c_str());
  }
  server.Stop();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  platform::FailWritesPastSizeLimit();  // a write past a file-size limit fails with its reason
  if (argc == 5 && std::string(argv[1]) == "--sheet-run")
    return SheetRun(std::filesystem::absolute(argv[2]).string(),
                    std::filesystem::absolute(argv[3]).string(), argv[4]);
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr,
                 "usage: %s <driver module> <output folder> [<imaging modules> [<status "
                 "monitor program>]]\n",
                 argv[0]);
    return 2;
  }
  const std::string module = std::filesystem::absolute(argv[1]).string();
  const std::filesystem::path out = argv[2];
  std::filesystem::create_directories(out);
  if (!std::getenv("MFP_ROOT")) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "print-demo-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    platform::SetRoot(tmpl);
  }
  if (!platform::InstallPrinter(u"MFP") || !platform::SetPrinterPort(u"MFP", u"DEVSIM:demo")) {
    std::fprintf(stderr, "cannot install the printer\n");
    return 1;
  }
  auto device = std::make_shared<devsim::PrinterPort>();
  devsim::PrinterPortServer server("demo", device);
  if (!server.Start()) {
    std::fprintf(stderr, "cannot serve the printer port\n");
    return 1;
  }
  const std::string font = platform::FindFontFile("DejaVu Sans");
  if (font.empty()) std::fprintf(stderr, "no DejaVu Sans font: the pages go without text\n");

  int status = 0;
  for (SHORT orientation : {SHORT(DMORIENT_PORTRAIT), SHORT(DMORIENT_LANDSCAPE)}) {
    PrinterDevMode dm = {};
    SetDefaultDevMode(&dm, u"MFP", 1);
    dm.dm.dmPaperSize = DMPAPER_A4;
    dm.dm.dmPrintQuality = 600;
    dm.dm.dmOrientation = orientation;
    platform::PrintHostJob probe;  // an empty job answers the page size
    probe.modulePath = module;
    probe.printerName = u"MFP";
    probe.devmode = &dm.dm;
    if (!platform::PrintThroughDriver(probe)) {
      std::fprintf(stderr, "the driver refused the job (error %u)\n", GetLastError());
      return 1;
    }
    const LONG w = static_cast<LONG>(probe.gdiInfo.ulHorzRes);
    const LONG h = static_cast<LONG>(probe.gdiInfo.ulVertRes);
    platform::PageList page = TestPage(w, h, font);
    platform::PrintHostJob job;
    job.modulePath = module;
    job.printerName = u"MFP";
    job.devmode = &dm.dm;
    job.docName = u"Test page";
    job.pages = {&page};
    if (!RunJob(job, *device, "")) return 1;
    if (!NoDeviceErrors(*device, "")) status = 1;
    const char* name = orientation == DMORIENT_PORTRAIT ? "portrait" : "landscape";
    for (const devsim::PrintedPage& p : device->Pages()) {
      if (!p.decoded) {
        std::fprintf(stderr, "%s: the device could not decode the page\n", name);
        status = 1;
        continue;
      }
      const std::string file = (out / (std::string("test-page-") + name + ".png")).string();
      if (!WritePng(file, p)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        status = 1;
        continue;
      }
      std::printf("%s: %ux%u dots, %u raster bytes -> %s\n", name, p.width, p.height, p.rasterBytes,
                  file.c_str());
    }
  }
  // The imaging toolkit's modules go to the printer-driver folder, where the driver loads
  // them by absolute path.
  if (argc >= 4) {
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, sizeof system);
    const std::filesystem::path dir =
        platform::HostPath(std::string(system) + "\\spool\\drivers\\x64\\3\\");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (const char* m : {"Ltkrn15x.so", "Ltfil15x.so"})
      std::filesystem::copy_file(std::filesystem::path(argv[3]) / m, dir / m,
                                 std::filesystem::copy_options::overwrite_existing, ec);
  }
  // The status monitor program goes to the system folder, where the driver starts it.
  bool statusMonitor = false;
  if (argc == 5) {
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, sizeof system);
    std::error_code ec;
    std::filesystem::copy_file(argv[4], platform::HostPath(std::string(system) + "\\RQ77MxSM.exe"),
                               std::filesystem::copy_options::overwrite_existing, ec);
    statusMonitor = !ec;
    if (ec) std::fprintf(stderr, "cannot install the status monitor: %s\n", ec.message().c_str());
  }
  std::filesystem::create_directories(platform::HostPath("c:\\"));
  status |= PrintFeatureJobs(module, out, font, device, statusMonitor);
  server.Stop();
  return status;
}
