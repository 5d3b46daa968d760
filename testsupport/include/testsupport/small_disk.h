// A small file system of a test's own, to fill to within a few KiB: a tmpfs of a given size
// mounted on a folder in a mount namespace private to the test process (the system's mounts
// are not touched, and the namespace goes with the process). Mounting needs root, or an
// unprivileged user namespace in a process that has no thread yet; a test that cannot have it
// skips and says why.
//
//   std::string why;
//   if (!SmallDisk::CanMount(&why)) GTEST_SKIP() << why;
//   SmallDisk disk(folder, 256 * 1024);   // folder made and mounted; unmounted when it goes
//   disk.LeaveFree(8 * 1024);             // a filler file takes all but 8 KiB
//   disk.Free();                          // what is free now (bytes)
//   disk.LeaveFree(1ull << 30);           // more than the disk holds: the filler goes
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

class SmallDisk {
 public:
  // Whether this process may mount a tmpfs; the first call moves the process into a mount
  // namespace of its own. `why` receives the reason when it may not.
  static bool CanMount(std::string* why) {
    static const std::string reason = EnterPrivateMounts();
    if (why) *why = reason;
    return reason.empty();
  }

  SmallDisk(const std::string& folder, std::uint64_t bytes) : folder_(folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = CanMount(nullptr) && ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                                            options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Folder() const { return folder_; }

  // Bytes free for a file now.
  std::uint64_t Free() const {
    struct statvfs s {};
    if (::statvfs(folder_.c_str(), &s) != 0) return 0;
    return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
  }

  // Makes the filler file take all but `bytes` (rounded down to the file system's blocks; no
  // filler when that is all there is); what is free afterwards.
  std::uint64_t LeaveFree(std::uint64_t bytes) {
    const std::string filler = folder_ + "/.filler";
    ::unlink(filler.c_str());
    const std::uint64_t free = Free();
    if (free > bytes) {
      const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        (void)::posix_fallocate(fd, 0, static_cast<off_t>(free - bytes));
        ::close(fd);
      }
    }
    return Free();
  }

 private:
  static std::string EnterPrivateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
      const int first = errno;
      // Without root: a user namespace of its own, the user mapped onto itself.
      const uid_t uid = ::geteuid();
      const gid_t gid = ::getegid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("no mount namespace of the test's own: ") + std::strerror(first) +
               " (as a user namespace: " + std::strerror(errno) + ")";
      if (!WriteFile("/proc/self/setgroups", "deny") ||
          !WriteFile("/proc/self/uid_map",
                     std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
          !WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return "the user namespace's identity map could not be written";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mounts could not be made private: ") + std::strerror(errno);
    return {};
  }
  static bool WriteFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
  }

  std::string folder_;
  bool mounted_ = false;
};
