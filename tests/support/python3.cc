#include "tests/support/python3.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

namespace pmtest {

std::string FindPython3() {
  // CTest names the interpreter, found once when the tree was configured: the python3 on PATH may
  // be a version manager's shim, which runs tens of processes of its own before the interpreter,
  // seconds on a busy machine, where a helper server must be up within a test's bounds.
  const char* given = getenv("PM_TEST_PYTHON3");
  if (given && *given && access(given, X_OK) == 0)
    return given;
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

TempFile::TempFile(const std::string& contents) {
  const char* dir = getenv("TMPDIR");
  path_ = std::string(dir && *dir ? dir : "/tmp") + "/pm_test_XXXXXX";
  const int fd = mkstemp(&path_[0]);
  if (fd >= 0) {
    ok_ = write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    close(fd);
  }
}

TempFile::~TempFile() {
  unlink(path_.c_str());
}

bool RunPython3(const std::string& python,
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

std::string HexOf(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 0x0F];
  }
  return hex;
}

bool RunPython3OnHexLines(const std::string& python,
                          const std::string& script,
                          const std::vector<std::string>& inputs,
                          std::string* out) {
  std::string hex;
  for (const std::string& s : inputs)
    hex += HexOf(s) + "\n";
  TempFile data(hex);
  return data.ok() && RunPython3(python, script, data.path(), out);
}

std::string Md5ByPython3(const std::string& python, const std::string& text) {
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
