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

// What a document may be held in memory at the most, below the writer's own bound
// (LimitHeldBytes).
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

  // Cuts the document back to the end of its last whole page, dropping a page that could not be
  // written (and the room it took on the disk), so that _pdfEndFile can end it with the pages
  // before. The file's end then lists only those pages.
  int CutToWholePages() {
    if (!open_ || pages_.empty()) return Fail(ERROR_INVALID_FUNCTION);
    return CutTo(pages_.size());
  }

  // Ends the document. With `cutBack`, a document whose end does not go after its pages is
  // rescued (Rescue): its whole pages go where they fit, the most pages first, the keep folder
  // (a host folder; none when empty) among the places tried; nothing that holds its whole pages
  // is removed before a file holding them has its name somewhere. A whole document that gets no
  // name in its folder goes to the keep folder, else it stays where it was written.
  int EndFile(bool cutBack, const std::string& keepFolder = {}) {
    finished_ = platform::pdf::FinishedDocument{};
    if (!open_) return Fail(ERROR_INVALID_FUNCTION);
    cutFor_ = 0;
    written_ = pages_.size();
    const std::size_t written = written_;
    endStart_ = offset_;  // past the last whole page when a page's write failed
    const bool endTried = !failed_ && !pages_.empty();
    if (endTried) WriteEnd();
    if (failed_ || pages_.empty()) {
      const DWORD error = failed_ ? WriteError() : ERROR_INVALID_FUNCTION;
      if (!cutBack || pages_.empty()) {
        Close(true);
        return Fail(error);
      }
      const Rescued rescued = Rescue(keepFolder, endTried);
      if (rescued == Rescued::Named) return 1;
      if (rescued != Rescued::InPlace) return Fail(error);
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
      if (!keepFolder.empty() && CopyInto(keepFolder, &elsewhere, endStart_, end_)) {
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
  std::size_t HeldMemory() const { return held_.capacity(); }
  platform::pdf::FinishedDocument Finished() const { return finished_; }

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
  // under its file name, or the first free name beside a taken one: whether it got a name there
  // (`path` then is it). What it wrote there goes when it got none. A dead writer's temporaries
  // there go first.
  bool CopyInto(const std::string& folder, std::string* path, std::uint64_t length,
                const std::string& end) {
    if (!temp_.IsOpen()) return false;
    *path = platform::WriteFileWithFreeName(folder, openPath_,
                                            [&](int fd) { return WriteDocument(fd, length, end); });
    return !path->empty();
  }

  // What the rescue of a document whose end did not go after its pages came to: its end went
  // after its pages in its own file (cut back), which then takes its name as any document's;
  // a new file of its pages took its name in the document's folder; its pages are in the keep
  // folder, or kept without a name; nothing is kept.
  enum class Rescued { InPlace, Named, Elsewhere, None };

  // The places the whole pages of such a document may go, tried in this order for each count of
  // pages, the most pages first:
  //   InPlace   its own file, cut back to them where a cut frees room (a disk or a limit that
  //             refused the room), the end after them;
  //   Keep      a new file in the keep folder, from what is held (else from its own file);
  //   Free      its own file goes, to give its room back (a disk or a quota that is full), once,
  //             and only while every byte of it is held: the places after it are new files
  //             written from what is held;
  //   Own       a new file under its name in its own folder;
  //   KeepAnew  a new file in the keep folder.
  // Where no place takes any of its pages, its pages stay on the disk without a name: its own
  // file, or, once that went, a file of what it held written again where the room came free.
  enum class Place { InPlace, Keep, Free, Own, KeepAnew };
  static constexpr Place kPlaces[] = {Place::InPlace, Place::Keep, Place::Free, Place::Own,
                                      Place::KeepAnew};

  Rescued Rescue(const std::string& keepFolder, bool endTried) {
    const DWORD error = WriteError();
    const bool roomRefused = OutOfRoom(error_);
    const bool roomComesFree = error_ == ENOSPC || error_ == EDQUOT;
    bool inPlace = roomRefused;  // the own file still takes a cut and an end
    bool freed = false;
    for (std::size_t pages = pages_.size(); pages > 0; --pages) {
      if (pages < written_) cutFor_ = error;
      for (const Place place : kPlaces) {
        switch (place) {
          case Place::InPlace:
            if (freed || !inPlace) break;
            // The end of the whole pages was tried already: it goes first when more than the
            // pages is in the file (a page that failed).
            if (pages == written_ && endTried && endStart_ == pages_.back().end) break;
            if (!CutTo(pages)) {
              inPlace = false;
              break;
            }
            WriteEnd();
            if (!failed_) return Rescued::InPlace;
            inPlace = OutOfRoom(error_);
            break;
          case Place::Keep:
            if (freed || keepFolder.empty()) break;
            if (PlaceCopy(keepFolder, pages, platform::Placement::Kept)) return Rescued::Elsewhere;
            break;
          case Place::Free:
            if (freed || !roomComesFree || !HoldsAll()) break;
            temp_.Discard();  // every byte of it is held
            freed = true;
            break;
          case Place::Own:
            if (freed && PlaceCopy(FolderOf(openPath_), pages, platform::Placement::AsAsked))
              return Rescued::Named;
            break;
          case Place::KeepAnew:
            if (freed && !keepFolder.empty() &&
                PlaceCopy(keepFolder, pages, platform::Placement::Kept))
              return Rescued::Elsewhere;
            break;
        }
      }
    }
    cutFor_ = 0;
    return KeepWithoutName(freed) ? Rescued::Elsewhere : Rescued::None;
  }

  // Whether every byte of the file up to its last whole page is held in memory.
  bool HoldsAll() const { return holding_ && !pages_.empty() && held_.size() >= pages_.back().end; }

  static std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
  }

  // Writes the document of the first `pages` whole pages, its end made in memory, into `folder`
  // under its file name (a free name beside a taken one): whether it got a name there, which
  // the finished document then is (`placement` AsAsked there, FreeName beside a taken name;
  // Kept for the keep folder). The own file, when it is still there, then goes: nothing of it
  // is cut for this.
  bool PlaceCopy(const std::string& folder, std::size_t pages, platform::Placement placement) {
    const WholePage& last = pages_[pages - 1];
    std::string path;
    try {
      const std::string end = EndOf(pages, last.objects, last.end);
      path = platform::WriteFileWithFreeName(
          folder, openPath_, [&](int fd) { return WriteDocument(fd, last.end, end); });
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (path.empty()) return false;
    const bool keep = placement == platform::Placement::Kept;
    if (!keep && path != openPath_) placement = platform::Placement::FreeName;
    if (temp_.IsOpen()) temp_.Discard();
    open_ = false;
    buffer_.clear();
    finished_ = {path, placement, static_cast<int>(pages), pages < written_ ? cutFor_ : 0, keep};
    finished_.unfinishedInPlace = true;
    openPath_.clear();
    ReleaseHeld();
    return true;
  }

  // Where no place took the pages, they stay on the disk without a name (WriterTemp::Keep), as
  // a document without its end: the own file, cut to its last whole page where a cut is taken,
  // or, after it went (`freed`), the pages held written again beside the name, in the room the
  // own file gave back.
  bool KeepWithoutName(bool freed) {
    const std::size_t pages = pages_.size();
    bool kept = false;
    if (freed) {
      platform::WriterTemp again;
      kept = again.Create(openPath_) &&
             platform::WriteAll(again.Descriptor(), held_.data(), std::size_t(pages_.back().end)) ==
                 0 &&
             again.Keep();
      if (kept) temp_ = std::move(again);
    } else {
      // The file ends with its last whole page: what is past it goes, and what a cut took of
      // that page is written back from what is held.
      const int fd = temp_.Descriptor();
      const std::uint64_t end = pages_.back().end;
      struct stat st {};
      if (::fstat(fd, &st) == 0 && std::uint64_t(st.st_size) > end)
        (void)::ftruncate(fd, off_t(end));
      else if (std::uint64_t(st.st_size) < end && holding_ && held_.size() >= end)
        (void)platform::WriteAllAt(fd, held_.data() + st.st_size, std::size_t(end - st.st_size),
                                   st.st_size);
      kept = temp_.Keep();
    }
    open_ = false;
    buffer_.clear();
    finished_ = kept ? platform::pdf::FinishedDocument{temp_.Path(), platform::Placement::Kept,
                                                       static_cast<int>(pages)}
                     : platform::pdf::FinishedDocument{};
    if (!kept) temp_.Close();
    finished_.unended = kept;
    finished_.unfinishedInPlace = true;
    openPath_.clear();
    ReleaseHeld();
    return kept;
  }

  // Puts the held document in a new temporary beside the name in place of the one that was
  // taken; where that fails, the taken one stays for the publish to write anew.
  void WriteAnewFromHeld() {
    platform::WriterTemp fresh;
    if (fresh.Create(openPath_) && WriteDocument(fresh.Descriptor(), endStart_, end_) == 0)
      temp_ = std::move(fresh);
  }

  // Whether a write's errno says the disk or a limit refused the room (which cutting pages
  // frees), not that the disk failed.
  static bool OutOfRoom(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

  // Cuts the document back to the end of its first `pages` whole pages (the room past it is
  // freed), as a document of only those pages stands before its end. What is held of the
  // document stays whole.
  // The file is cut at the start of the disk block the page ends in, and the page's bytes in that
  // block are written again (from what is held, else read from the file) before the end: a file
  // system that places data apart from what it replaces (btrfs) frees the room of the pages cut
  // off only where no block of their place is still used, and the block shared with the next
  // page lies in that one's place.
  int CutTo(std::size_t pages) {
    const WholePage& last = pages_[pages - 1];
    const int fd = temp_.Descriptor();
    buffer_.clear();
    struct stat st {};
    const std::uint64_t block =
        ::fstat(fd, &st) == 0 && st.st_blksize > 0 ? std::uint64_t(st.st_blksize) : 4096;
    // A file-size limit frees nothing by blocks: the page's own bytes stay where they are.
    std::uint64_t cut = error_ == EFBIG ? last.end : last.end / block * block;
    if (cut < last.end && holding_ && held_.size() >= last.end) {
      buffer_.assign(held_.begin() + std::ptrdiff_t(cut), held_.begin() + std::ptrdiff_t(last.end));
    } else if (cut < last.end) {
      buffer_.resize(std::size_t(last.end - cut));
      if (::pread(fd, buffer_.data(), buffer_.size(), off_t(cut)) != ssize_t(buffer_.size())) {
        buffer_.clear();
        cut = last.end;
      }
    }
    if (::ftruncate(fd, static_cast<off_t>(cut)) != 0) {
      const int err = errno;
      buffer_.clear();
      failed_ = true;
      error_ = err;
      return Fail(ErrorFrom(err));
    }
    flushed_ = cut;
    offset_ = last.end;
    offsets_.resize(last.objects);
    pages_.resize(pages);
    failed_ = false;
    error_ = 0;
    inPage_ = false;
    imageObject_ = 0;
    // The page's bytes in the block cut go back at once: a cut that cannot write them says so
    // now, and what is held of them stays for the places after it.
    Flush();
    return Healthy();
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
  int error_ = 0;            // errno of the first failed write
  DWORD cutFor_ = 0;         // why the end dropped pages
  std::size_t written_ = 0;  // whole pages written when the end began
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
