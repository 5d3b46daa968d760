// Jobs printed at once by several threads of one process through the graphics module, each
// as a print host runs a job (the module loaded, the driver enabled, a device state, the
// document, the driver disabled and the module freed again): every thread's stream equals the
// same job printed alone, byte for byte. A fixed number of jobs per thread; the threads are
// joined, nothing waits on a clock. The fixture holds the module (and the imaging toolkit's,
// which the overlay loads) for the whole test, as the process of a print host keeps its driver
// loaded: the jobs' loads and frees only count, and no module is unloaded and loaded again
// between two jobs (ThreadSanitizer does not see the loader's own lock between one load's
// static destructors and the next one's constructors at the same addresses).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bmp_files.h"
#include "ddi_pages.h"
#include "platform/engine_host.h"

namespace {

constexpr int kMaxThreads = 8;

struct JobKind {
  const char* name;
  void (*settings)(PrinterDevMode& dm);
  int pages;  // 0: an empty job
};

void Plain(PrinterDevMode&) {}
void Landscape(PrinterDevMode& dm) {
  dm.dm.dmOrientation = DMORIENT_LANDSCAPE;
}
void FourUp(PrinterDevMode& dm) {
  dm.priv.NUp = 4;
  dm.priv.Border = 1;
}
void CollatedCopies(PrinterDevMode& dm) {
  dm.dm.dmCopies = 2;
  dm.dm.dmCollate = 1;
}
void TextWatermark(PrinterDevMode& dm) {
  dm.priv.WMType = 0;
  dm.priv.applySel = 1;
  WaterMarkBlock& m = dm.priv.WaterMark;
  CopyWide(m.Name, 128, u"draft");
  CopyWide(m.Text, 260, u"DRAFT");
  CopyWide(m.FaceName, 32, u"DejaVu Sans");
  m.Density = 60;
  m.Size = 96;
  m.Style = 1;
  m.Angle = 45;
}
void Overlay(PrinterDevMode& dm) {
  dm.priv.WMType = 1;
  dm.priv.applySel = 1;
  CopyWide(dm.priv.BG.name, 260, u"c:\\overlay.bmp");
  dm.priv.BG.wBrightness = 2;
  dm.priv.BG.wPosition = 4;
}

const JobKind kKinds[] = {
    {"empty", Plain, 0},
    {"two pages", Plain, 2},
    {"empty landscape", Landscape, 0},
    {"landscape", Landscape, 1},
    {"4-up", FourUp, 3},
    {"collated copies", CollatedCopies, 2},
    {"text watermark", TextWatermark, 1},
    {"overlay", Overlay, 1},
};
constexpr int kKindCount = static_cast<int>(sizeof kKinds / sizeof kKinds[0]);

class DriverThreads : public DdiPrintTest {
 protected:
  void SetUp() override {
    DdiPrintTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(InstallImagingModules(MFP_LTKRN, MFP_LTFIL));
    for (const std::string& path : {std::string(MFP_RQ77M0DR), PrinterDriverDir() + "Ltkrn15x.dll",
                                    PrinterDriverDir() + "Ltfil15x.dll"}) {
      modules_.push_back(LoadLibraryA(path.c_str()));
      ASSERT_NE(modules_.back(), nullptr) << path;
    }
    std::filesystem::create_directories(platform::HostPath("c:\\"));
    // One printer per thread, each writing its stream to a file of its own.
    for (int i = 0; i < kMaxThreads; ++i) {
      const std::u16string n(1, static_cast<char16_t>(u'0' + i));
      ASSERT_TRUE(platform::InstallPrinter(u"T" + n));
      ASSERT_TRUE(platform::SetPrinterPort(u"T" + n, u"FILE:c:\\t" + n + u".prn"));
    }
    // A 1-bit overlay picture of 1200 x 700 with a checkerboard of 50-dot squares.
    const std::vector<BYTE> picture =
        MonoBmp(1200, 700, [](LONG x, LONG y) { return (x / 50 + y / 50) % 2 != 0; });
    std::ofstream(platform::HostPath("c:\\overlay.bmp"), std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));

    for (int k = 0; k < kKindCount; ++k) {
      records_.push_back(std::make_unique<PrinterDevMode>(dm_));
      kKinds[k].settings(*records_.back());
    }
    platform::PrintHostJob probe = Job(0, -1);
    ASSERT_TRUE(platform::PrintThroughDriver(probe)) << "last error " << GetLastError();
    const LONG w = static_cast<LONG>(probe.gdiInfo.ulHorzRes);
    const LONG h = static_cast<LONG>(probe.gdiInfo.ulVertRes);
    ASSERT_GT(w, 0);
    const std::string font = platform::FindFontFile("DejaVu Sans");
    for (LONG seed = 0; seed < 3; ++seed) {
      pages_.push_back(DrawingPage(w, h, 7 + seed * 11));
      if (!font.empty())
        pages_.back().Text(font, 90, u"Page " + std::u16string(1, u'1' + seed), 400, 2000, 0);
    }
    // Each job alone, one after another: the streams every thread must reproduce.
    for (int k = 0; k < kKindCount; ++k) {
      SCOPED_TRACE(kKinds[k].name);
      std::vector<BYTE> stream;
      ASSERT_TRUE(PrintKind(0, k, &stream)) << "last error " << GetLastError();
      // A job without pages sends nothing at all.
      EXPECT_EQ(stream.empty(), kKinds[k].pages == 0);
      alone_.push_back(std::move(stream));
    }
    // Jobs with pages differ from one another and from the empty job.
    EXPECT_NE(alone_[0], alone_[1]);
    EXPECT_NE(alone_[1], alone_[6]);
    EXPECT_NE(alone_[1], alone_[7]);
  }

  // The job of kind `kind` (-1: an empty job with the fixture's record) on printer T<printer>.
  platform::PrintHostJob Job(int printer, int kind) {
    platform::PrintHostJob job;
    job.modulePath = MFP_RQ77M0DR;
    job.printerName = u"T" + std::u16string(1, static_cast<char16_t>(u'0' + printer));
    job.devmode = kind < 0 ? &dm_.dm : &records_[static_cast<size_t>(kind)]->dm;
    if (kind >= 0)
      for (int p = 0; p < kKinds[kind].pages; ++p) job.pages.push_back(&pages_[p]);
    return job;
  }

  // Prints the job through the module on printer T<printer> and reads the stream it wrote.
  bool PrintKind(int printer, int kind, std::vector<BYTE>* stream) {
    const std::string file =
        platform::HostPath("c:\\t" + std::string(1, static_cast<char>('0' + printer)) + ".prn");
    std::error_code ec;
    std::filesystem::remove(file, ec);
    platform::PrintHostJob job = Job(printer, kind);
    if (!platform::PrintThroughDriver(job)) return false;
    std::ifstream in(file, std::ios::binary);
    stream->assign(std::istreambuf_iterator<char>(in), {});
    return true;
  }

  struct Outcome {
    int jobs = 0, failed = 0, different = 0;
    std::vector<std::string> notes;
  };

  // `threads` threads each print `rounds` jobs, thread t's job r being of kind `pick(t, r)`;
  // every stream is compared with the job printed alone.
  template <class Pick>
  void RunThreads(int threads, int rounds, Pick pick) {
    std::vector<Outcome> outcomes(static_cast<size_t>(threads));
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        // The threads start their first jobs together.
        ready.fetch_add(1);
        while (ready.load() < threads) std::this_thread::yield();
        Outcome& o = outcomes[static_cast<size_t>(t)];
        for (int r = 0; r < rounds; ++r) {
          const int kind = pick(t, r);
          std::vector<BYTE> stream;
          ++o.jobs;
          if (!PrintKind(t, kind, &stream)) {
            ++o.failed;
            o.notes.push_back(std::string(kKinds[kind].name) + ": failed, last error " +
                              std::to_string(GetLastError()));
          } else if (stream != alone_[static_cast<size_t>(kind)]) {
            ++o.different;
            o.notes.push_back(std::string(kKinds[kind].name) + ": " +
                              std::to_string(stream.size()) + " bytes, alone " +
                              std::to_string(alone_[static_cast<size_t>(kind)].size()));
          }
        }
      });
    for (std::thread& w : workers) w.join();
    int jobs = 0;
    for (int t = 0; t < threads; ++t) {
      const Outcome& o = outcomes[static_cast<size_t>(t)];
      jobs += o.jobs;
      EXPECT_EQ(o.failed, 0) << "thread " << t;
      EXPECT_EQ(o.different, 0) << "thread " << t;
      for (size_t i = 0; i < o.notes.size() && i < 5; ++i)
        ADD_FAILURE() << "thread " << t << ": " << o.notes[i];
    }
    EXPECT_EQ(jobs, threads * rounds);
  }

  void TearDown() override {
    for (HMODULE m : modules_)
      if (m) FreeLibrary(m);
    DdiPrintTest::TearDown();
  }

  std::vector<HMODULE> modules_;
  // Each record on its own, aligned as a settings record the engine hands over.
  std::vector<std::unique_ptr<PrinterDevMode>> records_;
  std::vector<PageList> pages_;
  std::vector<std::vector<BYTE>> alone_;
};

// Empty jobs only, many of them: every job enables and disables the driver while the other
// threads' jobs run.
TEST_F(DriverThreads, EmptyJobsOnTwoFourAndEightThreads) {
  for (int threads : {2, 4, 8}) {
    SCOPED_TRACE(threads);
    RunThreads(threads, 60, [](int t, int r) { return (t + r) % 2 == 0 ? 0 : 2; });
  }
}

// Every kind of job on every thread, each thread starting at another kind.
TEST_F(DriverThreads, JobsWithPagesOnTwoFourAndEightThreads) {
  for (int threads : {2, 4, 8}) {
    SCOPED_TRACE(threads);
    RunThreads(threads, kKindCount, [](int t, int r) { return (t + r) % kKindCount; });
  }
}

}  // namespace
