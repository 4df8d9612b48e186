// The main road between two peers on a LAN of their own (the two namespaces and the receiver
// process of the LAN end-to-end test). The transmitter connects for the conference info feature
// under "PBC_ConferenceService" as the device does, with the desktop feature as host on the
// board's own platform desktop over the media SDK stand-in; the receiver's serving half hosts the
// session under its conference service (MainRoadReceiver.h), with the desktop feature as joiner
// over the consumer and the native renders. The receiver's local start of the desktop feature
// makes the transmitter host it: the transmitter opens the HID, video and audio channels, the
// receiver's frame render shows what the stand-in encoded, byte for byte, and the receiver's
// local stop ends the feature on both sides; twice in one session, after which nothing of the
// session is left on the transmitter.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/PMLanChannelCreator.h"
#include "RERireza/BelongingsRecord.h"
#include "RERireza/PMPlaybackController.h"
#include "RERireza/PMSystem.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/digest.h"
#include "base/thread.h"
#include "base/threadregistry.h"
#include "common/FacilityManager.h"
#include "common/NotificationManager.h"
#include "common/PMSocketManager.h"
#include "linux/RV1126/desktop/DesktopLinuxRV1126Tessaview.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "tests/support/e2e/EndToEndCapture.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/e2e/EndToEndTransmitter.h"
#include "tests/support/receiver/MainRoadReceiver.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/support/rv1126/BoardTransmitter.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"
#include "tests/support/LogLines.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/ProcessCounts.h"
#include "tests/support/TestMain.h"
#include "tests/support/e2e/EndToEndCapture.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/e2e/EndToEndTransmitter.h"
#include "tests/support/media/HostRoad.h"
#include "tests/support/receiver/MainRoadReceiver.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/support/rv1126/BoardTransmitter.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"

namespace conference_main_road_test {

using e2etest::kCreatorPort;
using e2etest::kReceptionPort;
using e2etest::kRxAddress;
using e2etest::kTxAddress;
using e2etest::kWaitMs;
using e2etest::Lines;
using e2etest::RunWhilePumping;

const char kServiceName[] = "PBC_ConferenceService";
const uint32_t kConferenceInfo = 0x80;
const char kDesktopFeature[] = "PM_Feature_Desktop";
const int kFrames = 12;
const int kRounds = 2;
using boardtest::LinesAfter;
using boardtest::Sizes;

// The values of "PM_DESKTOP_CONFIG_TxMirroring" posted while it lives (1 when the hoster runs, 0
// when it goes); any thread.
class MirroringWatch : public PMNotification {
 public:
  MirroringWatch() { Manager()->AddNotification(kName, this); }
  ~MirroringWatch() { Manager()->RemoveNotification(kName, this); }
  void OnNotified(const std::string&, PMDictionary* payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(static_cast<int>((*payload)["VALUE"]));
    changed_.notify_all();
  }
  // Waits until |value| has been posted |count| times.
  bool WaitFor(int value, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
      return static_cast<size_t>(std::count(values_.begin(), values_.end(), value)) >= count;
    });
  }
  std::vector<int> Values() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }

 private:
  static NotificationManager* Manager() { return NotificationManager::GetNotificationManager(); }
  static constexpr const char* kName = "PM_DESKTOP_CONFIG_TxMirroring";
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> values_;
};

class ConferenceMainRoad : public boardtest::BoardTest {
 protected:
  // The receiver's FIFO and folder, and the capture.
  bool BeforeReceiver() override {
    return control_.Make(bridge_.root().root()) && capture_.Start(rx_.get(), "rx0");
  }
  bool Tell(const std::string& line) { return control_.Tell(line); }

  e2etest::Capture capture_;
  mainroad::ReceiverControl control_;
};

TEST_F(ConferenceMainRoad, TheReceiversStartMirrorsTheDesktopAndItsStopEndsBothSidesTwice) {
  Lines& rx = receiver_.lines;
  Lines tx;
  MirroringWatch mirroring;
  tx_->RunInside([&] {
    talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, main);
    testsupport::LogLines logged(mainroad::kWatched,
                                 [&tx](const std::string& line) { tx.Add(line); });
    e2etest::DiscoveredReceiver receiver;
    ASSERT_TRUE(e2etest::FindReceiver(main, mainroad::kTxName, kConferenceInfo, &receiver));
    std::unique_ptr<PMSystem>& system = receiver.system;
    BelongingsRecord& record = receiver.record;
    // No own name: the board's host name is the joiner id.
    record.LocalName.clear();

    // Counted before the session, with the two objects that the first session makes for the
    // life of the process already made (their socket managers hold descriptors).
    ASSERT_NE(nullptr, PMSocketManager::defaultSocketManager());
    ASSERT_NE(nullptr, PMLanChannelCreator::GetChannelCreator());
    const e2etest::Resources before = {lanstack::OpenDescriptors(), talk_base::RunningOwnThreads(),
                                       lanstack::ResidentKiB()};
    const std::string threads_before = lanstack::ThreadNames();

    // ---- Connected: the receiver hosts the session and registers the transmitter as joiner.
    PMPlaybackController* pbc = nullptr;
    RERireza_Error error = -1;
    RunWhilePumping(main,
                    [&] { error = system->Translator->Connect(&record, kServiceName, &pbc); });
    ASSERT_EQ(0, error) << tx.All() << rx.All();
    PBCConferenceService* service = dynamic_cast<PBCConferenceService*>(pbc);
    ASSERT_NE(nullptr, service);
    // A failed step ends the session before the system goes.
    std::shared_ptr<void> ending(nullptr, [&](void*) {
      if (!service)
        return;
      system->Translator->Disconnect(service);
      RunWhilePumping(main, [&] { tx.WaitFor("log:PBC Conference Service exited!!!"); });
      featuretest::Flush(system->Translator->GetPlayerThread(), kWaitMs);
    });
    EXPECT_TRUE(rx.WaitForPrefix("event:1:DefaultFeature=1,JoinerID=E2E-Transmitter,")) << rx.All();
    EXPECT_TRUE(tx.WaitFor("log:PBC operation start"));
    // The producer's stages of the HDMI road, on the session's sheet that the feature reads.
    ASSERT_NE(nullptr, service->GetBulletinBoard());
    ASSERT_NE(nullptr, service->GetBulletinBoard()->PropertySheet);
    pmtest::SetHdmiRoadStages(service->GetBulletinBoard()->PropertySheet);

    for (int round = 1; round <= kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const size_t n = static_cast<size_t>(round);
      rkmedia_test::ClearEmitted();

      // ---- The receiver's local start: the transmitter hosts the desktop feature, the
      // receiver joins it.
      ASSERT_TRUE(Tell("start"));
      RunWhilePumping(main, [&] {
        ASSERT_TRUE(rx.WaitFor("start done", kWaitMs, n)) << rx.All();
        if (rx.Count("started 0") == n) {
          EXPECT_TRUE(mirroring.WaitFor(1, n)) << tx.All();
        }
      });
      ASSERT_EQ(n, rx.Count("command start 1")) << rx.All();
      ASSERT_EQ(n, rx.Count("started 0")) << rx.All() << tx.All();
      EXPECT_EQ(n, tx.Count("log:execSetupChannel_StartFeature - start"));
      EXPECT_EQ(n, rx.Count("log:execHostChannel_StartFeatureJoiner - start")) << rx.All();
      // The transmitter asked for the channels in the order HID, video channel 0, audio.
      const std::vector<std::string> requested =
          LinesAfter(tx.All(), "log:Request stream - type : ");
      ASSERT_EQ(n * 3, requested.size()) << tx.All();
      EXPECT_EQ((std::vector<std::string>{"4", "128", "2"}),
                std::vector<std::string>(requested.end() - 3, requested.end()));
      RERirezaFeature* feature = service->GetFeature(std::string(kDesktopFeature));
      ASSERT_NE(nullptr, feature);
      EXPECT_NE(nullptr, dynamic_cast<DesktopLinuxRV1126Tessaview*>(static_cast<Desktop*>(
                             FacilityManager::GetFacilityManager()->GetFacility("Desktop_Linux"))))
          << "the hoster runs on the board's platform desktop";
      const std::vector<std::string> renders = LinesAfter(rx.All(), "render ");
      ASSERT_EQ(n, renders.size()) << rx.All();
      const std::string shownFile = renders.back();

      // ---- What the stand-in encodes is shown at the receiver, unit by unit. The producer's
      // reader builds the capture road on its own thread, each start anew; frames let go before
      // the road paces them would leave at once and overrun the reader's ring.
      bool paced = false;
      RunWhilePumping(main, [&] { paced = rkmedia_test::WaitFlowControlled(kWaitMs); });
      ASSERT_TRUE(paced) << tx.All();
      rkmedia_test::StepFrames(kFrames);
      ASSERT_TRUE(Tell("frames " + std::to_string(kFrames)));
      RunWhilePumping(main, [&] {
        EXPECT_TRUE(rx.WaitFor("shown", kWaitMs, n)) << rx.All();
        EXPECT_TRUE(rkmedia_test::WaitEmitted(kFrames, kWaitMs));
      });
      const std::vector<std::string> shown = LinesAfter(rx.All(), "sizes ");
      ASSERT_EQ(n, shown.size()) << rx.All();
      const std::vector<size_t> sizes = Sizes(shown.back());
      ASSERT_LE(static_cast<size_t>(kFrames), sizes.size()) << rx.All();
      const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
      ASSERT_LE(static_cast<size_t>(kFrames), units.size());
      EXPECT_TRUE(units[0].idr);
      boardtest::ExpectFileHoldsUnits(shownFile, sizes, units);
      ASSERT_FALSE(HasFatalFailure());
      // An independent decoder reads the file as an H.264 stream of the source's size.
      EXPECT_EQ(static_cast<int>(sizes.size()), boardtest::ProbedSourceFrames(shownFile));

      // ---- The receiver's local stop ends the feature on both sides: the transmitter stops on
      // the receiver's "StopFeature", and the receiver refuses the one sent back.
      ASSERT_TRUE(Tell("stop"));
      RunWhilePumping(main, [&] {
        ASSERT_TRUE(rx.WaitFor("stop done", kWaitMs, n)) << rx.All();
        EXPECT_EQ(n, rx.Count("stopped 0")) << rx.All();
        EXPECT_TRUE(mirroring.WaitFor(0, n)) << tx.All();
        EXPECT_TRUE(tx.WaitFor("log:execStopFeature - Feture stop success!!!", kWaitMs, n));
        EXPECT_TRUE(rx.WaitFor("log:CMD_StopFeature failed - feature not found!!!", kWaitMs, n))
            << rx.All();
      });
      EXPECT_EQ(n, rx.Count("command stop 1"));
      EXPECT_EQ(n, rx.Count("desktop gone")) << rx.All();
      EXPECT_EQ(n, rx.Count("consumer gone")) << rx.All();
      EXPECT_EQ(n, rx.Count("resources kept")) << rx.All();
      EXPECT_EQ(nullptr, service->GetFeature(std::string(kDesktopFeature)));
      EXPECT_EQ(nullptr, FacilityManager::GetFacilityManager()->GetFacility("Desktop_Linux"));
      EXPECT_TRUE(rv1126test::NoChannels()) << "no channel of the media SDK is left";
      if (HasFatalFailure())
        return;
    }
    EXPECT_EQ(0u, tx.Count("log:RequestConnectedStream with error: "));
    EXPECT_EQ(0u, rx.Count("log:Wait for channel ready failed - time out!!!"));

    // ---- Disconnected: the session ends on both sides and leaves nothing on the transmitter.
    system->Translator->Disconnect(service);
    service = nullptr;
    RunWhilePumping(main, [&] {
      EXPECT_TRUE(tx.WaitFor("log:PBC Conference Service exited!!!"));
      EXPECT_TRUE(rx.WaitFor("log:PBC Conference Service exited!!!")) << rx.All();
    });
    ASSERT_TRUE(featuretest::Flush(system->Translator->GetPlayerThread(), kWaitMs));
    EXPECT_TRUE(rx.WaitForPrefix("event:2:JoinerID=E2E-Transmitter")) << rx.All();
    const e2etest::Resources after = e2etest::Count();
    EXPECT_EQ(before.threads, after.threads)
        << "before: " << threads_before << "\nafter: " << lanstack::ThreadNames();
    EXPECT_EQ(before.descriptors, after.descriptors);
    EXPECT_TRUE(rv1126test::NoChannels());

    system.reset();
    talk_base::ThreadManager::UnwrapCurrentThread();
  });

  // ---- On the wire: after the session's own channel the transmitter opened, for each start,
  // the HID channel, video channel 0 and the audio channel, in that order, each at the
  // receiver's channel creator under the session's token and for a feature's set-up (reason 1).
  std::string out;
  ASSERT_EQ(0, capture_.Read(python_, kReceptionPort, kCreatorPort, &out)) << out;
  std::vector<std::string> types;
  std::string sessionToken;
  for (const std::string& line : LinesAfter(out, "create " + std::string(kTxAddress) + " ")) {
    std::istringstream words(line);
    std::string kind, version, length, token, stream, reason;
    words >> kind >> version >> length >> token >> stream >> reason;
    if (sessionToken.empty()) {
      sessionToken = token;
      continue;
    }
    EXPECT_EQ(sessionToken, token) << line;
    EXPECT_EQ("1", reason) << line;
    types.push_back(stream);
  }
  EXPECT_EQ((std::vector<std::string>{"4", "128", "2", "4", "128", "2"}), types) << out;
  EXPECT_EQ((std::vector<int>{1, 0, 1, 0}), mirroring.Values());
}

const pmtest::ProgramStart kStart(&boardtest::StartProgram);
const pmtest::ProgramStart kLan(&e2etest::LinkLanRegistrations);
const pmtest::HelperRole kReceiver(e2etest::kReceiverFlag, __FILE__,
                                   &e2etest::AsReceiver<&mainroad::RunReceiver>);

}  // namespace conference_main_road_test
