// The printer side of a copy: finding the MFP's own printer, the settings record a copy
// prints with, and printing the copy's page files through a printer device context.
//
// The copy job asks FindMfpPrinter for the printer (the name HKLM's scanner key gives in
// PRINTER_NAME, on a port whose name begins with "usb"); after scanning it makes the job's
// record with MakeCopyRecord (a copy of the printer's stored record with the copy's scale,
// portrait, one copy and the scan's paper: the printer's own settings are never changed)
// and hands it with the pages to PrintCopyPages, which prints files 1..N with copies and
// collation as CopyPrintOrder lays them out, each at its scanned size. When no device
// context can be had for the record, a second one (the printer by name, the job's record
// with the printer's stored orientation) prints each page stretched to the whole page.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win/imagekit.h"
#include "win/types.h"
#include "win/wingdi.h"

namespace mervo {

// The MFP printer's name, empty when no local printer matches. Of several that match the
// last one listed wins.
std::u16string FindMfpPrinter();
// The printer check at the start of a copy: the MFP printer's name, or empty. On systems
// other than NT there must also be a default printer with a name of 3 or more characters.
std::u16string CheckMfpPrinter(bool ntFamily);

// The paper size a scan size prints on: 0 A4, 1 Letter, 2 B5, 3 A5, anything else A4.
SHORT CopyPaperSize(int scanSizeIndex);
// The job's settings record (see above); with the driver's private part present its own
// copies, pages per sheet and image scale are reset too. Empty when the printer cannot be
// read.
// storedOrientation, when given, receives the stored record's orientation (portrait when
// there is none).
std::vector<BYTE> MakeCopyRecord(const std::u16string& printer, int scale, int scanSizeIndex,
                                 SHORT* storedOrientation = nullptr);

// The size a page is reduced to before the fallback path stretches it onto the page: A4,
// Letter and B5 scans above 150 dpi printed above 200 % go to 150 dpi. False: as scanned.
bool FallbackSize(int scanSizeIndex, int scanDpi, int scale, LONG* width, LONG* height);

// The file printed in each pass: with collate 1..N per copy, else each file `copies` times.
std::vector<int> CopyPrintOrder(int files, int copies, bool collate);

struct CopyPrintJob {
  std::u16string printer;
  std::vector<BYTE> record;  // from MakeCopyRecord
  int files = 0;             // page files 1..files
  int copies = 1;
  bool collate = false;
  int scanDpi = 300;
  int scanSizeIndex = 0;
  int scale = 100;
  SHORT storedOrientation = 1;  // the fallback path prints with the stored orientation
  // Cards on the last sheet of a 2-in-1 card copy: with one card, the last file's pages
  // are moved by the card offset.
  int lastSheetCards = 0;
  // Loads file n into the (empty) bitmap; the print stage frees it after its pass.
  std::function<bool(int file, IMGBITMAP* bitmap)> load;
  // Makes the job's device context (CreateDCW "WINSPOOL" by default).
  std::function<HDC(const std::u16string& printer, const DEVMODEW* record)> createDC;
};

struct CopyPrintResult {
  bool printerOpened = false;  // a device context was had
  bool fallback = false;       // printed by the fallback path, stretched to the page
  int pagesPrinted = 0;
  int pagesFailed = 0;  // passes whose file could not be loaded or printed
  bool ended = false;   // the document was ended (not aborted)
  // 0, or the message to show once: kScanPrintError when a page failed or the document was lost.
  int message = 0;
};

CopyPrintResult PrintCopyPages(const CopyPrintJob& job);

}  // namespace mervo
