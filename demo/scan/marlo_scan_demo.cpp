// marlo-scan-demo: scans one page in line art, grey and colour through the exports of the
// scanner engine, called as the desktop utility calls them, and writes each page as a PNG file.
//
//   marlo-scan-demo /absolute/path/libMARLO.so OUTPUT-FOLDER [DPI]
//
// The engine is loaded by absolute path and its exports are bound by name. Per page:
// GetADFStatus, SetScanParameter, SetGammaTable for channels 1 to 3, StartScan, ReadScan strip
// by strip, StopScan.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/regular_file.h"
#include "platform/system.h"
#include "scanner/scan_records.h"
#include "win/base.h"

namespace {

using InitializeDriverFn = BOOL (*)();
using InitializeScannerFn = BOOL (*)();
using TerminateDriverFn = BOOL (*)();
using GetADFStatusFn = BOOL (*)(LPBYTE);
using SetScanParameterFn = BOOL (*)(ScanParameter*);
using SetGammaTableFn = BOOL (*)(LPBYTE, BYTE, WORD);
using StartScanFn = BOOL (*)();
using ReadScanFn = BOOL (*)(LPBYTE, LPBYTE, DWORD);
using StopScanFn = BOOL (*)();
using GetScannerStatusFn = BOOL (*)(LPBYTE, LPBYTE, LPBYTE, LPBYTE);

struct Engine {
  InitializeDriverFn InitializeDriver;
  InitializeScannerFn InitializeScanner;
  TerminateDriverFn TerminateDriver;
  GetADFStatusFn GetADFStatus;
  SetScanParameterFn SetScanParameter;
  SetGammaTableFn SetGammaTable;
  StartScanFn StartScan;
  ReadScanFn ReadScan;
  StopScanFn StopScan;
  GetScannerStatusFn GetScannerStatus;
};

template <class Fn>
bool Bind(HMODULE module, const char* name, Fn* out) {
  FARPROC p = GetProcAddress(module, name);
  if (p == nullptr) {
    std::fprintf(stderr, "marlo-scan-demo: the engine has no export %s\n", name);
    return false;
  }
  // Through a generic function pointer: the export's real type is Fn.
  *out = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
  return true;
}

struct Mode {
  const char* name;
  BYTE scanMode;
  BYTE bits;
  BYTE halftone;
};

int StatusCode(const Engine& e) {
  BYTE b1 = 0, b2 = 0, b3 = 0, code = 0;
  e.GetScannerStatus(&b1, &b2, &b3, &code);
  return code;
}

bool WritePng(const std::string& path, const std::vector<BYTE>& image, DWORD width, DWORD height,
              DWORD lineBytes, BYTE bits) {
  FILE* file = platform::OpenRegularStream(path, "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  const int colourType = bits == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  png_set_IHDR(png, info, width, height, bits == 1 ? 1 : 8, colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // A set bit of a line-art line is a dark pixel; PNG's 1-bit grey has 0 for black.
  if (bits == 1) png_set_invert_mono(png);
  for (DWORD y = 0; y < height; ++y) {
    png_write_row(png, const_cast<BYTE*>(image.data() + std::size_t{y} * lineBytes));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

bool ScanPage(const Engine& e, const Mode& mode, WORD dpi, const std::string& path) {
  BYTE feeder = 0;
  if (e.GetADFStatus(&feeder)) {
    std::printf("  feeder state %u\n", feeder);
  } else {
    std::printf("  no feeder state (flatbed)\n");
  }

  // Letter-size page on the flatbed, in 1/300 inch.
  ScanParameter request{};
  request.Width = 2550;
  request.Length = 3300;
  request.PixelNum = static_cast<WORD>(DWORD{request.Width} * dpi / 300);
  request.LineNum = static_cast<WORD>(DWORD{request.Length} * dpi / 300);
  request.ScanMode = mode.scanMode;
  request.Source = 0;
  request.BitsPerPixel = mode.bits;
  request.Halftone = mode.halftone;
  request.XRes = dpi;
  request.YRes = dpi;
  // The engine answers "warming up" while the lamp comes on: ask again a few times.
  bool accepted = false;
  for (int attempt = 0; attempt < 5 && !accepted; ++attempt) {
    accepted = e.SetScanParameter(&request) != 0;
    if (!accepted) std::printf("  SetScanParameter refused (code %d), again\n", StatusCode(e));
  }
  if (!accepted) return false;

  BYTE gamma[256];
  for (int i = 0; i < 256; ++i) gamma[i] = static_cast<BYTE>(i);
  for (BYTE channel = 1; channel <= 3; ++channel) {
    if (!e.SetGammaTable(gamma, channel, sizeof(gamma))) {
      std::fprintf(stderr, "marlo-scan-demo: SetGammaTable %u failed (code %d)\n", channel,
                   StatusCode(e));
      return false;
    }
  }

  if (!e.StartScan()) {
    std::fprintf(stderr, "marlo-scan-demo: StartScan failed (code %d)\n", StatusCode(e));
    e.StopScan();
    return false;
  }
  const DWORD lineBytes = DWORD{request.PixelNum} * mode.bits / 8;
  const DWORD lines = request.LineNum;
  std::vector<BYTE> image(std::size_t{lineBytes} * lines);
  constexpr DWORD kStripLines = 64;
  DWORD done = 0;
  bool ok = true;
  while (done < lines) {
    const DWORD strip = std::min(kStripLines, lines - done);
    if (!e.ReadScan(nullptr, image.data() + std::size_t{done} * lineBytes, strip * lineBytes)) {
      std::fprintf(stderr, "marlo-scan-demo: ReadScan failed after %u lines (code %d)\n", done,
                   StatusCode(e));
      ok = false;
      break;
    }
    done += strip;
  }
  if (!e.StopScan()) {
    std::fprintf(stderr, "marlo-scan-demo: StopScan failed (code %d)\n", StatusCode(e));
    ok = false;
  }
  if (!ok) return false;
  // A caller line is PixelNum x bits / 8 bytes, rounded down: whole bytes of pixels.
  const DWORD width = lineBytes * 8 / mode.bits;
  if (!WritePng(path, image, width, lines, lineBytes, mode.bits)) {
    std::fprintf(stderr, "marlo-scan-demo: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("  %u x %u pixels, %u lines read in strips of %u\n", width, lines, done, kStripLines);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::FailWritesPastSizeLimit();  // a write past a file-size limit fails with its reason
  if (argc < 3 || argv[1][0] != '/') {
    std::fprintf(stderr, "usage: marlo-scan-demo /absolute/path/libMARLO.so OUTPUT-FOLDER [DPI]\n");
    return 2;
  }
  const std::string folder = argv[2];
  const long dpi = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 150;
  if (dpi < 50 || dpi > 600) {
    std::fprintf(stderr, "marlo-scan-demo: DPI from 50 to 600\n");
    return 2;
  }

  HMODULE module = LoadLibraryA(argv[1]);
  if (module == nullptr) {
    std::fprintf(stderr, "marlo-scan-demo: cannot load %s\n", argv[1]);
    return 1;
  }
  Engine e{};
  if (!Bind(module, "InitializeDriver", &e.InitializeDriver) ||
      !Bind(module, "InitializeScanner", &e.InitializeScanner) ||
      !Bind(module, "TerminateDriver", &e.TerminateDriver) ||
      !Bind(module, "GetADFStatus", &e.GetADFStatus) ||
      !Bind(module, "SetScanParameter", &e.SetScanParameter) ||
      !Bind(module, "SetGammaTable", &e.SetGammaTable) ||
      !Bind(module, "StartScan", &e.StartScan) || !Bind(module, "ReadScan", &e.ReadScan) ||
      !Bind(module, "StopScan", &e.StopScan) ||
      !Bind(module, "GetScannerStatus", &e.GetScannerStatus)) {
    FreeLibrary(module);
    return 1;
  }

  int result = 0;
  if (!e.InitializeDriver()) {
    std::fprintf(stderr, "marlo-scan-demo: InitializeDriver found no scanner\n");
    result = 1;
  } else if (!e.InitializeScanner()) {
    std::fprintf(stderr, "marlo-scan-demo: InitializeScanner failed (code %d)\n", StatusCode(e));
    result = 1;
  } else {
    const Mode modes[] = {{"lineart", 0, 1, 0}, {"grey", 2, 8, 0}, {"colour", 4, 24, 0}};
    for (const Mode& mode : modes) {
      const std::string path = folder + "/scan-" + mode.name + ".png";
      std::printf("%s page at %ld dpi:\n", mode.name, dpi);
      if (!ScanPage(e, mode, static_cast<WORD>(dpi), path)) {
        result = 1;
        break;
      }
      std::printf("  written to %s\n", path.c_str());
    }
  }
  e.TerminateDriver();
  // The module stays loaded to the end of the process: the engine keeps its per-process state
  // (the shared section, the mutex) for as long as the process lives.
  return result;
}
