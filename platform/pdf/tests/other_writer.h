// Another program on the same disk, as the program that filled it keeps writing: armed, it
// takes every block the moment the writer frees one, before the writer can write into it again.
// The calls that free room (a cut, a file's removal) give it its turn right after they return
// (calls_that_free_room.cpp), so a test of a disk kept full is the same every run.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>

class OtherWriter {
 public:
  static OtherWriter& Get() {
    static OtherWriter writer;
    return writer;
  }
  void Arm(const std::string& folder) {
    fd_ = ::open((folder + "/other").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  void Disarm() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Takes what room there is, down to the last byte; once more after the disk's own commit, for
  // a file system that gives freed room back only then.
  void TakeRoom() const {
    if (fd_ < 0) return;
    static const std::string bytes(64 << 10, 'o');
    for (int round = 0; round < 2; ++round) {
      for (std::size_t size = bytes.size(); size > 0; size /= 2)
        while (::write(fd_, bytes.data(), size) == ssize_t(size)) {
        }
      ::syncfs(fd_);
    }
  }

 private:
  int fd_ = -1;
};
