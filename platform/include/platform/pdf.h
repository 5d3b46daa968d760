// Linux-only controls of the PDF writer (win/pdf.h), and the page coders it uses, which other
// facilities may share: Group 4 through libtiff and JPEG through libjpeg, from rows in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/writer_temp.h"
#include "win/pdf.h"

namespace platform::pdf {

// Closes the open document, if any, and deletes its file (only the file this writer created:
// a file put in its place meanwhile stays). Answers true when a document was open.
bool Abandon();

// Cuts the open document back to the end of its last whole page: a page that could not be
// written (a full disk, a file-size limit) is dropped with the room it took, and _pdfEndFile
// then ends the document with the pages before it, as a document of only those pages ends.
// False (last error set) when no document is open, it has no whole page, or the cut failed.
bool CutToWholePages();

// Ends the open document as _pdfEndFile does, but where its end (page tree, cross-reference
// table, trailer) does not fit (a full disk, a file-size limit), or a page's write failed for want
// of room, the document is cut back to its last whole page, and a page more at a time, each cut
// freeing the room the page took, until the end fits: it then ends with the pages left, byte for
// byte as a document of only those pages ends. Only where no page is left does it fail as
// _pdfEndFile does. LastFinishedDocument() tells how many pages the document kept and why the
// others were cut.
// With `keepFolder` (a path, drive or host), a whole document that could be given no name in its
// own folder (its file taken from there each time it was written, a rename that failed) is
// written there instead, under its file name (a free name beside a taken one), and its own
// folder's temporary goes: the end still fails with the cause, and LastFinishedDocument() says
// where it is (placement Kept, inKeepFolder). Where that fails too, the document stays where it
// was written, as without. So too a document whose file takes no end at all (no room for one
// even after the cuts, a disk that reports an error): its whole pages, ended, go there.
int EndFileCuttingBack(const std::string& keepFolder = {});

// The memory the writer keeps for what it holds of documents (bytes): while a document is
// written at most 256 MiB (a larger document, or one the memory cannot hold, is held by its file
// alone); between documents at most 16 MiB, the room of a small one kept for the next.
std::size_t HeldMemory();

// The host path of the open document; empty when none is open.
std::string OpenDocumentPath();

// Where the last _pdfEndFile left its document: the host path of the file and how it got
// there: the name asked for (AsAsked); a free name beside it because a file or a link had that
// name (FreeName, "<name> (<n>).pdf"); or, when no name could be given at all, the path it was
// written to, where the whole document stays (Kept, _pdfEndFile failed). None when that end
// kept no document (nothing was open, no page, a write failed).
// `pages` is the number of pages the document holds, the first ones written; `cutFor` is why
// EndFileCuttingBack cut whole pages off at the end (ERROR_DISK_FULL, ERROR_FILE_TOO_LARGE), 0
// when it cut none. `inKeepFolder`: the document (placement Kept) is in the keep folder
// EndFileCuttingBack was given, not where it was written.
struct FinishedDocument {
  std::string path;
  platform::Placement placement = platform::Placement::None;
  int pages = 0;
  DWORD cutFor = 0;
  bool inKeepFolder = false;
};
FinishedDocument LastFinishedDocument();

// Codes a 1-bit image as CCITT Group 4 (K = -1, no end-of-block, MSB first, black = 1 in the
// coded rows), as libtiff's coder writes a TIFF strip. Answers false (last error set) for an
// image that is not 1 bit per pixel or is larger than the writer takes.
bool EncodeG4(const PDFIMAGE& image, std::vector<std::uint8_t>& out);

// Codes a grey or colour image as baseline JPEG at `quality` (1..100) through libjpeg,
// handing the coded bytes to `sink` as they come (a false answer from the sink stops the
// coder). `colour` reports whether the result has three components. Answers false (last error
// set) for an image it cannot take or a coder or sink failure.
using ByteSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;
bool EncodeJpeg(const PDFIMAGE& image, int quality, const ByteSink& sink, bool* colour);

// The JPEG quality of _jpegWriteImage (that of the utility's own JPEG files).
constexpr int kJpegQuality = 90;

}  // namespace platform::pdf
