#include "fax_pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "device_session.h"
#include "page_scanner.h"
#include "platform/pdf.h"
#include "platform/root.h"
#include "trace.h"
#include "win/base.h"
#include "win/imagekit.h"
#include "win/pdf.h"

namespace mervo {

namespace {

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// True when a file of either folder begins with `stem`: its pages or PDF would meet them.
bool StemInUse(const std::string& stem, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      if (StartsWithNoCase(entry.path().filename().string(), stem)) return true;
    }
  }
  return false;
}

// Makes the page file the engine is to write, empty and new; false when a file is there
// already or the folder is missing.
bool ReservePageFile(const std::string& windowsPath) {
  const std::string host = platform::HostPathA(windowsPath);
  if (host.empty()) return false;
  const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Removes the reserved page file when the engine left it empty.
void DropEmptyPageFile(const std::string& windowsPath) {
  const std::string host = platform::HostPathA(windowsPath);
  struct stat st {};
  if (!host.empty() && ::lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    ::unlink(host.c_str());
}

}  // namespace

std::string FaxFilePrefix(const std::string& custom) {
  std::string out;
  for (char c : custom) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) continue;
    if (c == '.' && out.empty()) continue;
    out += c;
  }
  return out;
}

bool IsSentFaxPage(const std::string& name) {
  static const std::string mark = "_send_page";
  return name.find(mark, 1) == 1 || name.find(mark, 2) == 2;
}

FaxPagesTaken FaxPageTaker::Take(int limit) {
  FaxPagesTaken taken;
  if (!session_.Api.pReadFaxImage) return taken;
  const bool pdf = settings_.format == 0;
  // The writer keeps one document: a job's PDF being written is not cut off by this one.
  if (pdf && !platform::pdf::OpenDocumentPath().empty()) {
    Trace("fax pages left in the device: a PDF is being written");
    return taken;
  }

  SYSTEMTIME t{};
  GetLocalTime(&t);
  char when[32];
  std::snprintf(when, sizeof when, "%04u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  const std::string out = platform::JoinPath(platform::JoinPath(settings_.folder, "Faxout"), "");
  const std::string in = platform::JoinPath(platform::JoinPath(settings_.folder, "Faxin"), "");
  const std::vector<std::string> folders = {platform::HostPathA(out), platform::HostPathA(in)};
  // A second report in the same second takes "-2", "-3" and so on: no file of an earlier one
  // is written over.
  const std::string base = FaxFilePrefix(settings_.prefix) + when;
  std::string stem = base;
  for (int k = 2; StemInUse(stem, folders); ++k) stem = base + "-" + std::to_string(k);
  taken.stem = stem;

  std::string pdfFolder, pdfPath;
  int pdfPages = 0;
  std::vector<std::string> written;  // page files whose pages are in the PDF
  for (int n = 1; n <= limit; ++n) {
    const std::string number = std::to_string(n);
    const std::string pageFile = out + stem + number + ".bmp";
    if (!ReservePageFile(pageFile)) {
      Trace("fax page file not made: " + pageFile);
      break;
    }
    char name[kFaxPageNameSize] = {};
    if (!session_.Api.ReadFaxImage(pageFile.c_str(), name)) {
      DropEmptyPageFile(pageFile);
      break;
    }
    ++taken.pages;
    name[kFaxPageNameSize - 1] = '\0';  // an engine that filled the buffer is cut at its end
    const bool sent = IsSentFaxPage(name);
    taken.lastSent = sent;

    IMGBITMAP page{};
    if (ImgLoadFile(pageFile.c_str(), &page, 0, IMG_ORDER_BGR, nullptr) != IMG_SUCCESS ||
        ImgResizeBitmap(&page, page.Width, kFaxPageLines, 0) != IMG_SUCCESS) {
      // The engine's file stays for a person to look at.
      Trace("fax page " + number + " not loaded");
      ImgFreeBitmap(&page);
      continue;
    }
    const std::string& folder = sent ? out : in;
    if (!pdf) {
      ImgSetResolution(&page, 196, 196);
      const std::string target = folder + stem + number + ".bmp";
      if (ImgSaveFile(target.c_str(), &page, IMG_FILE_BMP, page.BitsPerPixel, 0, 0, nullptr,
                      nullptr, nullptr) == IMG_SUCCESS) {
        ++taken.saved;
        // A sent page was saved over its own page file (the save replaces it whole).
        if (target != pageFile) DeleteFileA(pageFile.c_str());
      } else {
        Trace("fax page " + number + " not saved");
      }
    } else {
      // The first page that goes in starts the document and names it.
      if (pdfPages == 0) {
        pdfFolder = folder;
        pdfPath = folder + stem + ".pdf";
      }
      if (WritePdfPage(&page, pdfPath, 200, 0, ImgConvertToDIB(&page), pdfPages + 1) == 1) {
        ++pdfPages;
        written.push_back(pageFile);
      } else {
        Trace("fax page " + number + " not added to the PDF");
        if (pdfPages == 0) platform::pdf::Abandon();
      }
    }
    ImgFreeBitmap(&page);
  }

  if (pdf && pdfPages > 0) {
    if (_pdfEndFile()) {
      taken.saved = pdfPages;
      // A file or a link that took the name meanwhile made the PDF take a free name beside it.
      const std::string finished = platform::pdf::LastFinishedDocument().path;
      taken.pdf = pdfFolder + finished.substr(finished.rfind('/') + 1);
      // Only a finished PDF replaces the engine's page files.
      for (const std::string& file : written) DeleteFileA(file.c_str());
    } else {
      Trace("fax PDF not finished: " + pdfPath);
    }
  }
  Trace("fax pages " + std::to_string(taken.pages) + " saved " + std::to_string(taken.saved));
  return taken;
}

}  // namespace mervo
