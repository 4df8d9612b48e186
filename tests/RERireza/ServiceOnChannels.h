// A test fixture: a fresh command manager with one command service bound to the command channels
// of MakeCommandChannels. The test holds the peer ends; the streams raise no events unless the
// test raises or starts them.
#ifndef TESTS_RERIREZA_SERVICEONCHANNELS_H_
#define TESTS_RERIREZA_SERVICEONCHANNELS_H_

#include <gtest/gtest.h>

#include <memory>

#include "RERireza/CommandManager.h"
#include "tests/support/rerireza/CommandTestSupport.h"

namespace cmdtest {

// |Send|: the kind of LoopbackStream the service writes on.
template <class Send = LoopbackStream>
class ServiceOnChannels : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeCommandChannels(&send, &peerIn, &receive, &peerOut, &hub));
    manager.Init();
    CommandService* s = NULL;
    ASSERT_TRUE(manager.AddStreamHub(&hub, &s));
    svc = static_cast<CommandServiceImp*>(s);
  }
  // A test that removed the hub itself sets |svc| to null.
  void TearDown() override {
    if (svc)
      manager.RemoveStreamHub(&hub);
  }

 public:
  PMCommandManager manager;
  TestStreamHub hub;
  std::unique_ptr<Send> send;
  std::unique_ptr<LoopbackStream> peerIn, receive, peerOut;
  CommandServiceImp* svc = NULL;
};

}  // namespace cmdtest

#endif  // TESTS_RERIREZA_SERVICEONCHANNELS_H_
