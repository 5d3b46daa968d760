// The calls that free room on a disk, wrapped in the test program: each gives the other writer
// (other_writer.h) its turn right after it, as another program writing to a full disk takes
// every block the moment it comes free.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "other_writer.h"

namespace {

template <class Call>
Call Real(const char* name) {
  return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

// The call's answer, with the other writer's turn after it; errno as the call left it.
template <class Answer>
Answer ThenTheOtherWriter(Answer answer) {
  const int err = errno;
  OtherWriter::Get().TakeRoom();
  errno = err;
  return answer;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ftruncate(int fd, off_t length) {
  static const auto real = Real<int (*)(int, off_t)>("ftruncate");
  return ThenTheOtherWriter(real(fd, length));
}
extern "C" __attribute__((visibility("default"))) int unlinkat(int dirfd, const char* path,
                                                               int flags) {
  static const auto real = Real<int (*)(int, const char*, int)>("unlinkat");
  return ThenTheOtherWriter(real(dirfd, path, flags));
}
extern "C" __attribute__((visibility("default"))) int unlink(const char* path) {
  static const auto real = Real<int (*)(const char*)>("unlink");
  return ThenTheOtherWriter(real(path));
}
