// mfp-devsim: serves simulated MFPs to other processes of the same user.
//
//   mfp-devsim --product 0x0201[:N] [--product 0x0401[:N]]... [--printer NAME]...
//              [--keep-pages N] [--pages-dir DIR] [--print-pages DIR] [--root DIR]
//              [--ready-file PATH]
//              [--flash-dump DIR] [--flash-area1 BYTES] [--flash-area2 BYTES]
//              [--printer-status NAME=SCRIPT]...
//
// A printer's status script (devsim/printer_status.h) replaces the status its control socket
// answers in episodes: "CODE@PAGE/N" answers CODE from page PAGE on for N status requests,
// "CODE@PAGE/CONTINUE" until a CONTINUE_JOB record arrives, "NONE@PAGE/N" leaves N requests
// unanswered; episodes are separated by commas.
// Served printer ports take the language monitor's wake-up blocks.
//
// Fax products keep a phone book in flash area 1 and take uploads through area 2 (sizes 0x8000
// and 0x40000 unless the options give others); with --flash-dump, every upload the device takes
// writes phonebook.bin and watermark.pbm into DIR.
//
// A printer port keeps the last N decoded pages in memory (--keep-pages, default 4), so
// that a long run stays small; with --pages-dir each page is also written to
// DIR/<NAME>/page-<n>.pbm; with --print-pages, as DIR/<NAME>/page-<n>.png.
// Each product is served at \\.\usbscan<N> (by default the next free number from 0) through a
// socket under the root's runtime folder, until SIGTERM or SIGINT. When every device is
// served, the program prints one line "ready usbscan<N>=<vid>:<pid> ..." on standard output
// (with " printer=<NAME>" for each printer port served at platform::PrinterPortSocketPath, and
// the words of the pieces served beside the devices, devsim/served.h: " hid<N>=<vid>:<pid>"
// for each device's HID panel)
// and, with --ready-file, writes the same line to that file.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devsim/catalogue.h"
#include "devsim/memory.h"
#include "devsim/printer_port.h"
#include "devsim/served.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "platform/usbscan.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: mfp-devsim --product PID[:NUMBER]... [--printer NAME]... [--keep-pages N]\n"
               "                  [--pages-dir DIR] [--print-pages DIR] [--root DIR]\n"
               "                  [--ready-file PATH]\n"
               "                  [--flash-dump DIR] [--flash-area1 BYTES] [--flash-area2 BYTES]\n"
               "                  [--printer-status NAME=CODE|NONE@PAGE/N|CONTINUE[,...]]...\n"
               "products:");
  for (std::uint16_t id : devsim::CatalogueProducts()) std::fprintf(stderr, " 0x%04x", id);
  std::fprintf(stderr, "\n");
}

bool ParseNumber(const std::string& text, unsigned long max, unsigned long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > max || text[0] == '-') return false;
  *value = v;
  return true;
}

bool WriteReadyFile(const std::string& path, const std::string& line) {
  const std::string temp = path + ".tmp";
  const int fd = platform::OpenRegularFile(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok && ::rename(temp.c_str(), path.c_str()) == 0;
}

struct Request {
  std::uint16_t productId;
  int number;  // -1: next free
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<Request> requests;
  std::vector<std::string> printers;
  std::string root;
  std::string readyFile;
  std::string flashDump;
  unsigned long area1 = devsim::kPhoneBookBytes;
  unsigned long area2 = devsim::kUploadPortBytes;
  std::string pagesDir;
  std::map<std::string, std::vector<devsim::StatusEpisode>> scripts;
  bool pagesPng = false;
  unsigned long keepPages = 4;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--product" || arg == "--root" || arg == "--ready-file" || arg == "--printer" ||
         arg == "--print-pages" || arg == "--flash-dump" || arg == "--flash-area1" ||
         arg == "--flash-area2" || arg == "--keep-pages" || arg == "--pages-dir" ||
         arg == "--printer-status") &&
        i + 1 >= argc) {
      Usage();
      return 2;
    }
    if (arg == "--product") {
      std::string value = argv[++i];
      Request r{0, -1};
      const auto colon = value.find(':');
      unsigned long v = 0;
      if (colon != std::string::npos) {
        if (!ParseNumber(value.substr(colon + 1), platform::usbscan::kDeviceNameCount - 1, &v)) {
          std::fprintf(stderr, "mfp-devsim: bad device number in %s\n", value.c_str());
          return 2;
        }
        r.number = static_cast<int>(v);
        value.resize(colon);
      }
      if (!ParseNumber(value, 0xFFFF, &v)) {
        std::fprintf(stderr, "mfp-devsim: bad product id %s\n", value.c_str());
        return 2;
      }
      r.productId = static_cast<std::uint16_t>(v);
      requests.push_back(r);
    } else if (arg == "--printer") {
      printers.push_back(argv[++i]);
    } else if (arg == "--printer-status") {
      const std::string value = argv[++i];
      const auto equals = value.find('=');
      std::vector<devsim::StatusEpisode> episodes;
      if (equals == std::string::npos ||
          !devsim::ParseStatusScript(value.substr(equals + 1), &episodes)) {
        std::fprintf(stderr, "mfp-devsim: bad printer status script %s\n", value.c_str());
        return 2;
      }
      scripts[value.substr(0, equals)] = std::move(episodes);
    } else if (arg == "--keep-pages") {
      if (!ParseNumber(argv[++i], 1000000, &keepPages)) {
        std::fprintf(stderr, "mfp-devsim: bad page count %s\n", argv[i]);
        return 2;
      }
    } else if (arg == "--pages-dir" || arg == "--print-pages") {
      pagesPng = arg == "--print-pages";
      pagesDir = argv[++i];
    } else if (arg == "--root") {
      root = argv[++i];
    } else if (arg == "--ready-file") {
      readyFile = argv[++i];
    } else if (arg == "--flash-dump") {
      flashDump = std::filesystem::absolute(argv[++i]).lexically_normal();
    } else if (arg == "--flash-area1" || arg == "--flash-area2") {
      // At most 16 MiB each: the device's storage is made of that size.
      if (!ParseNumber(argv[++i], 16ul << 20, arg == "--flash-area1" ? &area1 : &area2)) {
        std::fprintf(stderr, "mfp-devsim: bad size %s\n", argv[i]);
        return 2;
      }
    } else {
      Usage();
      return arg == "--help" ? 0 : 2;
    }
  }
  if (requests.empty() && printers.empty()) {
    Usage();
    return 2;
  }
  if (!root.empty()) platform::SetRoot(std::filesystem::absolute(root).lexically_normal());

  // Numbers: the explicit ones first, then the next free ones in order.
  std::set<int> taken;
  for (const Request& r : requests) {
    if (r.number >= 0 && !taken.insert(r.number).second) {
      std::fprintf(stderr, "mfp-devsim: device number %d given twice\n", r.number);
      return 2;
    }
  }
  int next = 0;
  for (Request& r : requests) {
    if (r.number >= 0) continue;
    while (taken.count(next) != 0) ++next;
    if (next >= platform::usbscan::kDeviceNameCount) {
      std::fprintf(stderr, "mfp-devsim: too many devices\n");
      return 2;
    }
    r.number = next;
    taken.insert(next);
  }

  // The signals are taken by sigwait below; every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::unique_ptr<platform::usbscan::SocketServer>> servers;
  std::vector<devsim::ServedDevice> served;
  std::string line = "ready";
  for (const Request& r : requests) {
    auto device = devsim::MakeCatalogueDevice(r.productId);
    if (!device) {
      std::fprintf(stderr, "mfp-devsim: unknown product 0x%04x\n", r.productId);
      Usage();
      return 2;
    }
    if (device->IsFax()) {
      auto lock = device->Lock();
      auto& memory = device->Extension<devsim::MemoryState>();
      devsim::ConfigureFaxFlash(memory, static_cast<std::uint32_t>(area1),
                                static_cast<std::uint32_t>(area2));
      memory.flashDumpFolder = flashDump;
    }
    auto server = std::make_unique<platform::usbscan::SocketServer>(r.number, device);
    if (!server->Start()) {
      std::fprintf(stderr, "mfp-devsim: cannot serve %s\n",
                   platform::usbscan::SocketPath(r.number).c_str());
      return 1;
    }
    servers.push_back(std::move(server));
    served.push_back({r.number, device});
    char item[64];
    std::snprintf(item, sizeof item, " usbscan%d=%04x:%04x", r.number,
                  device->Config().identity.vendorId, device->Config().identity.productId);
    line += item;
  }
  std::vector<std::unique_ptr<devsim::PrinterPortServer>> printerServers;
  for (const std::string& name : printers) {
    auto port = std::make_shared<devsim::PrinterPort>();
    port->KeepPages(keepPages);
    port->SetWakeUps(true);
    if (!pagesDir.empty() && devsim::IsPrinterPortName(name)) {
      const std::string folder = pagesDir + "/" + name;
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      if (ec) {
        std::fprintf(stderr, "mfp-devsim: cannot make %s\n", folder.c_str());
        return 1;
      }
      port->SavePagesTo(folder, pagesPng);
    }
    auto server = std::make_unique<devsim::PrinterPortServer>(name, port);
    if (!devsim::IsPrinterPortName(name) || !server->Start()) {
      std::fprintf(stderr, "mfp-devsim: cannot serve printer %s\n", name.c_str());
      return 1;
    }
    if (auto script = scripts.find(name); script != scripts.end()) {
      server->Status()->SetScript(script->second);
      scripts.erase(script);
    }
    printerServers.push_back(std::move(server));
    line += " printer=" + name;
  }
  if (!scripts.empty()) {
    std::fprintf(stderr, "mfp-devsim: status script for %s, which is no printer served\n",
                 scripts.begin()->first.c_str());
    return 2;
  }
  auto pieces = devsim::MakeServedPieces();
  for (auto& piece : pieces) {
    if (!piece->Start(served, &line)) return 1;
  }
  line += "\n";
  if (!readyFile.empty() && !WriteReadyFile(readyFile, line)) {
    std::fprintf(stderr, "mfp-devsim: cannot write %s\n", readyFile.c_str());
    return 1;
  }
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);

  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  for (auto& piece : pieces) piece->Stop();
  for (auto& server : servers) server->Stop();
  for (auto& server : printerServers) server->Stop();
  return 0;
}
