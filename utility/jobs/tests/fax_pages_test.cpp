// Fax pages handed over by an engine with ReadFaxImage (the test engine, fed page by page from
// a list file): BMP and PDF files judged by the toolkit's loader, qpdf and pdfimages; the
// notice posted to the settings form; names kept apart within one second; a bounded loop.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fax_pages.h"
#include "logo_form.h"
#include "settings_form.h"
#include "platform/pdf.h"
#include "platform/root.h"
#include "platform/system.h"
#include "polling_thread.h"
#include "program_entry.h"
#include "shell_fixture.h"
#include "ui_texts.h"
#include "win/imagekit.h"
#include "win/pdf.h"
#include "testsupport/run_program.h"
#include "text_ids.h"

namespace {

using namespace mervo;
using mervo_test::SetMachineText;
namespace fs = std::filesystem;

std::vector<std::vector<std::string>> PdfImages(const std::string& file) {
  std::istringstream lines(RunProgram({"pdfimages", "-list", file}, {.errorToOut = true}).out);
  std::vector<std::vector<std::string>> rows;
  int line = 0;
  for (std::string l; std::getline(lines, l); ++line) {
    if (line < 2) continue;  // the heading and its rule
    std::istringstream fields(l);
    std::vector<std::string> row;
    for (std::string f; fields >> f;) row.push_back(f);
    rows.push_back(row);
  }
  return rows;
}

std::vector<char> Bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class FaxPagesTest : public mervo_test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    SetMachineText("DLLPATH", MERVO_ENGINE_FULL);
    queue_ = scratch_ + "/pages.txt";
    setenv("MERVO_TEST_ENGINE_FAX", queue_.c_str(), 1);
    forms_ = CreateForms({});
    logo_ = forms_->logo.get();
    ASSERT_EQ(logo_->FConnected.load(), 1);
    ASSERT_NE(logo_->Api.pReadFaxImage, nullptr);
    logo_->FFaxPath = "c:\\Fax";
    logo_->FFaxPrefix = "KZFax";
    logo_->FFaxNotify = 1;
    out_ = platform::HostPath("c:\\Fax\\Faxout");
    in_ = platform::HostPath("c:\\Fax\\Faxin");
    fs::create_directories(out_);
    fs::create_directories(in_);
    ASSERT_EQ(platform::HostPath("c:\\Fax\\Faxout"), out_);
    SYSTEMTIME t{};
    t.wYear = 2026, t.wMonth = 1, t.wDay = 3, t.wHour = 9, t.wMinute = 0, t.wSecond = 5;
    platform::SetLocalTime(&t);
    // Pictures the engine hands over: line art 1728 wide with a pattern, a 1696-wide fax page,
    // a grey page, and a file cut short.
    lineArt_ = Picture("lineart.bmp", 1728, 1100, 1);
    narrow_ = Picture("narrow.bmp", 1696, 1000, 1);
    grey_ = Picture("grey.bmp", 800, 1000, 8);
    const std::vector<char> whole = Bytes(lineArt_);
    cut_ = scratch_ + "/cut.bmp";
    std::ofstream(cut_, std::ios::binary).write(whole.data(), 300);
  }
  void TearDown() override {
    platform::pdf::Abandon();
    platform::SetLocalTime(nullptr);
    unsetenv("MERVO_TEST_ENGINE_FAX");
    forms_.reset();
    ShellTest::TearDown();
  }
  std::string Picture(const char* name, int width, int height, int bits) {
    IMGBITMAP b{};
    EXPECT_EQ(ImgCreateBitmap(&b, IMG_MEMORY_CONVENTIONAL, width, height, bits, IMG_ORDER_BGR,
                              nullptr, 0, 0),
              IMG_SUCCESS);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < b.BytesPerLine; ++x)
        b.Data[static_cast<std::size_t>(y) * b.BytesPerLine + x] =
            static_cast<BYTE>((x * 7 + y * 3) & 0xFF);
    const std::string path = scratch_ + "/" + name;
    EXPECT_EQ(ImgSaveFile(path.c_str(), &b, IMG_FILE_BMP, bits, 0, 0, nullptr, nullptr, nullptr),
              IMG_SUCCESS);
    ImgFreeBitmap(&b);
    return path;
  }
  void Queue(const std::vector<std::pair<std::string, std::string>>& pages) {
    std::ofstream q(queue_, std::ios::trunc);
    for (const auto& [file, name] : pages) q << file << '\t' << name << '\n';
  }
  // A fax report as the polling thread hands it over, then the posted notice.
  void Report() {
    TPollingThread thread(logo_);
    thread.HandleButtonReport(0x20, 0x00);
    QCoreApplication::processEvents();
  }
  std::string Balloon() { return logo_->CoolTrayIcon1->LastBalloonText().toStdString(); }

  std::unique_ptr<Forms> forms_;
  TLogoForm* logo_ = nullptr;
  std::string queue_, out_, in_, lineArt_, narrow_, grey_, cut_;
};

TEST(FaxNames, PrefixAndDirection) {
  EXPECT_EQ(FaxFilePrefix("KZFax"), "KZFax");
  EXPECT_EQ(FaxFilePrefix("Image##3"), "Image##3");
  // Only separators, control bytes and leading dots go; a dot inside stays.
  EXPECT_EQ(FaxFilePrefix("..\\..\\x/y;$(rm) a_b-c\x01\x7f\xe9.'\""), "xy;$(rm) a_b-c\xe9.'\"");
  EXPECT_EQ(FaxFilePrefix("./.\t.x"), "x");
  EXPECT_EQ(FaxFilePrefix("a.."), "a..");
  struct Case {
    const char* name;
    bool sent;
  } cases[] = {{"1_send_page", true}, {"12_send_page3", true},
               {"_send_page", false}, {"123_send_page", false},
               {"", false},           {"1_recv_page", false}};
  for (const auto& c : cases) EXPECT_EQ(IsSentFaxPage(c.name), c.sent) << c.name;
}

TEST_F(FaxPagesTest, PdfHoldsEveryPageInTheFirstPagesFolder) {
  logo_->FFaxFormat = 0;
  // The first page cannot be loaded: it is lost, its file stays, and the next page still
  // starts the PDF (in the folder of its own direction).
  Queue({{cut_, "1_recv_page1"},
         {lineArt_, "1_send_page2"},
         {narrow_, "12_send_page3"},
         {grey_, "1_recv_page4"}});
  Report();
  EXPECT_EQ(Balloon(), LoadUiString(text::kFaxPagesReceived));  // the last page was received
  const std::string pdf = out_ + "/KZFax20260103-090005.pdf";
  ASSERT_TRUE(fs::exists(pdf));
  EXPECT_NE(RunProgram({"qpdf", "--check", pdf}, {.errorToOut = true})
                .out.find("No syntax or stream encoding errors"),
            std::string::npos);
  const auto rows = PdfImages(pdf);
  ASSERT_EQ(rows.size(), 3u);
  struct Want {
    const char* width;
    const char* bits;
    const char* encoding;
  } want[] = {{"1728", "1", "ccitt"}, {"1696", "1", "ccitt"}, {"800", "8", "jpeg"}};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_GE(rows[i].size(), 14u);
    EXPECT_EQ(rows[i][0], std::to_string(i + 1));
    EXPECT_EQ(rows[i][3], want[i].width);
    EXPECT_EQ(rows[i][4], "2075");
    EXPECT_EQ(rows[i][7], want[i].bits);
    EXPECT_EQ(rows[i][8], want[i].encoding);
    EXPECT_EQ(rows[i][12], "200");
  }
  // Pages in the PDF leave no page file; the lost one keeps its file; Faxin stays empty.
  EXPECT_EQ(Names(out_),
            (std::vector<std::string>{"KZFax20260103-090005.pdf", "KZFax20260103-0900051.bmp"}));
  EXPECT_EQ(Bytes(out_ + "/KZFax20260103-0900051.bmp"), Bytes(cut_));
  EXPECT_TRUE(Names(in_).empty());
  EXPECT_TRUE(platform::pdf::OpenDocumentPath().empty());
}

TEST_F(FaxPagesTest, BmpFilesByDirectionWithAFilteredPrefix) {
  logo_->FFaxFormat = 1;
  logo_->FFaxNotify = 0;
  logo_->FFaxPrefix = "..\\Image/##3;$(y)";
  // The second name fills its buffer: it is read up to the forced end and is a received page.
  Queue({{lineArt_, "1_send_page1"}, {grey_, "FULL"}});
  Report();
  EXPECT_EQ(Balloon(), "");  // notices are off
  ASSERT_EQ(Names(out_), std::vector<std::string>{"Image##3;$(y)20260103-0900051.bmp"});
  ASSERT_EQ(Names(in_), std::vector<std::string>{"Image##3;$(y)20260103-0900052.bmp"});
  struct Want {
    std::string file;
    LONG width, bits;
  } want[] = {{out_ + "/Image##3;$(y)20260103-0900051.bmp", 1728, 1},
              {in_ + "/Image##3;$(y)20260103-0900052.bmp", 800, 8}};
  for (const auto& w : want) {
    IMGBITMAP b{};
    IMGFILEINFO info{};
    ASSERT_EQ(ImgLoadFile(w.file.c_str(), &b, 0, IMG_ORDER_BGR, &info), IMG_SUCCESS) << w.file;
    EXPECT_EQ(info.Format, IMG_FILE_BMP);
    EXPECT_EQ(b.Width, w.width);
    EXPECT_EQ(b.Height, kFaxPageLines);
    EXPECT_EQ(b.BitsPerPixel, w.bits);
    EXPECT_EQ(info.XResolution, 196);
    EXPECT_EQ(info.YResolution, 196);
    ImgFreeBitmap(&b);
  }
}

TEST_F(FaxPagesTest, TwoReportsInOneSecondKeepTheirFiles) {
  for (int format : {1, 0}) {
    SCOPED_TRACE(format);
    fs::remove_all(out_);
    fs::remove_all(in_);
    fs::create_directories(out_);
    fs::create_directories(in_);
    logo_->FFaxFormat = format;
    Queue({{lineArt_, "1_send_page1"}});
    Report();
    Queue({{narrow_, "1_send_page1"}});
    Report();
    if (format == 1) {
      EXPECT_EQ(Names(out_), (std::vector<std::string>{"KZFax20260103-090005-21.bmp",
                                                       "KZFax20260103-0900051.bmp"}));
      IMGFILEINFO first{}, second{};
      ImgFileInfo((out_ + "/KZFax20260103-0900051.bmp").c_str(), &first);
      ImgFileInfo((out_ + "/KZFax20260103-090005-21.bmp").c_str(), &second);
      EXPECT_EQ(first.Width, 1728);
      EXPECT_EQ(second.Width, 1696);
    } else {
      EXPECT_EQ(Names(out_), (std::vector<std::string>{"KZFax20260103-090005-2.pdf",
                                                       "KZFax20260103-090005.pdf"}));
      EXPECT_EQ(PdfImages(out_ + "/KZFax20260103-090005.pdf").at(0).at(3), "1728");
      EXPECT_EQ(PdfImages(out_ + "/KZFax20260103-090005-2.pdf").at(0).at(3), "1696");
    }
  }
}

TEST_F(FaxPagesTest, NoPageAndFailuresLoseNothing) {
  // No page: no notice, no file, no PDF left open.
  logo_->FFaxFormat = 0;
  Queue({});
  Report();
  EXPECT_EQ(Balloon(), "");
  EXPECT_TRUE(Names(out_).empty());
  EXPECT_TRUE(platform::pdf::OpenDocumentPath().empty());

  // A received page that cannot be saved (no Faxin folder): the engine's file is kept.
  logo_->FFaxFormat = 1;
  fs::remove_all(in_);
  Queue({{lineArt_, "1_recv_page1"}});
  Report();
  EXPECT_EQ(Balloon(), LoadUiString(text::kFaxPagesReceived));
  ASSERT_EQ(Names(out_), std::vector<std::string>{"KZFax20260103-0900051.bmp"});
  EXPECT_EQ(Bytes(out_ + "/KZFax20260103-0900051.bmp"), Bytes(lineArt_));

  // While a job's PDF is being written the pages stay in the device: that document is intact.
  logo_->FFaxFormat = 0;
  fs::create_directories(in_);
  ASSERT_TRUE(_pdfSetPath("c:\\job.pdf"));
  ASSERT_TRUE(_pdfStartFile(2));
  Queue({{lineArt_, "1_recv_page1"}});
  Report();
  EXPECT_EQ(platform::pdf::OpenDocumentPath(), platform::HostPath("c:\\job.pdf"));
  EXPECT_EQ(Bytes(queue_).empty(), false);  // not asked for
  EXPECT_TRUE(Names(in_).empty());
}

TEST_F(FaxPagesTest, AnEngineThatNeverStopsIsStoppedAtTheLimit) {
  // Every page it hands over is unreadable (kept as it came), and it never says "no more".
  logo_->FFaxFormat = 0;
  std::ofstream(queue_) << '*' << cut_ << "\t1_send_page\n";
  const FaxPagesTaken taken = TakeFaxPages(*logo_, *forms_->main, 25);
  EXPECT_EQ(taken.pages, 25);
  EXPECT_EQ(taken.saved, 0);
  EXPECT_TRUE(taken.lastSent);
  EXPECT_EQ(Names(out_).size(), 25u);
  EXPECT_TRUE(fs::exists(out_ + "/KZFax20260103-09000525.bmp"));
  EXPECT_TRUE(platform::pdf::OpenDocumentPath().empty());
}

}  // namespace
