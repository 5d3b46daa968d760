// A folder on a file system of another kind, as a person's folder on a USB stick or a Windows
// partition: exFAT (exfat-fuse, on a loop device), FAT (fusefat, on an image file) or NTFS
// (ntfs-3g, on an image file), through FUSE, which keep no no-replace rename, no unnamed files,
// no link from a descriptor, no private folder and (exFAT, FAT) no hard links and (FAT) no modes;
// or a small ext4 or btrfs (the kernel's, on a loop device; btrfs takes 120 MiB at least) to fill
// to its last block. Made and mounted
// for a test, unmounted (and its loop device let go) when it goes. Needs root, /dev/fuse or a
// loop device, and the tools; a test that cannot have it skips and says why.
//
//   FuseDisk stick(scratch_ + "/stick", FuseDisk::Kind::ExFat);
//   if (!stick.Mounted()) GTEST_SKIP() << stick.Why();
//   ... stick.Folder() ...
//
//   OnEachStick(scratch_ + "/stick", [&](const FuseDisk& stick) { ... });  // exFAT, FAT, NTFS
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "testsupport/run_program.h"
#include "testsupport/skipped_part.h"

class FuseDisk {
 public:
  enum class Kind { ExFat, Fat, Ntfs, Ext4, Btrfs };

  // `megabytes`: the image's size; `blockBytes`: an ext4's block size (its default when 0).
  FuseDisk(const std::string& folder, Kind kind, int megabytes = 32, int blockBytes = 0)
      : kind_(kind), folder_(folder), image_(folder + ".img") {
    why_ = Mount(kind, megabytes, blockBytes);
  }
  ~FuseDisk() {
    if (mounted_) Quiet({"umount", folder_});
    if (!loop_.empty()) Quiet({"losetup", "-d", loop_});
    ::unlink(image_.c_str());
  }
  FuseDisk(const FuseDisk&) = delete;
  FuseDisk& operator=(const FuseDisk&) = delete;

  Kind TheKind() const { return kind_; }
  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::string& Folder() const { return folder_; }

  // Makes an ext4 fail as a disk that reports an error does: it is mounted to turn read-only at
  // its first error (errors=remount-ro), and the kernel is told of one now (trigger_fs_error), so
  // that every write after it, on a file opened before too, answers EROFS. False where the kernel
  // takes no such report.
  bool FailNow() const {
    if (kind_ != Kind::Ext4 || loop_.empty()) return false;
    const std::string trigger =
        "/sys/fs/ext4/" + loop_.substr(loop_.rfind('/') + 1) + "/trigger_fs_error";
    const int fd = ::open(trigger.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool told = ::write(fd, "1", 1) == 1;
    ::close(fd);
    return told;
  }

 private:
  // A program's run with its output away: a FUSE daemon keeps what it was given.
  static ProgramRun Quiet(const std::vector<std::string>& args) {
    std::vector<std::string> shell = {
        "sh", "-c", "PATH=$PATH:/usr/sbin:/sbin exec \"$@\" >/dev/null 2>&1", "sh"};
    shell.insert(shell.end(), args.begin(), args.end());
    return RunProgram(shell);
  }

  std::string Mount(Kind kind, int megabytes, int blockBytes) {
    if (::geteuid() != 0) return "needs root to mount a file system on a loop device";
    const bool fuse = kind != Kind::Ext4 && kind != Kind::Btrfs;
    if (fuse && ::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
    const char* maker = kind == Kind::ExFat  ? "mkfs.exfat"
                        : kind == Kind::Fat  ? "mkfs.vfat"
                        : kind == Kind::Ntfs ? "mkntfs"
                        : kind == Kind::Ext4 ? "mkfs.ext4"
                                             : "mkfs.btrfs";
    const char* mounter = kind == Kind::ExFat  ? "mount.exfat-fuse"
                          : kind == Kind::Fat  ? "fusefat"
                          : kind == Kind::Ntfs ? "ntfs-3g"
                                               : "mount";
    for (const char* tool : {maker, mounter})
      if (Quiet({"sh", "-c", std::string("command -v ") + tool}).status != 0)
        return std::string("no ") + tool +
               " (Debian: exfatprogs, exfat-fuse, dosfstools, fusefat, ntfs-3g, e2fsprogs, "
               "btrfs-progs)";
    const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return "the image could not be made";
    const bool sized = ::ftruncate(fd, off_t(megabytes) << 20) == 0;
    ::close(fd);
    if (!sized) return "the image could not be sized";
    std::vector<std::string> make = {maker};
    if (kind == Kind::Ntfs) make = {maker, "-F", "-f", "-q"};  // a file, quickly
    if (kind == Kind::Ext4) make = {maker, "-F", "-q"};
    if (kind == Kind::Ext4 && blockBytes > 0)
      make.insert(make.end(), {"-b", std::to_string(blockBytes)});
    if (kind == Kind::Btrfs) make = {maker, "-f", "-q"};
    make.push_back(image_);
    if (Quiet(make).status != 0) return std::string(maker) + " failed";
    ::mkdir(folder_.c_str(), 0755);
    struct stat before {};
    if (::stat(folder_.c_str(), &before) != 0) return "no folder to mount on";
    if (kind == Kind::ExFat || kind == Kind::Ext4 || kind == Kind::Btrfs) {
      // exfat-fuse and the kernel's ext4 and btrfs mount a block device: the image on a loop
      // device.
      const ProgramRun loop = RunProgram(
          {"sh", "-c", "PATH=$PATH:/usr/sbin:/sbin exec losetup -f --show \"$1\"", "sh", image_});
      if (loop.status != 0) return "no loop device: " + loop.err;
      loop_ = loop.out.substr(0, loop.out.find('\n'));
      std::vector<std::string> mount = {mounter, loop_, folder_};
      if (kind == Kind::Ext4) mount = {mounter, "-o", "errors=remount-ro", loop_, folder_};
      if (Quiet(mount).status != 0) return std::string(mounter) + " failed";
    } else if (Quiet({mounter, "-o", kind == Kind::Fat ? "rw+" : "rw", image_, folder_}).status !=
               0) {
      return std::string(mounter) + " failed";
    }
    struct stat after {};
    mounted_ = ::stat(folder_.c_str(), &after) == 0 && after.st_dev != before.st_dev;
    return mounted_ ? "" : "the file system did not appear on the folder";
  }

  Kind kind_;
  std::string folder_, image_, loop_, why_;
  bool mounted_ = false;
};

// Fills the file system of `folder` to its last block with data, as another program does: a
// file ("filler") as long as it grows, flushed, and as long again. False when the file could not
// be made.
inline bool FillWithData(const std::string& folder) {
  const int fd =
      ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(1 << 20, 'f');
  for (int round = 0; round < 2; ++round) {
    for (std::size_t size = block.size(); size > 0; size /= 2)
      while (::write(fd, block.data(), size) == ssize_t(size)) {
      }
    ::fsync(fd);
  }
  ::close(fd);
  return true;
}

// Runs `body` on a stick of each kind in turn (exFAT, FAT, then NTFS), mounted on `folder` for
// it; a kind that cannot be mounted here is left out, and the test says so (SkipPart).
template <class Body>
void OnEachStick(const std::string& folder, Body body) {
  const std::pair<const char*, FuseDisk::Kind> kinds[] = {{"exFAT", FuseDisk::Kind::ExFat},
                                                          {"FAT", FuseDisk::Kind::Fat},
                                                          {"NTFS", FuseDisk::Kind::Ntfs}};
  for (const auto& [name, kind] : kinds) {
    SCOPED_TRACE(name);
    FuseDisk disk(folder, kind);
    if (!disk.Mounted()) {
      SkipPart(name, disk.Why());
      continue;
    }
    body(static_cast<const FuseDisk&>(disk));
  }
}
