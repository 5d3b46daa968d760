// The PDF document being written: one per process, streamed to its file page by page.
//
// Object numbers: 1 the catalog and 2 the page tree, both written last (the tree lists every
// page); then per page its image, the image's length when the coder streams (JPEG), its content
// stream and the page itself. Only the objects' offsets, and where each whole page ends, stay in
// memory until the cross-reference table is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "page_image.h"
#include "platform/last_error.h"
#include "platform/pdf.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "platform/writer_temp.h"
#include "win/base.h"

namespace platform::pdf {

namespace {

// The platform's map for a step of writing; EEXIST (a file made exclusively) says the file
// exists.
DWORD ErrorFrom(int err, const std::string& path = std::string()) {
  return err == EEXIST ? ERROR_FILE_EXISTS : platform::WriteErrorFromErrno(err, path);
}

// A PDF number for a length in points: at most four decimals, no trailing zeros.
std::string Points(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  std::string s = text;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

class Document {
 public:
  int SetPath(LPCSTR path) {
    if (!path || !*path) return Fail(ERROR_INVALID_PARAMETER);
    path_ = platform::HostPathA(path);
    return 1;
  }

  int StartFile() {
    if (path_.empty()) return Fail(ERROR_INVALID_FUNCTION);
    Close(true);
    // The document is written to a writer's temporary beside the final name and takes a name
    // only when it is whole (_pdfEndFile), so a killed job never leaves half a PDF under a
    // finished name; what killed writers left in the folder goes first. A name taken now or
    // later is left to its owner: the document then takes a free name beside it at the end.
    if (path_.back() == '/') return Fail(ERROR_PATH_NOT_FOUND);
    const std::size_t slash = path_.rfind('/');
    platform::RemoveDeadWriterTemps(slash == std::string::npos ? "." : path_.substr(0, slash + 1));
    platform::WriterTemp temp;
    if (!temp.Create(path_)) return Fail(ErrorFrom(errno, path_));
    // The document is written through the temporary's own descriptor, which holds its lock until
    // the document has its name.
    temp_ = std::move(temp);
    open_ = true;
    buffer_.clear();
    buffer_.reserve(kBufferBytes);
    held_.clear();
    holding_ = true;
    openPath_ = path_;
    offset_ = 0;
    flushed_ = 0;
    failed_ = false;
    error_ = 0;
    offsets_.assign(3, 0);  // 0 unused, 1 catalog, 2 page tree
    pages_.clear();
    inPage_ = false;
    // The binary comment tells transfer programs that the file is not text.
    Write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    return Healthy();
  }

  int StartPage(int page, int kind, LONG width, LONG height, LONG xdpi, LONG ydpi) {
    if (!open_ || failed_) return Fail(ERROR_INVALID_FUNCTION);
    if (page < 1 || kind < PDF_PAGE_LINEART || kind > PDF_PAGE_COLOUR || width < 1 || height < 1 ||
        width > kMaxSide || height > kMaxSide || xdpi < 1 || ydpi < 1)
      return Fail(ERROR_INVALID_PARAMETER);
    // A page started and never ended is dropped: its image stays an unused object.
    inPage_ = true;
    imageObject_ = 0;
    kind_ = kind;
    width_ = width;
    height_ = height;
    xdpi_ = xdpi;
    ydpi_ = ydpi;
    return 1;
  }

  int Lineart(const PDFIMAGE* image) {
    if (!ReadyForImage(image, PDF_PAGE_LINEART)) return 0;
    if (image->bitsPerPixel != 1) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<std::uint8_t> coded;
    if (!EncodeG4(*image, coded)) return 0;
    int object = BeginObject();
    Write("<< /Type /XObject /Subtype /Image /Width " + std::to_string(width_) + " /Height " +
          std::to_string(height_) +
          " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode"
          " /DecodeParms << /K -1 /Columns " +
          std::to_string(width_) + " /Rows " + std::to_string(height_) +
          " /BlackIs1 false >> /Length " + std::to_string(coded.size()) + " >>\nstream\n");
    Write(coded.data(), coded.size());
    Write("\nendstream\nendobj\n");
    if (!Healthy()) return 0;
    imageObject_ = object;
    return 1;
  }

  int Jpeg(const PDFIMAGE* image) {
    if (!ReadyForImage(image, -1)) return 0;
    if (image->bitsPerPixel == 1) return Fail(ERROR_INVALID_PARAMETER);
    // The colour space is known only once the palette was looked at, and the length only at
    // the end: the dictionary names the length as an object written after the stream.
    const bool colour = HasColours(*image);
    int object = BeginObject();
    int lengthObject = NewObject();
    Write("<< /Type /XObject /Subtype /Image /Width " + std::to_string(width_) + " /Height " +
          std::to_string(height_) +
          (colour ? " /ColorSpace /DeviceRGB" : " /ColorSpace /DeviceGray") +
          " /BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(lengthObject) +
          " 0 R >>\nstream\n");
    const std::uint64_t start = offset_;
    bool ok = EncodeJpeg(
        *image, kJpegQuality,
        [this](const std::uint8_t* data, std::size_t size) {
          Write(data, size);
          return !failed_;
        },
        nullptr);
    if (!ok) {
      // The stream is cut off: the file cannot be finished. A write that failed says why; a
      // coder that failed has set the last error itself.
      if (failed_) return Fail(WriteError());
      failed_ = true;
      return 0;
    }
    const std::uint64_t length = offset_ - start;
    Write("\nendstream\nendobj\n");
    BeginObject(lengthObject);
    Write(std::to_string(length) + "\nendobj\n");
    if (!Healthy()) return 0;
    imageObject_ = object;
    return 1;
  }

  int EndPage() {
    if (!open_ || failed_ || !inPage_ || !imageObject_) return Fail(ERROR_INVALID_FUNCTION);
    const std::string w = Points(double(width_) * 72.0 / double(xdpi_));
    const std::string h = Points(double(height_) * 72.0 / double(ydpi_));
    const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im1 Do Q\n";
    int contentObject = BeginObject();
    Write("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
          "endstream\nendobj\n");
    int pageObject = BeginObject();
    Write("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
          "] /Resources << /XObject << /Im1 " + std::to_string(imageObject_) +
          " 0 R >> >> /Contents " + std::to_string(contentObject) + " 0 R >>\nendobj\n");
    inPage_ = false;
    imageObject_ = 0;
    // The page leaves the process now: a long batch never piles up in a buffer.
    Flush();
    if (!Healthy()) return 0;
    // The file is whole up to here: a later page that cannot be written, or an end that does
    // not fit after this page, is cut off back to this point (CutToWholePages, EndFile).
    pages_.push_back({pageObject, flushed_, offsets_.size()});
    return 1;
  }

  // Cuts the document back to the end of its last whole page, dropping a page that could not be
  // written (and the room it took on the disk), so that _pdfEndFile can end it with the pages
  // before. The file's end then lists only those pages.
  int CutToWholePages() {
    if (!open_ || pages_.empty()) return Fail(ERROR_INVALID_FUNCTION);
    return CutTo(pages_.size());
  }

  // Ends the document. With `cutBack`, an end that does not fit (a full disk, a file-size
  // limit) cuts the document back a whole page at a time, each cut freeing the room that page
  // took, until the end fits after the pages left; none left, it fails as without. A whole
  // document that gets no name goes to `keepFolder` (a host folder; none when empty), else it
  // stays where it was written; one whose file takes no end at all goes there too.
  int EndFile(bool cutBack, const std::string& keepFolder = {}) {
    finished_ = platform::pdf::FinishedDocument{};
    if (!open_) return Fail(ERROR_INVALID_FUNCTION);
    const std::size_t written = pages_.size();
    cutFor_ = 0;
    endStart_ = offset_;  // past the last whole page when a page's write failed
    for (;;) {
      if (!failed_ && !pages_.empty()) WriteEnd();
      if (!failed_ && !pages_.empty()) break;
      const DWORD error = failed_ ? WriteError() : ERROR_INVALID_FUNCTION;
      // A page started but not ended goes first, then the last whole page.
      const std::size_t keep = pages_.empty()                  ? 0
                               : endStart_ > pages_.back().end ? pages_.size()
                                                               : pages_.size() - 1;
      if (!cutBack || !failed_ || !OutOfRoom(error_) || keep == 0 || !CutTo(keep)) {
        if (cutBack && failed_ && EndInKeepFolder(keepFolder, written)) return Fail(error);
        Close(true);
        return Fail(error);
      }
      cutFor_ = error;
    }
    open_ = false;
    buffer_.clear();
    // The whole document takes its name, or the first free name beside it when a file or a
    // link has the name: nothing there is replaced, and the document is never thrown away. The
    // name is given to the flushed file, and the folder is flushed after it.
    // A temporary another program took from the folder while the document was written (a
    // cleaner) is written anew from what is held of the document, never read back from a file
    // the file system may have lost since (FAT through FUSE sends later writes astray).
    if (holding_ && !temp_.NameHoldsFile()) WriteAnewFromHeld();
    platform::Placement placement = platform::Placement::None;
    int err = 0;
    if (!temp_.GiveNewFileMode())
      err = errno;
    else if (!temp_.TakeFreeName(openPath_, &placement))
      err = errno;
    else if (!temp_.Close())
      err = errno;
    // Where no name could be given (or a step after it failed) the whole document stays where
    // it is, kept; its place is told only when it was checked to hold it.
    if (err != 0 && temp_.IsPublished()) {
      // Named, but the folder's flush after it failed: the document is there under its name.
      temp_.Close();
      finished_ = {temp_.Path(), placement};
    } else if (err != 0) {
      // In the keep folder, when it takes it; its temporary here then goes.
      std::string elsewhere;
      if (!keepFolder.empty() && CopyInto(keepFolder, &elsewhere)) {
        temp_.Discard();
        finished_ = {elsewhere, platform::Placement::Kept};
        finished_.inKeepFolder = true;
      } else {
        const bool kept = temp_.Keep();
        finished_ = kept ? platform::pdf::FinishedDocument{temp_.Path(), platform::Placement::Kept}
                         : platform::pdf::FinishedDocument{};
      }
    } else {
      finished_ = {temp_.Path(), placement};
    }
    if (finished_.placement != platform::Placement::None) {
      finished_.pages = static_cast<int>(pages_.size());
      if (pages_.size() < written) finished_.cutFor = cutFor_;
    }
    openPath_.clear();
    ReleaseHeld();
    return err == 0 ? 1 : Fail(ErrorFrom(err));
  }

  // Closes the file; with `remove`, deletes it. Answers whether a file was open.
  bool Close(bool remove) {
    if (!open_) return false;
    open_ = false;
    buffer_.clear();
    if (remove)
      temp_.Discard();
    else
      temp_.Close();
    openPath_.clear();
    ReleaseHeld();
    inPage_ = false;
    return true;
  }

  std::string OpenPath() const { return open_ ? openPath_ : std::string(); }
  platform::pdf::FinishedDocument Finished() const { return finished_; }

 private:
  // A whole page: its page object, and the file's size and the objects at its end.
  struct WholePage {
    int object;
    std::uint64_t end;
    std::size_t objects;
  };

  // Writes the whole document, from what is held of it (else from the file the writer holds),
  // into `folder` (a host path) under its file name, or the first free name beside a taken one:
  // whether it got a name there (`path` then is it). What it wrote there goes when it got none.
  bool CopyInto(const std::string& folder, std::string* path) {
    if (!temp_.IsOpen()) return false;
    *path = platform::WriteFileWithFreeName(folder, openPath_, [this](int fd) {
      const int copied =
          holding_ ? platform::WriteAll(fd, held_.data(), held_.size()) : temp_.CopyContentTo(fd);
      struct stat st {};
      if (copied != 0) return copied;
      if (::fstat(fd, &st) != 0) return errno;
      return std::uint64_t(st.st_size) == flushed_ ? 0 : EIO;  // not the whole document
    });
    return !path->empty();
  }

  // Where the file takes no end at all (no room for one after its last page, a disk that reports
  // an error), the document's whole pages, its end made in memory, are kept in `keepFolder` (a
  // host folder; none when empty) when the document is held: whether it went there. Its
  // temporary here then goes.
  bool EndInKeepFolder(const std::string& keepFolder, std::size_t written) {
    if (keepFolder.empty() || !holding_ || pages_.empty() || !CutTo(pages_.size())) return false;
    heldOnly_ = true;
    WriteEnd();
    heldOnly_ = false;
    std::string elsewhere;
    if (failed_ || !holding_ || !CopyInto(keepFolder, &elsewhere)) return false;
    temp_.Discard();
    open_ = false;
    buffer_.clear();
    finished_ = {elsewhere, platform::Placement::Kept, static_cast<int>(pages_.size()),
                 pages_.size() < written ? cutFor_ : 0, true};
    openPath_.clear();
    ReleaseHeld();
    return true;
  }

  // Puts the held document in a new temporary beside the name in place of the one that was
  // taken; where that fails, the taken one stays for the publish to write anew.
  void WriteAnewFromHeld() {
    platform::WriterTemp fresh;
    if (fresh.Create(openPath_) &&
        platform::WriteAll(fresh.Descriptor(), held_.data(), held_.size()) == 0)
      temp_ = std::move(fresh);
  }

  // Whether a write's errno says the disk or a limit refused the room (which cutting pages
  // frees), not that the disk failed.
  static bool OutOfRoom(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

  // Cuts the document back to the end of its first `pages` whole pages (the room past it is
  // freed), as a document of only those pages stands before its end.
  int CutTo(std::size_t pages) {
    const WholePage& last = pages_[pages - 1];
    buffer_.clear();
    if (::ftruncate(temp_.Descriptor(), static_cast<off_t>(last.end)) != 0) {
      const int err = errno;
      failed_ = true;
      error_ = err;
      return Fail(ErrorFrom(err));
    }
    offset_ = flushed_ = last.end;
    if (holding_) held_.resize(last.end);
    offsets_.resize(last.objects);
    pages_.resize(pages);
    failed_ = false;
    error_ = 0;
    inPage_ = false;
    imageObject_ = 0;
    return 1;
  }

  // The page tree, the catalog, the cross-reference table and the trailer, flushed.
  void WriteEnd() {
    endStart_ = offset_;
    BeginObject(2);
    Write("<< /Type /Pages /Count " + std::to_string(pages_.size()) + " /Kids [");
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      Write(i % 8 ? " " : "\n");
      Write(std::to_string(pages_[i].object) + " 0 R");
    }
    Write(" ] >>\nendobj\n");
    BeginObject(1);
    Write("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    const std::uint64_t xref = offset_;
    Write("xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n");
    char entry[32];
    for (std::size_t i = 1; i < offsets_.size(); ++i) {
      std::snprintf(entry, sizeof entry, "%010" PRIu64 " 00000 n \n", offsets_[i]);
      Write(entry);
    }
    Write("trailer\n<< /Size " + std::to_string(offsets_.size()) + " /Root 1 0 R >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n");
    Flush();
  }

  static int Fail(DWORD error) {
    SetLastError(error);
    return 0;
  }

  int Healthy() { return failed_ ? Fail(WriteError()) : 1; }

  // The first write that failed, by its cause (a full disk, a file size limit).
  void Failed(int err) {
    if (!failed_ || !error_) error_ = err;
    failed_ = true;
  }
  DWORD WriteError() const { return error_ ? ErrorFrom(error_) : ERROR_WRITE_FAULT; }

  bool ReadyForImage(const PDFIMAGE* image, int kind) {
    if (!open_ || failed_ || !inPage_ || imageObject_) return Fail(ERROR_INVALID_FUNCTION);
    bool kindFits = kind < 0 ? kind_ != PDF_PAGE_LINEART : kind_ == kind;
    if (!kindFits) return Fail(ERROR_INVALID_FUNCTION);
    if (!image || !CheckImage(*image) || image->width != width_ || image->height != height_)
      return Fail(ERROR_INVALID_PARAMETER);
    return true;
  }

  int NewObject() {
    offsets_.push_back(0);
    return int(offsets_.size() - 1);
  }
  // Starts object `number` (a new one when 0) at the current offset.
  int BeginObject(int number = 0) {
    if (!number) number = NewObject();
    offsets_[std::size_t(number)] = offset_;
    Write(std::to_string(number) + " 0 obj\n");
    return number;
  }

  // Bytes go into the buffer, and to the file when it is full (and at each page's end); a block
  // as large as the buffer (an image's data) goes to the file as it is, after what is buffered.
  void Write(const void* data, std::size_t size) {
    if (failed_) return;
    offset_ += size;
    if (size >= kBufferBytes) {
      Flush();
      if (failed_) return;
      if (const int err = heldOnly_ ? 0
                                    : platform::WriteAllAt(temp_.Descriptor(), data, size,
                                                           static_cast<off_t>(flushed_));
          err != 0) {
        Failed(err);
        return;
      }
      Hold(data, size);
      flushed_ += size;
      return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    if (buffer_.size() >= kBufferBytes) Flush();
  }
  void Flush() {
    if (failed_ || buffer_.empty()) return;
    if (const int err = heldOnly_
                            ? 0
                            : platform::WriteAllAt(temp_.Descriptor(), buffer_.data(),
                                                   buffer_.size(), static_cast<off_t>(flushed_));
        err != 0) {
      Failed(err);
      return;
    }
    Hold(buffer_.data(), buffer_.size());
    flushed_ += buffer_.size();
    buffer_.clear();
  }
  // The held document goes once the document has its name. The room of a small one is kept for
  // the next (new memory costs a page fault a page), a large one's is given back.
  void ReleaseHeld() {
    if (held_.capacity() > kKeptHeldBytes)
      std::string().swap(held_);
    else
      held_.clear();
  }
  // What went to the file is held in memory too, until the document has its name: a file system
  // that loses a file another program deleted while it was written (FAT through FUSE) loses no
  // page of it. A document too large to hold is held by its file alone.
  void Hold(const void* data, std::size_t size) {
    if (!holding_) return;
    if (held_.size() + size > kHeldBytes) {
      holding_ = false;
      std::string().swap(held_);
      return;
    }
    held_.append(static_cast<const char*>(data), size);
  }
  void Write(const std::string& text) { Write(text.data(), text.size()); }
  void Write(const char* text) { Write(text, std::strlen(text)); }

  std::string path_;      // host path for the next StartFile
  std::string openPath_;  // host path the open document gets when it is finished
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 18;

  platform::WriterTemp temp_;         // where it is written until then
  bool open_ = false;                 // a document is being written
  std::vector<std::uint8_t> buffer_;  // bytes not yet in the file
  static constexpr std::size_t kHeldBytes = std::size_t{256} << 20;
  static constexpr std::size_t kKeptHeldBytes = std::size_t{16} << 20;
  std::string held_;  // the file's bytes, while holding_
  bool holding_ = true;
  bool heldOnly_ = false;       // writes go to what is held alone (an end the file takes not)
  std::uint64_t offset_ = 0;    // bytes of the document so far, the buffer's included
  std::uint64_t flushed_ = 0;   // bytes in the file
  std::uint64_t endStart_ = 0;  // where the end began, in the last try
  bool failed_ = false;
  int error_ = 0;     // errno of the first failed write
  DWORD cutFor_ = 0;  // why the end dropped pages
  platform::pdf::FinishedDocument finished_;
  std::vector<std::uint64_t> offsets_;  // by object number
  std::vector<WholePage> pages_;        // in order
  bool inPage_ = false;
  int imageObject_ = 0;
  int kind_ = 0;
  LONG width_ = 0, height_ = 0, xdpi_ = 0, ydpi_ = 0;
};

std::mutex g_mutex;
Document g_document;

}  // namespace

bool Abandon() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_document.Close(true);
}

bool CutToWholePages() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_document.CutToWholePages() != 0;
}

int EndFileCuttingBack(const std::string& keepFolder) {
  const std::string hostFolder = keepFolder.empty() ? std::string() : HostPathA(keepFolder);
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_document.EndFile(true, hostFolder);
}

std::string OpenDocumentPath() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_document.OpenPath();
}

FinishedDocument LastFinishedDocument() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_document.Finished();
}

}  // namespace platform::pdf

using platform::pdf::g_document;
using platform::pdf::g_mutex;

int _pdfSetPath(LPCSTR path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_document.SetPath(path);
}

int _pdfStartFile(int mode) {
  (void)mode;
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_document.StartFile();
}

int _pdfStartPage(int page, int kind, LONG width, LONG height, LONG xdpi, LONG ydpi) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_document.StartPage(page, kind, width, height, xdpi, ydpi);
}

int _pdfLineart(const PDFIMAGE* image) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_document.Lineart(image);
}

int _jpegWriteImage(const PDFIMAGE* image) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_document.Jpeg(image);
}

int _pdfEndPage() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_document.EndPage();
}

int _pdfEndFile() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_document.EndFile(false);
}
