// Waiting on a condition over the files of a folder without polling: the condition is tested at
// once and again after each inotify event of the folder, so a test wakes as soon as a program
// writes the file it waits for.
#ifndef TESTS_SUPPORT_FOLDERWAIT_H_
#define TESTS_SUPPORT_FOLDERWAIT_H_

#include <stdint.h>
#include <sys/inotify.h>

#include <functional>
#include <string>

namespace pmtest {

// Waits until |holds| is true, testing it at once and after each of the |events| (inotify) on the
// files of |folder|, by default a write; false after |ms|, or at once when the folder cannot be
// watched.
bool WaitInFolder(const std::string& folder,
                  const std::function<bool()>& holds,
                  int ms,
                  uint32_t events = IN_CLOSE_WRITE | IN_MODIFY);

}  // namespace pmtest

#endif  // TESTS_SUPPORT_FOLDERWAIT_H_
