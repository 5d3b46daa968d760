// The device's printer port takes whatever reaches it: fuzz its stream checks and decoder.
// Half of the inputs are taken as they are; the other half are laid over a valid one-page
// job made by the stream writer (byte i of the input XORed into byte i * step of the job),
// so that every record and the JBIG raster are reached.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devsim/printer_port.h"
#include "platform/root.h"
#include "render/pdev.h"
#include "render/stream.h"
#include "win/spooler.h"

namespace {

std::vector<std::uint8_t> g_job;

struct Capture : platform::PrintPort {
  bool StartDoc(DWORD, const std::u16string&) override { return true; }
  bool Write(const BYTE* data, DWORD size, DWORD* written) override {
    g_job.insert(g_job.end(), data, data + size);
    *written = size;
    return true;
  }
  bool EndDoc() override { return true; }
};

void MakeJob() {
  std::string root = (std::filesystem::temp_directory_path() / "mfp-stream-fuzzXXXXXX").string();
  if (!mkdtemp(root.data())) std::abort();
  platform::SetRoot(root);
  platform::InstallPrinter(u"MFP");
  platform::SetPrinterPort(u"MFP", u"FILE:/dev/null");
  platform::SetLanguageMonitor(u"MFP",
                               [](const std::u16string&, std::unique_ptr<platform::PrintPort>) {
                                 return std::unique_ptr<platform::PrintPort>(new Capture);
                               });
  std::u16string name = u"MFP";
  HANDLE printer = nullptr;
  OpenPrinterW(name.data(), &printer, nullptr);
  DOC_INFO_1W info{nullptr, nullptr, nullptr};
  StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
  PDEV pdev;
  pdev.hPrinter = printer;
  pdev.curPaper.devCode = 1;  // A4
  pdev.curPaper.XPhys = pdev.curPaper.outXPhys = 64;
  pdev.curPaper.YPhys = pdev.curPaper.outYPhys = 32;
  Prnt_AllocOutputBuffer(&pdev, 8192);
  Prnt_OpenJob(&pdev);
  Prnt_StartPage(&pdev);
  std::vector<BYTE> band(8 * 36);
  for (std::size_t i = 0; i < 8 * 32; ++i) band[i] = static_cast<BYTE>(i * 37 >> 3);
  for (DWORD y = 0; y < 32; y += 16) {
    FM fm{64, 16, 8, band.data() + y * 8, static_cast<DWORD>(band.size() - y * 8)};
    Prnt_WriteOneBandData(&pdev, &fm);
  }
  Prnt_EndPage(&pdev);
  Prnt_CloseJob(&pdev);
  Prnt_FreeOutputBuffer(&pdev);
  EndDocPrinter(printer);
  ClosePrinter(printer);
  std::filesystem::remove_all(root);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeJob();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  devsim::PrinterPort port;
  if (size > 0 && (data[0] & 1) == 0) {
    std::vector<std::uint8_t> job = g_job;
    const std::size_t step = 1 + data[0] / 2 % 8;
    for (std::size_t i = 1; i < size && (i - 1) * step < job.size(); ++i)
      job[(i - 1) * step] ^= data[i];
    if (size > 1 && data[size - 1] == 0xFF) job.resize(job.size() - data[1] % job.size());
    port.TakeDocument(job.data(), job.size());
  } else {
    port.TakeDocument(data, size);
  }
  return 0;
}
