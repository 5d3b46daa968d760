// mfp-devsim-ctl: acts on a device that mfp-devsim serves.
//
//   mfp-devsim-ctl [--root DIR] N report B1 B2   the panel sends the report 00 B1 B2
//   mfp-devsim-ctl [--root DIR] N lcd-list       prints the LCD lines the device holds
//   mfp-devsim-ctl [--root DIR] N unplug|replug  pulls or puts back the device's cable
//   mfp-devsim-ctl [--root DIR] N sheets COUNT   puts COUNT sheets (0 to 100) into the feeder
//                                                (which is then fitted)
//
// Prints mfp-devsim's answer; exit status 0 when it ends with "ok".
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "devsim/served.h"
#include "platform/local_socket.h"
#include "platform/root.h"

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--root") == 0) {
    platform::SetRoot(std::filesystem::absolute(argv[2]).lexically_normal());
    first = 3;
  }
  if (argc - first < 2) {
    std::fprintf(
        stderr,
        "usage: mfp-devsim-ctl [--root DIR] N report B1 B2 | lcd-list | unplug | replug | sheets "
        "COUNT\n");
    return 2;
  }
  std::string request;
  for (int i = first; i < argc; ++i) {
    if (std::strchr(argv[i], '\n')) return 2;
    if (i > first) request += ' ';
    request += argv[i];
  }
  request += "\n";
  const std::string path = devsim::ControlSocketPath();
  sockaddr_un address{};
  int folderFd = -1;
  if (request.size() > 200 || !platform::local_socket::AddressOf(path, &address, &folderFd))
    return 2;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected =
      fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (folderFd >= 0) ::close(folderFd);
  if (!connected) {
    std::fprintf(stderr, "mfp-devsim-ctl: no mfp-devsim at %s\n", path.c_str());
    return 1;
  }
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return 1;
  }
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  std::fputs(answer.c_str(), stdout);
  return answer.size() >= 3 && answer.compare(answer.size() - 3, 3, "ok\n") == 0 ? 0 : 1;
}
