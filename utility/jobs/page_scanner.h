// One page from the scanner into a page bitmap, and the page saved: the window on the flatbed
// (ScanOnePage, SetScanArea), the request and the tone table (AcquirePage, SetupAndStartScan),
// the warm-up waits, the strip loop with its cancel checks, and the save as an image file named
// by date and time in the job's target folder (SaveScannedImage) or as one page of the PDF being
// built (WritePdfPage). No window: the person is reached through the job's host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "page_job.h"
#include "win/imagekit.h"

namespace mervo {

class DeviceSession;
class JobHost;

class PageScanner {
 public:
  PageScanner(DeviceSession& session, JobHost& host, PageJob& job)
      : session_(session), host_(host), job_(job) {}

  // 1 when the page is in `bitmap` (created, data access begun), 0 otherwise (freed after a
  // failed acquisition, untouched after a refused window).
  int ScanOnePage(IMGBITMAP* bitmap);
  // Returns false for a paper index outside the table.
  bool SetScanArea();
  // 1 every line in the bitmap, -1 failed or cancelled (a message shown), -3 no memory for the
  // bitmap or the strip buffer.
  int AcquirePage(IMGBITMAP* bitmap, ScanSettings& settings, const ScannerAbilityEx& ability);
  // 1 started, -1 parameters refused, -2 StartScan failed (its message shown).
  int SetupAndStartScan(ScanSettings& settings, ScanParameter& block);
  // Blocks for `ms` on the platform clock, showing the whole seconds passed.
  void WaitWithCountdown(std::uint32_t ms);
  // Row callback of a save: copies rows first..first+count-1 into `buffer`; 0 stops the save.
  int SaveRowCallback(IMGBITMAP* bitmap, std::uint8_t* buffer, int first, int count,
                      std::int32_t* userRecord);
  // Percent callback of long imaging operations: 0 once the job was cancelled.
  int ProgressCallback(int percent);
  // Saves the page as `format` into the target folder; answers the toolkit's save result, with
  // the last error set to the cause of a failed one. A file or a link at the page's name stays:
  // the page takes the first free "<name> (<n>)" beside it (noted with the name taken in the
  // job's SavedElsewhere unless the name was one an earlier page of the job asked for), and a
  // page no name can be given is kept whole where it was written (the job's KeptFile; the save
  // then fails). A page named whose flush after it failed is noted in CheckFile, and a page of
  // which the folder kept nothing, for any cause but no memory (KeepsNoneOfThePage), is saved in
  // the user's temporary folder (KeptInTemp); the save fails in both cases.
  int SaveScannedImage(IMGBITMAP* bitmap, int format, int page, const std::string& extension);

  static void BuildToneCurve(std::uint8_t* table, ScanSettings& settings);
  static int GetWidthAlignment(const ScannerAbilityEx& ability, const ScanSettings& settings);
  static void InvertScanLines(std::uint8_t* destination, const std::uint8_t* source,
                              int bytesPerLine, int lines);

 private:
  // Reads the progress window's cancel flag into the job's; true when set.
  bool CancelRequested();
  int WarmUpWait(ScanSettings& settings, ScanParameter& block, int firstResult);
  int ReadStrips(IMGBITMAP* bitmap, const ScanSettings& settings, const ScanPlan& plan,
                 std::vector<std::uint8_t>& strip, int stripLines);
  void DeviceMessage(BYTE code);

  DeviceSession& session_;
  JobHost& host_;
  PageJob& job_;
};

// Whether the last error of a file that could not even be made in a folder says the folder
// takes no file (no permission, a disk that can only be read, the folder gone), where another
// folder may still take it.
bool FolderTakesNoFile(DWORD error);

// Whether the last error of a page that could not be saved leaves the page to be kept in another
// folder (the user's temporary folder): every cause but no memory to code it, which fails the
// same anywhere.
bool KeepsNoneOfThePage(DWORD error);

// Whether the last error of a page that could not be written says its disk or a limit refused
// the room (a full disk, a quota, a file-size limit), where another folder may still take it.
bool RoomRefused(DWORD error);

// One page of the PDF being built (page 1 starts the document at `pdfPath`): 1, or -1 when
// the page could not be written (the caller abandons the document; the last error says why).
// `dib` is consumed.
int WritePdfPage(IMGBITMAP* bitmap, const std::string& pdfPath, int dpi, int imageType, HGLOBAL dib,
                 int page);

// Ends the PDF being built (platform::pdf::EndFileCuttingBack: a page that failed is cut off,
// and LastFinishedDocument tells where the whole pages are kept, and how many); true when it
// has a name, which `pdfName` (in the job's folder) then is. A free name taken beside a taken one
// is noted with the name taken in the job's SavedElsewhere; a whole document that no name could be
// given goes to the user's temporary folder (the job's KeptInTemp, KeptForNoName), or, where it
// could not, stays where it was written (KeptFile). With `inTempFolder` (a document written
// there), it stays where it was written. The last error says why an end failed.
bool EndPdf(PageJob& job, std::string& pdfName, bool inTempFolder = false);

}  // namespace mervo
