/*
 * Replaces a file whole by writing a temporary sibling, flushing it, renaming it over the target
 * and then flushing the folder, and reads a bounded prefix of a file.
 */
#include "capture-server/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace quenlow {

bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
  std::string temp = path + ".XXXXXX";
  // mkostemp fills in the XXXXXX in place, so temp then holds the real name that the later rename
  // and unlink use.
  const int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0)
    return false;
  // mkostemp creates the file readable by its owner only, so the requested mode is set before any
  // text lands.
  bool ok = fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    // A write that returns 0 counts as failure, which keeps the loop from spinning forever.
    ok = n > 0;
    if (ok)
      done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  // errno is kept before close so that a failed write or fsync reports its own error, not one from
  // close.
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    errno = error;
    return false;
  }
  // The rename itself is made durable with the folder.
  const size_t slash = path.rfind('/');
  // For "/data/a.json" the folder is "/data/"; for a bare "a.json" it is the current folder ".".
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    // A failed folder sync is ignored: the new file is already in place.
    fsync(dir);
    close(dir);
  }
  return true;
}

bool ReadFilePrefix(const std::string& path, size_t limit, std::string* text) {
  text->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  std::vector<char> buffer(limit);
  size_t done = 0;
  bool ok = true;
  // A read error still leaves the bytes read so far in text, with false returned; a limit of 0
  // gives an empty text and true.
  while (done < limit) {
    const ssize_t n = read(fd, buffer.data() + done, limit - done);
    if (n < 0 && errno == EINTR)
      continue;
    ok = n >= 0;
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  text->assign(buffer.data(), done);
  return ok;
}

}  // namespace quenlow
