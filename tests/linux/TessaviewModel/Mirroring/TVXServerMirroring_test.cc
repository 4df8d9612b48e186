// The mirroring cycle end to end, on a LAN of two namespaces: the session model logged in to the
// receiver peer over the conference session, with the desktop feature hosted on the board's
// platform desktop over the media SDK stand-in. The button's start goes 5, 1, 2 and what the
// stand-in encodes reaches the receiver's frame render; the stop goes 4, 5; three cycles in one
// session, after which the transmitter has no more threads, descriptors or memory than after
// the first. The receiver is the peer with media, run as a process of its own (this program
// started again with the receiver flag); it reports its lines on its standard output and, for
// each start it answers, writes what its frame render is handed to <dir>/shown<n>.h264.
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/PMLanChannelCreator.h"
#include "RERireza/PMSystem.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "RERireza/RERirezaLinuxTranslator.h"
#include "RERireza/RERirezaMessages.h"
#include "base/sigslot.h"
#include "base/thread.h"
#include "base/threadregistry.h"
#include "base/timeutils.h"
#include "common/PMSocketManager.h"
#include "linux/TessaviewModel/TVXScreenMirror.h"
#include "linux/TessaviewModel/TVXServer.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/e2e/EndToEndTransmitter.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/support/rv1126/BoardTransmitter.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"
#include "tests/support/ProcessCounts.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestMain.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/e2e/EndToEndTransmitter.h"
#include "tests/support/media/ConsumerStages.h"
#include "tests/support/media/HostRoad.h"
#include "tests/support/media/ShownFrames.h"
#include "tests/support/receiver/PeerProcess.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/support/rv1126/BoardTransmitter.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"
#include "tools/receiver/ReceiverPeer.h"
#include "tools/receiver/ServingHalf.h"

namespace tvx_server_mirroring_test {

using boardtest::LinesAfter;
using e2etest::kWaitMs;
// The tests' bound.
bool PumpUntil(talk_base::Thread* main, const std::function<bool()>& done, int ms = kWaitMs) {
  return pmtest::PumpUntil(main, done, ms);
}
using e2etest::Lines;

const char kTxName[] = "E2E-Transmitter";
const char kDirEnv[] = "PM_MIRRORING_DIR";  // the receiver's folder for the shown units
const int kCycles = 3;
const int kFrames = 12;
// What the heap in use may grow from the end of the first cycle to the end of the third: the
// containers that grow in steps and the lines this test keeps (some 18 KiB measured), not a
// cycle's feature, pipeline or channels. The resident set is no measure here: the C library's
// per-thread arenas grow it for several cycles as the feature's threads come and go.
const size_t kHeapSlackBytes = 32 * 1024;

// ---- The receiver process.

using peertest::Say;

// The peer's lines, and on each answered start the frame render's units to a file of the round;
// "sizes <a,b,...>" once kFrames came.
void OnPeerLine(const std::string& line) {
  Say(line);
  if (line != "return:PM_PBC_CMD_StartFeatureReturn:0")
    return;
  static int round = 0;
  const std::string file =
      std::string(getenv(kDirEnv)) + "/shown" + std::to_string(++round) + ".h264";
  native_render::NativeFrameRender* render = pmtest::RecordShownUnits(file);
  Say(render ? "render " + file : std::string("render none"));
  // The line comes on the session's thread, which the frames need.
  std::thread([render] { Say("sizes " + pmtest::ShownSizes(render, kFrames, kWaitMs)); }).detach();
}

int RunPeer() {
  if (!getenv(kDirEnv)) {
    Say("failed to start");
    return 1;
  }
  // The consumer hands the frame render the access units as they came.
  static ConsumerStagesRegistration decoders(kServeSoftwareH264);
  receiverpeer::ReceiverConfig config = peertest::EndToEndConfig();
  config.media = true;
  return peertest::RunPeer(config, &OnPeerLine, nullptr, nullptr);
}

// ---- The transmitter.

// The session model, with the session's controller in view for the producer's stages.
class Server : public TVXServer {
 public:
  using TVXServer::TVXServer;
  PBCConferenceService* session() { return dynamic_cast<PBCConferenceService*>(m_pSessionPBC); }
};

// The feature status changes, "<old>><new>", in order; the application thread.
class FeatureLog : public sigslot::has_slots<> {
 public:
  explicit FeatureLog(TVXServer* server) {
    server->SignalFeatureStatusChanged.connect(this, &FeatureLog::OnFeature);
  }
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(lines_);
    return taken;
  }

 private:
  void OnFeature(void*, int old, int now) {
    lines_.push_back(std::to_string(old) + ">" + std::to_string(now));
  }
  std::vector<std::string> lines_;
};

class MirroringCycle : public boardtest::BoardTest {
 protected:
  void TearDown() override {
    boardtest::BoardTest::TearDown();
    unsetenv(kDirEnv);
  }
  // The receiver's folder: the device tree, which both ends share.
  bool BeforeReceiver() override {
    dir_ = bridge_.root().root();
    return !dir_.empty() && setenv(kDirEnv, dir_.c_str(), 1) == 0;
  }

  std::string dir_;
};

TEST_F(MirroringCycle, TheButtonsStartAndStopMirrorTheDesktopThreeTimesWithoutGrowth) {
  if (IsSkipped())
    return;
  Lines& rx = receiver_.lines;
  tx_->RunInside([&] {
    talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, main);
    e2etest::DiscoveredReceiver receiver;
    ASSERT_TRUE(e2etest::FindReceiver(main, kTxName, 0, &receiver));
    // The process-wide objects that the first session makes, made before anything is counted.
    ASSERT_NE(nullptr, PMSocketManager::defaultSocketManager());
    ASSERT_NE(nullptr, PMLanChannelCreator::GetChannelCreator());
    std::unique_ptr<Server> server(new Server("", main));
    FeatureLog log(server.get());
    ASSERT_EQ(0, server->Login(receiver.record)) << rx.All();
    ASSERT_EQ(log.Take(), std::vector<std::string>{"0>5"});
    ASSERT_TRUE(rx.WaitFor(std::string("joined:") + kTxName)) << rx.All();
    ASSERT_NE(nullptr, server->session());
    // The producer's stages of the HDMI road, on the session's sheet that the feature reads.
    ASSERT_NE(nullptr, server->session()->GetBulletinBoard());
    pmtest::SetHdmiRoadStages(server->session()->GetBulletinBoard()->PropertySheet);

    // The handle the application controller keeps for its life.
    TVXScreenMirror mirror;
    int threads = 0;
    int descriptors = 0;
    size_t heap = 0;
    long resident = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
      SCOPED_TRACE("cycle " + std::to_string(cycle));
      const size_t n = static_cast<size_t>(cycle);
      // The stand-in's own records of the last cycle, which are no part of the transmitter.
      rkmedia_test::ClearEmitted();
      rkmedia_test::ClearCallLog();

      // ---- The button's start: the job, the receiver's start, the desktop hosted here.
      PMDictionary button;
      button["JobName"] = PMObj("TQ_CMD_Transfer");
      button["NextName"] = PMObj(receiver.system->Translator->GetHostName().c_str());
      button["FeatureID"] =
          PMObj(static_cast<unsigned int>(TVXFeature::TranslateFeatureID(mirror.m_FeatureID)));
      button["Force"] = PMObj(true);
      ASSERT_EQ(0, server->StartFeature(&mirror, &button)) << rx.All();
      EXPECT_TRUE(PumpUntil(main, [&] { return server->getFeatureStatus() == 2; })) << rx.All();
      ASSERT_EQ(log.Take(), (std::vector<std::string>{"5>1", "1>2"})) << rx.All();
      ASSERT_TRUE(rx.WaitFor("job:TQ_CMD_Transfer:event:0", kWaitMs, n)) << rx.All();

      // ---- What the stand-in encodes reaches the receiver's frame render.
      ASSERT_TRUE(PumpUntil(main, [&] { return LinesAfter(rx.All(), "render ").size() == n; }))
          << rx.All();
      const std::string shown = LinesAfter(rx.All(), "render ").back();
      ASSERT_NE("none", shown) << rx.All();
      // The producer's reader builds the capture road on its own thread; frames let go before
      // the road paces them would leave at once and overrun the reader's ring.
      bool paced = false;
      e2etest::RunWhilePumping(main, [&] { paced = rkmedia_test::WaitFlowControlled(kWaitMs); });
      ASSERT_TRUE(paced) << rx.All();
      rkmedia_test::StepFrames(kFrames);
      ASSERT_TRUE(PumpUntil(main, [&] { return LinesAfter(rx.All(), "sizes ").size() == n; }))
          << rx.All();
      EXPECT_NE("", LinesAfter(rx.All(), "sizes ").back()) << rx.All();
      // An independent decoder reads them as an H.264 stream of the source's size.
      EXPECT_LE(kFrames, boardtest::ProbedSourceFrames(shown));

      // ---- The button's stop: the job, the receiver's "StopFeature", the feature gone here.
      // The service reports the stop before it has deleted the feature and closed its channels;
      // its check point comes when it is done.
      receiverpeer::CheckPointWatch exited(kRERirezaCheckPointFeatureExiting);
      ASSERT_EQ(0, server->StopFeature(&mirror)) << rx.All();
      EXPECT_TRUE(PumpUntil(main, [&] { return server->getFeatureStatus() == 5; })) << rx.All();
      e2etest::RunWhilePumping(main, [&] { EXPECT_TRUE(exited.reached.Wait(kWaitMs)); });
      ASSERT_EQ(log.Take(), (std::vector<std::string>{"2>4", "4>5"})) << rx.All();
      EXPECT_TRUE(rx.WaitFor("return:PM_PBC_CMD_StopFeatureReturn:0", kWaitMs, n)) << rx.All();
      ASSERT_TRUE(featuretest::Flush(receiver.system->Translator->GetPlayerThread(), kWaitMs));
      EXPECT_TRUE(rv1126test::NoChannels()) << "no channel of the media SDK is left";

      // ---- Counted after the first cycle, which makes what the process keeps for good; the
      // third ends where the first did.
      if (cycle == 1) {
        threads = talk_base::RunningOwnThreads();
        descriptors = pmtest::OpenDescriptors();
        heap = pmtest::HeapInUseBytes();
        resident = pmtest::ResidentKiB();
      } else if (cycle == kCycles) {
        EXPECT_EQ(threads, talk_base::RunningOwnThreads());
        EXPECT_EQ(descriptors, pmtest::OpenDescriptors());
        const size_t now = pmtest::HeapInUseBytes();
        EXPECT_GE(heap + kHeapSlackBytes, now) << "from " << heap << " bytes";
        printf(
            "heap in use: %zu bytes after the first cycle, %zu after the third; resident: %ld "
            "KiB, %ld KiB\n",
            heap, now, resident, pmtest::ResidentKiB());
      }
      if (HasFatalFailure())
        return;
    }

    server->Logout();
    EXPECT_EQ(1, server->getConnectStatus());
    EXPECT_TRUE(rx.WaitFor(std::string("left:") + kTxName)) << rx.All();
    server.reset();
    receiver.system.reset();
    talk_base::ThreadManager::UnwrapCurrentThread();
  });
}

const pmtest::ProgramStart kStart(&boardtest::StartProgram);
const pmtest::ProgramStart kLan(&e2etest::LinkLanRegistrations);
const pmtest::HelperRole kReceiver(e2etest::kReceiverFlag, __FILE__,
                                   &e2etest::AsReceiver<&RunPeer>);

}  // namespace tvx_server_mirroring_test
