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
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  // Empty when the tree could not be made.
  const std::string& root() const { return root_; }

  // Writes |content| to the device path |path| (absolute) in the tree, making its folders.
  bool Write(const std::string& path, const std::string& content);

 private:
  std::string root_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_TEMPROOT_H_
