/*
 * Creates a uniquely named directory under TMPDIR, or under /tmp when that is unset or empty, and
 * publishes it as PM_ROOT; destruction unsets PM_ROOT and deletes the tree recursively. Write
 * joins the root and an absolute device path by string concatenation: with root
 * /tmp/pm_rootAb12Cd, the path /dev/x becomes /tmp/pm_rootAb12Cd/dev/x.
 */
#include "tests/support/TempRoot.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace pmtest {

TempRoot::TempRoot() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pm_rootXXXXXX";
  // mkdtemp replaces the trailing six X characters in place, so on success pattern holds the
  // created path.
  if (mkdtemp(&pattern[0]))
    root_ = pattern;
  setenv("PM_ROOT", root_.c_str(), 1);
}

TempRoot::~TempRoot() {
  unsetenv("PM_ROOT");
  std::error_code ignored;
  // The error_code overload swallows removal errors, so the destructor never throws.
  if (!root_.empty())
    std::filesystem::remove_all(root_, ignored);
}

bool TempRoot::Write(const std::string& path, const std::string& content) {
  const std::filesystem::path file = root_ + path;
  std::error_code error;
  // A failure here is ignored; the stream check below reports it.
  std::filesystem::create_directories(file.parent_path(), error);
  std::ofstream out(file, std::ios::binary);
  out << content;
  // True only if the file opened and the write succeeded.
  return static_cast<bool>(out);
}

}  // namespace pmtest
