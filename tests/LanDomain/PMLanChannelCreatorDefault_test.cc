// The process's default channel creator, in a process of its own: the default is process-wide
// state that a listening creator changes for good.
#include <gtest/gtest.h>

#include "LanDomain/PMLanChannelCreator.h"
#include "tests/support/lan/ChannelTestSupport.h"

namespace pm_lan_channel_creator_default_test {

struct NullAcceptor : public PMLanChannelAcceptor {
  bool BeforeChannelAccept(PMAsyncSocket*, PMChannelCreateInfo*, int) override { return false; }
  void AfterChannelAccepted(PMAsyncSocket*, PMChannelCreateInfo*, int) override {}
};

// One sequence: each step depends on what the one before did to the process's default.
TEST(DefaultChannelCreatorTest, RegistryUntilAListenerIsInitialisedThenNone) {
  NullAcceptor a, b;

  // Without a listener the default is a registry: made on first request, not started.
  PMLanChannelCreator* registry = PMLanChannelCreator::GetChannelCreator();
  ASSERT_TRUE(registry != NULL);
  EXPECT_EQ(registry, PMLanChannelCreator::GetChannelCreator());
  EXPECT_FALSE(registry->started());
  EXPECT_TRUE(registry->GetListenAddress().IsNil());
  EXPECT_TRUE(registry->RegisterAcceptor(7, &a));
  EXPECT_FALSE(registry->RegisterAcceptor(7, &b));
  registry->UnregisterAcceptor(7);
  registry->UnregisterAcceptor(7);  // a token that is not registered: nothing
  EXPECT_TRUE(registry->RegisterAcceptor(7, &b));
  EXPECT_TRUE(registry->IsRegistered(7));

  // Released, the next request makes a fresh one (without the old registrations).
  PMLanChannelCreator::ReleaseDefaultChannelCreator();
  PMLanChannelCreator* fresh = PMLanChannelCreator::GetChannelCreator();
  ASSERT_TRUE(fresh != NULL);
  EXPECT_FALSE(fresh->IsRegistered(7));
  PMLanChannelCreator::ReleaseDefaultChannelCreator();
  PMLanChannelCreator::ReleaseDefaultChannelCreator();  // none: nothing

  // A listening creator becomes the default; once it is released there is none.
  {
    channeltest::ListeningCreator listening;
    ASSERT_TRUE(listening.ok());
    EXPECT_EQ(listening.get(), PMLanChannelCreator::GetChannelCreator());
    EXPECT_NE(0, listening.port());
  }
  EXPECT_EQ(NULL, PMLanChannelCreator::GetChannelCreator());
}

}  // namespace pm_lan_channel_creator_default_test
