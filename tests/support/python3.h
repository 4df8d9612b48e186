// python3 as an independent judge of our wire formats and digests: tests
// hand it a script, read what it prints and compare with our own output.
#ifndef TESTS_SUPPORT_PYTHON3_H_
#define TESTS_SUPPORT_PYTHON3_H_

#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace pmtest {

// The path of python3 on PATH; empty when there is none (tests then skip).
inline std::string FindPython3() {
  const char* path = getenv("PATH");
  if (!path)
    return "";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/python3";
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

// A file under the temporary folder holding |contents|, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    const char* dir = getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/pm_test_XXXXXX";
    const int fd = mkstemp(&path_[0]);
    if (fd >= 0) {
      ok_ = write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
      close(fd);
    }
  }
  ~TempFile() { unlink(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// Runs |python| on |script| with the shell words |args|; blocks until it
// exits. Returns its standard output in |out|, and false when it could not
// run or exited with a non-zero status.
inline bool RunPython3(const std::string& python,
                       const std::string& script,
                       const std::string& args,
                       std::string* out) {
  TempFile file(script);
  if (!file.ok())
    return false;
  FILE* pipe = popen((python + " " + file.path() + " " + args).c_str(), "r");
  if (!pipe)
    return false;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
    out->append(chunk, n);
  return pclose(pipe) == 0;
}

// |bytes| in lowercase hex, two digits a byte: the form in which tests hand any bytes to python3
// (bytes.fromhex) and compare bytes legibly.
inline std::string HexOf(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 0x0F];
  }
  return hex;
}

// |len| bytes drawn from |rng|, for inputs that python3 judges.
inline std::string RandomBytes(std::mt19937* rng, size_t len) {
  std::string bytes(len, '\0');
  for (char& c : bytes)
    c = static_cast<char>((*rng)() & 0xff);
  return bytes;
}

// Runs |python| on |script| with the path of a file holding |inputs|, each on a line of its own
// in hex (HexOf), as the one argument; as RunPython3 otherwise.
inline bool RunPython3OnHexLines(const std::string& python,
                                 const std::string& script,
                                 const std::vector<std::string>& inputs,
                                 std::string* out) {
  std::string hex;
  for (const std::string& s : inputs)
    hex += HexOf(s) + "\n";
  TempFile data(hex);
  return data.ok() && RunPython3(python, script, data.path(), out);
}

// The MD5 digest of |text| in lowercase hex as python3's hashlib gives it; empty when python3
// could not run. The text reaches python3 as hex, so any byte is safe.
inline std::string Md5ByPython3(const std::string& python, const std::string& text) {
  std::string out;
  if (!RunPython3(python,
                  "import hashlib\n"
                  "print(hashlib.md5(bytes.fromhex('" +
                      HexOf(text) + "')).hexdigest())\n",
                  "", &out))
    return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

}  // namespace pmtest

#endif  // TESTS_SUPPORT_PYTHON3_H_
