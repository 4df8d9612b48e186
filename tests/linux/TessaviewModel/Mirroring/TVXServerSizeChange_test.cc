// A size change end to end, on a LAN of two namespaces: the session model mirrors the board's
// desktop (over the media SDK stand-in) to the receiver peer with media, then asks for mode 3
// with 1280x720 through ChangeVideoDimension. Both sides restart the desktop feature: the
// receiver's joiner takes 1280x720, the transmitter restarts quietly (flags 41) and recomputes
// what it streams from the display-view dimension the receiver gave at the start. What the
// stand-in encodes before the change and after it reaches the receiver's frame renders (the
// joiner's restart brings a new one) unit by unit, each exactly once, and decodes at the size
// those rules give. The receiver is the program started again with the receiver flag; it
// reports its lines on its standard output and writes what each frame render is handed to
// <dir>/shown<n>.h264.
#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/PMLanChannelCreator.h"
#include "RERireza/PMSystem.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "RERireza/RERirezaFeature.h"
#include "RERireza/RERirezaMessages.h"
#include "base/digest.h"
#include "base/sigslot.h"
#include "base/thread.h"
#include "common/NotificationManager.h"
#include "common/PMSocketManager.h"
#include "linux/TessaviewModel/TVXScreenMirror.h"
#include "linux/TessaviewModel/TVXServer.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "session-control/ConferenceControl/PMConferenceHost.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/e2e/EndToEndTransmitter.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/support/rv1126/BoardTransmitter.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/LogLines.h"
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

namespace tvx_server_size_change_test {

using boardtest::LinesAfter;
using e2etest::kWaitMs;
using e2etest::Lines;

bool PumpUntil(talk_base::Thread* main, const std::function<bool()>& done, int ms = kWaitMs) {
  return pmtest::PumpUntil(main, done, ms);
}

const char kTxName[] = "E2E-Transmitter";
const char kDirEnv[] = "PM_SIZE_CHANGE_DIR";  // the receiver's folder for the shown units
const char kDesktopFeature[] = "PM_Feature_Desktop";
const int kFrames = 12;
// The size the change asks for.
const int kWidth = 1280;
const int kHeight = 720;
// Posted by the joining side once it has stopped its feature for a change and taken the size.
const int kCheckPointModeBegin = 7;
// Logged by a service when a feature of its table reports that it runs.
const char kRunningLine[] = "infos delegate that the feature becomes running";
// Logged by the transmitter's HID loop when a hold-on of its channel ends it.
const char kHIDHoldOnLine[] = "HID processor needs to quit because of channel hold-on";

// ---- The receiver process.

using peertest::Say;

// Points the running joiner's frame render at the next file of the folder and reports
// "render <file>", then "sizes <a,b,...>" once kFrames units came; any thread but the session's
// (the frames need it).
class Rounds {
 public:
  void Record() {
    const std::string file =
        std::string(getenv(kDirEnv)) + "/shown" + std::to_string(++round_) + ".h264";
    native_render::NativeFrameRender* render = pmtest::RecordShownUnits(file);
    Say(render ? "render " + file : std::string("render none"));
    std::thread([render] {
      Say("sizes " + pmtest::ShownSizes(render, kFrames, kWaitMs));
    }).detach();
  }

 private:
  int round_ = 0;  // the recording thread's
};

// What the receiver's side of the change does, as lines: at the begin, "joiner size <w>x<h>"
// (the transmitter's joiner feature's size once it has taken the change's); once its restart
// reports the feature running again, the next round is recorded on a thread of its own.
class ChangeWatch : public PMNotification {
 public:
  ChangeWatch() {
    NotificationManager::GetNotificationManager()->AddNotification(kName, this);
    thread_ = std::thread([this] { Serve(); });
  }
  // The checkpoints come on the session's thread, in the begin's handling.
  void OnNotified(const std::string&, PMDictionary* payload) override {
    if (!payload)
      return;
    auto point = payload->find("CHECKPOINT");
    if (point == payload->end() || point->second.GetType() != OT_S32 ||
        static_cast<int>(point->second) != kCheckPointModeBegin)
      return;
    Say("joiner size " + JoinerSize());
    std::lock_guard<std::mutex> lock(mutex_);
    changing_ = true;
  }
  // The log line of a running report; under the logging lock, so it only hands over.
  void OnRunning() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!changing_)
      return;
    changing_ = false;
    ++pending_;
    wake_.notify_all();
  }

  Rounds rounds;  // the first round is recorded on the start's return, the next ones here

 private:
  static constexpr const char* kName = "Notification_CheckPoints";

  // The size the transmitter's desktop joiner holds, "<w>x<h>", or "none".
  static std::string JoinerSize() {
    std::vector<CSInfo*>* infos = nullptr;
    std::string size = "none";
    if (!PMConferenceHost::GetConferenceHost()->GetJoinerInfos(&infos) || !infos)
      return size;
    for (CSInfo* info : *infos) {
      if (info->JoinerID == kTxName && info->Service) {
        RERirezaFeature* feature = info->Service->GetFeature(std::string(kDesktopFeature));
        unsigned int w = 0;
        unsigned int h = 0;
        if (feature) {
          feature->GetDefaultVideoDimension(&w, &h);
          size = std::to_string(w) + "x" + std::to_string(h);
        }
      }
      delete info;
    }
    delete infos;
    return size;
  }

  void Serve() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return pending_ > 0; });
      --pending_;
      lock.unlock();
      rounds.Record();
    }
  }

  std::mutex mutex_;  // guards changing_ and pending_
  std::condition_variable wake_;
  bool changing_ = false;
  int pending_ = 0;
  std::thread thread_;  // lives as long as the process
};

ChangeWatch* g_change = nullptr;

void OnPeerLine(const std::string& line) {
  Say(line);
  if (line == "return:PM_PBC_CMD_StartFeatureReturn:0")
    g_change->rounds.Record();
}

int RunPeer() {
  if (!getenv(kDirEnv)) {
    Say("failed to start");
    return 1;
  }
  static ConsumerStagesRegistration decoders(kServeSoftwareH264);
  g_change = new ChangeWatch();
  static testsupport::LogLines running({kRunningLine},
                                       [](const std::string&) { g_change->OnRunning(); });
  receiverpeer::ReceiverConfig config = peertest::EndToEndConfig();
  config.media = true;
  return peertest::RunPeer(config, &OnPeerLine, nullptr, nullptr);
}

// ---- The transmitter.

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

struct Size {
  unsigned int width;
  unsigned int height;
};

// What the host streams at once it recomputed its size from the display-view dimension |view|
// for the source |source| (no high-DPI cap, no rounding to 16): the source when the view is
// within 50 of it in both dimensions or larger in both; otherwise the source's shape fitted
// into the view, truncated. A size at or above the source in both is dropped at the host's
// initialisation, which leaves the source's.
Size Recomputed(Size view, Size source) {
  const auto near = [](unsigned int a, unsigned int b) { return (a > b ? a - b : b - a) <= 50; };
  if (near(view.width, source.width) && near(view.height, source.height))
    return source;
  if (view.width > source.width && view.height > source.height)
    return source;
  const float r = static_cast<float>(source.height) / static_cast<float>(source.width);
  Size fitted;
  if (static_cast<float>(view.height) > static_cast<float>(view.width) * r)
    fitted = {view.width, static_cast<unsigned int>(static_cast<float>(view.width) * r)};
  else
    fitted = {static_cast<unsigned int>(static_cast<float>(view.height) / r), view.height};
  if (fitted.width >= source.width && fitted.height >= source.height)
    return source;
  return fitted;
}

// |file| holds exactly the units the stand-in emitted, in order, each once.
void ExpectShownAsEmitted(const std::string& file,
                          const std::string& sizeList,
                          const std::vector<rkmedia_test::EmittedUnit>& units) {
  const std::vector<size_t> sizes = boardtest::Sizes(sizeList);
  ASSERT_EQ(units.size(), sizes.size()) << sizeList;
  boardtest::ExpectFileHoldsUnits(file, sizes, units);
}

// The encoder channels the stand-in was asked to make since its call log was cleared.
std::vector<rkmedia_test::CallRecord> EncoderChannels() {
  std::vector<rkmedia_test::CallRecord> made;
  for (const rkmedia_test::CallRecord& call : rkmedia_test::CallLog()) {
    if (call.call == "RK_MPI_VENC_CreateChn")
      made.push_back(call);
  }
  return made;
}

class SizeChange : public boardtest::BoardTest {
 protected:
  void TearDown() override {
    boardtest::BoardTest::TearDown();
    unsetenv(kDirEnv);
  }
  bool BeforeReceiver() override {
    dir_ = bridge_.root().root();
    return !dir_.empty() && setenv(kDirEnv, dir_.c_str(), 1) == 0;
  }

  std::string dir_;
};

TEST_F(SizeChange, ASizeChangeRestartsBothSidesAndTheStreamGoesOnWholeAtTheRecomputedSize) {
  if (IsSkipped())
    return;
  Lines& rx = receiver_.lines;
  tx_->RunInside([&] {
    talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, main);
    e2etest::DiscoveredReceiver receiver;
    ASSERT_TRUE(e2etest::FindReceiver(main, kTxName, 0, &receiver));
    ASSERT_NE(nullptr, PMSocketManager::defaultSocketManager());
    ASSERT_NE(nullptr, PMLanChannelCreator::GetChannelCreator());
    std::unique_ptr<Server> server(new Server("", main));
    FeatureLog log(server.get());
    ASSERT_EQ(0, server->Login(receiver.record)) << rx.All();
    ASSERT_EQ(log.Take(), std::vector<std::string>{"0>5"});
    ASSERT_TRUE(rx.WaitFor(std::string("joined:") + kTxName)) << rx.All();
    ASSERT_NE(nullptr, server->session());
    ASSERT_NE(nullptr, server->session()->GetBulletinBoard());
    pmtest::SetHdmiRoadStages(server->session()->GetBulletinBoard()->PropertySheet);

    // ---- The mirroring runs, and what the stand-in encodes is shown at the receiver.
    TVXScreenMirror mirror;
    rkmedia_test::ClearEmitted();
    PMDictionary button;
    button["JobName"] = PMObj("TQ_CMD_Transfer");
    button["NextName"] = PMObj(receiver.system->Translator->GetHostName().c_str());
    button["FeatureID"] =
        PMObj(static_cast<unsigned int>(TVXFeature::TranslateFeatureID(mirror.m_FeatureID)));
    button["Force"] = PMObj(true);
    ASSERT_EQ(0, server->StartFeature(&mirror, &button)) << rx.All();
    ASSERT_TRUE(PumpUntil(main, [&] { return server->getFeatureStatus() == 2; })) << rx.All();
    ASSERT_EQ(log.Take(), (std::vector<std::string>{"5>1", "1>2"})) << rx.All();
    ASSERT_TRUE(PumpUntil(main, [&] { return LinesAfter(rx.All(), "render ").size() == 1; }))
        << rx.All();
    const std::string before = LinesAfter(rx.All(), "render ").back();
    ASSERT_NE("none", before) << rx.All();
    // The producer's reader builds the capture road on its own thread; frames let go before the
    // road paces them would leave at once and overrun the reader's ring.
    bool paced = false;
    e2etest::RunWhilePumping(main, [&] { paced = rkmedia_test::WaitFlowControlled(kWaitMs); });
    ASSERT_TRUE(paced) << rx.All();
    rkmedia_test::StepFrames(kFrames);
    ASSERT_TRUE(PumpUntil(main, [&] { return LinesAfter(rx.All(), "sizes ").size() == 1; }))
        << rx.All();
    const std::vector<rkmedia_test::EmittedUnit> unitsBefore = rkmedia_test::EmittedUnits();
    ASSERT_EQ(static_cast<size_t>(kFrames), unitsBefore.size());
    ExpectShownAsEmitted(before, LinesAfter(rx.All(), "sizes ").back(), unitsBefore);
    pmtest::ProbeResult probeBefore;
    std::string why;
    ASSERT_TRUE(pmtest::ProbeMedia(before, "h264", &probeBefore, &why)) << why;

    // The display-view dimension the receiver gave at the start, and what the rules make of it.
    RERirezaFeature* hosted = server->session()->GetFeature(std::string(kDesktopFeature));
    ASSERT_NE(nullptr, hosted);
    const Size view = {hosted->BulletinBoard.DisplayViewWidth,
                       hosted->BulletinBoard.DisplayViewHeight};
    const Size source = {static_cast<unsigned int>(boardtest::kWidth),
                         static_cast<unsigned int>(boardtest::kHeight)};
    const Size expected = Recomputed(view, source);
    EXPECT_EQ(boardtest::kWidth, probeBefore.width);
    EXPECT_EQ(boardtest::kHeight, probeBefore.height);

    // ---- The change: both sides stop and restart; the transmitter's restart is quiet and
    // sets the size it recomputed (which it does only then).
    const std::string recomputed = "Video dim width:" + std::to_string(expected.width) +
                                   ", height:" + std::to_string(expected.height);
    Lines tx;
    testsupport::LogLines logged({"Video dim width:", recomputed, kHIDHoldOnLine},
                                 [&tx](const std::string& line) { tx.Add(line); });
    rkmedia_test::ClearEmitted();
    rkmedia_test::ClearCallLog();
    ASSERT_EQ(0, server->ChangeVideoDimension(&mirror, kWidth, kHeight)) << rx.All();
    // The receiver's joiner runs again with a new frame render, and the transmitter's producer
    // has its encoder channel again.
    ASSERT_TRUE(PumpUntil(main, [&] {
      return LinesAfter(rx.All(), "render ").size() == 2 && EncoderChannels().size() == 1 &&
             rv1126test::AllChannels();
    })) << rx.All();
    EXPECT_EQ((std::vector<std::string>{std::to_string(kWidth) + "x" + std::to_string(kHeight)}),
              LinesAfter(rx.All(), "joiner size "))
        << rx.All();
    EXPECT_EQ(std::vector<std::string>{}, log.Take()) << "a quiet restart reports nothing";
    EXPECT_EQ(2, server->getFeatureStatus());
    EXPECT_EQ(1u, tx.Count("log:Video dim width:")) << tx.All();
    EXPECT_EQ(1u, tx.Count("log:" + recomputed)) << tx.All();
    const rkmedia_test::CallRecord channel = EncoderChannels().front();
    EXPECT_EQ(expected.width, channel.venc.width);
    EXPECT_EQ(expected.height, channel.venc.height);
    const std::string after = LinesAfter(rx.All(), "render ").back();
    ASSERT_NE("none", after) << rx.All();
    ASSERT_NE(before, after);

    // ---- After the change: every new unit is shown once, none of before comes again, and the
    // first is a key frame the decoder starts from. The rebuilt road paces its frames only once
    // the reader turned the wait on again.
    paced = false;
    e2etest::RunWhilePumping(main, [&] { paced = rkmedia_test::WaitFlowControlled(kWaitMs); });
    ASSERT_TRUE(paced) << rx.All();
    rkmedia_test::StepFrames(kFrames);
    ASSERT_TRUE(PumpUntil(main, [&] { return LinesAfter(rx.All(), "sizes ").size() == 2; }))
        << rx.All();
    const std::vector<rkmedia_test::EmittedUnit> unitsAfter = rkmedia_test::EmittedUnits();
    ASSERT_EQ(static_cast<size_t>(kFrames), unitsAfter.size());
    EXPECT_TRUE(unitsAfter[0].idr);
    ExpectShownAsEmitted(after, LinesAfter(rx.All(), "sizes ").back(), unitsAfter);
    ExpectShownAsEmitted(before, LinesAfter(rx.All(), "sizes ").front(), unitsBefore);
    pmtest::ProbeResult probeAfter;
    ASSERT_TRUE(pmtest::ProbeMedia(after, "h264", &probeAfter, &why)) << why;
    EXPECT_EQ(static_cast<int>(expected.width), probeAfter.width);
    EXPECT_EQ(static_cast<int>(expected.height), probeAfter.height);
    EXPECT_EQ(kFrames, probeAfter.frames);
    // The change's hold-on ended the HID loop of before; the restarted one reads on.
    EXPECT_EQ(1u, tx.Count(std::string("log:") + kHIDHoldOnLine)) << tx.All();
    printf("display view %ux%u; shown before the change %dx%d, after it %dx%d\n", view.width,
           view.height, probeBefore.width, probeBefore.height, probeAfter.width, probeAfter.height);

    // ---- The stop ends the feature as ever.
    receiverpeer::CheckPointWatch exited(kRERirezaCheckPointFeatureExiting);
    ASSERT_EQ(0, server->StopFeature(&mirror)) << rx.All();
    EXPECT_TRUE(PumpUntil(main, [&] { return server->getFeatureStatus() == 5; })) << rx.All();
    e2etest::RunWhilePumping(main, [&] { EXPECT_TRUE(exited.reached.Wait(kWaitMs)); });
    EXPECT_TRUE(rx.WaitFor("return:PM_PBC_CMD_StopFeatureReturn:0")) << rx.All();
    ASSERT_TRUE(featuretest::Flush(receiver.system->Translator->GetPlayerThread(), kWaitMs));
    EXPECT_TRUE(rv1126test::NoChannels()) << "no channel of the media SDK is left";

    server->Logout();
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

}  // namespace tvx_server_size_change_test
