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

// Ends the open document as _pdfEndFile does, but a document whose end does not go after its
// pages (a full disk, a quota, a file-size limit, a disk that reports an error or can only be
// read, a stick gone), or one a page's write failed in, is rescued rather than thrown away: its
// whole pages go where they fit, the most pages first, and for each count of pages the places
// are tried in this order: its own file, cut back to them where a cut frees room (a want of
// room), with the end after them; the keep folder (`keepFolder`, a path, drive or host), from
// what is held of the document; then, where the disk or a quota is full and every byte of the
// file is held in memory, its own file goes to give its room back, and a new file of the pages
// held is written under its name in its folder, else in the keep folder. A document ended with
// fewer pages holds them byte for byte as a document of only those pages does. Where no place
// takes even its first page, its whole pages stay on the disk without a name, as a document
// without its end (LastFinishedDocument: placement Kept, `unended`): nothing that holds whole
// pages is removed before a file holding them has its name somewhere.
// The answer is 1 when the document got a name in its own folder; otherwise 0 with the last error
// the first failure's, and LastFinishedDocument() says where the pages are (in the keep folder:
// placement Kept and inKeepFolder), how many, and why the others were cut.
// A whole document whose end went in but that could be given no name in its own folder (its file
// taken from there each time it was written, a rename that failed) is written to the keep folder
// under its file name (a free name beside a taken one), and its own folder's temporary goes;
// where that fails too, it stays where it was written.
int EndFileCuttingBack(const std::string& keepFolder = {});

// The memory the writer keeps for what it holds of documents (bytes): while a document is
// written at most 256 MiB (a larger document, or one the memory cannot hold, is held by its file
// alone); between documents at most 16 MiB, the room of a small one kept for the next.
std::size_t HeldMemory();

// Lowers what the writer may hold of a document in memory, for the whole process (never above
// 256 MiB): a document larger is held by its file alone, as one the memory cannot hold.
void LimitHeldBytes(std::size_t bytes);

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
// EndFileCuttingBack was given, not where it was written. `unended`: the document (placement
// Kept) is its whole pages without the document's end, which found no place.
struct FinishedDocument {
  std::string path;
  platform::Placement placement = platform::Placement::None;
  int pages = 0;
  DWORD cutFor = 0;
  bool inKeepFolder = false;
  bool unended = false;
  // The document's end did not go after its pages where they were written (a want of room, a
  // disk error): it was made again elsewhere, or not at all; otherwise it had its end and only
  // its name failed.
  bool unfinishedInPlace = false;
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
