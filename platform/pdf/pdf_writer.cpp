// The PDF document being written: one per process, streamed to its file page by page.
//
// Object numbers: 1 the catalog and 2 the page tree, both written last (the tree lists every
// page); then per page its image, the image's length when the coder streams (JPEG), its content
// stream and the page itself. Only the objects' offsets, and where each whole page ends, stay in
// memory until the cross-reference table is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "held_limit.h"
#include "page_image.h"
#include "platform/last_error.h"
#include "platform/pdf.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "platform/writer_temp.h"
#include "win/base.h"

namespace platform::pdf {

namespace {

using Outcome = FinishedDocument::Outcome;

FinishedDocument Told(Outcome outcome, std::string path, int pages) {
  FinishedDocument told;
  told.outcome = outcome;
  told.path = std::move(path);
  told.pages = pages;
  return told;
}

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

// What a document may be held in memory at the most, below the writer's own bound
// (held_limit.h).
std::atomic<std::size_t> g_heldLimit{SIZE_MAX};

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
    end_.clear();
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
    // The page leaves the process now: a long batch never piles up in a buffer. Its way to the
    // disk starts too, so that a file system that places data when it writes it (btrfs) places
    // each page apart from the next: a cut back to a page's end then frees the room of the pages
    // after it, where a place shared with them would stay taken as long as any of it is used.
    Flush();
    if (!Healthy()) return 0;
    ::sync_file_range(temp_.Descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE);
    // The file is whole up to here: a later page that cannot be written, or an end that does
    // not fit after this page, is cut off back to this point (CutToWholePages, EndFile).
    pages_.push_back({pageObject, flushed_, offsets_.size()});
    return 1;
  }

  // Cuts off what follows the document's last whole page (a page that could not be written, and
  // the room it took on the disk), so that _pdfEndFile can end it with the pages before. The
  // file's end then lists only those pages.
  int CutToWholePages() {
    if (!open_ || pages_.empty()) return Fail(ERROR_INVALID_FUNCTION);
    return CutPastWholePages();
  }

  // Ends the document. With `cutBack`, a document whose end does not go after its pages is
  // rescued (Rescue). A whole document that gets no name in its folder goes to the keep folder
  // (a host folder; none when empty), else it stays where it was written.
  int EndFile(bool cutBack, const std::string& keepFolder = {}) {
    finished_ = FinishedDocument{};
    if (!open_) return Fail(ERROR_INVALID_FUNCTION);
    endStart_ = offset_;  // past the last whole page when a page's write failed
    const bool endTried = !failed_ && !pages_.empty();
    if (endTried) WriteEnd();
    if (failed_ || pages_.empty()) {
      const DWORD error = failed_ ? WriteError() : ERROR_INVALID_FUNCTION;
      if (!cutBack || pages_.empty()) {
        Close(true);
        return Fail(error);
      }
      if (!Rescue(keepFolder, endTried)) return Fail(error);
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
    const int pages = static_cast<int>(pages_.size());
    if (err == 0 || temp_.IsPublished()) {
      // Named; where the folder's flush after it failed, the document is there to be checked.
      if (err != 0) temp_.Close();
      finished_ = Told(err == 0 ? Outcome::Named : Outcome::NamedUnsure, temp_.Path(), pages);
      finished_.placement = placement;
    } else if (std::string elsewhere;
               !keepFolder.empty() && !(elsewhere = CopyOut(keepFolder, endStart_, end_)).empty()) {
      // In the keep folder, when it takes it; its temporary here then goes.
      temp_.Discard();
      finished_ = Told(Outcome::NoName, elsewhere, pages);
      finished_.inKeepFolder = true;
    } else if (temp_.Keep()) {
      // Where it was written; its place is told only when it was checked to hold it.
      finished_ = Told(Outcome::NoName, temp_.Path(), pages);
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
  std::size_t HeldMemory() const { return held_.capacity(); }
  FinishedDocument Finished() const { return finished_; }

 private:
  // A whole page: its page object, and the file's size and the objects at its end.
  struct WholePage {
    int object;
    std::uint64_t end;
    std::size_t objects;
  };

  // Writes the document made of its first `length` bytes and `end` into `fd`: those bytes from
  // what is held of the document (else from the file the writer holds), then the end. 0, or the
  // errno of the step that failed (EIO for a file that does not hold the whole document then).
  int WriteDocument(int fd, std::uint64_t length, const std::string& end) const {
    const bool held = holding_ && held_.size() >= length;
    int error = held ? platform::WriteAll(fd, held_.data(), std::size_t(length))
                     : temp_.CopyContentTo(fd, length);
    if (error == 0) error = platform::WriteAll(fd, end.data(), end.size());
    struct stat st {};
    if (error != 0) return error;
    if (::fstat(fd, &st) != 0) return errno;
    return std::uint64_t(st.st_size) == length + end.size() ? 0 : EIO;  // not the whole document
  }

  // Writes the document made of its first `length` bytes and `end` into `folder` (a host path)
  // under its file name, or the first free name beside a taken one: the path it got there, empty
  // when it got none (what it wrote there then goes). A refusal's errno goes to `error`, and the
  // bytes the folder took before it to `took`.
  std::string CopyOut(const std::string& folder, std::uint64_t length, const std::string& end,
                      std::uint64_t* took = nullptr, int* error = nullptr) const {
    return platform::WriteFileWithFreeName(folder, openPath_, [&](int fd) {
      const int err = WriteDocument(fd, length, end);
      struct stat st {};
      if (took) *took = err != 0 && ::fstat(fd, &st) == 0 ? std::uint64_t(st.st_size) : 0;
      if (error) *error = err;
      return err;
    });
  }

  // The rescue of a document whose end did not go after its pages (EndFile): true when the end
  // then went after its whole pages in its own file, which takes its name as any document's;
  // otherwise finished_ says where its pages are.
  bool Rescue(const std::string& keepFolder, bool endTried) {
    // Its own file, where the room was refused: what follows the last whole page goes (a page
    // that failed), and the end after them. An end tried right after them already is not tried
    // again.
    if (OutOfRoom(error_) && !(endTried && endStart_ == pages_.back().end) && CutPastWholePages()) {
      WriteEnd();
      if (!failed_) return true;
    }
    // The keep folder: every whole page first, then the most pages that fit in what it took.
    std::size_t pages = pages_.size();
    std::string copy;
    for (int tries = 0; !keepFolder.empty() && pages > 0 && tries < kKeepTries; ++tries) {
      const WholePage& last = pages_[pages - 1];
      std::uint64_t took = 0;
      int error = 0;
      try {
        copy = CopyOut(keepFolder, last.end, EndOf(pages, last.objects, last.end), &took, &error);
        if (!copy.empty() || !OutOfRoom(error)) break;
        // Past the second try each is at most half the one before: one rescue writes at most a
        // few times the document.
        pages = MostPagesWithin(tries == 0 ? took : std::min(took, last.end / 2), pages - 1);
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    FinishedDocument told = Told(Outcome::InKeepFolder, copy, static_cast<int>(pages));
    if (!copy.empty() && pages == pages_.size()) {
      // A finished copy of every whole page has its name: the own file may go.
      temp_.Discard();
    } else {
      // The own file keeps every whole page, without the end and without a name.
      const FinishedDocument::Pages unended = KeepUnended();
      if (!copy.empty())
        told.unended = unended;
      else
        told = unended.pages > 0 ? Told(Outcome::Unended, unended.path, unended.pages)
                                 : FinishedDocument{};
    }
    Settle(told);
    return false;
  }
  static constexpr int kKeepTries = 6;

  // The most of the first `most` pages whose finished document is at most `bytes` long.
  std::size_t MostPagesWithin(std::uint64_t bytes, std::size_t most) const {
    std::size_t low = 0, high = most;  // the document of `low` pages fits; none past `high`
    while (low < high) {
      const std::size_t mid = (low + high + 1) / 2;
      const WholePage& last = pages_[mid - 1];
      if (last.end + EndOf(mid, last.objects, last.end).size() <= bytes)
        low = mid;
      else
        high = mid - 1;
    }
    return low;
  }

  // The document is over: the outcome is told, and what was held goes.
  void Settle(const FinishedDocument& finished) {
    finished_ = finished;
    open_ = false;
    buffer_.clear();
    openPath_.clear();
    ReleaseHeld();
  }

  // Keeps the own file where it is, without a name (WriterTemp::Keep): what follows its last
  // whole page is cut off where the cut is taken, nothing before it. Its whole pages, counted
  // from what the file holds; none when it could not be kept.
  FinishedDocument::Pages KeepUnended() {
    (void)CutPastWholePages();
    struct stat st {};
    const bool sized = ::fstat(temp_.Descriptor(), &st) == 0;
    if (!temp_.Keep() || !sized) {
      temp_.Close();
      return {};
    }
    int whole = 0;
    for (const WholePage& page : pages_)
      if (page.end <= std::uint64_t(st.st_size)) ++whole;
    return {temp_.Path(), whole};
  }

  // Puts the held document in a new temporary beside the name in place of the one that was
  // taken; where that fails, the taken one stays for the publish to write anew.
  void WriteAnewFromHeld() {
    platform::WriterTemp fresh;
    if (fresh.Create(openPath_) && WriteDocument(fresh.Descriptor(), endStart_, end_) == 0)
      temp_ = std::move(fresh);
  }

  // Whether a write's errno says the disk or a limit refused the room, not that the disk failed.
  static bool OutOfRoom(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

  // Cuts off what follows the last whole page (a page that failed, a part of an end), never a
  // byte of that page, so that its end can go after it.
  int CutPastWholePages() {
    const WholePage& last = pages_.back();
    const int fd = temp_.Descriptor();
    buffer_.clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return CutFailed(errno);
    if (std::uint64_t(st.st_size) > last.end && ::ftruncate(fd, off_t(last.end)) != 0)
      return CutFailed(errno);
    flushed_ = last.end;
    offset_ = last.end;
    offsets_.resize(last.objects);
    failed_ = false;
    error_ = 0;
    inPage_ = false;
    imageObject_ = 0;
    return 1;
  }
  int CutFailed(int err) {
    failed_ = true;
    error_ = err;
    return Fail(ErrorFrom(err));
  }

  // The end of the document of its first `pages` whole pages and `objects` objects, placed at
  // `at`: the page tree, the catalog, the cross-reference table and the trailer.
  std::string EndOf(std::size_t pages, std::size_t objects, std::uint64_t at) const {
    std::vector<std::uint64_t> offsets(offsets_.begin(),
                                       offsets_.begin() + std::ptrdiff_t(objects));
    std::string end;
    const auto begin = [&](std::size_t number) {
      offsets[number] = at + end.size();
      end += std::to_string(number) + " 0 obj\n";
    };
    begin(2);
    end += "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [";
    for (std::size_t i = 0; i < pages; ++i)
      end.append(i % 8 ? " " : "\n").append(std::to_string(pages_[i].object)).append(" 0 R");
    end += " ] >>\nendobj\n";
    begin(1);
    end += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const std::uint64_t xref = at + end.size();
    end += "xref\n0 " + std::to_string(objects) + "\n0000000000 65535 f \n";
    char entry[32];
    for (std::size_t i = 1; i < objects; ++i) {
      std::snprintf(entry, sizeof entry, "%010" PRIu64 " 00000 n \n", offsets[i]);
      end += entry;
    }
    end += "trailer\n<< /Size " + std::to_string(objects) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return end;
  }

  // The end after what was written, flushed. It is not held: what is held of the document stays
  // its pages, to which any of its ends is made again (EndOf).
  void WriteEnd() {
    endStart_ = offset_;
    Flush();
    if (failed_) return;
    try {
      end_ = EndOf(pages_.size(), offsets_.size(), offset_);
    } catch (const std::bad_alloc&) {
      return Failed(ENOMEM);
    }
    writingEnd_ = true;
    Write(end_.data(), end_.size());
    Flush();
    writingEnd_ = false;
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
      if (const int err =
              platform::WriteAllAt(temp_.Descriptor(), data, size, static_cast<off_t>(flushed_));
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
    if (const int err = platform::WriteAllAt(temp_.Descriptor(), buffer_.data(), buffer_.size(),
                                             static_cast<off_t>(flushed_));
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
      std::vector<std::uint8_t>().swap(held_);
    else
      held_.clear();
    end_.clear();
  }
  // What went to the file is held in memory too, until the document has its name: a file system
  // that loses a file another program deleted while it was written (FAT through FUSE) loses no
  // page of it. The pages alone are held, from the start of the file, never its end; a cut
  // leaves them whole. A document too large to hold, or one the memory cannot hold (out of
  // memory), is held by its file alone. The room grows by doubling up to kHeldBytes, never past
  // it.
  void Hold(const void* data, std::size_t size) {
    if (!holding_ || writingEnd_) return;
    const std::size_t at = std::size_t(flushed_);
    const std::size_t needed = std::max(held_.size(), at + size);
    const std::size_t most = std::min(kHeldBytes, g_heldLimit.load(std::memory_order_relaxed));
    if (needed > most) return StopHolding();
    try {
      if (held_.capacity() < needed)
        held_.reserve(std::min(most, std::max(needed, 2 * held_.capacity())));
    } catch (const std::bad_alloc&) {
      return StopHolding();
    }
    // Bytes written again after a cut take the place of those held there.
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::size_t over = std::min(size, held_.size() - std::min(held_.size(), at));
    std::copy(bytes, bytes + over, held_.begin() + std::ptrdiff_t(at));
    held_.insert(held_.end(), bytes + over, bytes + size);
  }
  void StopHolding() {
    holding_ = false;
    std::vector<std::uint8_t>().swap(held_);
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
  std::vector<std::uint8_t> held_;  // the file's bytes before its end, while holding_
  bool holding_ = true;
  bool writingEnd_ = false;     // the end is being written: it is not held
  std::string end_;             // the end written last, at endStart_
  std::uint64_t offset_ = 0;    // bytes of the document so far, the buffer's included
  std::uint64_t flushed_ = 0;   // bytes in the file
  std::uint64_t endStart_ = 0;  // where the end began, in the last try
  bool failed_ = false;
  int error_ = 0;  // errno of the first failed write
  FinishedDocument finished_;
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

void LimitHeldBytes(std::size_t bytes) {
  g_heldLimit.store(std::min(bytes, g_heldLimit.load()), std::memory_order_relaxed);
}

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

std::size_t HeldMemory() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_document.HeldMemory();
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
