// Waiting on a condition over the files of a folder without polling: the condition is tested at
// once and again after each inotify event of the folder, so a test wakes as soon as a program
// writes the file it waits for.
#ifndef TESTS_SUPPORT_FOLDERWAIT_H_
#define TESTS_SUPPORT_FOLDERWAIT_H_

#include <poll.h>
#include <stdint.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace pmtest {

// Waits until |holds| is true, testing it at once and after each of the |events| (inotify) on the
// files of |folder|, by default a write; false after |ms|, or at once when the folder cannot be
// watched.
inline bool WaitInFolder(const std::string& folder,
                         const std::function<bool()>& holds,
                         int ms,
                         uint32_t events = IN_CLOSE_WRITE | IN_MODIFY) {
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0 || inotify_add_watch(fd, folder.c_str(), events) < 0) {
    if (fd >= 0)
      close(fd);
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  bool held = false;
  for (;;) {
    held = holds();
    const int left = ms - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count());
    if (held || left <= 0)
      break;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, left) > 0) {
      char buffer[4096];
      while (read(fd, buffer, sizeof(buffer)) > 0) {
      }
    }
  }
  close(fd);
  return held;
}

}  // namespace pmtest

#endif  // TESTS_SUPPORT_FOLDERWAIT_H_
