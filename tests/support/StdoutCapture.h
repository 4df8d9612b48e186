// What the process writes to its standard output while a StdoutCapture lives: for the messages
// the device code prints rather than logs.
#ifndef TESTS_SUPPORT_STDOUTCAPTURE_H_
#define TESTS_SUPPORT_STDOUTCAPTURE_H_

#include <stdio.h>
#include <unistd.h>

#include <string>

namespace pmtest {

class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    file_ = tmpfile();
    saved_ = dup(STDOUT_FILENO);
    if (file_ && saved_ >= 0)
      dup2(fileno(file_), STDOUT_FILENO);
  }
  ~StdoutCapture() {
    Restore();
    if (file_)
      fclose(file_);
  }
  // Everything written so far; standard output goes back to where it went before.
  std::string Take() {
    Restore();
    std::string text;
    if (!file_)
      return text;
    rewind(file_);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), file_)) > 0)
      text.append(chunk, n);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0)
      return;
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  FILE* file_ = nullptr;
  int saved_ = -1;
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_STDOUTCAPTURE_H_
