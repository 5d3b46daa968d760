// The writer's temporary and its one publish: the finished file gets its name by one rename
// from a folder of the writer's own, from the descriptor the writer holds, so that a program
// watching the person's folder is told of it once, whole, and nothing another program does at
// a name in that folder becomes the file.
#include "platform/writer_temp.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

#include "platform/regular_file.h"
#include "writer_temp_internal.h"

namespace platform {

using namespace writer_temp_detail;

namespace {

// How many fresh random names a new temporary, own folder or kept file's name may find taken
// (another file has it) before the writer gives up.
constexpr int kNameTries = 100;
constexpr int kMaxNumber = 9999;
// How many times a new temporary may be taken from its folder at once before the writer uses
// the file it holds all the same (a publish writes anew a file whose name was taken).
constexpr int kTakenAtCreate = 3;
// How many temporaries whose lock was not had in time one Create makes before it gives up.
constexpr int kLockTimeOuts = 3;
// How often a file whose names were taken is written anew before the writer gives up.
constexpr int kWriteAnewTries = 3;
// How often the writer's own folder may be taken (by a cleaner of empty folders) before the file
// is put in it, before the writer publishes by name instead.
constexpr int kOwnFolderTakenTries = 10000;
// How often the file may be taken from the writer's own folder before its rename.
constexpr int kOwnFileTakenTries = 100;

// The number of names the file of `fd` has; -1 when fstat fails.
long LinkCount(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? long(st.st_nlink) : -1;
}

// Whether the folder of descriptor `fd` was removed.
bool FolderGone(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

// The umask, read without changing it (/proc), else by setting and restoring it.
mode_t CurrentUmask() {
  const std::string status = ReadSmallFile("/proc/self/status");
  const std::size_t at = status.find("\nUmask:");
  if (at != std::string::npos) return mode_t(std::strtoul(status.c_str() + at + 7, nullptr, 8));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

WriterTemp::~WriterTemp() {
  Discard();
}

WriterTemp::WriterTemp(WriterTemp&& other) noexcept {
  *this = std::move(other);
}

WriterTemp& WriterTemp::operator=(WriterTemp&& other) noexcept {
  if (this != &other) {
    Discard();
    s_ = std::exchange(other.s_, State{});
  }
  return *this;
}

bool WriterTemp::Create(const std::string& finalPath) {
  Discard();
  // A sweeper that opened the new file holds its lock for a moment (only one of another boot
  // does: a sweeper of this boot leaves a running writer's file alone): the writer waits for it
  // (a bounded wait on the platform clock), and makes another temporary when that sweeper took
  // the file meanwhile, or held it past the wait. A file system without locks leaves the pid
  // and start time to speak for the writer.
  int timedOut = 0;
  int taken = 0;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const std::string path = TempPathFor(finalPath);
    if (path.empty()) return false;
    const int fd = OpenRegularFile(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::unlink(path.c_str());
      ::close(fd);
      errno = error;
      return false;
    }
    const bool locked = LockWithin(fd, LOCK_EX);
    if (!locked && errno == EWOULDBLOCK) {
      // A holder that keeps it longer (one stopped on another machine) holds only this file:
      // another temporary is made in its place.
      if (Holds(path, st.st_dev, st.st_ino)) ::unlink(path.c_str());
      ::close(fd);
      if (++timedOut == kLockTimeOuts) break;
      continue;
    }
    // Taken from the folder at once (a cleaner, a sweeper of another boot): another name, and
    // after a few the file held all the same, which the publish writes anew.
    if (!Holds(path, st.st_dev, st.st_ino) && ++taken < kTakenAtCreate) {
      ::close(fd);
      continue;
    }
    s_ = State{};
    s_.fd = fd;
    s_.path = path;
    s_.final = finalPath;
    s_.device = st.st_dev;
    s_.inode = st.st_ino;
    return true;
  }
  errno = timedOut > 0 ? ETIMEDOUT : EEXIST;
  return false;
}

bool WriterTemp::StillOurs() const {
  return Holds(s_.path, s_.device, s_.inode);
}

bool WriterTemp::NameTaken(int error) const {
  // A FUSE file system keeps a file whose name was taken under a hidden name of its own: it has
  // a name still, but not the writer's.
  return error == ENOENT && (LinkCount(s_.fd) == 0 || !StillOurs());
}

bool WriterTemp::InOwnFolder() const {
  return !s_.own.empty() && s_.path == s_.own + "/" + kOwnFile;
}

bool WriterTemp::Flush() {
  if (s_.flushed) return true;
  const int error = FlushData(CurrentFileSystem(), s_.fd);
  s_.flushed = error == 0;
  errno = error;
  return s_.flushed;
}

WriterTemp::OwnFolderMade WriterTemp::MakeOwnFolder(const std::string& finalPath,
                                                    const std::function<int(int folder)>& fill) {
  DropOwnFolder();
  // An empty folder is what a cleaner of empty folders takes: the file is put in it at once,
  // and a folder taken before that is made again (no copy is written for it).
  int taken = 0;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    if (taken >= kOwnFolderTakenTries) return {OwnFolderMade::Taken, ENOENT};
    const std::string own = TempPathFor(finalPath);
    if (own.empty()) return {OwnFolderMade::NotMade, errno};
    if (::mkdir(own.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return {OwnFolderMade::NotMade, errno};
    }
    const int folder = ::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
      const int error = errno;
      if (error == ENOENT) {  // taken
        --attempt;
        ++taken;
        continue;
      }
      // Made but not to be opened (no descriptor left, no right): it goes, and the cause is
      // told. Only an empty folder goes.
      ::rmdir(own.c_str());
      return {OwnFolderMade::NotOpened, error};
    }
    struct stat st {};
    if (::fstat(folder, &st) != 0 || st.st_uid != ::geteuid() || !PrivateMode(st.st_mode)) {
      // A file system that keeps no modes (FAT, exFAT, NTFS, a share) cannot make it private:
      // no place for the file, and not left behind.
      ::close(folder);
      if (Holds(own, st.st_dev, st.st_ino)) ::rmdir(own.c_str());
      return {OwnFolderMade::NotPrivate, 0};
    }
    const int filled = fill(folder);
    if (filled != 0) {
      const bool gone = FolderGone(folder);
      ::close(folder);
      if (gone) {
        --attempt;
        ++taken;
        continue;
      }
      if (Holds(own, st.st_dev, st.st_ino)) ::rmdir(own.c_str());
      return {OwnFolderMade::NotFilled, filled};
    }
    // Held while the writer uses it: a sweep of another boot or machine leaves it.
    ::flock(folder, LOCK_EX | LOCK_NB);
    s_.ownFd = folder;
    s_.own = own;
    return {OwnFolderMade::Done, 0};
  }
  return {OwnFolderMade::NotMade, EEXIST};
}

void WriterTemp::DropOwnFolder() {
  if (s_.ownFd >= 0) {
    struct stat file {
    }, folder{};
    if (::fstatat(s_.ownFd, kOwnFile, &file, AT_SYMLINK_NOFOLLOW) == 0 &&
        file.st_dev == s_.device && file.st_ino == s_.inode)
      ::unlinkat(s_.ownFd, kOwnFile, 0);
    if (::fstat(s_.ownFd, &folder) == 0 && Holds(s_.own, folder.st_dev, folder.st_ino))
      ::rmdir(s_.own.c_str());  // only an empty folder goes
    ::close(s_.ownFd);
  }
  if (InOwnFolder()) s_.path.clear();
  s_.ownFd = -1;
  s_.own.clear();
  s_.ownHoldsFile = false;
}

void WriterTemp::DropTempName() {
  if (!InOwnFolder() && StillOurs()) ::unlink(s_.path.c_str());
}

bool WriterTemp::WriteAnew(bool unnamed) {
  if (++s_.writtenAnew > kWriteAnewTries) {
    errno = ENOENT;
    return false;
  }
  struct stat st {};
  if (s_.final.empty() || ::fstat(s_.fd, &st) != 0) return false;
  // An unnamed file (O_TMPFILE) where the file system has one: nobody can take it from the
  // folder while it is written, and the link from its descriptor names it. Else the file in a
  // folder of the writer's own, where nothing else is put or taken; where neither serves, a
  // temporary of its own beside the final name.
  WriterTemp named;
  int fresh = unnamed ? OpenUnnamed(CurrentFileSystem(), SplitPath(s_.final).Folder()) : -1;
  bool inOwn = false;
  if (fresh < 0 && unnamed && !NoOwnFolderOn(s_.fd)) {
    const OwnFolderMade made = MakeOwnFolder(s_.final, [&fresh](int folder) {
      fresh = ::openat(folder, kOwnFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      return fresh < 0 ? errno : 0;
    });
    inOwn = made.step == OwnFolderMade::Done;
    if (made.step == OwnFolderMade::NotPrivate) NoteNoOwnFolderOn(s_.fd);
    if (!inOwn && fresh >= 0) ::close(fresh);
    if (!inOwn) fresh = -1;
  }
  if (fresh >= 0) {
    ::flock(fresh, LOCK_EX | LOCK_NB);  // nobody else can reach it: had at once
  } else {
    if (!named.Create(s_.final)) return false;
    fresh = named.s_.fd;
  }
  // The whole content, from the file this writer holds, with the mode it had.
  int error = CopyContentTo(fresh);
  struct stat now {};
  if (error == 0 && ::fchmod(fresh, st.st_mode & 07777) != 0 && !NoModes(errno)) error = errno;
  if (error == 0 && ::fstat(fresh, &now) != 0) error = errno;
  if (error != 0) {
    if (named.s_.fd != fresh) ::close(fresh);  // a named one goes with `named`
    if (inOwn) ::unlinkat(s_.ownFd, kOwnFile, 0);
    errno = error;
    return false;
  }
  // An earlier copy's name goes with it (the first temporary's name was taken already).
  DropTempName();
  ::close(s_.fd);
  if (!inOwn) DropOwnFolder();
  s_.fd = fresh;
  s_.path = inOwn ? s_.own + "/" + kOwnFile : named.s_.fd == fresh ? named.s_.path : std::string();
  s_.ownHoldsFile = inOwn;
  if (named.s_.fd == fresh) named.s_ = State{};
  s_.device = now.st_dev;
  s_.inode = now.st_ino;
  s_.flushed = false;
  s_.readOnly = false;
  return Flush();
}

bool WriterTemp::NameAnew() {
  const SimulatedFileSystem fs = CurrentFileSystem();
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    if (!DescriptorsShown()) break;
    const std::string fresh = TempPathFor(s_.final);
    if (fresh.empty()) return false;
    const int error = LinkDescriptor(fs, s_.fd, AT_FDCWD, fresh);
    if (error == 0) {
      DropOwnFolder();  // a copy there goes: the file has its name in the person's folder
      s_.path = fresh;
      return true;
    }
    if (error == EEXIST) continue;
    if (NameTaken(error)) {
      // Its last name was taken meanwhile: a file of no name can be linked only once written
      // anew.
      if (!WriteAnew(true)) return false;
      // Written anew under a name of its own beside (no unnamed files, no own folder here).
      if (!s_.path.empty() && !InOwnFolder()) return true;
      continue;
    }
    if (!NoSuchLink(error)) {
      errno = error;
      return false;
    }
    break;
  }
  // No link from a descriptor here: a named copy.
  return WriteAnew(false);
}

int WriterTemp::OpenReader() const {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", s_.fd);
  int reader = ::open(self, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (reader < 0 && !s_.path.empty()) reader = OpenRegularFile(s_.path, O_RDONLY | O_NOFOLLOW);
  struct stat st {};
  if (reader >= 0 &&
      (::fstat(reader, &st) != 0 || st.st_dev != s_.device || st.st_ino != s_.inode)) {
    ::close(reader);
    reader = -1;
  }
  return reader;
}

int WriterTemp::CopyContentTo(int to, std::uint64_t length) const {
  if (s_.fd < 0) return EBADF;
  // Read through a reader of its own: FAT through FUSE shows a file being written to the
  // descriptor that writes it as zeros, and whole to a new open (also once its name is gone).
  const int reader = OpenReader();
  const int from = reader >= 0 ? reader : s_.fd;
  constexpr int kEnough = -1;  // `length` bytes copied: the read stops
  std::uint64_t left = length;
  int error = ReadEach(from, [to, &left](const char* data, std::size_t size) {
    const std::size_t part = std::size_t(std::min<std::uint64_t>(size, left));
    if (const int written = WriteAll(to, data, part); written != 0) return written;
    left -= part;
    return left == 0 ? kEnough : 0;
  });
  if (error == kEnough) error = 0;
  if (reader >= 0) ::close(reader);
  return error;
}

bool WriterTemp::ReadOnlyFromNowOn() {
  if (s_.readOnly) return true;
  const int reader = OpenReader();
  // No second descriptor to be had: the writer's stays, and its close is told as a write's.
  if (reader < 0) return true;
  // The lock moves to the reader (a sweep between the two leaves a running writer's file).
  ::flock(s_.fd, LOCK_UN);
  ::flock(reader, LOCK_EX | LOCK_NB);
  // A file system that writes at the close says so here, before the file has its name.
  int error = 0;
  if (::close(s_.fd) != 0 && errno != EINTR) error = errno;
  s_.fd = reader;
  s_.readOnly = true;
  errno = error;
  return error == 0;
}

bool WriterTemp::Replace(const std::string& finalPath) {
  return Publish(finalPath, true, nullptr);
}

bool WriterTemp::TakeFreeName(const std::string& finalPath, Placement* placement) {
  if (placement) *placement = Placement::None;
  return Publish(finalPath, false, placement);
}

bool WriterTemp::Publish(const std::string& finalPath, bool replace, Placement* placement) {
  if (s_.fd < 0 || s_.published) {
    errno = EBADF;
    return false;
  }
  if (!Flush()) return false;
  if (DescriptorsShown()) {
    if (const std::optional<bool> done = PublishThroughOwnFolder(finalPath, replace, placement))
      return *done;
  }
  return PublishByName(finalPath, replace, placement);
}

std::optional<bool> WriterTemp::PublishThroughOwnFolder(const std::string& finalPath, bool replace,
                                                        Placement* placement) {
  // The file, by its descriptor, is linked into the writer's own folder and renamed from there
  // to its name: a watcher of the person's folder is told of it once (IN_MOVED_TO), whole, and
  // nothing put at a name in the person's folder is ever what is renamed. Taken (EEXIST, the
  // no-replace rename) means the next free name.
  const SimulatedFileSystem fs = CurrentFileSystem();
  if (!s_.ownHoldsFile && NoOwnFolderOn(s_.fd)) return std::nullopt;
  int ownFileTaken = 0;
  for (int n = 0; n <= kMaxNumber;) {
    if (!s_.ownHoldsFile) {
      const OwnFolderMade made = MakeOwnFolder(finalPath, [this, &fs](int folder) {
        return LinkDescriptor(fs, s_.fd, folder, kOwnFile);
      });
      switch (made.step) {
        case OwnFolderMade::Done:
          s_.ownHoldsFile = true;
          break;
        case OwnFolderMade::NotOpened:
          errno = made.error;
          return false;
        case OwnFolderMade::NotFilled:
          if (NameTaken(made.error)) {
            // The temporary's name was taken (a cleaner): written anew into a file nobody can
            // take.
            if (!WriteAnew(true)) return false;
            continue;
          }
          // No link from a descriptor on this file system: it holds for its other files too.
          if (NoSuchLink(made.error)) NoteNoOwnFolderOn(s_.fd);
          return std::nullopt;
        case OwnFolderMade::NotPrivate:
          NoteNoOwnFolderOn(s_.fd);
          return std::nullopt;
        case OwnFolderMade::NotMade:
        case OwnFolderMade::Taken:
          // No folder to be had for this file (a disk full to its last block, where a folder
          // needs one and a rename none; a cleaner taking every empty folder): by name.
          return std::nullopt;
      }
    }
    const std::string name = n == 0 ? finalPath : NumberedName(finalPath, n);
    int error = replace ? RenameOver(fs, s_.ownFd, kOwnFile, AT_FDCWD, name)
                        : RenameNoReplace(fs, s_.ownFd, kOwnFile, AT_FDCWD, name);
    if (!replace && NoSuchRename(error)) error = TakeByPlaceholder(s_.ownFd, kOwnFile, name);
    if (error == 0) {
      DropTempName();
      DropOwnFolder();
      if (placement) *placement = n == 0 ? Placement::AsAsked : Placement::FreeName;
      return Published(name);
    }
    if (error == EEXIST && !replace) {
      ++n;
      continue;
    }
    struct stat file {};
    if (error == ENOENT && ::fstatat(s_.ownFd, kOwnFile, &file, AT_SYMLINK_NOFOLLOW) != 0) {
      // Taken from the writer's own folder: linked again.
      s_.ownHoldsFile = false;
      if (++ownFileTaken > kOwnFileTakenTries) {
        errno = error;
        return false;
      }
      continue;
    }
    errno = error;
    return false;
  }
  errno = EEXIST;
  return false;
}

bool WriterTemp::PublishByName(const std::string& finalPath, bool replace, Placement* placement) {
  // The temporary's own name is given, once it was checked to hold the file (written anew when
  // not): by rename (Replace), else by the no-replace rename; where the file system has none, by
  // a placeholder file (TakeByPlaceholder). Each way is learnt from the answers of the calls.
  const SimulatedFileSystem fs = CurrentFileSystem();
  bool noReplaceRename = !replace;
  for (int n = 0; n <= kMaxNumber;) {
    if (!StillOurs() || InOwnFolder()) {
      if (!WriteAnew(false)) return false;
    }
    // Where the writer's own name becomes the final one, its descriptor is made a reader's
    // first, so that no close of a written file under the final name is told to a watcher.
    if (!ReadOnlyFromNowOn()) return false;
    const std::string name = n == 0 ? finalPath : NumberedName(finalPath, n);
    int error = replace           ? RenameOver(fs, AT_FDCWD, s_.path, AT_FDCWD, name)
                : noReplaceRename ? RenameNoReplace(fs, AT_FDCWD, s_.path, AT_FDCWD, name)
                                  : TakeByPlaceholder(AT_FDCWD, s_.path, name);
    if (noReplaceRename && NoSuchRename(error)) {
      noReplaceRename = false;
      continue;
    }
    if (error == 0) {
      if (placement) *placement = n == 0 ? Placement::AsAsked : Placement::FreeName;
      return Published(name);
    }
    if (error == ENOENT && !StillOurs()) continue;  // the same name again, for the file anew
    if (error == EEXIST && !replace) {
      ++n;
      continue;
    }
    errno = error;
    return false;
  }
  errno = EEXIST;
  return false;
}

int WriterTemp::TakeByPlaceholder(int fromAt, const std::string& from, const std::string& name) {
  // An empty file made here, exclusively and for reading only (its close tells no watcher of a
  // written file), holds the name; the rename replaces only that file (one put in its place
  // meanwhile is left and the name counts as taken). A watcher is told of a new empty file, then
  // of the finished one moved over it. (A hard link would give the name without a window, but a
  // watcher would hear only of a new file, never of a finished one.)
  const int held = OpenRegularFile(name, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (held < 0) return errno;
  struct stat mine {};
  const bool ours = ::fstat(held, &mine) == 0 && Holds(name, mine.st_dev, mine.st_ino);
  const int error = ours ? RenameOver(CurrentFileSystem(), fromAt, from, AT_FDCWD, name) : EEXIST;
  if (error != 0 && ours) ::unlink(name.c_str());
  ::close(held);
  return error;
}

bool WriterTemp::Published(const std::string& finalPath) {
  s_.path = finalPath;
  s_.published = true;
  int error = FlushFolderOf(CurrentFileSystem(), finalPath);
  // A mode that lets its owner not write is the file's only now that it has its name.
  if (s_.modeAtName && ::fchmod(s_.fd, *s_.modeAtName) != 0 && !NoModes(errno) && error == 0)
    error = errno;
  errno = error;
  return error == 0;
}

bool WriterTemp::GiveMode(mode_t mode) {
  if (s_.fd < 0) {
    errno = EBADF;
    return false;
  }
  // A live temporary is never read-only (that marks a kept file for the sweep): a mode that does
  // not let its owner write is given once the file has its name, and until then with the
  // owner's write.
  s_.modeAtName.reset();
  if (!s_.published && !(mode & S_IWUSR)) {
    s_.modeAtName = mode;
    mode |= S_IWUSR;
  }
  // A file system that keeps no modes gives every file the mode it has.
  return ::fchmod(s_.fd, mode) == 0 || NoModes(errno);
}

bool WriterTemp::GiveNewFileMode() {
  return GiveMode(0666 & ~CurrentUmask());
}

bool WriterTemp::Keep() {
  if (s_.published) {
    Close();
    errno = EALREADY;
    return false;
  }
  if (s_.fd < 0) {
    errno = EBADF;
    return false;
  }
  // Whole and flushed under a name of its own in the person's folder (the temporary's, or a
  // new one when that was taken: the content written anew where it could not be linked; never
  // the writer's own folder, which goes with the writer), marked kept by its path on the root's
  // list, which every sweep reads, and made read-only. Every step is taken whatever one before
  // it answered: a file whose place holds it and that one mark took is told as kept, even when
  // a flush failed (the person must know where it is).
  int error = 0;
  const bool renamed = !StillOurs() || InOwnFolder();
  if (renamed && !NameAnew()) error = errno;
  const bool named = StillOurs() && !InOwnFolder();
  if (named) DropOwnFolder();
  if (!Flush() && error == 0) error = errno;
  const int noted = named ? NoteKept(s_.path) : ENOENT;
  const int readOnly = ::fchmod(s_.fd, 0444 & ~CurrentUmask()) == 0 ? 0 : errno;
  const bool marked = noted == 0 || readOnly == 0;
  if (!marked && error == 0) error = noted;
  // Its new name outlives a power cut only once the folder is flushed.
  if (renamed && named) {
    const int flushed = FlushFolderOf(CurrentFileSystem(), s_.path);
    if (flushed != 0 && error == 0) error = flushed;
  }
  const bool held = marked && named && StillOurs();
  if (!Close() && error == 0) error = errno;
  if (!held && error == 0) error = ENOENT;
  errno = error;
  return held;
}

std::string WriteFileWithFreeName(const std::string& folder, const std::string& nameOf,
                                  const std::function<int(int fd)>& write, bool* sure) {
  if (sure) *sure = false;
  const std::string target = folder + "/" + SplitPath(nameOf).name;
  // What copies killed there left (their temporaries, their own folders) goes first, as a
  // writer's folder is swept before it writes.
  RemoveDeadWriterTemps(folder);
  WriterTemp copy;
  if (!copy.Create(target) || write(copy.Descriptor()) != 0) return {};
  Placement placement = Placement::None;
  // Named, but the folder's flush after it failed: the file is there under its name.
  const bool named = copy.GiveNewFileMode() && copy.TakeFreeName(target, &placement);
  if (!named && !copy.IsPublished()) return {};
  if (copy.Close() && named && sure) *sure = true;
  return copy.Path();
}

bool WriterTemp::Close() {
  // errno is set only by a failure: a discard on the way out keeps the caller's.
  const int before = errno;
  int error = 0;
  if (s_.fd >= 0 && ::close(s_.fd) != 0 && errno != EINTR) error = errno;
  s_.fd = -1;
  errno = error != 0 ? error : before;
  return error == 0;
}

void WriterTemp::Discard() {
  const int before = errno;  // a discard keeps the caller's errno
  if (s_.fd >= 0 && !s_.published) DropTempName();
  DropOwnFolder();
  Close();
  s_ = State{};
  errno = before;
}

}  // namespace platform
