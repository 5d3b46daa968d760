/*
 * Appends one line per call to the file named by MERVO_TRACE, and does nothing when that variable
 * is unset or empty.
 */
#include "trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include "platform/regular_file.h"

namespace mervo {

void Trace(const std::string& line) {
  static std::mutex mutex;
  const char* path = std::getenv("MERVO_TRACE");
  if (!path || !*path) return;
  // The mutex keeps lines from concurrent calls apart; a failed open drops only that line.
  std::lock_guard lock(mutex);
  const int fd = platform::OpenRegularFile(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace mervo
