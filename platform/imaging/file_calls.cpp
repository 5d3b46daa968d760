// Loading and saving files and memory, and the comment slots written into saved files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "codec.h"
#include "platform/imaging.h"
#include "platform/last_error.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "platform/writer_temp.h"
#include "win/base.h"

namespace imaging {

namespace {

// The largest file read whole: a 24-bit picture of the most pixels a file may have, with room
// for headers, row padding and a TIFF's strip table.
std::uint64_t MaxFileBytes() {
  return std::uint64_t(FilePixelLimit()) * 3 + (1u << 20);
}

std::mutex commentLock;
std::vector<BYTE> comments[IMG_COMMENT_SLOTS];
bool commentSet[IMG_COMMENT_SLOTS];

// A whole file read into memory (not zero-filled first: the read fills it).
struct FileBytes {
  std::unique_ptr<BYTE[]> data;
  std::size_t size = 0;
};

// Opens a regular file for reading (a FIFO in its place does not block the open): the
// descriptor and the file's size, or IMG_ERROR_FILE_OPEN.
INT OpenFile(LPCSTR fileName, int* fd, std::uint64_t* size) {
  if (!fileName) return IMG_ERROR_INV_PARAMETER;
  const std::string path = platform::HostPathA(fileName);
  *fd = path.empty() ? -1 : platform::OpenRegularFile(path, O_RDONLY);
  if (*fd < 0) return IMG_ERROR_FILE_OPEN;
  struct stat st {};
  if (::fstat(*fd, &st) != 0) {
    ::close(*fd);
    return IMG_ERROR_FILE_OPEN;
  }
  *size = std::uint64_t(st.st_size);
  return IMG_SUCCESS;
}

// Reads the whole of an open file of `size` bytes, and closes it.
INT ReadOpened(int fd, std::uint64_t size, FileBytes& data) {
  INT result = IMG_SUCCESS;
  if (size > MaxFileBytes()) {
    result = IMG_ERROR_FILE_FORMAT;
  } else {
    data.size = std::size_t(size);
    data.data.reset(new (std::nothrow) BYTE[data.size ? data.size : 1]);
    std::size_t got = 0;
    while (data.data && got < data.size) {
      const ssize_t n = ::read(fd, data.data.get() + got, data.size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += std::size_t(n);
    }
    if (!data.data)
      result = IMG_ERROR_NO_MEMORY;
    else if (got != data.size)
      result = IMG_ERROR_FILE_READ;
  }
  ::close(fd);
  return result;
}

// Reads a whole regular file; IMG_ERROR_FILE_OPEN when it cannot be opened.
INT ReadWhole(LPCSTR fileName, FileBytes& data) {
  int fd;
  std::uint64_t size;
  if (INT r = OpenFile(fileName, &fd, &size); r != IMG_SUCCESS) return r;
  return ReadOpened(fd, size, data);
}

// The memory of the last saved file, kept for the next save (one buffer of at most
// kKeptFileBytes): a page's file of a few megabytes is then coded into pages already in use
// rather than fresh ones. Given back when the module unloads.
constexpr std::size_t kKeptFileBytes = std::size_t{32} << 20;
std::mutex keptFileLock;
std::vector<BYTE> keptFile;

// A save's file bytes, empty, in the kept buffer when it is free.
struct KeptFile {
  std::vector<BYTE> bytes;
  KeptFile() {
    std::lock_guard<std::mutex> lock(keptFileLock);
    bytes.swap(keptFile);
    bytes.clear();
  }
  ~KeptFile() {
    if (bytes.capacity() > kKeptFileBytes) return;
    std::lock_guard<std::mutex> lock(keptFileLock);
    if (bytes.capacity() > keptFile.capacity()) bytes.swap(keptFile);
  }
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;
};

// The last error of a file that could not be written: the platform's map for a write.
DWORD WriteError(int err) {
  return platform::WriteErrorFromErrno(err);
}

// How a whole file takes its name: over what is there (the toolkit's save), or beside it.
enum class Naming { Replace, KeepOthers };

// A change made to a file's bytes before they are written (a comment written into it), in
// memory: the file is written once, and nothing is read back from a file system that may not
// read a file being written as it was written. The change is made in place, so that a page's
// file is never held twice: true, with `undo` set to what brings the bytes back to those given;
// false, with the bytes as given and errno set when the cause is known, when it could not be
// made.
using Undo = std::function<void(std::vector<BYTE>& file)>;
using Amend = std::function<bool(std::vector<BYTE>& file, Undo* undo)>;

// What a failed amend, or a failed write of the changed file, means: the save fails (the change
// was the point of it), or the bytes first given are written in its place and the file is saved
// without the change.
enum class IfAmendFails { SaveFails, SaveWithout };

bool WriteInto(const std::string& folder, const std::string& path, const std::vector<BYTE>& bytes,
               std::string* placed);

// Writes a whole file: into a writer's temporary beside it, which `amend` (when given) may
// change further, then given the name once, so the name never holds half a picture, and a
// killed save leaves only a hidden temporary. Replace renames over the name (a link in its place
// is replaced, not followed); KeepOthers takes the first free numbered name beside a taken one
// and keeps a whole file that gets no name where it was written. `saved` (may be null) says
// where the file went. Any failure leaves the name as it was, with the last error set to its
// cause. A whole file that KeepOthers could give no name goes to `keepFolder` when it is given
// and takes it (WriteInto).
INT WriteWhole(LPCSTR fileName, std::vector<BYTE>& data, const Amend& amend = nullptr,
               IfAmendFails ifAmendFails = IfAmendFails::SaveFails, Naming naming = Naming::Replace,
               platform::imaging::SavedFile* saved = nullptr, const std::string& keepFolder = {}) {
  if (saved) *saved = platform::imaging::SavedFile{};
  if (!fileName) return IMG_ERROR_INV_PARAMETER;
  const std::string path = platform::HostPathA(fileName);
  if (path.empty() || path.back() == '/') return IMG_ERROR_FILE_OPEN;
  platform::WriterTemp temp;
  if (!temp.Create(path)) {
    SetLastError(platform::WriteErrorFromErrno(errno, path));
    return IMG_ERROR_FILE_OPEN;
  }
  const int fd = temp.Descriptor();
  Undo undo;
  int err = 0;
  bool amended = false;
  if (amend) {
    errno = 0;
    amended = amend(data, &undo);
    if (!amended && ifAmendFails == IfAmendFails::SaveFails) err = errno != 0 ? errno : EINVAL;
  }
  bool failed = err != 0;
  if (!failed) {
    err = platform::WriteAll(fd, data.data(), data.size());
    failed = err != 0;
    // The changed file did not fit (a full disk, a size limit): the bytes first given are
    // written in its place (cut to nothing, then written from the start: they take no more
    // room than the changed file did).
    if (failed && amended && ifAmendFails == IfAmendFails::SaveWithout) {
      undo(data);
      if (::ftruncate(fd, 0) == 0)
        failed = (err = platform::WriteAllAt(fd, data.data(), data.size(), 0)) != 0;
    }
  }
  if (failed) {
    SetLastError(WriteError(err));
    return IMG_ERROR_FILE_WRITE;
  }
  // A picture gets the mode any new file of the user gets.
  if (!temp.GiveNewFileMode()) {
    SetLastError(WriteError(errno));
    return IMG_ERROR_FILE_WRITE;
  }
  // The name is given to the flushed file; the close's answer counts too.
  platform::Placement placement = platform::Placement::AsAsked;
  if (!(naming == Naming::Replace ? temp.Replace(path) : temp.TakeFreeName(path, &placement)))
    err = errno;
  else if (!temp.Close())
    err = errno;
  if (err == 0) {
    if (saved) *saved = {temp.Path(), placement};
    return IMG_SUCCESS;
  }
  // Where no name could be given (or a step after it failed) a person's picture is kept where
  // it is; its place is told only when it was checked to hold it.
  // A file that got its name (only the folder's flush after it failed) is where it was named.
  // A whole picture that got no name goes to the keep folder when that takes it (its temporary
  // here then goes), else it is kept where it is.
  std::string elsewhere;
  if (temp.IsPublished()) {
    if (saved) *saved = {temp.Path(), placement};
  } else if (naming == Naming::KeepOthers && !keepFolder.empty() &&
             WriteInto(keepFolder, path, data, &elsewhere)) {
    temp.Discard();
    if (saved) *saved = {elsewhere, platform::Placement::Kept, true};
  } else if (naming == Naming::KeepOthers && temp.Keep() && saved) {
    *saved = {temp.Path(), platform::Placement::Kept};
  }
  SetLastError(WriteError(err));
  return IMG_ERROR_FILE_WRITE;
}

// Writes `bytes` whole into `folder` (a drive or host path) under the file name of the host path
// `path`, or the first free name beside a taken one: whether it got a name there (`placed` then
// is its host path). What it wrote there goes when it got none.
bool WriteInto(const std::string& folder, const std::string& path, const std::vector<BYTE>& bytes,
               std::string* placed) {
  const std::string hostFolder = platform::HostPathA(folder);
  if (hostFolder.empty()) return false;
  *placed = platform::WriteFileWithFreeName(hostFolder, path, [&bytes](int fd) {
    return platform::WriteAll(fd, bytes.data(), bytes.size());
  });
  return !placed->empty();
}

INT Decode(const BYTE* data, std::size_t size, IMGBITMAP* out, IMGFILEINFO* info) {
  switch (Sniff(data, size)) {
    case IMG_FILE_BMP:
      return DecodeBmp(data, size, out, info);
    case IMG_FILE_TIF:
      return DecodeTiff(data, size, out, info);
    case IMG_FILE_JPEG:
      return DecodeJpeg(data, size, out, info);
    case IMG_FILE_PNG:
      return DecodePng(data, size, out, info);
    default:
      return IMG_ERROR_FILE_FORMAT;
  }
}

// Brings a decoded picture to the depth asked for and hands it to `bitmap`.
INT Deliver(IMGBITMAP& picture, IMGFILEINFO& found, IMGBITMAP* bitmap, LONG bits,
            IMGFILEINFO* info) {
  if (bits != 0 && bits != picture.BitsPerPixel) {
    IMGBITMAP converted{};
    const INT r = ConvertDepth(picture, bits, &converted);
    ImgFreeBitmap(&picture);
    if (r != IMG_SUCCESS) return r;
    picture = converted;
  }
  if (info) {
    found.uStructSize = sizeof found;
    *info = found;
  }
  ImgFreeBitmap(bitmap);
  *bitmap = picture;
  return IMG_SUCCESS;
}

bool LoadArguments(const IMGBITMAP* bitmap, LONG bits) {
  return bitmap && (bits == 0 || ValidDepth(bits));
}

INT Load(const BYTE* data, std::size_t size, IMGBITMAP* bitmap, LONG bits, IMGFILEINFO* info) {
  if (!LoadArguments(bitmap, bits)) return IMG_ERROR_INV_PARAMETER;
  IMGFILEINFO found{};
  IMGBITMAP picture{};
  if (INT r = Decode(data, size, &picture, &found); r != IMG_SUCCESS) return r;
  return Deliver(picture, found, bitmap, bits, info);
}

// Decodes a file: a TIFF (often uncompressed, so as large as its pixels) strip by strip from the
// file, any other read whole first, from the one descriptor opened.
INT DecodeFile(LPCSTR fileName, IMGBITMAP* out, IMGFILEINFO* info) {
  int fd;
  std::uint64_t size;
  if (INT r = OpenFile(fileName, &fd, &size); r != IMG_SUCCESS) return r;
  BYTE head[4] = {};
  const bool tiff = ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
                    Sniff(head, sizeof head) == IMG_FILE_TIF;
  if (tiff) {
    const INT r = DecodeTiffFile(fd, out, info);
    ::close(fd);
    return r;
  }
  FileBytes data;
  if (INT r = ReadOpened(fd, size, data); r != IMG_SUCCESS) return r;
  return Decode(data.data.get(), data.size, out, info);
}

INT Encode(IMGBITMAP* bitmap, INT format, LONG bits, INT qualityFactor, pImgRowCallback callback,
           void* user, const IMGSAVEOPTIONS* options, std::vector<BYTE>& out) {
  if (!Usable(bitmap)) return IMG_ERROR_NO_BITMAP;
  if (bits != 0 && !ValidDepth(bits)) return IMG_ERROR_BITS_PER_PIXEL;
  if (format == IMG_FILE_TIF_G4 && bits != 1 && !(bits == 0 && bitmap->BitsPerPixel == 1))
    return IMG_ERROR_BITS_PER_PIXEL;
  if (format == IMG_FILE_PBM) {
    if (bits != 0 && bits != 1) return IMG_ERROR_BITS_PER_PIXEL;
    bits = 1;
  }
  if (qualityFactor < 0 || qualityFactor > 100) return IMG_ERROR_INV_PARAMETER;
  EncodeOptions coding;
  coding.quality = std::max(1, 100 - qualityFactor);
  coding.greyTiff = options && (options->Flags & IMG_SAVE_GREY_TIFF);
  // Another depth than the bitmap's: a converted copy is saved, its rows read directly.
  IMGBITMAP converted{};
  const IMGBITMAP* source = bitmap;
  if (bits != 0 && bits != bitmap->BitsPerPixel) {
    // A portable bitmap diffuses the grey levels; the other formats threshold them at 128 (the
    // PDF writer's line-art copy relies on that).
    if (INT r = format == IMG_FILE_PBM ? Diffuse(*bitmap, &converted)
                                       : ConvertDepth(*bitmap, bits, &converted);
        r != IMG_SUCCESS)
      return r;
    source = &converted;
    callback = nullptr;
  }
  std::vector<BYTE> band(std::size_t(source->BytesPerLine));
  Progress progress(source->Height);
  RowReader rows = [&](LONG y) -> const BYTE* {
    if ((y & 63) == 0 && !progress.Report(y)) return nullptr;
    if (!callback) return Row(*source, y);
    if (callback(bitmap, band.data(), y, 1, user) == 0) return nullptr;
    return band.data();
  };
  INT r;
  switch (format) {
    case IMG_FILE_BMP:
      r = EncodeBmp(*source, rows, out);
      break;
    case IMG_FILE_TIF:
    case IMG_FILE_TIF_G4:
      r = EncodeTiff(*source, rows, format == IMG_FILE_TIF_G4, coding, out);
      break;
    case IMG_FILE_JPEG:
      r = EncodeJpeg(*source, rows, coding, out);
      break;
    case IMG_FILE_PNG:
      r = EncodePng(*source, rows, out);
      break;
    case IMG_FILE_PBM:
      r = EncodePbm(*source, rows, out);
      break;
    default:
      r = IMG_ERROR_FILE_FORMAT;
  }
  if (r == IMG_SUCCESS && !progress.Finish()) r = IMG_ERROR_USER_ABORT;
  ImgFreeBitmap(&converted);
  return r;
}

// A TIFF in memory, as libtiff reads and writes a file: a write past its end grows it (the gap
// zero-filled, as a file's hole reads), a seek alone does not. What a write replaces of the
// bytes first given is noted, so that they can be brought back (Restore).
struct MemoryTiff {
  explicit MemoryTiff(std::vector<BYTE>& file) : bytes(file), given(file.size()) {}
  std::vector<BYTE>& bytes;
  std::size_t at = 0;
  std::size_t given;
  std::vector<std::pair<std::size_t, std::vector<BYTE>>> replaced;  // at, the bytes there

  static void Restore(std::vector<BYTE>& bytes, std::size_t given,
                      const std::vector<std::pair<std::size_t, std::vector<BYTE>>>& replaced) {
    bytes.resize(given);
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it)
      std::copy(it->second.begin(), it->second.end(), bytes.begin() + std::ptrdiff_t(it->first));
  }
};

tmsize_t MemoryRead(thandle_t handle, void* buffer, tmsize_t size) {
  auto* m = static_cast<MemoryTiff*>(handle);
  if (size < 0) return -1;
  const std::size_t n = m->at >= m->bytes.size()
                            ? 0
                            : std::min<std::size_t>(std::size_t(size), m->bytes.size() - m->at);
  if (n > 0) std::memcpy(buffer, m->bytes.data() + m->at, n);
  m->at += n;
  return tmsize_t(n);
}

tmsize_t MemoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
  auto* m = static_cast<MemoryTiff*>(handle);
  if (size < 0) return -1;
  // No memory for the write fails it, as a full disk fails a file's (nothing escapes libtiff).
  try {
    if (m->at < m->given) {
      const auto from = m->bytes.begin() + std::ptrdiff_t(m->at);
      m->replaced.emplace_back(
          m->at, std::vector<BYTE>(
                     from, from + std::ptrdiff_t(std::min(std::size_t(size), m->given - m->at))));
    }
    if (m->at + std::size_t(size) > m->bytes.size()) m->bytes.resize(m->at + std::size_t(size));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (size > 0) std::memcpy(m->bytes.data() + m->at, buffer, std::size_t(size));
  m->at += std::size_t(size);
  return size;
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
  auto* m = static_cast<MemoryTiff*>(handle);
  const std::uint64_t from = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes.size() : 0;
  const std::uint64_t to = from + offset;
  if (to < from && whence != SEEK_SET) return toff_t(-1);
  m->at = std::size_t(whence == SEEK_SET ? offset : to);
  return toff_t(m->at);
}

int MemoryClose(thandle_t) {
  return 0;
}

toff_t MemorySize(thandle_t handle) {
  return toff_t(static_cast<MemoryTiff*>(handle)->bytes.size());
}

int MemoryMap(thandle_t, void**, toff_t*) {
  return 0;
}

void MemoryUnmap(thandle_t, void*, toff_t) {}

int Quiet(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// Slot 0 into the TIFF's ImageDescription (its text up to the first NUL): the directory is
// rewritten as libtiff rewrites it in a file.
Amend TiffDescription(const std::vector<BYTE>& text) {
  std::string value(text.begin(), text.end());
  value = value.c_str();
  return [value](std::vector<BYTE>& file, Undo* undo) {
    MemoryTiff memory{file};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    TIFF* tif = TIFFClientOpenExt("picture", "r+m", &memory, MemoryRead, MemoryWrite, MemorySeek,
                                  MemoryClose, MemorySize, MemoryMap, MemoryUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif) return false;
    const bool ok = TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, value.c_str()) == 1 &&
                    TIFFRewriteDirectory(tif) == 1 && TIFFFlush(tif) == 1;
    TIFFClose(tif);
    if (!ok) {
      MemoryTiff::Restore(file, memory.given, memory.replaced);
      return false;
    }
    *undo = [given = memory.given, replaced = std::move(memory.replaced)](
                std::vector<BYTE>& bytes) { MemoryTiff::Restore(bytes, given, replaced); };
    return true;
  };
}

// Slot 3 as a COM segment after the JFIF header of `file` (every byte given, NUL included), the
// rest of the file after it.
INT JpegComment(const std::vector<BYTE>& file, const std::vector<BYTE>& text, Amend* amend) {
  if (text.size() > 65533) return IMG_ERROR_INV_PARAMETER;
  std::size_t at = 2;
  // Past the application segments (APP0 … APP15) that lead the file.
  while (at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] >= 0xE0 && file[at + 1] <= 0xEF)
    at += 2 + (std::size_t(file[at + 2]) << 8 | file[at + 3]);
  if (at > file.size()) return IMG_ERROR_FILE_FORMAT;
  std::vector<BYTE> segment = {0xFF, 0xFE, BYTE((text.size() + 2) >> 8), BYTE(text.size() + 2)};
  segment.insert(segment.end(), text.begin(), text.end());
  *amend = [at, segment = std::move(segment)](std::vector<BYTE>& whole, Undo* undo) {
    if (at > whole.size()) return false;
    whole.insert(whole.begin() + std::ptrdiff_t(at), segment.begin(), segment.end());
    *undo = [at, length = segment.size()](std::vector<BYTE>& bytes) {
      bytes.erase(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + length));
    };
    return true;
  };
  return IMG_SUCCESS;
}

// The change that writes the set comment slot of `file`'s kind into it: slot 0 into a TIFF,
// slot 3 into a JPEG. IMG_SUCCESS with `amend` left empty when the kind has no comment field or
// its slot is not set; IMG_ERROR_FILE_FORMAT for a file of no known kind.
INT CommentsFor(const std::vector<BYTE>& file, Amend* amend) {
  *amend = nullptr;
  std::vector<BYTE> description, jpegComment;
  bool haveDescription, haveJpeg;
  {
    std::lock_guard lock(commentLock);
    haveDescription = commentSet[IMG_COMMENT_DESCRIPTION];
    haveJpeg = commentSet[IMG_COMMENT_JPEG];
    description = comments[IMG_COMMENT_DESCRIPTION];
    jpegComment = comments[IMG_COMMENT_JPEG];
  }
  switch (Sniff(file.data(), file.size())) {
    case IMG_FILE_TIF:
      if (haveDescription) *amend = TiffDescription(description);
      return IMG_SUCCESS;
    case IMG_FILE_JPEG:
      return haveJpeg ? JpegComment(file, jpegComment, amend) : IMG_SUCCESS;
    case IMG_FILE_BMP:
    case IMG_FILE_PNG:
      return IMG_SUCCESS;  // no comment fields
    default:
      return IMG_ERROR_FILE_FORMAT;
  }
}

// A bitmap coded as `format` and written whole under `fileName` as `naming` says. A save beside
// others' files with WriteComments in its options carries the set comment slots in the file
// before its name is given, so that the name is given once; a comment that cannot be written
// (a full disk, a size limit) leaves the picture saved without it.
INT SaveFile(LPCSTR fileName, IMGBITMAP* bitmap, INT format, LONG bitsPerPixel, INT qualityFactor,
             pImgRowCallback callback, void* user, const IMGSAVEOPTIONS* options, Naming naming,
             platform::imaging::SavedFile* saved, const std::string& keepFolder = {}) {
  if (saved) *saved = platform::imaging::SavedFile{};
  if (!fileName) return IMG_ERROR_INV_PARAMETER;
  // Memory that runs short while the file is coded (a page's file is as large as the page) fails
  // the save as that, with nothing written.
  try {
    KeptFile data;
    if (INT r = Encode(bitmap, format, bitsPerPixel, qualityFactor, callback, user, options,
                       data.bytes);
        r != IMG_SUCCESS) {
      if (r == IMG_ERROR_NO_MEMORY) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return r;
    }
    Amend comments;
    if (naming == Naming::KeepOthers && options && options->WriteComments != 0)
      (void)CommentsFor(data.bytes, &comments);  // a kind without comments is saved as it is
    return WriteWhole(fileName, data.bytes, comments, IfAmendFails::SaveWithout, naming, saved,
                      keepFolder);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return IMG_ERROR_NO_MEMORY;
  }
}

}  // namespace

}  // namespace imaging

using namespace imaging;

extern "C" {

INT ImgLoadFile(LPCSTR fileName, IMGBITMAP* bitmap, LONG bitsPerPixel, LONG, IMGFILEINFO* info) {
  if (!LoadArguments(bitmap, bitsPerPixel)) return IMG_ERROR_INV_PARAMETER;
  IMGFILEINFO found{};
  IMGBITMAP picture{};
  if (INT r = DecodeFile(fileName, &picture, &found); r != IMG_SUCCESS) return r;
  return Deliver(picture, found, bitmap, bitsPerPixel, info);
}

INT ImgLoadMemory(const BYTE* buffer, std::size_t size, IMGBITMAP* bitmap, LONG bitsPerPixel, LONG,
                  IMGFILEINFO* info) {
  if (!buffer) return IMG_ERROR_INV_PARAMETER;
  return Load(buffer, size, bitmap, bitsPerPixel, info);
}

INT ImgFileInfo(LPCSTR fileName, IMGFILEINFO* info) {
  if (!info) return IMG_ERROR_INV_PARAMETER;
  IMGBITMAP picture{};
  IMGFILEINFO found{};
  const INT r = DecodeFile(fileName, &picture, &found);
  ImgFreeBitmap(&picture);
  if (r == IMG_SUCCESS) {
    found.uStructSize = sizeof found;
    *info = found;
  }
  return r;
}

void ImgGetDefaultSaveOptions(IMGSAVEOPTIONS* options) {
  if (!options) return;
  std::memset(options, 0, sizeof *options);
  options->uStructSize = sizeof *options;
}

INT ImgSaveFile(LPCSTR fileName, IMGBITMAP* bitmap, INT format, LONG bitsPerPixel,
                INT qualityFactor, UINT, pImgRowCallback callback, void* user,
                const IMGSAVEOPTIONS* options) {
  return SaveFile(fileName, bitmap, format, bitsPerPixel, qualityFactor, callback, user, options,
                  Naming::Replace, nullptr);
}

}  // extern "C"

namespace platform::imaging {

INT SaveFileKeepingOthers(LPCSTR fileName, IMGBITMAP* bitmap, INT format, LONG bitsPerPixel,
                          INT qualityFactor, pImgRowCallback callback, void* user,
                          const IMGSAVEOPTIONS* options, SavedFile* saved,
                          const std::string& keepFolder) {
  return SaveFile(fileName, bitmap, format, bitsPerPixel, qualityFactor, callback, user, options,
                  Naming::KeepOthers, saved, keepFolder);
}

}  // namespace platform::imaging

extern "C" {

INT ImgSaveMemory(HGLOBAL* memory, std::size_t* size, IMGBITMAP* bitmap, INT format,
                  LONG bitsPerPixel, INT qualityFactor, const IMGSAVEOPTIONS* options) {
  if (!memory || !size) return IMG_ERROR_INV_PARAMETER;
  *memory = nullptr;
  *size = 0;
  std::vector<BYTE> data;
  if (INT r = Encode(bitmap, format, bitsPerPixel, qualityFactor, nullptr, nullptr, options, data);
      r != IMG_SUCCESS)
    return r;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, data.size());
  if (!block) return IMG_ERROR_NO_MEMORY;
  std::memcpy(GlobalLock(block), data.data(), data.size());
  GlobalUnlock(block);
  *memory = block;
  *size = data.size();
  return IMG_SUCCESS;
}

INT ImgSetComment(UINT slot, const BYTE* data, UINT size) {
  if (slot >= IMG_COMMENT_SLOTS || (data && size > 65533)) return IMG_ERROR_INV_PARAMETER;
  std::lock_guard lock(commentLock);
  commentSet[slot] = data != nullptr;
  if (data)
    comments[slot].assign(data, data + size);
  else
    comments[slot].clear();
  return IMG_SUCCESS;
}

INT ImgWriteComments(LPCSTR fileName, const IMGSAVEOPTIONS* options) {
  if (!fileName || (options && options->WriteComments == 0)) return IMG_ERROR_INV_PARAMETER;
  FileBytes read;
  if (INT r = ReadWhole(fileName, read); r != IMG_SUCCESS) return r;
  std::vector<BYTE> file(read.data.get(), read.data.get() + read.size);
  read.data.reset();
  // The file with its comment replaces it only when every write went through: a full disk or a
  // size limit leaves the saved picture as it was and answers IMG_ERROR_FILE_WRITE.
  Amend amend;
  if (INT r = CommentsFor(file, &amend); r != IMG_SUCCESS || !amend) return r;
  return WriteWhole(fileName, file, amend);
}

}  // extern "C"
