// The PDF-writer calls: a scanned batch becomes one PDF file, page by page.
//
// A job writes a document like this:
//
//   _pdfSetPath("c:\\Scans\\20260105-090005.pdf");   // where the file goes
//   _pdfStartFile(2);                                  // starts it (replaces no file)
//   for each page:
//     _pdfStartPage(n, kind, width, height, xdpi, ydpi);  // kind 0 line art, 1 grey, 2 colour
//     _pdfLineart(&image);      // kind 0: the rows coded CCITT Group 4 (/CCITTFaxDecode)
//     _jpegWriteImage(&image);  // kinds 1, 2: the rows coded JPEG (/DCTDecode)
//     _pdfEndPage();
//   _pdfEndFile();              // the file takes its name
//
// and `platform::pdf::Abandon()` (platform/pdf.h) closes and deletes a document that will not
// be finished (a cancelled or failed job).
//
// The writer streams: each image is coded and written to the file as its page is added, so a
// long batch never sits in memory. Each page ends with what a reader needs to open the document
// of the pages so far (an incremental update: the page tree as it stands, a cross-reference
// section, a trailer), and a page counts as whole only once that is in the file: cut after any
// whole page, the file is a finished document of those pages. The coded data is
// embedded as it comes from libtiff's Group 4 coder and from libjpeg; a PDF reader decodes it.
// A page's MediaBox is its size in pixels over its resolution, in points (pixels / dpi × 72),
// and the image fills it.
//
// Each call answers 1 on success and 0 on failure with the thread's last error set:
// ERROR_INVALID_PARAMETER for bad arguments, ERROR_INVALID_FUNCTION for a call out of order,
// ERROR_PATH_NOT_FOUND or ERROR_ACCESS_DENIED when the file cannot be made, ERROR_DISK_FULL,
// ERROR_FILE_TOO_LARGE (a file size limit) or ERROR_WRITE_FAULT when writing fails. After a
// write failure the document is dead: every call but _pdfEndFile fails, and _pdfEndFile deletes
// the file (platform::pdf::CutToWholePages and EndFileCuttingBack keep its whole pages instead).
// A page started and never ended is dropped at _pdfEndFile.
// _pdfEndFile with no finished page fails and leaves no file behind.
//
// The document is written to a writer's temporary beside its name (platform/writer_temp.h:
// hidden, ending ".part") and takes the name at _pdfEndFile once it is whole, so the name never
// holds half a PDF, not even after the process was killed; _pdfStartFile removes what killed
// writers left in the folder. A file or a link at the name (there before, or come meanwhile) is
// never replaced nor followed: the document takes the first free "<name> (<n>).pdf" beside it.
// Where no name at all can be given, _pdfEndFile fails and the whole document stays where it
// was written. `platform::pdf::LastFinishedDocument()` says where the document went.
//
// There is one document per process, as the library had; the calls are thread-safe but one
// job at a time is meant to use them.
#pragma once

#include "win/types.h"

// How PDFIMAGE::order lays out 24-bit pixels.
#define PDFIMAGE_BGR 0  // blue, green, red: a device-independent bitmap's order
#define PDFIMAGE_RGB 1

// One page image as the writer reads it (the caller's pixels, not copied).
struct PDFIMAGE {
  LONG width;         // pixels per row
  LONG height;        // rows
  UINT bitsPerPixel;  // 1, 4, 8 or 24
  // Bytes from one row to the next one below it: at least what `width` pixels need; negative
  // when the rows are stored bottom row first (then `bits` still points at the top row).
  LONG stride;
  const BYTE* bits;  // the top row
  // 1, 4 and 8 bits: 2^bitsPerPixel entries of blue, green, red, reserved (a DIB's palette),
  // or null: 1 bit with 1 = black, 4 and 8 bits grey levels (0 black).
  const BYTE* palette;
  UINT order;  // 24 bits: PDFIMAGE_BGR or PDFIMAGE_RGB
};

// Page kinds of _pdfStartPage.
#define PDF_PAGE_LINEART 0
#define PDF_PAGE_GREY 1
#define PDF_PAGE_COLOUR 2

// Sets the Windows path of the next document (mapped under the root); no file is touched.
int _pdfSetPath(LPCSTR path);
// Creates the document at the path set. `mode` is the caller's document mode (the jobs pass 2);
// it does not change what is written. A document still open is abandoned first.
int _pdfStartFile(int mode);
// Starts page `page` (from 1) of `kind`, `width` × `height` pixels at `xdpi` × `ydpi`
// (each side at most 65500 pixels, the resolutions above 0).
int _pdfStartPage(int page, int kind, LONG width, LONG height, LONG xdpi, LONG ydpi);
// The image of a line-art page: 1 bit per pixel, the page's width and height.
int _pdfLineart(const PDFIMAGE* image);
// The image of a grey (4 or 8 bits: grey levels or a palette) or colour (24 bits, or 4 and 8
// bits with a colour palette) page, the page's width and height. A grey page whose palette has
// colours is written in colour.
int _jpegWriteImage(const PDFIMAGE* image);
// Ends the page: its content and page objects follow its image.
int _pdfEndPage();
// Gives the document its name and closes it. A page started but not ended is dropped.
int _pdfEndFile();
