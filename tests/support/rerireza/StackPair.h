// Two command stacks over loopback, each a manager with one service bound to its side of
// LinkedHubs, so that what one issues reaches the other's handlers; and a test fixture that makes
// them before each test.
#ifndef TESTS_SUPPORT_RERIREZA_STACKPAIR_H_
#define TESTS_SUPPORT_RERIREZA_STACKPAIR_H_

#include <gtest/gtest.h>

#include <memory>

#include "RERireza/CommandManager.h"
#include "tests/support/rerireza/CommandTestSupport.h"

namespace cmdtest {

// The streams raise no events until hubs.StartEvents(), so a test can register its handlers
// first.
struct StackPair {
  LinkedHubs hubs;
  std::unique_ptr<PMCommandManager> a;
  std::unique_ptr<PMCommandManager> b;
  CommandServiceImp* svcA = NULL;
  CommandServiceImp* svcB = NULL;

  // False when a connection or a binding failed; Remove takes back what was made.
  bool Make();
  // Stops the events, unbinds both services and deletes the managers.
  void Remove();
};

// Makes the pair before each test and removes it after. |Base|: the test's base class
// (::testing::Test, or a TestWithParam).
template <class Base = ::testing::Test>
class StackPairTest : public Base, public StackPair {
 protected:
  void SetUp() override { ASSERT_TRUE(Make()); }
  void TearDown() override { Remove(); }
};

}  // namespace cmdtest

#endif  // TESTS_SUPPORT_RERIREZA_STACKPAIR_H_
