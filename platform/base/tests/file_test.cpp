#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "testsupport/fresh_root.h"
#include "testsupport/private_mounts.h"
#include "testsupport/size_limit.h"
#include "testsupport/skipped_part.h"
#include "testsupport/small_disk.h"
#include "platform/kobject.h"
#include "platform/last_error.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "win/base.h"

namespace fs = std::filesystem;

namespace {

class FileTest : public FreshRoot {
 protected:
  std::string Host(const char* windows) { return platform::HostPath(windows); }
  void Put(const char* windows, const std::string& text) {
    fs::create_directories(fs::path(Host(windows)).parent_path());
    std::ofstream(Host(windows), std::ios::binary) << text;
  }
  std::string Get(const char* windows) {
    std::ifstream in(Host(windows), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(FileTest, CreateDispositions) {
  struct Case {
    DWORD disposition;
    DWORD access;
    bool exists;
    bool opens;
    DWORD error;          // last error after the call
    const char* content;  // file content afterwards (null: no file)
  };
  const DWORD rw = GENERIC_READ | GENERIC_WRITE;
  const Case cases[] = {
      {CREATE_NEW, rw, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, rw, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, rw, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, rw, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, GENERIC_READ, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, GENERIC_READ, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, rw, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, rw, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, rw, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, rw, true, true, ERROR_SUCCESS, ""},
      {TRUNCATE_EXISTING, GENERIC_READ, true, false, ERROR_INVALID_PARAMETER, "old"},
      {0, rw, true, false, ERROR_INVALID_PARAMETER, "old"},
      {99, rw, false, false, ERROR_INVALID_PARAMETER, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "C:\\temp\\case" + std::to_string(n++) + ".bin";
    SCOPED_TRACE(name + " disposition " + std::to_string(c.disposition));
    if (c.exists) Put(name.c_str(), "old");
    fs::create_directories(Host("C:\\temp"));
    SetLastError(12345);
    HANDLE h = CreateFileA(name.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    if (c.content) {
      EXPECT_EQ(Get(name.c_str()), c.content);
    } else {
      EXPECT_FALSE(fs::exists(Host(name.c_str())));
    }
  }
}

TEST_F(FileTest, CreateErrors) {
  SetLastError(0);
  EXPECT_EQ(
      CreateFileA("C:\\nofolder\\x.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
      INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(CreateFileA("C:\\Windows", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(CreateFileA("", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(
      CreateFileA("\\\\.\\nosuchdevice0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
      INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A created file does not follow a planted link.
  fs::create_directories(Host("C:\\temp"));
  fs::create_symlink(scratch_ + "/outside", Host("C:\\temp") + "/link");
  EXPECT_EQ(CreateFileA("C:\\temp\\link", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_FALSE(fs::exists(scratch_ + "/outside"));
}

// A failed step of writing is told by the reason a person can act on, the same whichever writer
// took it (here WriteFile on an open file and CopyFileA to a new one): a file-size limit, a full
// disk, a folder that is not there.
TEST_F(FileTest, AFailedWriteStepHasOneMeaningForEveryWriter) {
  const std::string data(64 * 1024, 'x');
  Put("C:\\data.bin", data);
  // Each writer writes the 64 KiB into `folder` (a drive path): ERROR_SUCCESS, or its last error.
  const struct {
    const char* what;
    std::function<DWORD(const std::string& folder)> write;
  } writers[] = {
      {"WriteFile",
       [&](const std::string& folder) -> DWORD {
         HANDLE h = CreateFileA((folder + "\\out.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
         if (h == INVALID_HANDLE_VALUE) return GetLastError();
         DWORD n = 0;
         const BOOL wrote = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
         const DWORD error = wrote ? ERROR_SUCCESS : GetLastError();
         CloseHandle(h);
         return error;
       }},
      {"CopyFileA",
       [&](const std::string& folder) -> DWORD {
         return CopyFileA("C:\\data.bin", (folder + "\\out.bin").c_str(), FALSE) ? ERROR_SUCCESS
                                                                                 : GetLastError();
       }},
  };
  std::string noDisk;
  const bool canMount = SmallDisk::CanMount(&noDisk);
  std::optional<SmallDisk> disk;
  if (canMount) {
    disk.emplace(Host("C:\\Full"), 256 * 1024);
    ASSERT_TRUE(disk->Mounted());
  }
  for (const auto& w : writers) {
    SCOPED_TRACE(w.what);
    Put("C:\\Limited\\keep", "");
    // In a child under a limit of 4 KiB, as the suite's programs run (the exit status carries
    // the code; the ones here are below 250).
    EXPECT_EQ(
        RunUnderFileSizeLimit(
            4096, [&] { return static_cast<int>(std::min<DWORD>(w.write("C:\\Limited"), 249)); }),
        ERROR_FILE_TOO_LARGE);
    if (disk) {
      fs::remove(Host("C:\\Full\\out.bin"));  // the last writer's, which a truncation would free
      disk->LeaveFree(8 * 1024);
      EXPECT_EQ(w.write("C:\\Full"), DWORD(ERROR_DISK_FULL));
      disk->LeaveFree(1ull << 30);
      EXPECT_EQ(w.write("C:\\Full"), DWORD(ERROR_SUCCESS));  // the disk itself takes it
    } else {
      SkipPart(std::string(w.what) + " on a full disk", noDisk);
    }
    EXPECT_EQ(w.write("C:\\No\\Such"), DWORD(ERROR_PATH_NOT_FOUND));
  }
}

// Makes every later call of the system call `number` in this process answer `err`, as a file
// system that answers so does, but on standard error (where a child reports): a seccomp filter,
// which cannot be taken back, so only in a child.
bool AnswerWith(long number, int err) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STDERR_FILENO, 1, 0),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(err) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Each errno the system can answer means one thing to the caller, met through the calls that
// meet it: no descriptor left (a process's descriptor limit) is a want of room, as memory is; a
// share that does not answer (a soft network mount answers a write with ETIMEDOUT) a time-out; a
// user's quota a full disk; a move to another file system not the same device, as a rename
// across volumes answers; a disk that can only be read (a read-only bind mount) access denied;
// a name longer than a file name may be its own code. Each runs in a child; the mounts in a
// mount namespace of its own (root only).
TEST_F(FileTest, EachErrnoHasOneMeaningThroughTheCallsThatMeetIt) {
  Put("C:\\temp\\a.txt", "alpha");
  const std::string data(4096, 'x');
  // WriteFile of 4 KiB to a new file, the write answered with `err`.
  const auto writeAnswered = [&](int err) -> DWORD {
    HANDLE h = CreateFileA("C:\\temp\\out.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    if (!AnswerWith(SYS_write, err)) return ERROR_INVALID_FUNCTION;
    DWORD n = 0;
    const BOOL wrote = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
    return wrote ? ERROR_SUCCESS : GetLastError();
  };
  const std::string other = Host("C:\\Other");
  const std::string readOnly = Host("C:\\ReadOnly");
  fs::create_directories(readOnly);
  struct Case {
    const char* what;
    bool mounts;  // needs mounts of its own
    std::function<DWORD()> call;
    DWORD error;
  } const cases[] = {
      {"EMFILE: CreateFileA with no descriptor left", false,
       [] {
         const struct rlimit none = {0, 0};
         if (::setrlimit(RLIMIT_NOFILE, &none) != 0) return DWORD(ERROR_INVALID_FUNCTION);
         const HANDLE h =
             CreateFileA("C:\\temp\\a.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         return h == INVALID_HANDLE_VALUE ? GetLastError() : DWORD(ERROR_SUCCESS);
       },
       ERROR_NOT_ENOUGH_MEMORY},
      {"ETIMEDOUT: WriteFile to a share that does not answer", false,
       [&] { return writeAnswered(ETIMEDOUT); }, ERROR_TIMEOUT},
      {"EDQUOT: WriteFile past the user's quota", false, [&] { return writeAnswered(EDQUOT); },
       ERROR_DISK_FULL},
      {"EXDEV: MoveFileA to another file system", true,
       [] {
         return MoveFileA("C:\\temp\\a.txt", "C:\\Other\\a.txt") ? DWORD(ERROR_SUCCESS)
                                                                 : GetLastError();
       },
       ERROR_NOT_SAME_DEVICE},
      {"EROFS: CreateFileA on a disk that can only be read", true,
       [&] {
         if (::mount(nullptr, readOnly.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                     nullptr) != 0)
           return DWORD(ERROR_INVALID_FUNCTION);
         const HANDLE h = CreateFileA("C:\\ReadOnly\\new.txt", GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, 0, nullptr);
         return h == INVALID_HANDLE_VALUE ? GetLastError() : DWORD(ERROR_SUCCESS);
       },
       ERROR_ACCESS_DENIED},
      {"ENAMETOOLONG: CreateFileA of a name longer than a file name may be", false,
       [] {
         const std::string name = "C:\\temp\\" + std::string(300, 'n') + ".txt";
         const HANDLE h =
             CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
         return h == INVALID_HANDLE_VALUE ? GetLastError() : DWORD(ERROR_SUCCESS);
       },
       ERROR_FILENAME_EXCED_RANGE},
  };
  const std::string noMounts = PrivateMountsUnavailable();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mounts && !noMounts.empty()) {
      SkipPart(c.what, noMounts);
      continue;
    }
    PrivateMounts mounts;
    if (c.mounts) {
      mounts.fullDisk = other;                // a file system of its own
      mounts.binds = {{readOnly, readOnly}};  // made read-only by the case
    }
    const ChildEnd end = RunWithPrivateMounts(mounts, [&] {
      const DWORD error = c.call();
      std::fprintf(stderr, "%u", static_cast<unsigned>(error));
      return error == c.error ? 0 : 1;
    });
    EXPECT_EQ(end.exitCode, 0) << "last error " << end.err << ", not " << c.error;
  }
}

// The one write loop of every writer: every byte goes through, or the failing write's reason
// with the bytes before it counted. A size limit takes a write short first and then refuses the
// next one; a descriptor that takes no writes refuses the first.
TEST_F(FileTest, WriteAllWritesEveryByteOrSaysWhyAndHowFar) {
  std::string data(10000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
  const std::string path = scratch_ + "/all";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::size_t written = 1;
  EXPECT_EQ(platform::WriteAll(fd, data.data(), data.size(), &written), 0);
  EXPECT_EQ(written, data.size());
  // At an offset the descriptor's own offset stays where it was.
  EXPECT_EQ(platform::WriteAllAt(fd, "ZZ", 2, 3, &written), 0);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), off_t(data.size()));
  ::close(fd);
  data[3] = data[4] = 'Z';
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), data);

  const std::string limited = scratch_ + "/limited";
  const int answer = RunUnderFileSizeLimit(4096, [&] {
    const int out = ::open(limited.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::size_t put = 0;
    if (platform::WriteAll(out, data.data(), data.size(), &put) != EFBIG || put != 4096) return 1;
    if (platform::WriteAllAt(out, data.data(), 100, 4090, &put) != EFBIG || put != 6) return 2;
    return 0;
  });
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(fs::file_size(limited), 4096u);

  const int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(platform::WriteAll(readOnly, "x", 1, &written), EBADF);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(platform::WriteAllAt(readOnly, "x", 1, 0), EBADF);
  ::close(readOnly);
}

TEST_F(FileTest, ReadWriteSeekAndSize) {
  HANDLE h = CreateFileW(u"C:\\Users\\Public\\Documents\\Data.bin", GENERIC_READ | GENERIC_WRITE, 0,
                         nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 10u);
  EXPECT_EQ(high, 0u);

  struct Seek {
    LONG distance;
    DWORD method;
    DWORD expect;  // new position, or INVALID_SET_FILE_POINTER
    DWORD error;
  };
  const Seek seeks[] = {
      {2, FILE_BEGIN, 2, NO_ERROR},
      {3, FILE_CURRENT, 5, NO_ERROR},
      {-1, FILE_END, 9, NO_ERROR},
      {-20, FILE_CURRENT, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK},
      {4, 7, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER},
      {20, FILE_BEGIN, 20, NO_ERROR},  // past the end is allowed
  };
  for (const Seek& s : seeks) {
    SCOPED_TRACE(s.distance);
    SetLastError(1);
    EXPECT_EQ(SetFilePointer(h, s.distance, nullptr, s.method), s.expect);
    EXPECT_EQ(GetLastError(), s.error);
  }
  // Reading at 20 (past the end) reads nothing and succeeds.
  char buffer[16] = {};
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(n, 0u);
  // A 64-bit move through the high part.
  LONG moveHigh = 0;
  EXPECT_EQ(SetFilePointer(h, 4, &moveHigh, FILE_BEGIN), 4u);
  EXPECT_EQ(moveHigh, 0);
  EXPECT_TRUE(ReadFile(h, buffer, 3, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "456");
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));

  // Stale handle and wrong kind of handle.
  SetLastError(0);
  EXPECT_FALSE(ReadFile(h, buffer, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(WriteFile(event, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);

  // Access is enforced.
  h = CreateFileA("C:\\Users\\Public\\Documents\\Data.bin", GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
}

TEST_F(FileTest, DeleteMoveCopyDirectoriesAttributes) {
  Put("C:\\temp\\a.txt", "alpha");
  Put("C:\\temp\\b.txt", "beta");
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    BOOL ok;
    DWORD error;
  };
  const Case cases[] = {
      {"copy onto existing, fail",
       [] { return CopyFileA("C:\\temp\\a.txt", "C:\\temp\\b.txt", TRUE); }, FALSE,
       ERROR_FILE_EXISTS},
      {"copy missing", [] { return CopyFileA("C:\\temp\\zz.txt", "C:\\temp\\c.txt", FALSE); },
       FALSE, ERROR_FILE_NOT_FOUND},
      {"copy onto itself", [] { return CopyFileA("C:\\temp\\a.txt", "c:\\TEMP\\A.TXT", FALSE); },
       FALSE, ERROR_SHARING_VIOLATION},
      {"copy new", [] { return CopyFileW(u"C:\\temp\\a.txt", u"C:\\temp\\c.txt", TRUE); }, TRUE,
       ERROR_SUCCESS},
      {"move onto existing", [] { return MoveFileA("C:\\temp\\c.txt", "C:\\temp\\b.txt"); }, FALSE,
       ERROR_ALREADY_EXISTS},
      {"move missing", [] { return MoveFileA("C:\\temp\\zz.txt", "C:\\temp\\d.txt"); }, FALSE,
       ERROR_FILE_NOT_FOUND},
      {"move", [] { return MoveFileW(u"C:\\temp\\c.txt", u"C:\\temp\\d.txt"); }, TRUE,
       ERROR_SUCCESS},
      {"delete missing", [] { return DeleteFileA("C:\\temp\\c.txt"); }, FALSE,
       ERROR_FILE_NOT_FOUND},
      {"delete in missing folder", [] { return DeleteFileA("C:\\nope\\c.txt"); }, FALSE,
       ERROR_PATH_NOT_FOUND},
      {"delete folder", [] { return DeleteFileA("C:\\temp"); }, FALSE, ERROR_ACCESS_DENIED},
      {"delete", [] { return DeleteFileW(u"C:\\TEMP\\B.TXT"); }, TRUE, ERROR_SUCCESS},
      {"mkdir", [] { return CreateDirectoryA("C:\\temp\\new", nullptr); }, TRUE, ERROR_SUCCESS},
      {"mkdir again", [] { return CreateDirectoryW(u"C:\\temp\\NEW", nullptr); }, FALSE,
       ERROR_ALREADY_EXISTS},
      {"mkdir in missing", [] { return CreateDirectoryA("C:\\x\\y", nullptr); }, FALSE,
       ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(c.call(), c.ok);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(Get("C:\\temp\\a.txt"), "alpha");
  EXPECT_EQ(Get("C:\\temp\\d.txt"), "alpha");
  EXPECT_FALSE(fs::exists(Host("C:\\temp\\b.txt")));
  EXPECT_TRUE(fs::is_directory(Host("C:\\temp\\new")));
  EXPECT_TRUE(CopyFileA("C:\\temp\\a.txt", "C:\\temp\\d.txt", FALSE));  // overwrite allowed

  struct Attr {
    const char* name;
    DWORD attributes;
    DWORD error;
  };
  fs::permissions(Host("C:\\temp\\d.txt"), fs::perms::owner_read);
  const Attr attrs[] = {
      {"C:\\temp\\a.txt", FILE_ATTRIBUTE_NORMAL, ERROR_SUCCESS},
      {"C:\\temp\\d.txt", FILE_ATTRIBUTE_READONLY, ERROR_SUCCESS},
      {"C:\\TEMP", FILE_ATTRIBUTE_DIRECTORY, ERROR_SUCCESS},
      {"C:\\temp\\none.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {"C:\\none\\none.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
  };
  for (const Attr& a : attrs) {
    SCOPED_TRACE(a.name);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetFileAttributesA(a.name), a.attributes);
    EXPECT_EQ(GetLastError(), a.error);
  }
}

// Device names go to the opener registered for their prefix.
class EchoDevice : public platform::FileLikeObject {
 public:
  BOOL Read(void* buffer, DWORD toRead, DWORD* read) override {
    DWORD n = std::min<DWORD>(toRead, static_cast<DWORD>(data_.size()));
    std::memcpy(buffer, data_.data(), n);
    data_.erase(0, n);
    *read = n;
    return TRUE;
  }
  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) override {
    data_.append(static_cast<const char*>(buffer), toWrite);
    *written = toWrite;
    return TRUE;
  }

 private:
  std::string data_;
};

std::string g_openedName;

HANDLE OpenEcho(const char* name, DWORD) {
  g_openedName = name;
  return platform::NewHandle(std::make_shared<EchoDevice>());
}

TEST_F(FileTest, DeviceNamesRouteToRegisteredOpener) {
  platform::RegisterDeviceNamespace("\\\\.\\mfpecho", OpenEcho);
  HANDLE h = CreateFileA("\\\\.\\MFPECHO3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(g_openedName, "\\\\.\\MFPECHO3");
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "ping", 4, &n, nullptr));
  EXPECT_EQ(n, 4u);
  char buffer[8] = {};
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "ping");
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);  // not a disk file
  EXPECT_TRUE(CloseHandle(h));
}

// A FIFO or a folder in a file's place is refused at once, for reading and for writing, by the
// platform's open and by CreateFile and CopyFile over it; a regular file opens as before.
TEST_F(FileTest, OnlyRegularFilesOpenAndNothingWaits) {
  Put("c:\\x\\plain.txt", "text");
  const std::string fifo = Host("c:\\x\\fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(Host("c:\\x\\folder"));

  int fd = platform::OpenRegularFile(Host("c:\\x\\plain.txt"), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the regular file reads blocking again";
  ::close(fd);
  struct Case {
    const char* path;
    int flags;
    int error;
  } const cases[] = {
      {"c:\\x\\fifo", O_RDONLY, ENXIO},
      {"c:\\x\\fifo", O_WRONLY, ENXIO},  // no reader: the open itself fails at once
      {"c:\\x\\fifo", O_RDWR, ENXIO},
      {"c:\\x\\fifo", O_WRONLY | O_CREAT | O_TRUNC, ENXIO},
      {"c:\\x\\folder", O_RDONLY, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(c.flags));
    errno = 0;
    EXPECT_EQ(platform::OpenRegularFile(Host(c.path), c.flags), -1);
    EXPECT_EQ(errno, c.error);
  }
  // With a reader on the FIFO a write open would succeed; it is still refused.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(platform::OpenRegularFile(fifo, O_WRONLY), -1);
  EXPECT_EQ(platform::OpenRegularStream(fifo, "wb"), nullptr);
  ::close(reader);
  EXPECT_EQ(platform::OpenRegularStream(fifo, "r"), nullptr);
  std::FILE* stream = platform::OpenRegularStream(Host("c:\\x\\plain.txt"), "r");
  ASSERT_NE(stream, nullptr);
  char text[8] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, stream), 4u);
  EXPECT_STREQ(text, "text");
  std::fclose(stream);

  for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS}) {
    SetLastError(0);
    EXPECT_EQ(
        CreateFileA("c:\\x\\fifo", disposition == OPEN_EXISTING ? GENERIC_READ : GENERIC_WRITE, 0,
                    nullptr, disposition, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_FALSE(CopyFileA("c:\\x\\fifo", "c:\\x\\copy.txt", FALSE));
  EXPECT_FALSE(fs::exists(Host("c:\\x\\copy.txt")));
  EXPECT_FALSE(CopyFileA("c:\\x\\plain.txt", "c:\\x\\fifo", FALSE));
  EXPECT_TRUE(CopyFileA("c:\\x\\plain.txt", "c:\\x\\copy.txt", FALSE));
  EXPECT_EQ(Get("c:\\x\\copy.txt"), "text");
}

}  // namespace
