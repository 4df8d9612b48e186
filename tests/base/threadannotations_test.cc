// The lock annotations are only worth having if clang really reports a lock misuse through them:
// each case is a few lines against the real criticalsection.h, compiled with clang's
// -Wthread-safety as the clang build does, with the diagnostic looked for on the case's own line.
// The same lines must compile under GCC, where the annotations are empty.
#include "base/threadannotations.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/NetNamespace.h"
#include "tests/support/python3.h"

namespace threadannotations_test {

// The folder holding base/ (the test's environment names it).
std::string SourceRoot() {
  const char* root = getenv("PM_TEST_SOURCE");
  return root ? root : "";
}

// What each compiled file starts with.
const char kPreamble[] =
    "#include \"base/criticalsection.h\"\n"
    "#include \"base/threadannotations.h\"\n"
    "using talk_base::CriticalSection;\n"
    "using talk_base::CritScope;\n";
const int kPreambleLines = 4;

// Compiles |body| after the lock headers with |compiler| (-fsyntax-only, warnings as errors);
// returns true when it compiled, with every diagnostic in |out|.
bool Compiles(const std::string& compiler, const std::string& flags, const std::string& body,
              std::string* out) {
  pmtest::TempFile source(std::string(kPreamble) + body);
  EXPECT_TRUE(source.ok());
  const std::string command = compiler + " -std=c++17 -fsyntax-only -Wall -Wextra -Werror " +
                              flags + " -I" + SourceRoot() + " -x c++ " + source.path() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return false;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
    out->append(chunk, n);
  return pclose(pipe) == 0;
}

// A compiler on PATH; the test skips without one, except in CI, which installs both.
std::string CompilerOrSkip(const std::string& name) {
  const std::string path = pmtest::FindTool(name);
  if (path.empty() && pmtest::InCI())
    ADD_FAILURE() << name << " is missing, and CI=true does not allow skipping";
  return path;
}

// One guarded counter, and one method per case that uses it, each on a line of its own.
const char kCounter[] =
    "class Counter {\n"
    " public:\n"
    "  void AddLocked() PM_EXCLUSIVE_LOCKS_REQUIRED(lock_) { ++n_; }\n"
    "  CriticalSection lock_;\n"
    "  int n_ PM_GUARDED_BY(lock_) = 0;\n"
    "};\n";
const int kCounterLines = 6;

struct Case {
  const char* name;
  const char* use;         // the body of the case's method
  const char* diagnostic;  // what clang reports on the method's line; null when the code is right
};

const Case kCases[] = {
    {"scoped holder", "CritScope cs(&c->lock_); ++c->n_;", nullptr},
    {"enter and leave", "c->lock_.Enter(); ++c->n_; c->lock_.Leave();", nullptr},
    {"try enter that succeeded", "if (c->lock_.TryEnter()) { ++c->n_; c->lock_.Leave(); }",
     nullptr},
    {"locked helper under the lock", "CritScope cs(&c->lock_); c->AddLocked();", nullptr},
    {"write without the lock", "++c->n_;", "requires holding mutex 'c->lock_' exclusively"},
    {"read without the lock", "int v = c->n_; (void)v;", "requires holding mutex 'c->lock_'"},
    {"write after the scope ended", "{ CritScope cs(&c->lock_); } ++c->n_;",
     "requires holding mutex 'c->lock_' exclusively"},
    {"try enter not checked", "c->lock_.TryEnter(); ++c->n_; c->lock_.Leave();",
     "requires holding mutex 'c->lock_' exclusively"},
    {"locked helper without the lock", "c->AddLocked();", "requires holding mutex 'c->lock_'"},
    {"enter without leave", "c->lock_.Enter(); ++c->n_;", "still held at the end of function"},
    {"leave without enter", "c->lock_.Leave();", "releasing mutex 'c->lock_' that was not held"},
};
const int kCaseCount = sizeof(kCases) / sizeof(kCases[0]);

// The whole file, and the line of each case's method (counting the lines Compiles puts first).
std::string AllCases() {
  std::string code = kCounter;
  for (int i = 0; i < kCaseCount; ++i)
    code += "void Case" + std::to_string(i) + "(Counter* c) { " + kCases[i].use + " }\n";
  return code;
}
int LineOfCase(int i) {
  return kPreambleLines + kCounterLines + 1 + i;
}

// The diagnostics clang gave for |line|, one a line.
std::string DiagnosticsOn(const std::string& out, int line) {
  const std::string tag = ":" + std::to_string(line) + ":";
  std::string found;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos)
      end = out.size();
    const std::string text = out.substr(pos, end - pos);
    const size_t at = text.find(tag);
    if (at != std::string::npos && text.find("error:", at) != std::string::npos)
      found += text + "\n";
    pos = end + 1;
  }
  return found;
}

TEST(ThreadAnnotationsTest, ClangReportsEachMisuseOnItsLine) {
  const std::string clang = CompilerOrSkip("clang++");
  if (clang.empty())
    GTEST_SKIP() << "no clang++ on PATH";
  std::string out;
  EXPECT_FALSE(Compiles(clang, "-Wthread-safety -ferror-limit=0", AllCases(), &out));
  for (int i = 0; i < kCaseCount; ++i) {
    const std::string found = DiagnosticsOn(out, LineOfCase(i));
    if (kCases[i].diagnostic)
      EXPECT_NE(found.find(kCases[i].diagnostic), std::string::npos)
          << kCases[i].name << ":\n" << out;
    else
      EXPECT_EQ(found, "") << kCases[i].name;
  }
}

TEST(ThreadAnnotationsTest, GccCompilesTheSameCodeWithoutComplaint) {
  const std::string gcc = CompilerOrSkip("g++");
  if (gcc.empty())
    GTEST_SKIP() << "no g++ on PATH";
  std::string out;
  EXPECT_TRUE(Compiles(gcc, "", AllCases(), &out)) << out;
}

}  // namespace threadannotations_test
