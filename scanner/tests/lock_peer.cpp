// A second process for the cross-process tests: reads one command a line from
// standard input and answers one line. It drives either the engine linked into it
// or the shared library loaded with dlopen.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_scanner.h"
#include "scanner/export_layer.h"
#include "scanner/marlo.h"
#include "scanner/scan_records.h"

namespace {

// Holds the linked exports at start-up; a dlopen command overwrites them with the library's
// symbols.
struct Api {
  BOOL (*InitializeDriver)();
  BOOL (*StartScan)();
  BOOL (*StopScan)();
  BOOL (*LampOn)();
  BOOL (*ReadPushButton)(LPVOID);
  BOOL (*GetScannerStatusEx)(LPBYTE, LPBYTE, LPBYTE, LPDWORD);
  BOOL (*InitializeScanner)();
  BOOL (*GetScannerAbilityEx)(ScannerAbilityEx*);
  BOOL (*SetScanParameter)(ScanParameter*);
  BOOL (*ReadScan)(LPBYTE, LPBYTE, DWORD);
};

// The number that the simulated device's test page carries at the start of every line (16
// pixels, most significant first, dark for a set bit); `bytes` per pixel.
DWORD LineNumber(const BYTE* line, DWORD bytes) {
  DWORD n = 0;
  // Pixel i starts at i * bytes, and a dark pixel adds a 1 bit. For example, if only pixels 13 and
  // 15 are dark, the result is binary 101, which is 5.
  for (DWORD i = 0; i < 16; ++i) n = (n << 1) | (line[i * bytes] < 128 ? 1 : 0);
  return n;
}

// Casts the dlsym result to the pointer type. It returns false for a missing symbol, so the &&
// chain in dlopen stops at the first name not found.
template <class F>
bool Bind(void* library, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(library, name));
  return *out != nullptr;
}

void Reply(const std::string& text) {
  // Flushing makes each answer reach the parent's pipe at once, not when the buffer fills.
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

DWORD Status(const Api& api) {
  BYTE b[3];
  // This value stays 0xFFFFFFFF if the call leaves the code unwritten.
  DWORD code = 0xFFFFFFFFu;
  api.GetScannerStatusEx(b, b + 1, b + 2, &code);
  return code;
}

}  // namespace

int main() {
  Api api{::InitializeDriver,  ::StartScan,
          ::StopScan,          ::LampOn,
          ::ReadPushButton,    ::GetScannerStatusEx,
          ::InitializeScanner, ::GetScannerAbilityEx,
          ::SetScanParameter,  ::ReadScan};
  // This stays true until a dlopen command. Only then is the linked engine's scanner left
  // installed and attached at exit.
  bool linked = true;
  ScanParameter request{};
  DWORD linesRead = 0;
  char line[1024];
  while (std::fgets(line, sizeof(line), stdin) != nullptr) {
    // The trailing newline is cut. A line longer than 1023 characters arrives as two commands.
    line[std::strcspn(line, "\r\n")] = '\0';
    const std::string command(line);
    if (command == "attach") {
      marlo::ProcessAttach();
      Reply("ok");
    } else if (command.rfind("fake ", 0) == 0) {
      int startJob = 0, start = 0;
      std::sscanf(line + 5, "%d %d", &startJob, &start);
      // "fake A B" passes both numbers to the fake scanner and installs it under product 0x0201.
      marlo::InstallScanner(new scanner_test::FakeScanner(startJob, start), 0x0201);
      Reply("ok");
    } else if (command.rfind("dlopen ", 0) == 0) {
      void* library = dlopen(line + 7, RTLD_NOW | RTLD_LOCAL);
      const bool ok =
          library != nullptr && Bind(library, "InitializeDriver", &api.InitializeDriver) &&
          Bind(library, "StartScan", &api.StartScan) && Bind(library, "StopScan", &api.StopScan) &&
          Bind(library, "LampOn", &api.LampOn) &&
          Bind(library, "ReadPushButton", &api.ReadPushButton) &&
          Bind(library, "GetScannerStatusEx", &api.GetScannerStatusEx) &&
          Bind(library, "InitializeScanner", &api.InitializeScanner) &&
          Bind(library, "GetScannerAbilityEx", &api.GetScannerAbilityEx) &&
          Bind(library, "SetScanParameter", &api.SetScanParameter) &&
          Bind(library, "ReadScan", &api.ReadScan);
      // This is cleared even when binding fails, so the linked engine is not cleaned up at exit.
      linked = false;
      Reply(ok ? "ok" : std::string("fail ") + (dlerror() ? dlerror() : ""));
    } else if (command == "init") {
      Reply(std::to_string(api.InitializeDriver()));
    } else if (command == "start") {
      Reply(std::to_string(api.StartScan()));
    } else if (command == "stop") {
      Reply(std::to_string(api.StopScan()));
    } else if (command == "lamp") {
      const BOOL result = api.LampOn();
      Reply(std::to_string(result) + " " + std::to_string(Status(api)));
    } else if (command == "initscanner") {
      Reply(std::to_string(api.InitializeScanner()));
    } else if (command == "abilityex") {
      ScannerAbilityEx ability{};
      const BOOL result = api.GetScannerAbilityEx(&ability);
      // The extra zero byte terminates Product even when it fills its whole field.
      char text[sizeof(ability.Product) + 1] = {};
      std::memcpy(text, ability.Product, sizeof(ability.Product));
      Reply(std::to_string(result) + " " + std::to_string(ability.OpticalRes) + " " +
            std::to_string(ability.ButtonNumber) + " " + text);
    } else if (command.rfind("param ", 0) == 0) {
      // param MODE BITS DPI WIDTH LENGTH [SOURCE] (sizes in 1/300 inch, source 0 flatbed or
      // 1 feeder): answers "result code".
      unsigned mode = 0, bits = 0, dpi = 0, width = 0, length = 0, source = 0;
      std::sscanf(line + 6, "%u %u %u %u %u %u", &mode, &bits, &dpi, &width, &length, &source);
      request = ScanParameter{};
      request.Width = static_cast<WORD>(width);
      request.Length = static_cast<WORD>(length);
      // Sizes are in 1/300 inch, so width 2550 at 150 dpi gives 2550 * 150 / 300 = 1275 pixels.
      request.PixelNum = static_cast<WORD>(width * dpi / 300);
      request.LineNum = static_cast<WORD>(length * dpi / 300);
      request.ScanMode = static_cast<BYTE>(mode);
      request.BitsPerPixel = static_cast<BYTE>(bits);
      request.XRes = static_cast<WORD>(dpi);
      request.YRes = static_cast<WORD>(dpi);
      request.Source = static_cast<BYTE>(source);
      linesRead = 0;
      const BOOL result = api.SetScanParameter(&request);
      Reply(std::to_string(result) + " " + std::to_string(Status(api)));
    } else if (command.rfind("read ", 0) == 0) {
      // read N: takes N lines one at a time; answers "result lines-read-in-all in-order".
      const DWORD bytes = request.BitsPerPixel / 8;
      const DWORD lineBytes = DWORD{request.PixelNum} * bytes;
      std::string buffer(lineBytes, '\0');
      const DWORD n = static_cast<DWORD>(std::strtoul(line + 5, nullptr, 10));
      BOOL result = TRUE;
      bool inOrder = true;
      // Reading stops at the first failure. linesRead counts only successful lines, across every
      // read command since the last param.
      for (DWORD i = 0; i < n && result; ++i) {
        result = api.ReadScan(nullptr, reinterpret_cast<LPBYTE>(buffer.data()), lineBytes);
        if (result) {
          inOrder = inOrder &&
                    LineNumber(reinterpret_cast<const BYTE*>(buffer.data()), bytes) == linesRead;
          ++linesRead;
        }
      }
      // A failed read also names the engine's status, for the test's message.
      Reply(std::to_string(result) + " " + std::to_string(linesRead) + " " +
            std::to_string(inOrder ? 1 : 0) +
            (result ? std::string() : " status " + std::to_string(Status(api))));
    } else if (command == "push") {
      Reply(std::to_string(api.ReadPushButton(nullptr)));
    } else if (command == "status") {
      Reply(std::to_string(Status(api)));
    } else if (command == "die") {
      // _exit also skips static destructors, atexit handlers and the stdio flush.
      _exit(3);  // ends without StopScan and without detaching
    } else if (command == "quit") {
      break;
    } else {
      Reply("unknown");
    }
  }
  // Only the linked engine is uninstalled and detached. A dlopened library is not touched.
  if (linked) {
    marlo::InstallScanner(nullptr, 0);
    marlo::ProcessDetach();
  }
  return 0;
}
