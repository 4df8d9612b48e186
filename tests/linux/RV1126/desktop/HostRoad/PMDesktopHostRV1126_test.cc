// The desktop feature as host on the device's own code. The program is linked as the device's is:
// the SDK front with the board's registration unit, so category 19 gives "Desktop_Linux". Restarted
// on the main thread as the conference service runs it, the feature builds the producer over the
// HDMI frame reader and the HDMI audio reader on the media SDK stand-in and streams to the python3
// test receiver; the peer's mouse goes back over the session's HID channel to the USB HID gadget;
// then the feature is suspended, resumed, stopped and destroyed, leaving nothing of the capture
// running.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/PMVideoStreamer.h"
#include "PMVideoStream/VideoStreamProducer/VSAudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReader.h"
#include "base/threadregistry.h"
#include "common/FacilityManager.h"
#include "linux/RERireza_SDK/RERirezaSDK.h"
#include "linux/RV1126/desktop/AudioReaderRV1126HDMI.h"
#include "linux/RV1126/desktop/DesktopLinuxRV1126Tessaview.h"
#include "linux/RV1126/desktop/VideoFrameReaderRV1126HDMI.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/rv1126/GadgetFifo.h"
#include "tests/support/rv1126/PlatformDesktopTestSupport.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"
#include "tests/support/desktop/DesktopFeatureSupport.h"
#include "tests/support/desktop/FeatureThreads.h"
#include "tests/support/desktop/HIDRecords.cc"
#include "tests/support/desktop/HIDRecords.h"
#include "tests/support/rv1126/GadgetReports.cc"
#include "tests/support/media/HostRoad.h"
#include "tests/support/media/ReceivedTone.h"
#include "tests/support/media/ReceivedVideo.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/python3.h"
#include "tests/support/rv1126/GadgetReports.h"

namespace pm_desktop_host_rv1126_test {

using desktoptest::FeatureWithBoard;
using desktoptest::HosterRestart;
using desktoptest::MirroringWatch;

const int kWaitMs = 120000;
const int kFrames = 30;
const int kAudioBuffers = 10;
const int kWidth = 1280;
const int kHeight = 720;

Desktop* LiveDesktop() {
  return static_cast<Desktop*>(FacilityManager::GetFacilityManager()->GetFacility("Desktop_Linux"));
}

// Whether audio input was switched off after it was last switched on (or never switched on).
bool AudioInputOff() {
  bool on = false;
  for (const rkmedia_test::CallRecord& r : rkmedia_test::CallLog()) {
    if (r.call == "RK_MPI_AI_EnableChn" && r.result == 0)
      on = true;
    else if (r.call == "RK_MPI_AI_DisableChn")
      on = false;
  }
  return on == false;
}

class HostRoadRV1126Test : public testing::Test {
 protected:
  void SetUp() override {
    // As the device program starts: the registration unit names the board's factories.
    ASSERT_TRUE(RERirezaSDK::Init());
    desktoptest::ExpectDeviceFactories();
    std::string error;
    // The encode back end where this build has it; else a recording of the picture's size.
    ASSERT_TRUE(pmtest::PrepareStandIn(pmtest::AvailableBackends()[0],
                                       {pmtest::Settings(kWidth, kHeight, 30)}, &error))
        << error;
    rkmedia_test::SetSource(kWidth, kHeight, 30);
    bridge_.Video("1280x720@30.000000");
    ASSERT_TRUE(fifo_.Make());

    ASSERT_TRUE(road_.Start(0, &error)) << error;
    // The session's HID channel beside the media streams, as a session's hub holds them.
    road_.hub()->Set(PMSTREAM_TYPE_HID, hid_.stream());

    f_.reset(new FeatureWithBoard());
    pmtest::SetHdmiRoadStages(f_->sheet());
    f_->feature.SetBulletinBoard(&f_->board);
    f_->feature.SetActAsHost(true);
    f_->feature.SetOptions(0x200);
    f_->feature.SetStreamHub(road_.hub());
    f_->feature.SetServiceProvider("PMCom_CommandService", nullptr);
  }
  void TearDown() override {
    f_.reset();
    rkmedia_test::Reset();
  }
  PMDesktop& feature() { return f_->feature; }
  std::vector<int> States() { return f_->status.States(); }

  desktoptest::FeatureThreads threads_;
  // The bridge's files and the gadget's FIFO in one device tree.
  rv1126test::Bridge bridge_;
  gadgettest::GadgetFifo fifo_{bridge_.root()};
  MirroringWatch mirroring_;
  pmtest::ReceiverRoad road_;
  desktoptest::HIDPeer hid_;
  std::unique_ptr<FeatureWithBoard> f_;
};

TEST_F(HostRoadRV1126Test, HdmiCaptureReachesTheReceiverAndThePeersMouseTheGadget) {
  const int threads = talk_base::RunningOwnThreads();
  HosterRestart restart(&feature(), threads_.feature());
  ASSERT_TRUE(restart.Run());
  EXPECT_TRUE(restart.onMainThread);
  EXPECT_EQ(std::vector<int>{1002}, States());
  EXPECT_EQ(std::vector<int>{1}, mirroring_.Values());

  // The feature's platform desktop is the device's, with the device's two readers under the
  // producer.
  DesktopLinuxRV1126Tessaview* desktop = dynamic_cast<DesktopLinuxRV1126Tessaview*>(LiveDesktop());
  ASSERT_NE(nullptr, desktop);
  EXPECT_NE(nullptr, dynamic_cast<VideoFrameReaderRV1126HDMI*>(desktop->GetVideoFrameReader()));
  ASSERT_NE(nullptr, g_RV1126AudioReader);
  EXPECT_EQ(static_cast<AudioReader*>(g_RV1126AudioReader), desktop->GetAudioReader());
  PMVideoStreamer* producer = feature().GetStreamer();
  ASSERT_NE(nullptr, producer);
  pmtest::AudioCounter videoWritten(kFrames);
  static_cast<VSVideoReader*>(producer->GetComponent("PM_VSP_VSVideoReader_Name"))
      ->SignalDataReady.connect(&videoWritten, &pmtest::AudioCounter::OnData);
  pmtest::AudioCounter audioWritten(kAudioBuffers);
  static_cast<VSAudioReader*>(producer->GetComponent("PM_VSP_VSAudioReader_Name"))
      ->SignalDataReady.connect(&audioWritten, &pmtest::AudioCounter::OnData);

  // The audio stage drops what comes before the first video request. The encoder runs at most
  // three frames ahead of the reader, so once six are out the reader has taken two.
  ASSERT_TRUE(rkmedia_test::WaitFlowControlled(kWaitMs));
  rkmedia_test::StepFrames(kFrames);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(6, kWaitMs));
  EXPECT_TRUE(g_RV1126AudioReader->GetRkAudioRunning());
  rkmedia_test::StepAudioBuffers(kAudioBuffers);
  ASSERT_TRUE(videoWritten.all.Wait(kWaitMs));
  ASSERT_TRUE(audioWritten.all.Wait(kWaitMs));

  // The peer's mouse, in receive mode, reaches the gadget: the position halved.
  const hidtest::RecordCase mouse = hidtest::AllTypes()[0];
  ASSERT_EQ(std::string("mouse"), mouse.name);
  ASSERT_TRUE(hid_.Write(mouse.bytes));
  EXPECT_EQ(pmtest::HexOf(gadgettest::Mouse(0, 50, 100)), pmtest::HexOf(fifo_.Next()));

  feature().Suspend();
  feature().Resume();
  EXPECT_EQ((std::vector<int>{1002, 1005, 1002}), States());

  sockettest::LogCapture log(talk_base::LS_INFO);
  EXPECT_TRUE(feature().Stop());
  EXPECT_EQ((std::vector<int>{1002, 1005, 1002, 1004}), States());
  EXPECT_EQ(1, log.Count("Feature DT Stopped!"));
  EXPECT_EQ(nullptr, feature().GetStreamer());
  // Nothing of the capture runs on: no video channel, audio input off, no fetch waiting on it;
  // of the threads the restart made only the gadget writer's resend thread is left, which the
  // kept desktop owns.
  EXPECT_TRUE(rv1126test::NoChannels());
  EXPECT_TRUE(AudioInputOff());
  ASSERT_NE(nullptr, g_RV1126AudioReader) << "the desktop keeps its reader until it goes";
  EXPECT_FALSE(g_RV1126AudioReader->GetRkAudioRunning());
  EXPECT_FALSE(rkmedia_test::WaitAudioFetchBlocked(0));
  EXPECT_EQ(threads + 1, talk_base::RunningOwnThreads());
  EXPECT_EQ(nullptr, LiveDesktop()) << "the stopped desktop is withdrawn";

  f_.reset();
  EXPECT_EQ((std::vector<int>{1, 0}), mirroring_.Values());
  EXPECT_EQ(nullptr, g_RV1126AudioReader);
  EXPECT_EQ(threads, talk_base::RunningOwnThreads());

  Json::Value summary;
  std::string error;
  ASSERT_TRUE(road_.Finish(&summary, &error)) << error;
  pmtest::ExpectVideo0AsEmitted(summary, road_.dir(), kFrames, kWidth, kHeight);
  pmtest::ExpectToneBuffers(summary, road_.dir(), kAudioBuffers);
}

}  // namespace pm_desktop_host_rv1126_test
