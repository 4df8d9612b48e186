/*
 * Redirects the process's standard output descriptor into an anonymous temporary file for the
 * object's lifetime and reads it back. The constructor saves a duplicate of the original
 * descriptor. Restore puts that duplicate back once and then marks it used, so Take and the
 * destructor can both call it. Take restores before reading, so later output no longer lands in
 * the file.
 */
#include "tests/support/StdoutCapture.h"

#include <unistd.h>

namespace pmtest {

StdoutCapture::StdoutCapture() {
  // Flushes stdio's buffer first, so earlier output is not written into the capture.
  fflush(stdout);
  file_ = tmpfile();
  saved_ = dup(STDOUT_FILENO);
  // Redirects only when both the file and the saved copy exist; otherwise output is left where it
  // was.
  if (file_ && saved_ >= 0)
    dup2(fileno(file_), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
  Restore();
  if (file_)
    fclose(file_);
}

std::string StdoutCapture::Take() {
  Restore();
  std::string text;
  if (!file_)
    return text;
  // Writes through the descriptor moved the shared file offset, so reading must start again from
  // the beginning.
  rewind(file_);
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), file_)) > 0)
    text.append(chunk, n);
  return text;
}

void StdoutCapture::Restore() {
  if (saved_ < 0)
    return;
  // Pushes what stdio still buffers into the capture before the descriptor is switched back.
  fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
  // -1 makes later calls no-ops.
  saved_ = -1;
}

}  // namespace pmtest
