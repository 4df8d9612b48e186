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

// The python3 interpreter that PM_TEST_PYTHON3 names (CTest's), else the python3 on PATH; empty
// when there is none (tests then skip).
std::string FindPython3();

// A file under the temporary folder holding |contents|, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& contents);
  ~TempFile();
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
bool RunPython3(const std::string& python,
                const std::string& script,
                const std::string& args,
                std::string* out);

// |bytes| in lowercase hex, two digits a byte: the form in which tests hand any bytes to python3
// (bytes.fromhex) and compare bytes legibly.
std::string HexOf(const std::string& bytes);

// |len| bytes drawn from |rng|, for inputs that python3 judges.
inline std::string RandomBytes(std::mt19937* rng, size_t len) {
  std::string bytes(len, '\0');
  for (char& c : bytes)
    c = static_cast<char>((*rng)() & 0xff);
  return bytes;
}

// Runs |python| on |script| with the path of a file holding |inputs|, each on a line of its own
// in hex (HexOf), as the one argument; as RunPython3 otherwise.
bool RunPython3OnHexLines(const std::string& python,
                          const std::string& script,
                          const std::vector<std::string>& inputs,
                          std::string* out);

// The MD5 digest of |text| in lowercase hex as python3's hashlib gives it; empty when python3
// could not run. The text reaches python3 as hex, so any byte is safe.
std::string Md5ByPython3(const std::string& python, const std::string& text);

}  // namespace pmtest

#endif  // TESTS_SUPPORT_PYTHON3_H_
