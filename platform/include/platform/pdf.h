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

// Cuts what follows the open document's last whole page off its file (a page that could not be
// written, a full disk's or a file-size limit's refusal), never a byte of a whole page: the room
// that page took comes free, and the file is again the finished document of the pages before
// it. False (last error set) when no document is open, it has no whole page, or the cut failed.
bool CutToWholePages();

// Ends the open document as _pdfEndFile does, but a document a page's write failed in is not
// thrown away: what follows its last whole page is cut off and the document of its whole pages
// takes its name. Where it can be given no name in its own folder (its file taken from there each
// time it was written, a rename that failed, a disk that failed), or its file is not that
// document (the disk refused the cut), the keep folder (`keepFolder`, a path, drive or host; none
// when empty) takes a finished copy of every whole page (from what is held of the document, else
// from its file), and where that folder refuses the room, of the most pages that fit in what it
// took (a few tries, each at most half the one before past the second). The rule: no block that
// holds bytes of a whole page is freed until a finished copy of those pages has its name, made
// sure by its folder's flush; a copy in memory does not count, since on a full disk another
// program takes freed room at once. So the own file goes only once a copy of all its pages has
// its name; otherwise it stays where it was written, under its temporary name, a finished
// document of its whole pages.
// The answer is 1 when the document got a name in its own folder; otherwise 0 with the last error
// the first failure's, and LastFinishedDocument() says where the pages are and how many.
int EndFileCuttingBack(const std::string& keepFolder = {});

// The memory the writer keeps for what it holds of documents (bytes): while a document is
// written at most 256 MiB (a larger document, or one the memory cannot hold, is held by its file
// alone); between documents at most 16 MiB, the room of a small one kept for the next.
std::size_t HeldMemory();

// The host path of the open document; empty when none is open.
std::string OpenDocumentPath();

// Where the last end left the document's pages, one outcome; each place holds a finished
// document a reader opens:
//   None          nothing of it was kept (nothing was open, no whole page, or the end failed
//                 without a rescue);
//   Named         under the name asked for (placement AsAsked) or, a file or a link having that
//                 name, a free one beside it (FreeName, "<name> (<n>).pdf");
//   NamedUnsure   so, but the disk reported an error after the name: to be checked;
//   NoName        no name could be given in its folder: in the keep folder (`inKeepFolder`), else
//                 where it was written;
//   InKeepFolder  a copy of its first `pages` in the keep folder: of every whole page where its
//                 own file was not that document (the disk refused the cut), else of fewer pages
//                 or with a name not made sure, and every whole page then stays where it was
//                 written as `whole` says (none there when it could not be kept).
// `path` is the document's host path, `pages` the whole pages it holds, counted from what is in
// the file.
struct FinishedDocument {
  enum class Outcome { None, Named, NamedUnsure, NoName, InKeepFolder };
  Outcome outcome = Outcome::None;
  std::string path;
  int pages = 0;
  platform::Placement placement = platform::Placement::None;  // Named, NamedUnsure
  bool inKeepFolder = false;                                  // NoName
  struct Pages {
    std::string path;
    int pages = 0;
  } whole;  // InKeepFolder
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
