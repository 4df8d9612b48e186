// The multi-mode factory's names and per-thread current controller, and how a controller set up
// for video hands an adapter its pumper and outer hub.
#include "session-control/MultiModeController/PBCMultiModeFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "base/sigslot.h"
#include "session-control/ConferenceControl/VRStreamHub.h"
#include "session-control/ConferenceControl/VRTransmitAdapter.h"
#include "session-control/MultiModeController/PBCMultiMode.h"
#include "tests/support/MapStreamHub.h"

namespace pbc_multi_mode_factory_test {

TEST(PBCMultiModeFactory, CreatesTheControllerByItsExactNameOnly) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  EXPECT_EQ(&PBCMultiModeFactory::g_MultiModeFactory,
            registry->GetFacilityFactory("PBC_MultiMode"));
  EXPECT_EQ(&PBCMultiModeFactory::g_MultiModeFactory,
            registry->GetFacilityFactory("VS_Transmitter_VR_Adapter"));

  void* made = registry->CreateFacility("PBC_MultiMode");
  ASSERT_NE(nullptr, made);
  std::unique_ptr<PMPlaybackController> controller(static_cast<PMPlaybackController*>(made));
  EXPECT_NE(nullptr, dynamic_cast<PBCMultiMode*>(controller.get()));

  // The adapter only for a thread with a current controller.
  for (const char* name :
       {"VS_Transmitter_VR_Adapter", "pbc_multimode", "PBC_MultiMode ", "PBC_Multi", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(nullptr, PBCMultiModeFactory::g_MultiModeFactory.CreateFacility(name));
  }
}

TEST(PBCMultiModeFactory, TheCurrentControllerIsPerThread) {
  PBCMultiModeFactory& factory = PBCMultiModeFactory::g_MultiModeFactory;
  PBCMultiMode controller;
  EXPECT_EQ(nullptr, factory.GetCurrentPBC());
  factory.SetCurrentPBC(&controller);
  EXPECT_EQ(&controller, factory.GetCurrentPBC());
  PBCMultiMode* seen_elsewhere = &controller;
  std::thread other([&] { seen_elsewhere = factory.GetCurrentPBC(); });
  other.join();
  EXPECT_EQ(nullptr, seen_elsewhere);
  factory.SetCurrentPBC(nullptr);
  EXPECT_EQ(nullptr, factory.GetCurrentPBC());
}

// The two members of an adapter that the controller uses.
struct FakeAdapter {
  void SetStreamHub(PMStreamHub* hub) { given = hub; }
  sigslot::signal2<int, void*, sigslot::multi_threaded_local> SignalVideoDataRequest;
  PMStreamHub* given = nullptr;
};

TEST(PBCMultiMode, AnAdapterOfVideoModeFeedsThePumperAndGetsTheOuterHub) {
  PBCMultiMode controller;
  pmtest::MapStreamHub outer;
  // Not initialised: mode 0, so the wrapping hub is the video-mode one.
  EXPECT_NE(nullptr, dynamic_cast<VRStreamHub*>(controller.SetupStreamHub(&outer)));
  VRVideoPumper* pumper = controller.GetVideoPumper();
  ASSERT_NE(nullptr, pumper);
  ASSERT_TRUE(pumper->Start());
  FakeAdapter adapter;
  controller.SetAdapter(&adapter);
  EXPECT_EQ(&outer, adapter.given);

  // The start's own token, then one per video request; audio (1) gives none.
  adapter.SignalVideoDataRequest(1, nullptr);
  adapter.SignalVideoDataRequest(0, nullptr);
  const unsigned int expected[] = {0x66180001u, 0x66180000u};
  for (unsigned int token : expected) {
    unsigned char word[4] = {};
    size_t read = 0;
    int error = 0;
    ASSERT_EQ(talk_base::SR_SUCCESS, pumper->SyncRead(word, sizeof(word), &read, &error, 0, 0));
    EXPECT_EQ(token, static_cast<unsigned int>(word[0] | word[1] << 8 | word[2] << 16 |
                                               static_cast<unsigned int>(word[3]) << 24));
  }
  pumper->Stop();
}

// The factory's adapter, made while a controller set up for video is the thread's current one,
// paces through that controller's pumper.
TEST(PBCMultiModeFactory, TheAdapterIsBoundToTheCurrentController) {
  PBCMultiModeFactory& factory = PBCMultiModeFactory::g_MultiModeFactory;
  PBCMultiMode controller;
  pmtest::MapStreamHub outer;
  ASSERT_NE(nullptr, controller.SetupStreamHub(&outer));
  VRVideoPumper* pumper = controller.GetVideoPumper();
  ASSERT_NE(nullptr, pumper);
  ASSERT_TRUE(pumper->Start());
  factory.SetCurrentPBC(&controller);
  void* made = FacilityManager::GetFacilityManager()->CreateFacility("VS_Transmitter_VR_Adapter");
  factory.SetCurrentPBC(nullptr);
  ASSERT_NE(nullptr, made);
  VRTransmitAdapter* adapter = dynamic_cast<VRTransmitAdapter*>(static_cast<VSTransmitter*>(made));
  ASSERT_NE(nullptr, adapter);
  adapter->OnDataRequest(0, nullptr);
  const unsigned int expected[] = {0x66180001u, 0x66180000u};
  for (unsigned int token : expected) {
    unsigned char word[4] = {};
    size_t read = 0;
    int error = 0;
    ASSERT_EQ(talk_base::SR_SUCCESS, pumper->SyncRead(word, sizeof(word), &read, &error, 0, 0));
    EXPECT_EQ(token, static_cast<unsigned int>(word[0] | word[1] << 8 | word[2] << 16 |
                                               static_cast<unsigned int>(word[3]) << 24));
  }
  adapter->Destroy(true);
  pumper->Stop();
}

}  // namespace pbc_multi_mode_factory_test
