// What the process writes to its standard output while a StdoutCapture lives: for the messages
// the device code prints rather than logs.
#ifndef TESTS_SUPPORT_STDOUTCAPTURE_H_
#define TESTS_SUPPORT_STDOUTCAPTURE_H_

#include <stdio.h>

#include <string>

namespace pmtest {

class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  // Everything written so far; standard output goes back to where it went before.
  std::string Take();

 private:
  void Restore();
  FILE* file_ = nullptr;
  int saved_ = -1;
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_STDOUTCAPTURE_H_
