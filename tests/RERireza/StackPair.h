// Two command stacks over loopback, each a manager with one service bound to its side of
// LinkedHubs, so that what one issues reaches the other's handlers; and a test fixture that makes
// them before each test.
#ifndef TESTS_RERIREZA_STACKPAIR_H_
#define TESTS_RERIREZA_STACKPAIR_H_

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
  bool Make() {
    if (!hubs.Make())
      return false;
    a.reset(new PMCommandManager());
    b.reset(new PMCommandManager());
    a->Init();
    b->Init();
    CommandService* s = NULL;
    if (!a->AddStreamHub(&hubs.hubA, &s))
      return false;
    svcA = static_cast<CommandServiceImp*>(s);
    if (!b->AddStreamHub(&hubs.hubB, &s))
      return false;
    svcB = static_cast<CommandServiceImp*>(s);
    return true;
  }
  // Stops the events, unbinds both services and deletes the managers.
  void Remove() {
    hubs.StopEvents();
    if (a)
      a->RemoveStreamHub(&hubs.hubA);
    if (b)
      b->RemoveStreamHub(&hubs.hubB);
    b.reset();
    a.reset();
  }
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

#endif  // TESTS_RERIREZA_STACKPAIR_H_
