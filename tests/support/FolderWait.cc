/*
 * Waits up to |ms| milliseconds for a condition to hold, checking it again each time an inotify
 * watch on the folder reports one of |events|.
 */
#include "tests/support/FolderWait.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace pmtest {

bool WaitInFolder(const std::string& folder,
                  const std::function<bool()>& holds,
                  int ms,
                  uint32_t events) {
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // If inotify or the watch cannot be set up, the answer is false and |holds| is never called.
  if (fd < 0 || inotify_add_watch(fd, folder.c_str(), events) < 0) {
    if (fd >= 0)
      close(fd);
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  bool held = false;
  for (;;) {
    // The condition is checked before each wait, and once more when time runs out, so one that
    // already holds returns at once.
    held = holds();
    const int left = ms - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count());
    if (held || left <= 0)
      break;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, left) > 0) {
      char buffer[4096];
      // The events are drained without blocking so the next poll sleeps again; they only trigger a
      // new check.
      while (read(fd, buffer, sizeof(buffer)) > 0) {
      }
    }
  }
  close(fd);
  return held;
}

}  // namespace pmtest
