// A temporary device tree for one test: made under $TMPDIR (or /tmp), named as the root of the
// device paths (PM_ROOT) for its scope, and removed afterwards.
#ifndef TESTS_SUPPORT_TEMPROOT_H_
#define TESTS_SUPPORT_TEMPROOT_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace pmtest {

// Test thread, before the threads that read device files start: PM_ROOT is process-wide.
class TempRoot {
 public:
  TempRoot() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pm_rootXXXXXX";
    if (mkdtemp(&pattern[0]))
      root_ = pattern;
    setenv("PM_ROOT", root_.c_str(), 1);
  }
  ~TempRoot() {
    unsetenv("PM_ROOT");
    std::error_code ignored;
    if (!root_.empty())
      std::filesystem::remove_all(root_, ignored);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  // Empty when the tree could not be made.
  const std::string& root() const { return root_; }

  // Writes |content| to the device path |path| (absolute) in the tree, making its folders.
  bool Write(const std::string& path, const std::string& content) {
    const std::filesystem::path file = root_ + path;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    std::ofstream out(file, std::ios::binary);
    out << content;
    return static_cast<bool>(out);
  }

 private:
  std::string root_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_TEMPROOT_H_
