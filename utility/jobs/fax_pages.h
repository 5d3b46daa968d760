// Taking over the fax pages a device holds (a report of kind 2), through the engine's
// ReadFaxImage: each page comes as a picture file, is made 2075 lines tall and goes either into
// a BMP file in the fax folder's "Faxout" or "Faxin" folder or into one PDF file per report.
//
// Names: stem = the [Fax] Custom prefix + yyyymmdd-hhmmss of the report; the engine writes page
// n to <fax folder>\Faxout\<stem><n>.bmp, a BMP page is kept as <stem><n>.bmp in the folder of
// its direction, a PDF is <stem>.pdf in the folder of its first page's direction.
#pragma once

#include <string>
#include <utility>

namespace mervo {

class DeviceSession;

// Lines of every page taken over.
constexpr int kFaxPageLines = 2075;
// The most pages one report hands over; an engine that keeps answering stops here.
constexpr int kFaxPageLimit = 1000;
// Bytes of the page name ReadFaxImage writes.
constexpr int kFaxPageNameSize = 224;

// The part of a [Fax] Custom prefix that goes into file names: the whole text but its path
// separators, control bytes and leading dots, so that the names stay in the fax folders.
std::string FaxFilePrefix(const std::string& custom);

// True when a page name marks a sent page: "_send_page" from its second or third character.
bool IsSentFaxPage(const std::string& name);

struct FaxPagesTaken {
  int pages = 0;          // pages the engine handed over (saved or not)
  int saved = 0;          // pages kept in a BMP file or the PDF
  bool lastSent = false;  // the last page handed over was a sent page
  std::string stem;       // the report's name stem ("" when nothing was asked)
  std::string pdf;        // the PDF written (Windows path), "" for none
};

// The [Fax] settings the pages are kept by.
struct FaxSettings {
  int format = 0;      // 0 one PDF per report, else BMP files
  std::string folder;  // the fax folder (Windows path)
  std::string prefix;  // the Custom prefix of the names
};

class FaxPageTaker {
 public:
  FaxPageTaker(DeviceSession& session, FaxSettings settings)
      : session_(session), settings_(std::move(settings)) {}
  // Asks the engine for page after page until it has none (or `limit` came) and keeps them as
  // the settings say. Needs an engine with ReadFaxImage.
  FaxPagesTaken Take(int limit = kFaxPageLimit);

 private:
  DeviceSession& session_;
  FaxSettings settings_;
};

}  // namespace mervo
