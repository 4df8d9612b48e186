// A test fixture: a command manager and a service of it bound to no channel, and a loopback
// connection whose end |mine| the test hands to what it writes, while |peer| reads the bytes as
// the far side. The streams raise no events.
#ifndef TESTS_RERIREZA_SERVICEONRAWPAIR_H_
#define TESTS_RERIREZA_SERVICEONRAWPAIR_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RERireza/CommandManager.h"
#include "base/criticalsection.h"
#include "tests/support/rerireza/CommandTestSupport.h"

namespace cmdtest {

class ServiceOnRawPair : public ::testing::Test {
 protected:
  void SetUp() override {
    int x, y;
    ASSERT_TRUE(MakeTcpPair(&x, &y));
    mine.reset(new LoopbackStream(x));
    peer.reset(new LoopbackStream(y));
    ASSERT_TRUE(manager.Init());
    service.reset(new CommandServiceImp(&manager));
  }

  // True when the next bytes |peer| sees are a marker written now on |mine|, i.e. nothing was
  // written before.
  bool NothingSent() {
    size_t n = 0;
    int err = 0;
    if (mine->SyncWrite("MARK", 4, &n, &err, 5, 0) != talk_base::SR_SUCCESS)
      return false;
    char got[4] = {};
    return peer->SyncRead(got, 4, &n, &err, 20, 0) == talk_base::SR_SUCCESS &&
           std::string(got, 4) == "MARK";
  }

  PMCommandManager manager;
  std::unique_ptr<CommandServiceImp> service;
  std::unique_ptr<LoopbackStream> mine;
  std::unique_ptr<LoopbackStream> peer;
  talk_base::CriticalSection sendLock;  // for the writers on |mine|
};

}  // namespace cmdtest

#endif  // TESTS_RERIREZA_SERVICEONRAWPAIR_H_
