#include "tests/support/TestMain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>

#include "tests/support/NetNamespace.h"
#endif

namespace pmtest {
namespace {

struct Role {
  const char* flag;
  const char* file;
  int (*run)();
};

// Filled during static initialisation (one thread), read by main only: function-local, so that
// a registration in any file's initialiser finds them built.
std::vector<void (*)()>& Starts() {
  static std::vector<void (*)()> starts;
  return starts;
}

std::vector<Role>& Roles() {
  static std::vector<Role> roles;
  return roles;
}

// The role |file| registered for |flag|; without a file (or with one that registered none under
// that flag), the only role of |flag| when there is just one. Null otherwise.
const Role* FindRole(const char* flag, const char* file) {
  const Role* only = nullptr;
  int count = 0;
  for (const Role& role : Roles()) {
    if (strcmp(role.flag, flag) != 0)
      continue;
    if (file && strcmp(role.file, file) == 0)
      return &role;
    only = &role;
    ++count;
  }
  return count == 1 ? only : nullptr;
}

bool IsHelperFlag(const char* arg) {
  for (const Role& role : Roles()) {
    if (strcmp(role.flag, arg) == 0)
      return true;
  }
  return false;
}

}  // namespace

ProgramStart::ProgramStart(void (*start)()) {
  Starts().push_back(start);
}

HelperRole::HelperRole(const char* flag, const char* file, int (*run)()) {
  Roles().push_back({flag, file, run});
}

#if !defined(_WIN32)
std::vector<std::string> HelperCommand(const std::string& flag) {
  char self[4096] = {0};
  if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
    return {};
  std::vector<std::string> argv;
  const char* emulator = getenv("PM_TEST_EMULATOR");
  std::istringstream words(emulator ? emulator : "");
  for (std::string word; words >> word;)
    argv.push_back(argv.empty() && word[0] != '/' ? FindTool(word) : word);
  argv.push_back(self);
  argv.push_back(flag);
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  if (test && test->file())
    argv.push_back(test->file());
  return argv;
}
#endif

}  // namespace pmtest

int main(int argc, char** argv) {
  for (void (*start)() : pmtest::Starts())
    start();
  // A helper process: `<program> <flag> [<file>]`.
  if (argc > 1 && pmtest::IsHelperFlag(argv[1])) {
    const pmtest::Role* role = pmtest::FindRole(argv[1], argc > 2 ? argv[2] : nullptr);
    if (!role) {
      fprintf(stderr, "no single helper registered as %s for %s\n", argv[1],
              argc > 2 ? argv[2] : "a program without a running test");
      return 2;
    }
    return role->run();
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
