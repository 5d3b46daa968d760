// The PDF writer judged by qpdf (structure) and poppler's pdfimages and pdfinfo (what a reader
// finds on each page: image kind, size, resolution, and the pixels themselves).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <ucontext.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <tiffio.h>

#include "testsupport/fresh_root.h"
#include "other_writer.h"
#include "testsupport/fuse_disk.h"
#include "platform/pdf.h"
#include "../held_limit.h"
#include "testsupport/private_mounts.h"
#include "testsupport/sanitized.h"
#include "testsupport/run_program.h"
#include "testsupport/size_limit.h"
#include "testsupport/skipped_part.h"
#include "win/base.h"
#include "win/pdf.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A test image with its own storage; `view` points into it.
struct TestImage {
  Bytes pixels;
  Bytes palette;
  PDFIMAGE view{};
};

// Line art with runs of many lengths: stripes, a diagonal band, scattered dots. Rows are
// `stride` bytes (the pad bytes beyond the width hold garbage the coder must not see); black is
// 1, or the darker palette entry when `blackIndex` says which one.
TestImage LineArt(LONG width, LONG height, LONG stride, int blackIndex = 1, bool bottomUp = false) {
  TestImage t;
  t.pixels.assign(std::size_t(stride) * height, 0xA5);
  for (LONG y = 0; y < height; ++y) {
    std::uint8_t* row = t.pixels.data() + std::size_t(bottomUp ? height - 1 - y : y) * stride;
    std::fill(row, row + (width + 7) / 8, blackIndex ? 0x00 : 0xFF);
    for (LONG x = 0; x < width; ++x) {
      bool black = (x / 37 + y / 23) % 5 == 0 || std::abs(x - 2 * y % width) < 9 ||
                   (x * 7 + y * 13) % 101 == 0;
      if (black == (blackIndex == 1))
        row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
      else
        row[x / 8] &= std::uint8_t(~(0x80 >> (x % 8)));
    }
  }
  if (blackIndex == 0) t.palette = {0, 0, 0, 0, 255, 255, 255, 0};
  t.view = PDFIMAGE{width,
                    height,
                    1,
                    bottomUp ? -stride : stride,
                    t.pixels.data() + (bottomUp ? std::size_t(height - 1) * stride : 0),
                    t.palette.empty() ? nullptr : t.palette.data(),
                    PDFIMAGE_BGR};
  return t;
}

bool BlackAt(const TestImage& t, LONG x, LONG y) {
  const BYTE* row = t.view.bits + std::ptrdiff_t(y) * t.view.stride;
  bool one = row[x / 8] & (0x80 >> (x % 8));
  return t.palette.empty() ? one : !one;  // with the palette, entry 0 is black
}

// The colour of a pixel of a grey or colour test image, as red, green, blue.
struct Rgb {
  int r, g, b;
};

// Smooth images (JPEG keeps them close): `bits` 4, 8 or 24; palettes as given.
TestImage Smooth(LONG width, LONG height, UINT bits, Bytes palette = {}, UINT order = PDFIMAGE_BGR,
                 bool bottomUp = false) {
  TestImage t;
  LONG stride = LONG((width * bits + 31) / 32 * 4);
  t.pixels.assign(std::size_t(stride) * height, 0);
  for (LONG y = 0; y < height; ++y) {
    std::uint8_t* row = t.pixels.data() + std::size_t(bottomUp ? height - 1 - y : y) * stride;
    for (LONG x = 0; x < width; ++x) {
      int u = int(x * 255 / (width - 1));
      int v = int(y * 255 / (height - 1));
      if (bits == 24) {
        std::uint8_t r = std::uint8_t(u), g = std::uint8_t(v), b = 40;
        row[3 * x] = order == PDFIMAGE_RGB ? r : b;
        row[3 * x + 1] = g;
        row[3 * x + 2] = order == PDFIMAGE_RGB ? b : r;
      } else if (bits == 8) {
        row[x] = std::uint8_t((u + v) / 2);
      } else {
        row[x / 2] |= std::uint8_t((y * 16 / height) << (x % 2 ? 0 : 4));
      }
    }
  }
  t.palette = std::move(palette);
  t.view = PDFIMAGE{width,
                    height,
                    bits,
                    bottomUp ? -stride : stride,
                    t.pixels.data() + (bottomUp ? std::size_t(height - 1) * stride : 0),
                    t.palette.empty() ? nullptr : t.palette.data(),
                    order};
  return t;
}

Rgb ColourAt(const TestImage& t, LONG x, LONG y) {
  const BYTE* row = t.view.bits + std::ptrdiff_t(y) * t.view.stride;
  if (t.view.bitsPerPixel == 24) {
    const BYTE* p = row + 3 * x;
    return t.view.order == PDFIMAGE_RGB ? Rgb{p[0], p[1], p[2]} : Rgb{p[2], p[1], p[0]};
  }
  unsigned index = t.view.bitsPerPixel == 8 ? row[x] : (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
  if (t.palette.empty()) {
    int level = t.view.bitsPerPixel == 8 ? int(index) : int(index * 17);
    return Rgb{level, level, level};
  }
  const BYTE* e = t.palette.data() + 4 * index;
  return Rgb{e[2], e[1], e[0]};
}

// A netpbm file (P4, P5 or P6) as pdfimages writes it.
struct Pnm {
  char kind = 0;
  int width = 0, height = 0;
  Bytes data;
};

Pnm ReadPnm(const std::string& path) {
  Pnm p;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic >> p.width >> p.height;
  if (magic.size() != 2 || magic[0] != 'P') return Pnm{};
  p.kind = magic[1];
  if (p.kind != '4') {
    int maxval = 0;
    in >> maxval;
  }
  in.get();
  std::size_t size = p.kind == '4'   ? std::size_t((p.width + 7) / 8) * p.height
                     : p.kind == '5' ? std::size_t(p.width) * p.height
                                     : std::size_t(p.width) * p.height * 3;
  p.data.resize(size);
  in.read(reinterpret_cast<char*>(p.data.data()), std::streamsize(size));
  if (std::size_t(in.gcount()) != size) return Pnm{};
  return p;
}

// One row of `pdfimages -list`.
struct ListedImage {
  int page, width, height;
  std::string colour, encoding;
  int bpc, xppi, yppi;
};

std::vector<ListedImage> ListImages(const std::string& pdf) {
  ProgramRun run = RunProgram({"pdfimages", "-list", pdf});
  std::vector<ListedImage> images;
  if (run.status != 0) return images;
  std::istringstream lines(run.out);
  std::string line;
  bool body = false;
  while (std::getline(lines, line)) {
    if (line.rfind("----", 0) == 0) {
      body = true;
      continue;
    }
    if (!body) continue;
    std::istringstream f(line);
    ListedImage i;
    std::string num, type, comp, interp, object, id;
    f >> i.page >> num >> type >> i.width >> i.height >> i.colour >> comp >> i.bpc >> i.encoding >>
        interp >> object >> id >> i.xppi >> i.yppi;
    if (f) images.push_back(i);
  }
  return images;
}

// The MediaBox of every page, "w x h" in points with two decimals, from pdfinfo.
std::vector<std::string> MediaBoxes(const std::string& pdf) {
  ProgramRun run = RunProgram({"pdfinfo", "-box", "-f", "1", "-l", "1000", pdf});
  std::vector<std::string> boxes;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t at = line.find("MediaBox:");
    if (line.rfind("Page", 0) != 0 || at == std::string::npos) continue;
    std::istringstream f(line.substr(at + 9));
    double x0, y0, x1, y1;
    f >> x0 >> y0 >> x1 >> y1;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f x %.2f", x1 - x0, y1 - y0);
    boxes.push_back(text);
  }
  return boxes;
}

// The paths of the files in `folder` whose names start with `prefix`.
// The writers' temporaries in `folder` that become `finalName` (any final name when empty).
std::vector<std::string> TempsOf(const std::string& folder, const std::string& finalName = {}) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string becomes;
    if (platform::IsWriterTempName(entry.path().filename().string(), &becomes) &&
        (finalName.empty() || becomes == finalName))
      found.push_back(entry.path().string());
  }
  return found;
}

Bytes ReadAll(const std::string& path) {
  std::error_code ec;
  Bytes bytes(std::size_t(fs::file_size(path, ec)));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  if (ec || std::size_t(in.gcount()) != bytes.size()) bytes.clear();
  return bytes;
}

bool QpdfFindsNoError(const std::string& pdf) {
  ProgramRun run = RunProgram({"qpdf", "--check", pdf});
  return run.status == 0 &&
         run.out.find("No syntax or stream encoding errors") != std::string::npos;
}

class PdfWriterTest : public FreshRoot {
 protected:
  void TearDown() override {
    platform::pdf::Abandon();
    FreshRoot::TearDown();
  }

  std::string Path(const std::string& name) const { return scratch_ + "/" + name; }

  // Adds one page, answering false at the first call that fails.
  static bool AddPage(int page, const TestImage& t, LONG xdpi, LONG ydpi) {
    int kind = t.view.bitsPerPixel == 1    ? PDF_PAGE_LINEART
               : t.view.bitsPerPixel == 24 ? PDF_PAGE_COLOUR
                                           : PDF_PAGE_GREY;
    if (!_pdfStartPage(page, kind, t.view.width, t.view.height, xdpi, ydpi)) return false;
    int written = kind == PDF_PAGE_LINEART ? _pdfLineart(&t.view) : _jpegWriteImage(&t.view);
    return written == 1 && _pdfEndPage() == 1;
  }

  static bool Start(const std::string& path) {
    return _pdfSetPath(path.c_str()) == 1 && _pdfStartFile(2) == 1;
  }
};

TEST_F(PdfWriterTest, PagesOfEachKindAreWhatReadersFind) {
  // An A4 line-art scan at 300 dpi (rows of 310 bytes), a grey page at 150 dpi and a colour page
  // at 100 by 200 dpi, written to a Windows path under the root.
  ASSERT_EQ(CreateDirectoryA("c:\\Scans", nullptr), TRUE);
  TestImage lineArt = LineArt(2480, 3506, 310);
  TestImage grey = Smooth(1240, 1753, 8);
  TestImage colour = Smooth(827, 2338, 24);
  ASSERT_TRUE(Start("c:\\Scans\\20260105-090005.pdf"));
  ASSERT_TRUE(AddPage(1, lineArt, 300, 300));
  ASSERT_TRUE(AddPage(2, grey, 150, 150));
  ASSERT_TRUE(AddPage(3, colour, 100, 200));
  ASSERT_EQ(_pdfEndFile(), 1);

  const std::string pdf = root_ + "/c/Scans/20260105-090005.pdf";
  EXPECT_TRUE(QpdfFindsNoError(pdf));
  std::vector<ListedImage> images = ListImages(pdf);
  ASSERT_EQ(images.size(), 3u);
  const struct {
    int width, height;
    const char* colour;
    int bpc;
    const char* encoding;
    int xppi, yppi;
  } expected[3] = {{2480, 3506, "gray", 1, "ccitt", 300, 300},
                   {1240, 1753, "gray", 8, "jpeg", 150, 150},
                   {827, 2338, "rgb", 8, "jpeg", 100, 200}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(images[i].page, i + 1);
    EXPECT_EQ(images[i].width, expected[i].width);
    EXPECT_EQ(images[i].height, expected[i].height);
    EXPECT_EQ(images[i].colour, expected[i].colour);
    EXPECT_EQ(images[i].bpc, expected[i].bpc);
    EXPECT_EQ(images[i].encoding, expected[i].encoding);
    EXPECT_EQ(images[i].xppi, expected[i].xppi);
    EXPECT_EQ(images[i].yppi, expected[i].yppi);
  }
  // Pixels over dots per inch, in points: 2480 / 300 × 72 = 595.2, 3506 / 300 × 72 = 841.44.
  EXPECT_EQ(MediaBoxes(pdf),
            (std::vector<std::string>{"595.20 x 841.44", "595.20 x 841.44", "595.44 x 841.68"}));
}

TEST_F(PdfWriterTest, LineArtComesBackBitForBit) {
  struct Case {
    const char* what;
    TestImage image;
    LONG dpi;
  };
  std::vector<Case> cases;
  cases.push_back({"A4 at 300 dpi, rows of 310 bytes", LineArt(2480, 3506, 310), 300});
  cases.push_back(
      {"rows longer than the width needs, pad bytes of garbage", LineArt(1701, 900, 224), 200});
  cases.push_back({"a fax page 1696 wide", LineArt(1696, 2075, 212), 200});
  cases.push_back(
      {"palette with black first, rows stored bottom up", LineArt(1000, 700, 128, 0, true), 300});
  const std::string pdf = Path("lineart.pdf");
  ASSERT_TRUE(Start(pdf));
  for (std::size_t i = 0; i < cases.size(); ++i)
    ASSERT_TRUE(AddPage(int(i + 1), cases[i].image, cases[i].dpi, cases[i].dpi)) << cases[i].what;
  ASSERT_EQ(_pdfEndFile(), 1);
  ASSERT_TRUE(QpdfFindsNoError(pdf));

  ASSERT_EQ(RunProgram({"pdfimages", pdf, Path("out")}).status, 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    char name[32];
    std::snprintf(name, sizeof name, "out-%03zu.pbm", i);
    Pnm pbm = ReadPnm(Path(name));
    const TestImage& t = cases[i].image;
    ASSERT_EQ(pbm.kind, '4');
    ASSERT_EQ(pbm.width, t.view.width);
    ASSERT_EQ(pbm.height, t.view.height);
    const std::size_t rowBytes = std::size_t(pbm.width + 7) / 8;
    long wrong = 0;
    for (LONG y = 0; y < t.view.height; ++y) {
      for (LONG x = 0; x < t.view.width; ++x) {
        bool black = pbm.data[y * rowBytes + x / 8] & (0x80 >> (x % 8));  // PBM: 1 is black
        wrong += black != BlackAt(t, x, y);
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(PdfWriterTest, JpegPagesKeepTheirPixels) {
  Bytes reversedGrey, colours;
  for (int i = 0; i < 256; ++i) {
    reversedGrey.insert(reversedGrey.end(), {BYTE(255 - i), BYTE(255 - i), BYTE(255 - i), 0});
    colours.insert(colours.end(), {BYTE(i), BYTE(255 - i), 128, 0});
  }
  struct Case {
    const char* what;
    TestImage image;
    const char* colour;
  };
  std::vector<Case> cases;
  cases.push_back({"8-bit grey levels", Smooth(600, 400, 8), "gray"});
  cases.push_back({"8-bit grey palette, reversed", Smooth(600, 400, 8, reversedGrey), "gray"});
  cases.push_back({"4-bit grey levels", Smooth(601, 400, 4), "gray"});
  cases.push_back({"8-bit colour palette", Smooth(600, 400, 8, colours), "rgb"});
  cases.push_back({"24-bit, blue first", Smooth(600, 400, 24), "rgb"});
  cases.push_back({"24-bit, red first, rows stored bottom up",
                   Smooth(600, 400, 24, {}, PDFIMAGE_RGB, true), "rgb"});
  const std::string pdf = Path("jpeg.pdf");
  ASSERT_TRUE(Start(pdf));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const PDFIMAGE& v = cases[i].image.view;
    int kind = v.bitsPerPixel == 24 ? PDF_PAGE_COLOUR : PDF_PAGE_GREY;
    ASSERT_EQ(_pdfStartPage(int(i + 1), kind, v.width, v.height, 150, 150), 1);
    ASSERT_EQ(_jpegWriteImage(&v), 1) << cases[i].what;
    ASSERT_EQ(_pdfEndPage(), 1);
  }
  ASSERT_EQ(_pdfEndFile(), 1);
  ASSERT_TRUE(QpdfFindsNoError(pdf));
  std::vector<ListedImage> listed = ListImages(pdf);
  ASSERT_EQ(listed.size(), cases.size());

  ASSERT_EQ(RunProgram({"pdfimages", pdf, Path("out")}).status, 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(listed[i].colour, cases[i].colour);
    EXPECT_EQ(listed[i].encoding, "jpeg");
    // pdfimages writes every decoded JPEG as a PPM, grey ones included.
    char name[32];
    std::snprintf(name, sizeof name, "out-%03zu.ppm", i);
    Pnm pnm = ReadPnm(Path(name));
    const TestImage& t = cases[i].image;
    ASSERT_EQ(pnm.kind, '6');
    ASSERT_EQ(pnm.width, t.view.width);
    ASSERT_EQ(pnm.height, t.view.height);
    // JPEG at quality 90 on smooth ramps: every channel stays close on average and nowhere far
    // off (a swapped red and blue, a flipped image or a wrong palette is off by far more).
    double total = 0;
    int worst = 0;
    for (LONG y = 0; y < t.view.height; ++y) {
      for (LONG x = 0; x < t.view.width; ++x) {
        Rgb want = ColourAt(t, x, y);
        int wantChannels[3] = {want.r, want.g, want.b};
        for (int c = 0; c < 3; ++c) {
          int got = pnm.data[(std::size_t(y) * t.view.width + x) * 3 + c];
          int d = std::abs(got - wantChannels[c]);
          total += d;
          worst = std::max(worst, d);
        }
      }
    }
    EXPECT_LT(total / (double(t.view.width) * t.view.height * 3), 1.5);
    EXPECT_LT(worst, 24);
  }
}

TEST_F(PdfWriterTest, PagesReachTheFileAsTheyAreAdded) {
  const std::string pdf = Path("stream.pdf");
  TestImage page = Smooth(800, 1100, 24);
  ASSERT_TRUE(Start(pdf));
  EXPECT_EQ(platform::pdf::OpenDocumentPath(), pdf);
  // The document is written beside its name and takes the name only when it is finished.
  EXPECT_FALSE(fs::exists(pdf));
  const std::vector<std::string> beside = TempsOf(scratch_, "stream.pdf");
  ASSERT_EQ(beside.size(), 1u);
  const std::string temp = beside[0];
  std::uintmax_t last = fs::file_size(temp);
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(AddPage(n, page, 100, 100));
    std::uintmax_t now = fs::file_size(temp);
    // Each page's coded image is in the file before the document ends.
    EXPECT_GT(now, last + 10000) << "page " << n;
    last = now;
  }
  ASSERT_EQ(_pdfEndFile(), 1);
  EXPECT_EQ(platform::pdf::OpenDocumentPath(), "");
  EXPECT_EQ(platform::pdf::LastFinishedDocument().path, pdf);
  EXPECT_EQ(platform::pdf::LastFinishedDocument().placement, platform::Placement::AsAsked);
  EXPECT_TRUE(QpdfFindsNoError(pdf));
  EXPECT_FALSE(fs::exists(temp));
  // The finished file has the mode of any new file the user makes, not the temporary's 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(pdf).permissions(), fs::perms(0666 & ~mask));
}

// Noise: pages no coder makes smaller, `bits` 1 or 24.
TestImage Noise(LONG width, LONG height, UINT bits, std::uint32_t seed) {
  TestImage t;
  const LONG stride = LONG((width * LONG(bits) + 31) / 32 * 4);
  t.pixels.resize(std::size_t(stride) * std::size_t(height));
  std::mt19937 random(seed);
  for (std::size_t i = 0; i + 4 <= t.pixels.size(); i += 4) {
    const std::uint32_t word = random();
    std::memcpy(t.pixels.data() + i, &word, 4);
  }
  t.view = PDFIMAGE{width, height, bits, stride, t.pixels.data(), nullptr, PDFIMAGE_BGR};
  return t;
}

// Every whole page ends with what a reader needs to open the document of the pages so far: the
// file cut after any page is a finished document of exactly those pages. Cut after each of five
// pages of every kind (written held in memory and by the file alone), each prefix passes qpdf's
// check, poppler counts its pages, and each page's image comes out of it as it comes out of the
// whole document, the line-art page bit for bit the scan.
TEST_F(PdfWriterTest, ADocumentCutAfterAnyWholePageOpens) {
  const TestImage pages[] = {LineArt(1000, 700, 128), Smooth(300, 200, 24), Smooth(240, 320, 8),
                             LineArt(16, 16, 4), Smooth(500, 400, 24)};
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held in memory" : "held by its file alone");
    const std::string folder = Path(held ? "cut-held" : "cut-file");
    fs::create_directories(folder);
    const std::string pdf = folder + "/scan.pdf";
    std::vector<std::uintmax_t> ends;  // the file's size after each page
    // In a child: what the writer holds is set for the process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!held) platform::pdf::LimitHeldBytes(0);
      std::ofstream sizes(folder + "/sizes");
      if (!Start(pdf)) ::_exit(2);
      for (std::size_t i = 0; i < std::size(pages); ++i) {
        if (!AddPage(int(i + 1), pages[i], 150, 150)) ::_exit(3);
        const std::vector<std::string> temps = TempsOf(folder, "scan.pdf");
        if (temps.size() != 1) ::_exit(4);
        sizes << fs::file_size(temps[0]) << '\n';
      }
      sizes.close();
      ::_exit(_pdfEndFile() == 1 && sizes ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream sizes(folder + "/sizes");
    for (std::uintmax_t size = 0; sizes >> size;) ends.push_back(size);
    ASSERT_EQ(ends.size(), std::size(pages));
    const Bytes whole = ReadAll(pdf);
    ASSERT_EQ(whole.size(), ends.back()) << "_pdfEndFile added to the document";
    ASSERT_EQ(RunProgram({"pdfimages", pdf, folder + "/whole"}).status, 0);
    for (std::size_t n = 1; n <= ends.size(); ++n) {
      SCOPED_TRACE("cut after page " + std::to_string(n));
      const std::string cut = folder + "/cut-" + std::to_string(n) + ".pdf";
      std::ofstream(cut, std::ios::binary)
          .write(reinterpret_cast<const char*>(whole.data()), std::streamsize(ends[n - 1]));
      EXPECT_TRUE(QpdfFindsNoError(cut));
      EXPECT_EQ(MediaBoxes(cut).size(), n) << "pages poppler finds";
      const std::string out = folder + "/out-" + std::to_string(n);
      ASSERT_EQ(RunProgram({"pdfimages", cut, out}).status, 0);
      for (std::size_t i = 0; i < n; ++i) {
        // pdfimages names each image by its number and its kind.
        const auto image = [i](const std::string& prefix) {
          char number[32];
          std::snprintf(number, sizeof number, "-%03zu", i);
          for (const char* suffix : {".pbm", ".pgm", ".ppm"})
            if (fs::exists(prefix + number + suffix)) return ReadPnm(prefix + number + suffix);
          return Pnm{};
        };
        const Pnm got = image(out);
        EXPECT_FALSE(got.data.empty()) << "page " << i + 1;
        EXPECT_TRUE(got.data == image(folder + "/whole").data) << "page " << i + 1;
      }
    }
    // The line-art page is the scan, bit for bit.
    const Pnm first = ReadPnm(folder + "/out-1-000.pbm");
    const TestImage& t = pages[0];
    ASSERT_EQ(first.width, t.view.width);
    long wrong = 0;
    for (LONG y = 0; y < t.view.height; ++y)
      for (LONG x = 0; x < t.view.width; ++x)
        wrong += bool(first.data[std::size_t(y) * ((first.width + 7) / 8) + std::size_t(x / 8)] &
                      (0x80 >> (x % 8))) != BlackAt(t, x, y);
    EXPECT_EQ(wrong, 0);
  }
}

// What a page adds so that the document ends after it (its page tree's nodes, the catalog the
// first time, a cross-reference section and the trailer) stays small however many pages came
// before: the page tree is one of small nodes, of which a page changes one a level. 600 pages of
// 16 by 16 pixels: from each page object's end to its update's %%EOF under 1 KiB, and the
// document of 600 pages opens with all of them (a list of every page rewritten with each one
// would add 600 references to the last page alone).
TEST_F(PdfWriterTest, WhatEachPageAddsForItsEndStaysSmall) {
  const TestImage tiny = LineArt(16, 16, 4);
  constexpr int kPages = 600;
  const std::string pdf = Path("many.pdf");
  ASSERT_TRUE(Start(pdf));
  for (int i = 0; i < kPages; ++i) ASSERT_TRUE(AddPage(i + 1, tiny, 150, 150));
  ASSERT_EQ(_pdfEndFile(), 1);
  const Bytes bytes = ReadAll(pdf);
  const std::string text(bytes.begin(), bytes.end());
  std::size_t most = 0, updates = 0;
  for (std::size_t page = text.find("/Type /Page "); page != std::string::npos;
       page = text.find("/Type /Page ", page + 1)) {
    const std::size_t from = text.find("endobj\n", page) + 7;
    const std::size_t eof = text.find("%%EOF\n", from);
    ASSERT_NE(eof, std::string::npos);
    most = std::max(most, eof + 6 - from);
    ++updates;
  }
  EXPECT_EQ(updates, std::size_t(kPages));
  EXPECT_LT(most, 1024u) << "bytes a page added for its end";
  EXPECT_TRUE(QpdfFindsNoError(pdf));
  EXPECT_EQ(MediaBoxes(pdf).size(), std::size_t(kPages));
}

TEST_F(PdfWriterTest, RefusalsLeaveTheDocumentWhole) {
  TestImage lineArt = LineArt(64, 32, 8);
  TestImage grey = Smooth(64, 32, 8);
  TestImage wide = LineArt(72, 32, 9);
  TestImage oneBitOnGrey = LineArt(64, 32, 8);

  SetLastError(0);
  EXPECT_EQ(_pdfStartPage(1, PDF_PAGE_LINEART, 64, 32, 300, 300), 0) << "before any file";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));

  const std::string pdf = Path("refusals.pdf");
  ASSERT_TRUE(Start(pdf));
  const struct {
    const char* what;
    int page, kind;
    LONG width, height, xdpi, ydpi;
  } badPages[] = {{"page 0", 0, 0, 64, 32, 300, 300},         {"kind 3", 1, 3, 64, 32, 300, 300},
                  {"width 0", 1, 0, 0, 32, 300, 300},         {"height -1", 1, 0, 64, -1, 300, 300},
                  {"width 65501", 1, 0, 65501, 32, 300, 300}, {"x dpi 0", 1, 0, 64, 32, 0, 300},
                  {"y dpi -300", 1, 0, 64, 32, 300, -300}};
  for (const auto& c : badPages) {
    SetLastError(0);
    EXPECT_EQ(_pdfStartPage(c.page, c.kind, c.width, c.height, c.xdpi, c.ydpi), 0) << c.what;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << c.what;
  }
  EXPECT_EQ(_pdfEndPage(), 0) << "no page started";

  ASSERT_EQ(_pdfStartPage(1, PDF_PAGE_LINEART, 64, 32, 300, 300), 1);
  EXPECT_EQ(_jpegWriteImage(&grey.view), 0) << "JPEG on a line-art page";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(_pdfLineart(&wide.view), 0) << "wider than the page";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(_pdfLineart(nullptr), 0);
  PDFIMAGE shortRows = lineArt.view;
  shortRows.stride = 7;
  EXPECT_EQ(_pdfLineart(&shortRows), 0) << "rows shorter than the width";
  EXPECT_EQ(_pdfEndPage(), 0) << "page without its image";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
  ASSERT_EQ(_pdfLineart(&lineArt.view), 1);
  EXPECT_EQ(_pdfLineart(&lineArt.view), 0) << "a second image";
  ASSERT_EQ(_pdfEndPage(), 1);

  ASSERT_EQ(_pdfStartPage(2, PDF_PAGE_GREY, 64, 32, 300, 300), 1);
  EXPECT_EQ(_pdfLineart(&lineArt.view), 0) << "line art on a grey page";
  EXPECT_EQ(_jpegWriteImage(&oneBitOnGrey.view), 0) << "1 bit through JPEG";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  ASSERT_EQ(_jpegWriteImage(&grey.view), 1);
  ASSERT_EQ(_pdfEndPage(), 1);
  // A page started and not ended is dropped.
  ASSERT_EQ(_pdfStartPage(3, PDF_PAGE_GREY, 64, 32, 300, 300), 1);
  ASSERT_EQ(_jpegWriteImage(&grey.view), 1);
  ASSERT_EQ(_pdfEndFile(), 1);
  EXPECT_TRUE(QpdfFindsNoError(pdf));
  EXPECT_EQ(ListImages(pdf).size(), 2u);
  EXPECT_EQ(MediaBoxes(pdf).size(), 2u);
}

TEST_F(PdfWriterTest, OutputIsCreatedExclusivelyAndNeverLeftHalfWritten) {
  TestImage page = LineArt(64, 32, 8);

  // No page: _pdfEndFile fails and the file is gone.
  const std::string empty = Path("empty.pdf");
  ASSERT_TRUE(Start(empty));
  SetLastError(0);
  EXPECT_EQ(_pdfEndFile(), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(platform::pdf::LastFinishedDocument().placement, platform::Placement::None);
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_TRUE(TempsOf(scratch_).empty());
  EXPECT_EQ(_pdfEndFile(), 0) << "nothing open";

  // A missing folder.
  EXPECT_EQ(_pdfSetPath(Path("no/such/folder.pdf").c_str()), 1);
  EXPECT_EQ(_pdfStartFile(2), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(_pdfSetPath(""), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  // Abandon deletes the unfinished document; starting a new one abandons the old one.
  const std::string first = Path("first.pdf");
  const std::string second = Path("second.pdf");
  ASSERT_TRUE(Start(first));
  ASSERT_TRUE(AddPage(1, page, 300, 300));
  ASSERT_TRUE(Start(second));
  EXPECT_TRUE(TempsOf(scratch_, "first.pdf").empty());
  ASSERT_TRUE(AddPage(1, page, 300, 300));
  EXPECT_TRUE(platform::pdf::Abandon());
  EXPECT_TRUE(TempsOf(scratch_).empty());
  EXPECT_FALSE(platform::pdf::Abandon()) << "nothing open";

  // A file that took the unfinished document's place meanwhile is not the writer's to delete.
  ASSERT_TRUE(Start(first));
  std::vector<std::string> beside = TempsOf(scratch_, "first.pdf");
  ASSERT_EQ(beside.size(), 1u);
  fs::rename(beside[0], Path("moved.pdf"));
  std::ofstream(beside[0]) << "someone else's";
  EXPECT_TRUE(platform::pdf::Abandon());
  EXPECT_TRUE(fs::exists(beside[0]));
  fs::remove(beside[0]);
  fs::remove(Path("moved.pdf"));

  // A finished document stays when Abandon comes after its end.
  ASSERT_TRUE(Start(second));
  ASSERT_TRUE(AddPage(1, page, 300, 300));
  ASSERT_EQ(_pdfEndFile(), 1);
  EXPECT_FALSE(platform::pdf::Abandon());
  EXPECT_TRUE(QpdfFindsNoError(second));
}

// A file or a link at the document's name, there before the start or come while the pages were
// written, is left as it is; the whole document takes the first free numbered name beside it,
// on a file system with the no-replace rename, with hard links only, and with neither. Where no
// name can be given, the document stays whole where it was written and the end says where.
TEST_F(PdfWriterTest, ATakenNameKeepsTheDocumentUnderAFreeName) {
  TestImage page = LineArt(64, 32, 8);
  const std::string target = Path("elsewhere.pdf");
  const struct {
    const char* way;
    bool noReplaceRename, noHardLinks;
  } ways[] = {
      {"no-replace rename", false, false}, {"hard links", true, false}, {"neither", true, true}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    const std::string folder = Path(std::string("fs ") + way.way);
    fs::create_directories(folder);
    platform::SimulateFileSystem(
        {.noReplaceRename = way.noReplaceRename, .noHardLinks = way.noHardLinks});
    const struct {
      const char* name;
      const char* what;  // "file" or "link" at the name
      bool before;       // planted before the start, else between the pages and the end
    } cases[] = {{"file-before", "file", true},
                 {"link-before", "link", true},
                 {"file-during", "file", false},
                 {"link-during", "link", false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string pdf = folder + "/" + c.name + ".pdf";
      const auto plant = [&] {
        if (std::string(c.what) == "file")
          std::ofstream(pdf) << "someone else's";
        else
          ASSERT_EQ(::symlink(target.c_str(), pdf.c_str()), 0);
      };
      if (c.before) plant();
      ASSERT_TRUE(Start(pdf));
      ASSERT_TRUE(AddPage(1, page, 300, 300));
      ASSERT_TRUE(AddPage(2, page, 300, 300));
      if (!c.before) plant();
      ASSERT_EQ(_pdfEndFile(), 1);
      const platform::pdf::FinishedDocument finished = platform::pdf::LastFinishedDocument();
      EXPECT_EQ(finished.placement, platform::Placement::FreeName);
      EXPECT_EQ(finished.path, folder + "/" + c.name + " (1).pdf");
      EXPECT_TRUE(QpdfFindsNoError(finished.path));
      EXPECT_EQ(RunProgram({"qpdf", "--show-npages", finished.path}).out, "2\n");
      if (std::string(c.what) == "file")
        EXPECT_EQ(fs::file_size(pdf), 14u);
      else
        EXPECT_TRUE(fs::is_symlink(pdf));
      EXPECT_FALSE(fs::exists(target)) << "the link was followed";
    }
    EXPECT_TRUE(TempsOf(folder).empty());
  }
  platform::SimulateFileSystem();

  // A taken name of the longest length a file name may have: the number takes its room from
  // the name.
  const std::string longest = Path(std::string(251, 'n') + ".pdf");
  std::ofstream(longest) << "someone else's";
  ASSERT_TRUE(Start(longest));
  ASSERT_TRUE(AddPage(1, page, 300, 300));
  ASSERT_EQ(_pdfEndFile(), 1);
  EXPECT_EQ(platform::pdf::LastFinishedDocument().path, Path(std::string(247, 'n') + " (1).pdf"));
  EXPECT_TRUE(QpdfFindsNoError(platform::pdf::LastFinishedDocument().path));
  EXPECT_EQ(fs::file_size(longest), 14u);

  // A file system that takes no rename at all (it fails, EIO): the whole document stays where
  // it was written, read-only so that no later start removes it; the end fails and says where.
  platform::SimulateFileSystem({.nameError = EIO});
  const std::string pdf = Path("unnamed.pdf");
  ASSERT_TRUE(Start(pdf));
  ASSERT_TRUE(AddPage(1, page, 300, 300));
  SetLastError(0);
  EXPECT_EQ(_pdfEndFile(), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_FAULT));
  platform::SimulateFileSystem();
  const platform::pdf::FinishedDocument kept = platform::pdf::LastFinishedDocument();
  EXPECT_EQ(kept.outcome, platform::pdf::FinishedDocument::Outcome::NoName);
  EXPECT_FALSE(kept.inKeepFolder);
  EXPECT_EQ(TempsOf(scratch_), std::vector<std::string>{kept.path});
  EXPECT_FALSE(fs::exists(pdf));
  EXPECT_TRUE(QpdfFindsNoError(kept.path));
  EXPECT_EQ(fs::status(kept.path).permissions() & fs::perms::owner_write, fs::perms::none);
  ASSERT_TRUE(Start(pdf));
  EXPECT_TRUE(platform::pdf::Abandon());
  EXPECT_EQ(TempsOf(scratch_), std::vector<std::string>{kept.path});
}

// A cleaner that deletes "*.part" files takes the document's temporary between its pages: the
// writer still holds the whole document and writes it anew beside the name at the end, so every
// page is in the folder under the name asked for (or a free one beside it), and the document
// says where. No temporary is left behind.
TEST_F(PdfWriterTest, ATemporaryDeletedMidJobLosesNoPage) {
  const TestImage page = Smooth(300, 200, 24);
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "name taken" : "name free");
    const std::string folder = Path(taken ? "taken" : "free");
    fs::create_directories(folder);
    const std::string pdf = folder + "/scan.pdf";
    if (taken) std::ofstream(pdf) << "someone else's";
    ASSERT_TRUE(Start(pdf));
    ASSERT_TRUE(AddPage(1, page, 150, 150));
    ASSERT_TRUE(AddPage(2, page, 150, 150));
    const std::vector<std::string> temps = TempsOf(folder);
    ASSERT_EQ(temps.size(), 1u);
    ASSERT_EQ(::unlink(temps[0].c_str()), 0);
    ASSERT_TRUE(AddPage(3, page, 150, 150));
    ASSERT_TRUE(AddPage(4, page, 150, 150));
    ASSERT_EQ(_pdfEndFile(), 1);
    const platform::pdf::FinishedDocument done = platform::pdf::LastFinishedDocument();
    EXPECT_EQ(done.path, taken ? folder + "/scan (1).pdf" : pdf);
    EXPECT_EQ(done.placement, taken ? platform::Placement::FreeName : platform::Placement::AsAsked);
    EXPECT_TRUE(QpdfFindsNoError(done.path));
    EXPECT_EQ(MediaBoxes(done.path).size(), 4u);
    EXPECT_TRUE(TempsOf(folder).empty());
  }
}

// The same on a USB stick. exFAT and NTFS through FUSE keep a file deleted while it is written;
// FAT through FUSE does not (writes after the deletion go astray), and the document is written
// anew from what the writer held of it. Every page is in the document under its name.
TEST_F(PdfWriterTest, ATemporaryDeletedMidJobOnAStickLosesNoPage) {
  const TestImage page = Smooth(300, 200, 24);
  const std::string keep = Path("keep");
  fs::create_directories(keep);
  OnEachStick(Path("stick"), [&](const FuseDisk& disk) {
    const std::string pdf = disk.Folder() + "/scan.pdf";
    ASSERT_TRUE(Start(pdf));
    ASSERT_TRUE(AddPage(1, page, 150, 150));
    ASSERT_TRUE(AddPage(2, page, 150, 150));
    const std::vector<std::string> temps = TempsOf(disk.Folder());
    ASSERT_EQ(temps.size(), 1u);
    ASSERT_EQ(::unlink(temps[0].c_str()), 0);
    ASSERT_TRUE(AddPage(3, page, 150, 150));
    ASSERT_TRUE(AddPage(4, page, 150, 150));
    EXPECT_EQ(platform::pdf::EndFileCuttingBack(keep), 1);
    const platform::pdf::FinishedDocument done = platform::pdf::LastFinishedDocument();
    EXPECT_EQ(done.path, pdf);
    EXPECT_EQ(done.placement, platform::Placement::AsAsked);
    EXPECT_EQ(done.pages, 4);
    EXPECT_TRUE(QpdfFindsNoError(done.path));
    EXPECT_EQ(MediaBoxes(done.path).size(), 4u);
    EXPECT_TRUE(TempsOf(disk.Folder()).empty());
    EXPECT_TRUE(fs::is_empty(keep));
  });
}

// A write that fails part-way says why: a file size limit (EFBIG) gives ERROR_FILE_TOO_LARGE,
// and no temporary is left. Run in a child whose limit does not reach the test's other files.
TEST_F(PdfWriterTest, AFailedWriteSaysWhy) {
  const TestImage colour = Smooth(1200, 1600, 24);
  const std::string pdf = Path("limited.pdf");
  const int answer = RunUnderFileSizeLimit(20000, [&] {
    if (!Start(pdf)) return 251;
    int pages = 0;
    while (pages < 20 && AddPage(pages + 1, colour, 300, 300)) ++pages;
    const DWORD error = GetLastError();
    if (pages == 20) return 252;
    if (_pdfEndFile() != 0 || GetLastError() != error) return 253;
    return error == ERROR_FILE_TOO_LARGE ? 0 : 254;
  });
  EXPECT_EQ(answer, 0);  // 254: another error than ERROR_FILE_TOO_LARGE
  EXPECT_FALSE(fs::exists(pdf));
  EXPECT_TRUE(TempsOf(scratch_).empty());
}

// A page that cannot be written (a file-size limit reached in its image, or anywhere in it) is
// cut off with the room it took, and the document ends with the pages before it: byte for byte
// the document those pages make alone, and qpdf finds no error. Each document is written in a
// child whose limit does not reach the test's other files.
TEST_F(PdfWriterTest, APageThatCannotBeWrittenIsCutOffAndTheDocumentEndsWithoutIt) {
  const TestImage small = Smooth(300, 200, 24);
  const TestImage large = Smooth(1200, 1600, 24);  // its image overflows the writer's buffer
  const TestImage lineart = LineArt(1700, 2200, 216);
  const std::string whole = Path("whole.pdf");
  ASSERT_TRUE(Start(whole));
  ASSERT_TRUE(AddPage(1, small, 150, 150));
  ASSERT_TRUE(AddPage(2, lineart, 200, 200));
  ASSERT_EQ(_pdfEndFile(), 1);
  std::ifstream in(whole, std::ios::binary);
  const Bytes wholeBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct Case {
    const char* what;
    const TestImage& failing;
    std::uintmax_t room;  // bytes the limit leaves past the two whole pages
  } const cases[] = {
      {"a large JPEG page", large, 4096},
      {"a line-art page", lineart, 4096},
      {"a small page, no room past the whole pages", small, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = Path(std::string("cut-") + std::to_string(&c - cases));
    fs::create_directories(folder);
    const std::string pdf = folder + "/scan.pdf";
    // In a child, under a limit at the document's size after two pages and the case's room.
    const int answer = RunWithFileSizeLimit([&](FileSizeLimit& limit) {
      if (!Start(pdf) || !AddPage(1, small, 150, 150) || !AddPage(2, lineart, 200, 200)) return 250;
      const std::vector<std::string> temps = TempsOf(folder);
      if (temps.size() != 1) return 251;
      if (!limit.Set(fs::file_size(temps[0]) + c.room)) return 252;
      if (AddPage(3, c.failing, 300, 300)) return 253;
      if (GetLastError() != ERROR_FILE_TOO_LARGE) return 254;
      if (!platform::pdf::CutToWholePages()) return 255;
      return _pdfEndFile() == 1 ? 0 : 240;
    });
    ASSERT_EQ(answer, 0);
    EXPECT_TRUE(TempsOf(folder).empty());
    std::ifstream cut(pdf, std::ios::binary);
    const Bytes cutBytes((std::istreambuf_iterator<char>(cut)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(cutBytes == wholeBytes) << cutBytes.size() << " bytes, not " << wholeBytes.size();
    EXPECT_TRUE(QpdfFindsNoError(pdf));
    EXPECT_EQ(MediaBoxes(pdf).size(), 2u);
  }
  // A document without a whole page has nothing to keep.
  ASSERT_TRUE(Start(Path("empty.pdf")));
  EXPECT_FALSE(platform::pdf::CutToWholePages());
  platform::pdf::Abandon();
}

// Makes every write (pwrite) that starts at `offset` or past it fail with `err` (EIO unless told)
// in this process from now on, as a disk that reports an error past a point does, and with
// `cutsToo` every cut of a file (ftruncate) as well, as a stick pulled out does (a seccomp filter:
// it cannot be taken back, so only in a child). The writer's copies elsewhere (write) still go.
bool FailWritesPastWithEio(std::uint32_t offset, bool cutsToo = false, int err = EIO) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the offset's words as laid out here");
  constexpr std::uint32_t kOffsetLow = offsetof(seccomp_data, args) + 3 * sizeof(std::uint64_t);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ftruncate, 0, 1),
      BPF_JUMP(BPF_JMP | BPF_JA, cutsToo ? 5u : 6u, 0, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pwrite64, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kOffsetLow + 4),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 0, 2, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kOffsetLow),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, offset, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (std::uint32_t(err) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Makes every write(2) of `bytes` or more in this process from now on answer that it wrote them
// all while it writes nothing, as a file system that loses writes on their way does (a seccomp
// filter whose trap answers for the call: only in a child). False where it cannot be had (on
// this machine's kind only).
bool LoseLargeWrites(std::uint32_t bytes) {
#if defined(__x86_64__)
  struct sigaction lie {};
  lie.sa_flags = SA_SIGINFO;
  lie.sa_sigaction = [](int, siginfo_t*, void* context) {
    auto* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    registers[REG_RAX] = registers[REG_RDX];  // the count asked for, as written
  };
  if (::sigaction(SIGSYS, &lie, nullptr) != 0) return false;
  constexpr std::uint32_t kCount = offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kCount),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, bytes, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  (void)bytes;
  return false;
#endif
}

// A page whose data or whose end (the update that makes the document end after it) is refused is
// a failed page: under a file-size limit in page 4's image or in its update, or a disk that
// reports an error (EIO) from page 4 on, the page is cut off (by the caller first, or
// left to the end) and the document of the three pages before takes its name, byte for byte the
// file as it stood after page 3 (qpdf finds no error). Where the cut is refused too (a stick
// pulled out), the keep folder takes that document and the own file goes; a copy whose file
// system answers a write it did not make is found short and not told (nothing of it stays there),
// and the pages stay where they were written; a copy whose folder's flush after its name failed
// is told, but the own file stays too. On a full disk (a tmpfs filled once three pages are written)
// the fourth page is refused and the three before take their name. Each document is written in a
// child under its limit.
TEST_F(PdfWriterTest, APageWhoseEndIsRefusedIsCutAndTheDocumentBeforeItNamed) {
  const TestImage large = Smooth(600, 800, 24);
  const TestImage tiny = LineArt(16, 16, 4);
  const TestImage noise = Noise(800, 600, 24, 4);  // larger than the writer's buffer
  const TestImage* const pages[] = {&large, &tiny, &large, &noise};
  // The file as it stands after each page.
  std::vector<Bytes> after(std::size(pages) + 1);
  {
    const std::string pdf = Path("alone.pdf");
    ASSERT_TRUE(Start(pdf));
    for (std::size_t i = 0; i < std::size(pages); ++i) {
      ASSERT_TRUE(AddPage(int(i + 1), *pages[i], 150, 150));
      const std::vector<std::string> temps = TempsOf(scratch_, "alone.pdf");
      ASSERT_EQ(temps.size(), 1u);
      after[i + 1] = ReadAll(temps[0]);
    }
    ASSERT_EQ(_pdfEndFile(), 1);
    ASSERT_TRUE(ReadAll(pdf) == after[std::size(pages)]);
  }
  const std::string fourth(after[4].begin(), after[4].end());
  const std::uintmax_t updateOf4 = fourth.rfind("endobj\n", fourth.rfind("xref\n")) + 7;
  ASSERT_GT(updateOf4, after[3].size() + 10000) << "page 4's image comes before its update";
  using Outcome = platform::pdf::FinishedDocument::Outcome;
  struct Case {
    const char* what;
    std::uintmax_t limit;  // the file-size limit; with `diskError`, where writes fail with EIO
    bool cutFirst;         // the caller cuts the failed page off (CutToWholePages)
    bool diskError = false;
  } const cases[] = {
      {"a limit in page 4's image, cut by the caller", after[3].size() + 100, true},
      {"a limit in page 4's image, left to the end", after[3].size() + 100, false},
      {"a limit in page 4's update", updateOf4 + 50, false},
      {"a limit at the end of page 4's page tree", fourth.rfind("xref\n"), true},
      {"a disk error from page 4 on", after[3].size(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = Path(std::string("end-") + std::to_string(&c - cases));
    fs::create_directories(folder);
    const std::string pdf = folder + "/scan.pdf";
    const int answer = RunUnderFileSizeLimit(c.diskError ? after[4].size() * 2 : c.limit, [&] {
      if (c.diskError && !FailWritesPastWithEio(std::uint32_t(c.limit))) return 209;
      if (!Start(pdf)) return 200;
      for (int i = 0; i < 3; ++i)
        if (!AddPage(i + 1, *pages[i], 150, 150)) return 201;
      if (AddPage(4, *pages[3], 150, 150)) return 202;
      if (c.cutFirst && !platform::pdf::CutToWholePages()) return 203;
      if (platform::pdf::EndFileCuttingBack() != 1) return 204;
      const platform::pdf::FinishedDocument done = platform::pdf::LastFinishedDocument();
      return done.outcome == Outcome::Named && done.pages == 3 && done.path == pdf ? 0 : 205;
    });
    ASSERT_EQ(answer, 0);
    EXPECT_TRUE(TempsOf(folder).empty());
    EXPECT_TRUE(ReadAll(pdf) == after[3]) << "not the document of the three pages";
    EXPECT_TRUE(QpdfFindsNoError(pdf));
  }

  enum class KeepFolder { Takes, LosesWrites, FlushFails };
  for (const KeepFolder k : {KeepFolder::Takes, KeepFolder::LosesWrites, KeepFolder::FlushFails}) {
    const char* const names[] = {"a keep folder", "a keep folder that loses writes",
                                 "a keep folder whose flush after the name fails"};
    SCOPED_TRACE(std::string("the cut refused, ") + names[int(k)]);
#if !defined(__x86_64__)
    if (k == KeepFolder::LosesWrites) {
      SkipPart(names[int(k)], "its trap answers for x86-64 calls only");
      continue;
    }
#endif
    const std::string folder = Path("end-kept-" + std::to_string(int(k)));
    const std::string keep = Path("end-keep-" + std::to_string(int(k)));
    fs::create_directories(folder);
    fs::create_directories(keep);
    const int answer = RunUnderFileSizeLimit(after[4].size() * 2, [&] {
      // Page 4 leaves a part of it in the file: there is something to cut.
      if (!FailWritesPastWithEio(std::uint32_t(after[3].size()) + 1, true)) return 209;
      if (k == KeepFolder::LosesWrites && !LoseLargeWrites(16 << 10)) return 210;
      if (!Start(folder + "/scan.pdf")) return 200;
      for (int i = 0; i < 3; ++i)
        if (!AddPage(i + 1, *pages[i], 150, 150)) return 201;
      if (AddPage(4, *pages[3], 150, 150)) return 202;
      if (platform::pdf::CutToWholePages()) return 203;
      if (k == KeepFolder::FlushFails) platform::SimulateFileSystem({.folderFlushError = EIO});
      if (platform::pdf::EndFileCuttingBack(keep) != 0) return 204;
      if (GetLastError() != ERROR_WRITE_FAULT) return 205;
      const platform::pdf::FinishedDocument done = platform::pdf::LastFinishedDocument();
      const std::vector<std::string> temps = TempsOf(folder);
      if (done.pages != 3) return 206;
      switch (k) {
        case KeepFolder::Takes:
          return done.outcome == Outcome::InKeepFolder && done.whole.path.empty() &&
                         temps.empty() && done.path == keep + "/scan.pdf"
                     ? 0
                     : 207;
        case KeepFolder::LosesWrites:
          return done.outcome == Outcome::NoName && !done.inKeepFolder && temps.size() == 1 &&
                         done.path == temps[0]
                     ? 0
                     : 208;
        case KeepFolder::FlushFails:
          // The copy has its name, not made sure: the own file stays too.
          return done.outcome == Outcome::InKeepFolder && done.path == keep + "/scan.pdf" &&
                         temps.size() == 1 && done.whole.path == temps[0] && done.whole.pages == 3
                     ? 0
                     : 211;
      }
      return 212;
    });
    ASSERT_EQ(answer, 0);
    if (k != KeepFolder::Takes) {
      // The pages stay where they were written, every whole page as it stood after page 3.
      const std::vector<std::string> kept = TempsOf(folder);
      ASSERT_EQ(kept.size(), 1u);
      const Bytes bytes = ReadAll(kept[0]);
      ASSERT_GE(bytes.size(), after[3].size());
      EXPECT_TRUE(std::equal(after[3].begin(), after[3].end(), bytes.begin()));
    }
    if (k == KeepFolder::LosesWrites) {
      EXPECT_TRUE(fs::is_empty(keep));
      continue;
    }
    if (k == KeepFolder::Takes) {
      EXPECT_TRUE(fs::is_empty(folder));
    }
    EXPECT_TRUE(ReadAll(keep + "/scan.pdf") == after[3]);
    EXPECT_TRUE(QpdfFindsNoError(keep + "/scan.pdf"));
  }

  // A full disk: a small one filled to its last byte once three pages are written (in a child
  // with mounts of its own).
  if (const std::string why = PrivateMountsUnavailable(); !why.empty()) {
    SkipPart("a full disk", why);
    return;
  }
  const std::string kept = Path("from-the-full-disk.pdf");
  PrivateMounts mounts;
  mounts.fullDisk = Path("full");
  bool started = false;
  mounts.beforeFull = [&] {
    started = Start(mounts.fullDisk + "/scan.pdf");
    for (int i = 0; i < 3 && started; ++i) started = AddPage(i + 1, *pages[i], 150, 150);
  };
  const ChildEnd end = RunWithPrivateMounts(mounts, [&] {
    if (!started) return 210;
    if (AddPage(4, *pages[3], 150, 150)) return 211;
    if (platform::pdf::EndFileCuttingBack() != 1) return 212;
    const platform::pdf::FinishedDocument done = platform::pdf::LastFinishedDocument();
    if (done.outcome != Outcome::Named || done.pages != 3) return 213;
    std::error_code ec;
    fs::copy_file(done.path, kept, ec);
    return ec ? 214 : 0;
  });
  ASSERT_EQ(end.exitCode, 0) << end.err;
  EXPECT_TRUE(ReadAll(kept) == after[3]);
  EXPECT_TRUE(QpdfFindsNoError(kept));
}

// One rescue whatever the disk answers: page 3's write, or its write and then the cut that would
// drop it, fail with each error a disk gives (no room, a quota, a file-size limit, a disk error, a
// disk that can now only be read, a stick gone), with a keep folder that takes the document
// (another disk), one that takes a document of one page only, or none, the document held in
// memory or by its file alone. Where the cut goes, the document of the two whole pages takes its
// name in its own folder. Where it is refused, the keep folder takes a finished copy of them and
// the own file goes; a copy of fewer pages leaves the own file where it was written, as does no
// keep folder. Each finished one is byte for byte the file as it stood after its last page (qpdf
// finds no error); the own file kept holds that document's bytes first; nothing else is left.
// Each runs in a child whose writes past a point fail (the writer's copies elsewhere are plain
// writes, which still go).
TEST_F(PdfWriterTest, OneRescueForEveryErrorADiskGives) {
  // Larger than the writer's buffer: a page leaves it in several writes.
  const TestImage page = Noise(800, 600, 24, 7);
  std::vector<Bytes> after(3);  // the file after each page
  {
    const std::string pdf = Path("rescue-alone.pdf");
    ASSERT_TRUE(Start(pdf));
    for (int n = 1; n <= 2; ++n) {
      ASSERT_TRUE(AddPage(n, page, 150, 150));
      const std::vector<std::string> temps = TempsOf(scratch_, "rescue-alone.pdf");
      ASSERT_EQ(temps.size(), 1u);
      after[std::size_t(n)] = ReadAll(temps[0]);
    }
    ASSERT_EQ(_pdfEndFile(), 1);
  }
  const std::uint32_t pageEnd2 = std::uint32_t(after[2].size());
  enum class Step { Page, Cut };
  const char* const stepNames[] = {"page 3", "page 3 and the cut"};
  enum class Keep { Takes, TakesOne, None };
  const char* const keepNames[] = {
      "a keep folder with room", "a keep folder with room for one page", "no keep folder takes it"};
  using Outcome = platform::pdf::FinishedDocument::Outcome;
  struct Error {
    const char* name;
    int err;
    DWORD told;
  } const errors[] = {
      {"ENOSPC", ENOSPC, ERROR_DISK_FULL},    {"EDQUOT", EDQUOT, ERROR_DISK_FULL},
      {"EFBIG", EFBIG, ERROR_FILE_TOO_LARGE}, {"EIO", EIO, ERROR_WRITE_FAULT},
      {"EROFS", EROFS, ERROR_ACCESS_DENIED},  {"ENOENT", ENOENT, ERROR_FILE_NOT_FOUND}};
  struct Case {
    Step step;
    const Error* error;
    Keep keep;
    bool held;  // else held by its file alone
  };
  std::vector<Case> cases;
  for (const bool held : {true, false})
    for (const Step step : {Step::Page, Step::Cut})
      for (const Error& e : errors)
        for (const Keep keep : {Keep::Takes, Keep::None}) cases.push_back({step, &e, keep, held});
  for (const bool held : {true, false})
    cases.push_back({Step::Cut, &errors[3], Keep::TakesOne, held});
  int n = 0;
  for (const Case& c : cases) {
    const Error& e = *c.error;
    SCOPED_TRACE(std::string(stepNames[int(c.step)]) + ", " + e.name + ", " +
                 keepNames[int(c.keep)] + (c.held ? "" : ", held by its file alone"));
    // The rule, case by case: where the pages go, and how many.
    const bool inPlace = c.step == Step::Page;
    const int pages = inPlace || c.keep != Keep::TakesOne ? 2 : 1;
    const bool ownKept = !inPlace && c.keep != Keep::Takes;
    const std::string folder = Path("rescue-" + std::to_string(n));
    const std::string keep =
        c.keep != Keep::None ? Path("keep-" + std::to_string(n)) : Path("gone");
    ++n;
    fs::create_directories(folder);
    if (c.keep != Keep::None) fs::create_directories(keep);
    const int answer = RunWithFileSizeLimit([&](FileSizeLimit& limit) {
      if (!limit.Set(after[2].size() * 4)) return 250;
      // Page 3 leaves a part of it in the file: there is something to cut.
      if (!FailWritesPastWithEio(pageEnd2 + 1, c.step == Step::Cut, e.err)) return 209;
      if (!c.held) platform::pdf::LimitHeldBytes(0);
      if (!Start(folder + "/scan.pdf")) return 200;
      for (int i = 0; i < 2; ++i)
        if (!AddPage(i + 1, page, 150, 150)) return 201;
      if (AddPage(3, page, 150, 150)) return 202;
      if (platform::pdf::CutToWholePages() != inPlace) return 203;
      if (c.keep == Keep::TakesOne && !limit.Set(after[1].size() + 100)) return 210;
      const int ended = platform::pdf::EndFileCuttingBack(keep);
      const DWORD error = GetLastError();
      const platform::pdf::FinishedDocument done = platform::pdf::LastFinishedDocument();
      if (ended != (inPlace ? 1 : 0)) return 204;
      if (!inPlace && error != e.told) return 205;
      if (done.pages != pages) return 206;
      const Outcome outcome = inPlace                ? Outcome::Named
                              : c.keep == Keep::None ? Outcome::NoName
                                                     : Outcome::InKeepFolder;
      if (done.outcome != outcome || done.inKeepFolder) return 207;
      // A copy of fewer pages leaves every whole page where it was written too.
      if (done.whole.pages != (c.keep == Keep::TakesOne ? 2 : 0)) return 211;
      return 0;
    });
    ASSERT_EQ(answer, 0);
    // Every whole page where it was written: the file as it stood after page 2, then what the
    // refused cut left of page 3.
    const std::vector<std::string> unnamed = TempsOf(folder);
    ASSERT_EQ(unnamed.size(), ownKept ? 1u : 0u);
    if (ownKept) {
      const Bytes bytes = ReadAll(unnamed[0]);
      ASSERT_GE(bytes.size(), after[2].size());
      EXPECT_TRUE(std::equal(after[2].begin(), after[2].end(), bytes.begin()))
          << "not the 2 whole pages";
    }
    if (c.keep == Keep::None && !inPlace) continue;
    const std::string pdf = (inPlace ? folder : keep) + "/scan.pdf";
    EXPECT_TRUE(ReadAll(pdf) == after[std::size_t(pages)])
        << "not the document of the " << pages << " pages";
    EXPECT_TRUE(QpdfFindsNoError(pdf));
    if (!inPlace) {
      EXPECT_FALSE(fs::exists(folder + "/scan.pdf"));
    }
  }
}

// A PDF on a btrfs full to its last block (where a file's last block is written anew elsewhere,
// and a place is freed only once none of it is used), the keep folder on the same disk: a
// document whose pages are all written takes its name with nothing more to write, byte for byte
// the file as it stood after its last page; a page refused for want of room, with room for a part
// of it, is cut off with the whole of its room, and the document of the pages before takes its
// name.
TEST_F(PdfWriterTest, OnAFullBtrfsNoWholePageIsGivenUp) {
  FuseDisk disk(scratch_ + "/btrfs", FuseDisk::Kind::Btrfs, 120);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const TestImage pages[] = {Noise(1000, 1000, 24, 1), Noise(1000, 1000, 24, 2),
                             Noise(1000, 1000, 24, 3)};
  std::vector<Bytes> after;  // the file after each page
  {
    const std::string pdf = Path("alone.pdf");
    ASSERT_TRUE(Start(pdf));
    for (std::size_t i = 0; i < std::size(pages); ++i) {
      ASSERT_TRUE(AddPage(int(i + 1), pages[i], 150, 150));
      const std::vector<std::string> temps = TempsOf(scratch_, "alone.pdf");
      ASSERT_EQ(temps.size(), 1u);
      after.push_back(ReadAll(temps[0]));
    }
    ASSERT_EQ(_pdfEndFile(), 1);
  }
  const std::string folder = disk.Folder() + "/Scans";
  const std::string sameDisk = disk.Folder() + "/Temp";
  for (const std::string& f : {folder, sameDisk}) fs::create_directories(f);
  using Outcome = platform::pdf::FinishedDocument::Outcome;
  for (const bool pageRefused : {false, true}) {
    SCOPED_TRACE(pageRefused ? "page 3 refused" : "full after page 3");
    fs::remove(disk.Folder() + "/filler");
    ASSERT_TRUE(Start(folder + "/scan.pdf"));
    const std::size_t before = pageRefused ? 2 : 3;
    for (std::size_t i = 0; i < before; ++i) ASSERT_TRUE(AddPage(int(i + 1), pages[i], 150, 150));
    ASSERT_TRUE(FillWithData(disk.Folder()));
    if (pageRefused) {
      // Room for a part of page 3.
      const std::string filler = disk.Folder() + "/filler";
      fs::resize_file(filler, fs::file_size(filler) - (512 << 10));
      ::sync();
      ASSERT_FALSE(AddPage(3, pages[2], 150, 150));
      ASSERT_TRUE(platform::pdf::CutToWholePages());
    }
    EXPECT_EQ(platform::pdf::EndFileCuttingBack(sameDisk), 1);
    const platform::pdf::FinishedDocument done = platform::pdf::LastFinishedDocument();
    EXPECT_EQ(done.outcome, Outcome::Named);
    EXPECT_EQ(done.pages, int(before));
    EXPECT_EQ(done.path, folder + "/scan.pdf");
    EXPECT_TRUE(ReadAll(done.path) == after[before - 1])
        << "not the document of the " << before << " pages";
    EXPECT_TRUE(QpdfFindsNoError(done.path));
    EXPECT_TRUE(TempsOf(folder).empty());
    EXPECT_TRUE(fs::is_empty(sameDisk));
    fs::remove(done.path);
  }
}

// A full disk that another program keeps full, taking each block the moment it is freed
// (other_writer.h): the scan folder and the keep folder on it, ext4 with 1 KiB and 4 KiB blocks
// and btrfs, a document held in memory and one held by its file alone, page 3 refused (a large
// page), or small pages after page 2 until one is refused (its data may fit where its end does
// not). Nothing more is written once the page is cut off: the document of the whole pages keeps
// its bytes and takes its name, or where even the name finds no room, stays where it was written;
// either way it is the file as it stood after the last whole page, and the count told is its
// pages. Each runs in a child (what it holds is set
// for the process).
TEST_F(PdfWriterTest, ADiskAnotherProgramKeepsFullLosesNoWholePage) {
  const TestImage noise[] = {Noise(500, 400, 24, 11), Noise(500, 400, 24, 12),
                             Noise(500, 400, 24, 13)};
  const TestImage tiny = LineArt(16, 16, 4);
  constexpr int kTiny = 100;
  // Two large pages, then small ones: the document and its size after each page.
  Bytes whole;
  std::vector<std::uintmax_t> ends;
  {
    ASSERT_TRUE(Start(Path("whole.pdf")));
    for (int i = 0; i < 2 + kTiny; ++i) {
      ASSERT_TRUE(AddPage(i + 1, i < 2 ? noise[i] : tiny, 150, 150));
      const std::vector<std::string> temps = TempsOf(scratch_, "whole.pdf");
      ASSERT_EQ(temps.size(), 1u);
      ends.push_back(fs::file_size(temps[0]));
    }
    ASSERT_EQ(_pdfEndFile(), 1);
    whole = ReadAll(Path("whole.pdf"));
  }
  using Outcome = platform::pdf::FinishedDocument::Outcome;
  struct Disk {
    const char* name;
    FuseDisk::Kind kind;
    int megabytes;
    int blockBytes;
  } const disks[] = {{"ext4, 1 KiB blocks", FuseDisk::Kind::Ext4, 12, 1024},
                     {"ext4, 4 KiB blocks", FuseDisk::Kind::Ext4, 16, 4096},
                     {"btrfs", FuseDisk::Kind::Btrfs, 120, 0}};
  for (const Disk& d : disks) {
    SCOPED_TRACE(d.name);
    FuseDisk disk(scratch_ + "/other-full", d.kind, d.megabytes, d.blockBytes);
    if (!disk.Mounted()) {
      SkipPart(d.name, disk.Why());
      continue;
    }
    const std::string folder = disk.Folder() + "/Scans";
    const std::string keep = disk.Folder() + "/Temp";
    for (const bool held : {true, false})
      for (const bool small : {false, true}) {
        SCOPED_TRACE(std::string(held ? "held in memory" : "held by its file alone") +
                     (small ? ", small pages until one is refused" : ", page 3 refused"));
        fs::remove_all(folder);
        fs::remove_all(keep);
        fs::remove(disk.Folder() + "/filler");
        fs::remove(disk.Folder() + "/other");
        ::sync();
        fs::create_directories(folder);
        fs::create_directories(keep);
        const std::string told = Path("told");
        const int answer = RunWithFileSizeLimit([&](FileSizeLimit&) {
          if (!held) platform::pdf::LimitHeldBytes(0);
          if (!Start(folder + "/scan.pdf")) return 200;
          for (int i = 0; i < 2; ++i)
            if (!AddPage(i + 1, noise[i], 150, 150)) return 201;
          if (!FillWithData(disk.Folder())) return 202;
          OtherWriter::Get().Arm(disk.Folder());
          int written = 2;
          if (small)
            while (written < 2 + kTiny && AddPage(written + 1, tiny, 150, 150)) ++written;
          if (written == 2 + kTiny || (!small && AddPage(3, noise[2], 150, 150))) return 203;
          platform::pdf::CutToWholePages();
          const int ended = platform::pdf::EndFileCuttingBack(keep);
          const platform::pdf::FinishedDocument done = platform::pdf::LastFinishedDocument();
          OtherWriter::Get().Disarm();
          std::ofstream out(told);
          out << written << ' ' << ended << ' ' << int(done.outcome) << ' ' << done.inKeepFolder
              << ' ' << done.pages << ' ' << done.path;
          return out ? 0 : 204;
        });
        ASSERT_EQ(answer, 0);
        int written = 0, ended = -1, outcome = -1, count = -1;
        bool inKeepFolder = true;
        std::string path;
        std::ifstream in(told);
        in >> written >> ended >> outcome >> inKeepFolder >> count;
        ASSERT_GE(written, 2);
        in.ignore(1);
        std::getline(in, path);
        if (ended == 1) {
          EXPECT_EQ(Outcome(outcome), Outcome::Named);
          EXPECT_EQ(path, folder + "/scan.pdf");
        } else {
          EXPECT_EQ(Outcome(outcome), Outcome::NoName);
          EXPECT_FALSE(inKeepFolder);
        }
        EXPECT_EQ(count, written) << "pages told";
        const Bytes kept = ReadAll(path);
        EXPECT_TRUE(kept.size() == ends[std::size_t(written - 1)] &&
                    std::equal(kept.begin(), kept.end(), whole.begin()))
            << path << " is not the document of the " << written << " pages";
        EXPECT_TRUE(QpdfFindsNoError(path));
        EXPECT_TRUE(fs::is_empty(keep));
      }
  }
}

// A keep folder that takes only part of the document: its first try tells how much went in, and
// the next is the most pages that fit in that: a rescue of 200 pages into a keep folder that
// takes half of them writes about the document's size, not the document again for each count of
// pages. The copy holds the most pages that fit (qpdf and poppler count them), and every page
// stays in the document's own file. In a child whose disk fails from page 201 on, in its writes
// and in the cut that would drop that page (so the own file is not the finished document of its
// whole pages), under a file-size limit of half the document for the copy.
TEST_F(PdfWriterTest, AKeepFolderThatTakesHalfIsTriedAFewTimesAtMost) {
  const TestImage page = Noise(160, 120, 24, 21);
  constexpr int kPages = 200;
  const std::string folder = Path("half");
  const std::string keep = Path("half-keep");
  fs::create_directories(folder);
  fs::create_directories(keep);
  // Bytes this process wrote so far (all its writes, as the kernel counts them).
  const auto written = [] {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
      if (key == "wchar:") return value;
    return std::uint64_t(0);
  };
  const std::string told = Path("told");
  const int answer = RunWithFileSizeLimit([&](FileSizeLimit& limit) {
    if (!Start(folder + "/scan.pdf")) return 200;
    for (int i = 0; i < kPages; ++i)
      if (!AddPage(i + 1, page, 150, 150)) return 201;
    const std::vector<std::string> temps = TempsOf(folder);
    if (temps.size() != 1) return 202;
    const std::uint64_t size = fs::file_size(temps[0]);
    // Page 201 leaves a part of it in the file: there is something to cut.
    if (!FailWritesPastWithEio(std::uint32_t(size) + 1, true)) return 206;
    if (AddPage(kPages + 1, Noise(800, 600, 24, 22), 150, 150)) return 207;
    if (!limit.Set(size / 2)) return 203;
    const std::uint64_t start = written();
    if (platform::pdf::EndFileCuttingBack(keep) != 0) return 204;
    const std::uint64_t wrote = written() - start;
    const platform::pdf::FinishedDocument done = platform::pdf::LastFinishedDocument();
    std::ofstream out(told);
    out << size << ' ' << wrote << ' ' << int(done.outcome) << ' ' << done.pages << ' '
        << done.whole.pages << ' ' << done.path;
    return out ? 0 : 205;
  });
  ASSERT_EQ(answer, 0);
  std::uint64_t size = 0, wrote = 0;
  int outcome = -1, pages = -1, whole = -1;
  std::string path;
  std::ifstream in(told);
  in >> size >> wrote >> outcome >> pages >> whole;
  in.ignore(1);
  std::getline(in, path);
  EXPECT_LE(wrote, size * 3 / 2) << "bytes written by the rescue of a document of " << size;
  EXPECT_EQ(platform::pdf::FinishedDocument::Outcome(outcome),
            platform::pdf::FinishedDocument::Outcome::InKeepFolder);
  EXPECT_EQ(whole, kPages);
  EXPECT_GT(pages, kPages / 2 - 10);
  EXPECT_LT(pages, kPages / 2 + 10);
  EXPECT_TRUE(QpdfFindsNoError(path));
  EXPECT_EQ(MediaBoxes(path).size(), std::size_t(pages));
  // The most pages that fit: one page more does not.
  EXPECT_LE(fs::file_size(path), size / 2);
  EXPECT_GT(fs::file_size(path) + fs::file_size(path) / std::uintmax_t(pages), size / 2);
}

// Holding is bounded and never fatal: the room held for a document of 130-256 MiB doubles no
// further than 256 MiB, and is given back once it ends; a document the memory cannot hold (out of
// memory under an address-space limit, in a child) is held by its file alone and ends whole, the
// same document byte for byte.
TEST_F(PdfWriterTest, HoldingADocumentIsBoundedAndNeverFatal) {
  const TestImage page = Noise(1200, 1400, 24, 5);  // about 1.5 MB coded
  const auto write = [&](const std::string& pdf, int count, std::size_t* mostHeld) {
    if (!Start(pdf)) return false;
    for (int i = 0; i < count; ++i) {
      if (!AddPage(i + 1, page, 300, 300)) return false;
      if (mostHeld) *mostHeld = std::max(*mostHeld, platform::pdf::HeldMemory());
    }
    return _pdfEndFile() == 1;
  };
  constexpr int kPages = 98;
  const std::string whole = Path("under-the-cap.pdf");
  std::size_t mostHeld = 0;
  ASSERT_TRUE(write(whole, kPages, &mostHeld));
  const std::uintmax_t size = fs::file_size(whole);
  ASSERT_LT(size, std::uintmax_t{256} << 20);
  ASSERT_GT(size, std::uintmax_t{129} << 20);
  EXPECT_GE(mostHeld, size - (std::uintmax_t{4} << 20)) << "not held";
  EXPECT_LE(mostHeld, std::size_t{256} << 20);
  EXPECT_EQ(platform::pdf::HeldMemory(), 0u);
  // Out of memory while holding: the child's address space leaves 100 MiB for the document.
  if (kSanitized) {
    SkipPart("out of memory", "a sanitizer's allocator takes no address-space limit");
    fs::remove(whole);
    return;
  }
  const std::string pdf = Path("out-of-memory.pdf");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ifstream status("/proc/self/status");
    std::string line;
    std::uint64_t kib = 0;
    while (std::getline(status, line))
      if (line.rfind("VmSize:", 0) == 0) kib = std::stoull(line.substr(7));
    const rlim_t bytes = rlim_t((kib << 10) + (std::uint64_t{100} << 20));
    const struct rlimit limit { bytes, bytes };
    if (kib == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    ::_exit(write(pdf, kPages, nullptr) && platform::pdf::HeldMemory() == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fs::file_size(pdf), size);
  EXPECT_TRUE(ReadAll(pdf) == ReadAll(whole)) << "not the same document";
  fs::remove(pdf);
  fs::remove(whole);
}

// A job killed anywhere leaves no file under a final name that a reader refuses. Each job runs
// in a child process that reports each call it finished through a pipe; the parent kills it
// (SIGKILL, nothing cleaned up) once it has reported a number of calls drawn at random, while
// the child is inside the next one. Some jobs are let finish: their PDFs must be there. What
// the killed jobs left are hidden temporaries, each removed by the next document's start.
TEST_F(PdfWriterTest, AKilledJobLeavesNoBrokenPdf) {
  const TestImage pages[] = {Smooth(1200, 1600, 24), LineArt(2480, 3508, 310),
                             Smooth(1000, 1400, 8), Smooth(1200, 1600, 24)};
  constexpr int kCallsPerPage = 3;
  constexpr int kCalls = 1 + kCallsPerPage * int(std::size(pages)) + 1;  // start, pages, end
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  constexpr int kJobs = 14;
  int finished = 0;
  int leftBehind = 0;  // killed jobs that left their temporary
  for (int job = 0; job < kJobs; ++job) {
    // The last two jobs run to their end; the others are killed after 0 .. kCalls - 1 calls.
    const int killAfter =
        job >= kJobs - 2 ? kCalls : std::uniform_int_distribution<int>(0, kCalls - 1)(random);
    const std::string pdf = Path("job" + std::to_string(job) + ".pdf");
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(progress[0]);
      auto done = [&](bool ok) {
        if (!ok) ::_exit(2);
        char c = 'x';
        if (::write(progress[1], &c, 1) != 1) ::_exit(3);
      };
      done(Start(pdf));
      int n = 0;
      for (const TestImage& t : pages) {
        ++n;
        const int kind = t.view.bitsPerPixel == 1    ? PDF_PAGE_LINEART
                         : t.view.bitsPerPixel == 24 ? PDF_PAGE_COLOUR
                                                     : PDF_PAGE_GREY;
        done(_pdfStartPage(n, kind, t.view.width, t.view.height, 300, 300) == 1);
        done((kind == PDF_PAGE_LINEART ? _pdfLineart(&t.view) : _jpegWriteImage(&t.view)) == 1);
        done(_pdfEndPage() == 1);
      }
      done(_pdfEndFile() == 1);
      ::_exit(0);
    }
    ::close(progress[1]);
    int reported = 0;
    char c;
    while (reported < killAfter && ::read(progress[0], &c, 1) == 1) ++reported;
    if (killAfter < kCalls) ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // At most the killed job's own temporary is there: the one before it went at its start.
    const std::size_t temps = TempsOf(scratch_).size();
    EXPECT_LE(temps, 1u) << "job " << job;
    leftBehind += int(temps);
    ::close(progress[0]);
    ASSERT_EQ(reported, killAfter) << "job " << job << " failed on its own, status " << status;
    if (killAfter == kCalls) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "job " << job;
      EXPECT_TRUE(fs::exists(pdf)) << "job " << job;
      ++finished;
    }
  }
  EXPECT_EQ(finished, 2);
  EXPECT_GT(leftBehind, 0) << "no job was killed inside its document";
  EXPECT_TRUE(TempsOf(scratch_).empty());
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(scratch_)) {
    if (entry.path() == root_) continue;
    EXPECT_EQ(entry.path().extension(), ".pdf") << entry.path();
    EXPECT_TRUE(QpdfFindsNoError(entry.path().string())) << entry.path();
    ++checked;
  }
  EXPECT_GE(checked, finished);  // a job killed at its end may have finished its file
}

}  // namespace

namespace {

// libtiff's Group 4 coding of the same rows (1 = black), as the strip of a TIFF file.
std::vector<std::uint8_t> LibtiffG4(const std::vector<std::uint8_t>& bits, std::uint32_t width,
                                    std::uint32_t height, std::size_t stride,
                                    const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  std::vector<std::uint8_t> row(stride);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::copy_n(bits.begin() + std::ptrdiff_t(y * stride), stride, row.begin());
    TIFFWriteScanline(tif, row.data(), y, 0);
  }
  TIFFClose(tif);
  tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return {};
  std::vector<std::uint8_t> strip(std::size_t(TIFFRawStripSize(tif, 0)));
  TIFFReadRawStrip(tif, 0, strip.data(), tmsize_t(strip.size()));
  TIFFClose(tif);
  return strip;
}

// Our Group 4 coder writes libtiff's bytes: widths around word and byte edges, runs longer
// than 2560 dots, noise, and text-like pages.
TEST_F(PdfWriterTest, GroupFourCodingIsLibtiffs) {
  struct Case {
    std::uint32_t width, height;
    int blackPerMille;  // noise density; 0: blocks of runs; -1: every make-up code, both colours
  };
  const Case cases[] = {{1, 3, 500},    {7, 5, 300},   {8, 4, 500},   {63, 9, 100},  {64, 9, 900},
                        {65, 11, 50},   {200, 40, 0},  {2479, 60, 0}, {2630, 30, 0}, {5300, 20, 0},
                        {1728, 50, 20}, {2480, 80, 3}, {5400, 84, -1}};
  std::uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const std::size_t stride = (c.width + 7) / 8 + 3;
    std::vector<std::uint8_t> bits(stride * c.height, 0);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      bool black = false;
      std::uint32_t left = 0;
      for (std::uint32_t x = 0; x < c.width; ++x) {
        if (c.blackPerMille < 0) {
          black = (x / (64 * (y % 42) + y % 64 + 1)) % 2 == 1;
        } else if (c.blackPerMille) {
          black = int(next() % 1000) < c.blackPerMille;
        } else if (left-- == 0) {
          black = !black;
          left = y % 7 == 3 ? c.width : next() % (y % 3 == 0 ? 3000 : 40);
        }
        if (black) bits[y * stride + x / 8] |= std::uint8_t(0x80 >> (x % 8));
      }
    }
    const PDFIMAGE image{LONG(c.width), LONG(c.height), 1,           LONG(stride),
                         bits.data(),   nullptr,        PDFIMAGE_BGR};
    std::vector<std::uint8_t> ours;
    ASSERT_TRUE(platform::pdf::EncodeG4(image, ours));
    const std::vector<std::uint8_t> theirs =
        LibtiffG4(bits, c.width, c.height, stride, Path("g4.tif"));
    ASSERT_FALSE(theirs.empty());
    std::size_t at = 0;
    while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
    EXPECT_EQ(at, theirs.size()) << "first difference at byte " << at << " of " << theirs.size();
    EXPECT_EQ(ours.size(), theirs.size());
  }
}

}  // namespace
