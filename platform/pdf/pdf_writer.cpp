// The PDF document being written: one per process, streamed to its file page by page.
//
// Each page is followed by what a reader needs to open the document of the pages so far, as an
// incremental update: the page tree's nodes it changed, the catalog with the first page (and when
// the tree gets a new root), a cross-reference section of the objects written since the page
// before, and a trailer naming the section before it (/Prev). A file cut after any whole page is
// a finished document of those pages; _pdfEndFile has nothing left to write.
//
// Object numbers: 1 the catalog, 2 the tree's first root; then per page its image, the image's
// length when the coder streams (JPEG), its content stream, the page itself, and the tree's nodes
// as the tree grows. Only where each whole page ends, the tree's last node on each level and the
// offsets of the objects since the last page stay in memory.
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
    holding_ = true;
    openPath_ = path_;
    offset_ = 0;
    flushed_ = 0;
    failed_ = false;
    error_ = 0;
    nextObject_ = 3;  // 1 the catalog, 2 the first root of the page tree
    written_.clear();
    tree_ = PageTree{};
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
    // The page goes into the tree as it will stand with it; the tree of the whole pages stays
    // as it is until the page is whole.
    const int pageObject = NewObject();
    PageTree tree = tree_;
    std::vector<PageTree::Node> retired;
    tree.Add(
        pageObject, [this] { return NewObject(); }, &retired);
    BeginObject(pageObject);
    Write("<< /Type /Page /Parent " + std::to_string(tree.levels.front().object) +
          " 0 R /MediaBox [0 0 " + w + " " + h + "] /Resources << /XObject << /Im1 " +
          std::to_string(imageObject_) + " 0 R >> >> /Contents " + std::to_string(contentObject) +
          " 0 R >>\nendobj\n");
    inPage_ = false;
    imageObject_ = 0;
    // What a reader needs to open the document of the pages so far follows the page: the tree's
    // nodes this page changed, the catalog when the root is new, a cross-reference section of
    // this update's objects and the trailer. The file is then a finished document after every
    // page.
    const std::uint64_t xref = WriteUpdate(tree, retired);
    // The page leaves the process now: a long batch never piles up in a buffer. Its way to the
    // disk starts too, so that a file system that places data when it writes it (btrfs) places
    // each page apart from the next: a cut back to a page's end then frees the room of the pages
    // after it, where a place shared with them would stay taken as long as any of it is used.
    Flush();
    if (!Healthy()) return 0;
    ::sync_file_range(temp_.Descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE);
    // The page is whole: the file up to here is the document of the pages so far. A later page
    // that cannot be written is cut off back to this point (CutToWholePages, EndFile).
    tree_ = std::move(tree);
    pages_.push_back({flushed_, nextObject_, xref});
    written_.clear();
    return 1;
  }

  // Cuts off what follows the document's last whole page (a page that could not be written, and
  // the room it took on the disk): the file is then the document of the pages before.
  int CutToWholePages() {
    if (!open_ || pages_.empty()) return Fail(ERROR_INVALID_FUNCTION);
    return CutPastWholePages();
  }

  // Ends the document: what follows its last whole page goes, and the document of its whole
  // pages takes its name, or a free one beside it. Without `rescue`, a document a write failed
  // in is deleted. Where no name can be given in its folder, the keep folder (a host folder;
  // none when empty) takes a finished copy (Rescue), else it stays where it was written.
  int EndFile(bool rescue, const std::string& keepFolder = {}) {
    finished_ = FinishedDocument{};
    if (!open_) return Fail(ERROR_INVALID_FUNCTION);
    if (pages_.empty() || (failed_ && !rescue)) {
      const DWORD error = failed_ ? WriteError() : ERROR_INVALID_FUNCTION;
      Close(true);
      return Fail(error);
    }
    // A page that failed, or one started and never ended.
    if (failed_ || offset_ > pages_.back().end) CutPastWholePages();
    const bool whole = !failed_;  // the file is the document of its whole pages
    const DWORD writeError = failed_ ? WriteError() : 0;
    open_ = false;
    buffer_.clear();
    int err = 0;
    if (whole) {
      // The document takes its name, or the first free name beside it when a file or a link
      // has the name: nothing there is replaced. The name is given to the flushed file, and the
      // folder is flushed after it.
      // A temporary another program took from the folder while the document was written (a
      // cleaner) is written anew from what is held of the document, never read back from a
      // file the file system may have lost since (FAT through FUSE sends later writes astray).
      if (holding_ && !temp_.NameHoldsFile()) WriteAnewFromHeld();
      platform::Placement placement = platform::Placement::None;
      if (!temp_.GiveNewFileMode())
        err = errno;
      else if (!temp_.TakeFreeName(openPath_, &placement))
        err = errno;
      else if (!temp_.Close())
        err = errno;
      if (err == 0 || temp_.IsPublished()) {
        // Named; where the folder's flush after it failed, the document is there to be checked.
        if (err != 0) temp_.Close();
        Settle(Told(err == 0 ? Outcome::Named : Outcome::NamedUnsure, temp_.Path(),
                    static_cast<int>(pages_.size())));
        finished_.placement = placement;
        return err == 0 ? 1 : Fail(ErrorFrom(err));
      }
    }
    Rescue(keepFolder, whole);
    return Fail(whole ? ErrorFrom(err) : writeError);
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
  // A whole page: the file's size at its end, the next object number then, and where its
  // cross-reference section begins (the next update's /Prev).
  struct WholePage {
    std::uint64_t end;
    int objects;
    std::uint64_t xref;
  };

  // The page tree as it grows: every node holds at most kKids kids, so a page changes one node
  // a level, the few on the way from its leaf to the root, however many pages came before.
  // `levels` holds the last node of each level, leaves first (their kids are pages) and the
  // root last; the nodes before them are full and stay as they were written.
  struct PageTree {
    static constexpr std::size_t kKids = 8;
    struct Node {
      int object;
      std::vector<int> kids;
      std::uint64_t count;  // pages below it
    };
    std::vector<Node> levels;
    int catalogRoot = 0;  // the root the catalog written names

    // Adds page `page`: into the last leaf, or a new one where that is full, a new node a
    // level up likewise, and a new root above a full one (`retired` then gets the old root,
    // which now has a parent). The first root is object 2.
    template <class NewObject>
    void Add(int page, const NewObject& newObject, std::vector<Node>* retired) {
      if (levels.empty()) {
        levels.push_back({2, {page}, 1});
        return;
      }
      int child = page;
      for (std::size_t level = 0; level < levels.size(); ++level) {
        Node& node = levels[level];
        if (node.kids.size() < kKids) {
          node.kids.push_back(child);
          for (std::size_t up = level; up < levels.size(); ++up) ++levels[up].count;
          return;
        }
        Node full = std::move(levels[level]);
        levels[level] = Node{newObject(), {child}, 1};
        child = levels[level].object;
        if (level + 1 == levels.size()) {
          levels.push_back(Node{newObject(), {full.object, child}, full.count + 1});
          retired->push_back(std::move(full));
          return;
        }
      }
    }
  };

  // Writes what makes the file a finished document after the page just written: the nodes of
  // `tree` the page changed (`retired` too), the catalog where the root is new, the
  // cross-reference section of the objects written since the last page (the first one with
  // object 0) and the trailer after it, naming the last one's section. Answers where the
  // section begins.
  std::uint64_t WriteUpdate(PageTree& tree, const std::vector<PageTree::Node>& retired) {
    const auto node = [this](const PageTree::Node& n, int parent) {
      BeginObject(n.object);
      std::string text = "<< /Type /Pages";
      if (parent) text += " /Parent " + std::to_string(parent) + " 0 R";
      text += " /Count " + std::to_string(n.count) + " /Kids [";
      for (const int kid : n.kids) text.append(" ").append(std::to_string(kid)).append(" 0 R");
      Write(text + " ] >>\nendobj\n");
    };
    for (std::size_t level = 0; level < tree.levels.size(); ++level)
      node(tree.levels[level], level + 1 < tree.levels.size() ? tree.levels[level + 1].object : 0);
    for (const PageTree::Node& n : retired) node(n, tree.levels.back().object);
    if (tree.catalogRoot != tree.levels.back().object) {
      tree.catalogRoot = tree.levels.back().object;
      BeginObject(1);
      Write("<< /Type /Catalog /Pages " + std::to_string(tree.catalogRoot) + " 0 R >>\nendobj\n");
    }
    const std::uint64_t xref = offset_;
    if (pages_.empty()) written_.push_back({0, 0});
    std::sort(written_.begin(), written_.end());
    std::string text = "xref\n";
    char entry[32];
    for (std::size_t first = 0; first < written_.size();) {
      std::size_t last = first + 1;
      while (last < written_.size() && written_[last].first == written_[last - 1].first + 1) ++last;
      text += std::to_string(written_[first].first) + " " + std::to_string(last - first) + "\n";
      for (; first < last; ++first) {
        const auto [number, at] = written_[first];
        if (number == 0)
          text += "0000000000 65535 f \n";
        else if (std::snprintf(entry, sizeof entry, "%010" PRIu64 " 00000 n \n", at) > 0)
          text += entry;
      }
    }
    text += "trailer\n<< /Size " + std::to_string(nextObject_) + " /Root 1 0 R";
    if (!pages_.empty()) text += " /Prev " + std::to_string(pages_.back().xref);
    text += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    Write(text);
    return xref;
  }

  // Writes the file's first `length` bytes into `fd`: from what is held of the document (else
  // from the file the writer holds). 0, or the errno of the step that failed (EIO for a file
  // that does not hold them all then).
  int WriteDocument(int fd, std::uint64_t length) const {
    const bool held = holding_ && held_.size() >= length;
    const int error = held ? platform::WriteAll(fd, held_.data(), std::size_t(length))
                           : temp_.CopyContentTo(fd, length);
    struct stat st {};
    if (error != 0) return error;
    if (::fstat(fd, &st) != 0) return errno;
    return std::uint64_t(st.st_size) == length ? 0 : EIO;  // not the whole document
  }

  // Writes the document of the first `pages` whole pages into `folder` (a host path) under its
  // file name, or the first free name beside a taken one: the path it got there, empty when it
  // got none (what it wrote there then goes). `sure` says whether the folder was flushed after
  // the name. A refusal's errno goes to `error`, and the bytes the folder took before it to
  // `took`.
  std::string CopyOut(const std::string& folder, std::size_t pages, bool* sure,
                      std::uint64_t* took = nullptr, int* error = nullptr) const {
    return platform::WriteFileWithFreeName(
        folder, openPath_,
        [&](int fd) {
          const int err = WriteDocument(fd, pages_[pages - 1].end);
          struct stat st {};
          if (took) *took = err != 0 && ::fstat(fd, &st) == 0 ? std::uint64_t(st.st_size) : 0;
          if (error) *error = err;
          return err;
        },
        sure);
  }

  // The document could be given no name in its folder, or its file is not the document of its
  // whole pages (a cut the disk refused): the keep folder takes a finished copy of every whole
  // page, else of the most pages that fit in what it took (a few tries, each at most half the
  // one before past the second). The own file goes only once a copy of all its pages has a name
  // the folder's flush made sure of; otherwise it stays where it was written, beside a copy of
  // fewer pages where one was made. finished_ says where the pages are; a finished copy of every
  // page is told as one that got no name in its folder where `nameRefused`.
  void Rescue(const std::string& keepFolder, bool nameRefused) {
    std::size_t pages = pages_.size();
    std::string copy;
    bool sure = false;
    for (int tries = 0; !keepFolder.empty() && pages > 0 && tries < kKeepTries; ++tries) {
      std::uint64_t took = 0;
      int error = 0;
      copy = CopyOut(keepFolder, pages, &sure, &took, &error);
      if (!copy.empty() || !OutOfRoom(error)) break;
      // Past the second try each is at most half the one before: one rescue writes at most a
      // few times the document.
      const std::uint64_t end = pages_[pages - 1].end;
      pages = MostPagesWithin(tries == 0 ? took : std::min(took, end / 2), pages - 1);
    }
    if (!copy.empty() && sure && pages == pages_.size()) {
      // A finished copy of every whole page has its name for sure: the own file may go.
      temp_.Discard();
      FinishedDocument told = Told(nameRefused ? Outcome::NoName : Outcome::InKeepFolder, copy,
                                   static_cast<int>(pages));
      told.inKeepFolder = nameRefused;
      return Settle(told);
    }
    const FinishedDocument::Pages own = KeepOwn();
    FinishedDocument told;
    if (!copy.empty()) {
      told = Told(Outcome::InKeepFolder, copy, static_cast<int>(pages));
      told.whole = own;
    } else if (own.pages > 0) {
      told = Told(Outcome::NoName, own.path, own.pages);
    }
    Settle(told);
  }
  static constexpr int kKeepTries = 6;

  // The most of the first `most` whole pages whose document is at most `bytes` long.
  std::size_t MostPagesWithin(std::uint64_t bytes, std::size_t most) const {
    const auto last = pages_.begin() + std::ptrdiff_t(most);
    return std::size_t(
        std::upper_bound(pages_.begin(), last, bytes,
                         [](std::uint64_t b, const WholePage& page) { return b < page.end; }) -
        pages_.begin());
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
  FinishedDocument::Pages KeepOwn() {
    if (failed_) (void)CutPastWholePages();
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
    if (fresh.Create(openPath_) && WriteDocument(fresh.Descriptor(), pages_.back().end) == 0)
      temp_ = std::move(fresh);
  }

  // Whether a write's errno says the disk or a limit refused the room, not that the disk failed.
  static bool OutOfRoom(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

  // Cuts off what follows the last whole page (a page that failed or was dropped), never a byte
  // of that page: the file is then the document of its whole pages.
  int CutPastWholePages() {
    const WholePage& last = pages_.back();
    const int fd = temp_.Descriptor();
    buffer_.clear();
    written_.clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return CutFailed(errno);
    if (std::uint64_t(st.st_size) > last.end && ::ftruncate(fd, off_t(last.end)) != 0)
      return CutFailed(errno);
    flushed_ = last.end;
    offset_ = last.end;
    nextObject_ = last.objects;
    if (held_.size() > last.end) held_.resize(std::size_t(last.end));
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

  int NewObject() { return nextObject_++; }
  // Starts object `number` (a new one when 0) at the current offset.
  int BeginObject(int number = 0) {
    if (!number) number = NewObject();
    written_.push_back({number, offset_});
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
  }
  // What went to the file is held in memory too, until the document has its name: a file system
  // that loses a file another program deleted while it was written (FAT through FUSE) loses no
  // page of it. Everything written is held, from the start of the file; a cut drops what
  // followed the last whole page. A document too large to hold, or one the memory cannot hold (out
  // of memory), is held by its file alone. The room grows by doubling up to kHeldBytes, never past
  // it.
  void Hold(const void* data, std::size_t size) {
    if (!holding_) return;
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
  std::vector<std::uint8_t> held_;  // the file's bytes, while holding_
  bool holding_ = true;
  std::uint64_t offset_ = 0;   // bytes of the document so far, the buffer's included
  std::uint64_t flushed_ = 0;  // bytes in the file
  bool failed_ = false;
  int error_ = 0;  // errno of the first failed write
  FinishedDocument finished_;
  int nextObject_ = 3;
  // The objects begun since the last whole page, with where each begins: the next update's
  // cross-reference section.
  std::vector<std::pair<int, std::uint64_t>> written_;
  PageTree tree_;                 // as the last whole page left it
  std::vector<WholePage> pages_;  // in order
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
