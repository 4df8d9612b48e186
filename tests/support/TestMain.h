// The main of every test program (tests/support/TestMain.cc; one program per test folder): the
// folder's tests, or, when a test started the program again as a helper process, that helper's
// body. A test file never defines main: what it did there it registers here.
#ifndef TESTS_SUPPORT_TESTMAIN_H_
#define TESTS_SUPPORT_TESTMAIN_H_

#include <string>
#include <vector>

namespace pmtest {

// Registers, during static initialisation, what the program does first in every process it runs
// as (tests or helper), before GoogleTest reads its flags: the device program's start-up, a
// signal's disposition, references that make a static build link a registration unit. Starts
// run in the order of registration; a program whose files register more than one must not care
// which comes first.
class ProgramStart {
 public:
  explicit ProgramStart(void (*start)());
};

// Registers, during static initialisation, the body of a helper process: the program started as
// `<program> <flag> <file>` runs |run| of the role that |file| registered for |flag| (pass
// __FILE__), and exits with what it returns. Two files of one program may register different
// bodies under the same flag: HelperCommand names the file of the test that starts the helper.
class HelperRole {
 public:
  HelperRole(const char* flag, const char* file, int (*run)());
};

#if !defined(_WIN32)
// Main thread of a test: the command line that starts this program again as the helper that the
// running test's file registered for |flag| (see HelperRole), through the cross build's emulator
// when the tests run under one (PM_TEST_EMULATOR, its command line). Empty when the program's
// own path cannot be read.
std::vector<std::string> HelperCommand(const std::string& flag);
#endif

}  // namespace pmtest

#endif  // TESTS_SUPPORT_TESTMAIN_H_
