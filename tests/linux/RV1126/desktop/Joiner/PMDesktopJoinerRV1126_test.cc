// The joiner road on the device's own code: the desktop feature as joiner over "Desktop_Linux" in
// HID-send mode, whose display controller makes the frame render of category 22 ("Default") and
// whose audio render is "Audio_Render_Rv1126" (the native renders of this machine). At the far end
// of loopback LAN streams a producer runs over the device's HDMI frame and audio readers on the
// media SDK stand-in; the real consumer shows what it sends, byte for byte, and a host program's
// HID operations go out on the session's HID channel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PMFeature/PMFeatureScopes.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExFactory.h"
#include "RERireza/PMDisplayViewManager.h"
#include "base/digest.h"
#include "linux/RV1126/desktop/AudioReaderRV1126HDMI.h"
#include "linux/RV1126/desktop/DesktopLinuxRV1126Tessaview.h"
#include "linux/RV1126/desktop/RV1126HDMIAudioReaderFactory.h"
#include "linux/RV1126/desktop/RV1126HDMIVideoFrameReaderFactory.h"
#include "platform/native_render/native_audio_output.h"
#include "platform/native_render/native_frame_render.h"
#include "platform/native_render/native_render_factories.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/videostream/ConsumerTestSupport.h"
#include "tests/support/videostream/ProducerTestSupport.h"
#include "tests/support/rv1126/PlatformDesktopTestSupport.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"
#include "tests/support/desktop/DesktopFeatureSupport.h"
#include "tests/support/desktop/DisplayViewDouble.h"
#include "tests/support/desktop/FeatureThreads.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/media/HostRoad.h"
#include "tests/support/media/RealConsumer.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/net/socket_test_util.h"

namespace pm_desktop_joiner_rv1126_test {

using desktoptest::FeatureWithBoard;
using desktoptest::HIDOperationExecutor;
using desktoptest::HIDPeer;
using Lines = std::vector<std::string>;

const int kWaitMs = 120000;
const int kFrames = 12;
const int kAudioBuffers = 8;
// The HDMI source at the far end and what its pipeline encodes outside video mode: half the rate,
// a key frame every 3000, the bit rate of the picture's size.
const int kWidth = 640;
const int kHeight = 360;
// Display mode 1, display view 1.
const unsigned int kOptionsView1 = 0x4000 | (1u << 16) | (1u << 20);

rkmedia_standin::H264Settings Encoder() {
  rkmedia_standin::H264Settings s = pmtest::Settings(kWidth, kHeight, 3000);
  s.fps = 15;
  s.bitRate = 2000000;
  return s;
}

PMDictionary Args(std::initializer_list<std::pair<const char*, PMObj>> entries) {
  PMDictionary d;
  for (const auto& e : entries)
    d[e.first] = e.second;
  return d;
}

const std::string kMouseRecord(
    "\x01\x00\x00\x00"   // type 1 mouse
    "\x01\x00\x00\x00"   // action 1
    "\x00\x00\x00\x00"   // symbol 0
    "\x64\x00\x00\x00"   // param1 100: x
    "\xc8\x00\x00\x00",  // param2 200: y
    20);
const std::string kKeyRecord(
    "\x02\x00\x00\x00"   // type 2 keyboard
    "\x08\x00\x00\x00"   // action 8 key down
    "\x41\x00\x00\x00"   // symbol 0x41 'A'
    "\x00\x00\x00\x00"   // param1 0
    "\x00\x00\x00\x00",  // param2 0
    20);

PMDictionary Mouse() {
  return Args({{"HIDType", PMObj(1)},
               {"HIDAction", PMObj(1)},
               {"MouseParam1", PMObj(100)},
               {"MouseParam2", PMObj(200)}});
}
PMDictionary Key() {
  return Args({{"HIDType", PMObj(2)}, {"HIDAction", PMObj(8)}, {"Symbol", PMObj(65)}});
}

class JoinerRoadRV1126Test : public testing::Test {
 protected:
  void SetUp() override {
    desktoptest::ExpectDeviceFactories();
    // The renders as the device's platform registers them: the frame render by category 22, the
    // audio output by name.
    FacilityManager* registry = FacilityManager::GetFacilityManager();
    ASSERT_EQ(&native_render::NativeFrameRenderFactory::g_Factory,
              registry->GetFacilityFactory(native_render::kNativeFrameRenderName));
    ASSERT_EQ(&native_render::NativeAudioOutputFactory::g_Factory,
              registry->GetFacilityFactory(kAudioRenderRv1126Name));

    views_.Init();
    views_.SetDisplayViewController(&controller_);
    PMDictionary table;
    table["0"] = PMObj(static_cast<void*>(&otherView_));
    table["1"] = PMObj(static_cast<void*>(&controller_.view));
    ASSERT_TRUE(views_.SetDisplayViews(&table));

    bridge_.Video("640x360@30.000000");
    bridge_.Audio("48000");
    bridge_.Switch("1");
    std::string error;
    ASSERT_TRUE(pmtest::PrepareStandIn(pmtest::AvailableBackends()[0], {Encoder()}, &error))
        << error;
    rkmedia_test::SetSource(kWidth, kHeight, 30);

    // The session's streams as both ends see them.
    producerHub_.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, video_.near.get());
    producerHub_.Set(PMSTREAM_TYPE_PACE_CONTROL, video_.near.get());
    producerHub_.Set(PMSTREAM_TYPE_AUDIO, audio_.near.get());
    producerHub_.Set(PMSTREAM_TYPE_AUDIO_CONFIG, audio_.near.get());
    joinerHub_.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, video_.far.get());
    joinerHub_.Set(PMSTREAM_TYPE_PACE_CONTROL, video_.far.get());
    joinerHub_.Set(PMSTREAM_TYPE_AUDIO, audio_.far.get());
    joinerHub_.Set(PMSTREAM_TYPE_AUDIO_CONFIG, audio_.far.get());
    joinerHub_.Set(PMSTREAM_TYPE_HID, hid_.stream());
    // HDMI audio comes as PCM: it goes to the audio render as it came.
    consumerSettings_.Set("PM_VSC_VSAudioDecoder_Name", PMObj(""));
  }
  void TearDown() override {
    f_.reset();
    // Also after a failed assertion: the producer stops (and frees itself) before the streams
    // it writes to and the readers it uses go.
    if (producer_)
      producer_->Stop();
    producer_ = nullptr;
    frameReader_.reset();
    audioReader_.reset();
    rkmedia_test::Reset();
    EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
  }

  // The far end: a producer over the device's HDMI readers, as a transmitter builds it, started
  // and its audio client setting sent. The readers come from the registry, as the platform desktop
  // and its display controller ask for them.
  void StartProducer() {
    FacilityManager* registry = FacilityManager::GetFacilityManager();
    frameReader_.reset(static_cast<VideoFrameReader*>(
        registry->CreateFacility(RV1126_HDMI_VIDEO_FRAME_READER_CATEGORY)));
    audioReader_.reset(
        static_cast<AudioReader*>(registry->CreateFacility(kRV1126HDMIAudioReaderName)));
    ASSERT_TRUE(frameReader_ && audioReader_);
    ASSERT_TRUE(frameReader_->Init());
    // The producer's board only while it is built: the feature registers its own on this thread.
    producerBoard_.board.VideoWidth = kWidth;
    producerBoard_.board.VideoHeight = kHeight;
    PMFeatureBoardScope scope(&producerBoard_.board);
    pmtest::SetHdmiRoadStages(producerBoard_.sheet());
    producer_ = static_cast<VideoStreamProducerEx*>(static_cast<PMVideoStreamer*>(
        VideoStreamProducerExFactory::g_VSProducerFactory.CreateFacility(
            "VideoStreamer_Producer")));
    ASSERT_NE(nullptr, producer_);
    ASSERT_TRUE(producer_->Init(frameReader_.get(), audioReader_.get()));
    producerStatus_.Attach(producer_);
    producer_->AddStreamHub(&producerHub_);
    producer_->Start();
    ASSERT_TRUE(producerStatus_.settingEvent.Wait(kWaitMs));
  }

  // The showing side, set up as a session controller sets up a joiner.
  void MakeJoiner() {
    f_.reset(new FeatureWithBoard());
    f_->feature.SetBulletinBoard(&f_->board);
    f_->feature.SetActAsHost(false);
    f_->feature.SetOptions(kOptionsView1);
    f_->feature.SetVideoDimension(kWidth, kHeight);
    f_->feature.SetStreamHub(&joinerHub_);
    f_->feature.SetServiceProvider("PMCom_CommandService", &service_);
  }
  PMDesktop& feature() { return f_->feature; }
  // A running joiner over the far end's producer, which has shown two frames through the
  // platform desktop's frame render.
  void ShowTwoFrames() {
    ASSERT_NO_FATAL_FAILURE(StartProducer());
    MakeJoiner();
    ASSERT_TRUE(feature().Init(threads_.feature(), false));
    Desktop* desktop =
        static_cast<Desktop*>(FacilityManager::GetFacilityManager()->GetFacility("Desktop_Linux"));
    ASSERT_NE(nullptr, desktop);
    native_render::NativeFrameRender* render =
        dynamic_cast<native_render::NativeFrameRender*>(desktop->GetVideoFrameRender());
    ASSERT_NE(nullptr, render);
    render->SetRecordType(native_render::NativeFrameRender::kVideoData);
    feature().Start();
    ASSERT_TRUE(rkmedia_test::WaitFlowControlled(kWaitMs));
    rkmedia_test::StepFrames(2);
    ASSERT_TRUE(render->WaitCalls(2, kWaitMs));
  }
  bool SendHID(const PMDictionary& args) { return hidOps_.Run("PMDT_OP_SendHIDEvent", args); }

  rv1126test::Bridge bridge_;
  desktoptest::FeatureThreads threads_;
  pmtest::RealConsumerScope consumers_;
  // In the platform decoder's place, a recording stage that hands the frame render the access
  // units as they came.
  ConsumerStagesRegistration decoders_{kServeSoftwareH264};
  vsctest::ConsumerSettings consumerSettings_;
  HIDOperationExecutor hidOps_;
  HIDPeer hid_;
  PMSocketManager manager_;
  vsctest::Connection video_{&manager_, 10};
  vsctest::Connection audio_{&manager_, 10};
  pmtest::MapStreamHub producerHub_;
  pmtest::MapStreamHub joinerHub_;
  desktoptest::SessionBoard producerBoard_;
  std::unique_ptr<VideoFrameReader> frameReader_;
  std::unique_ptr<AudioReader> audioReader_;
  VideoStreamProducerEx* producer_ = nullptr;
  producertest::ProducerRecorder producerStatus_;
  int service_ = 0;
  int otherView_ = 0;
  desktoptest::ViewController controller_;
  PMDisplayViewManager views_;
  gatetest::TempDir out_;
  std::unique_ptr<FeatureWithBoard> f_;
};

TEST_F(JoinerRoadRV1126Test, ShowsWhatTheProducerSendsAndSendsTheHostsInputBack) {
  ASSERT_NO_FATAL_FAILURE(StartProducer());
  MakeJoiner();
  sockettest::LogCapture log(talk_base::LS_INFO);
  ASSERT_TRUE(feature().Init(threads_.feature(), false));

  // The feature's platform desktop is the device's, published under its name, with the renders
  // the device's platform registers.
  Desktop* desktop =
      static_cast<Desktop*>(FacilityManager::GetFacilityManager()->GetFacility("Desktop_Linux"));
  ASSERT_NE(nullptr, dynamic_cast<DesktopLinuxRV1126Tessaview*>(desktop));
  VideoFrameRender* frames = desktop->GetVideoFrameRender();
  ASSERT_NE(nullptr, frames);
  native_render::NativeFrameRender* render =
      dynamic_cast<native_render::NativeFrameRender*>(frames);
  ASSERT_NE(nullptr, render) << "category 22's render";
  native_render::NativeAudioOutput* sound =
      dynamic_cast<native_render::NativeAudioOutput*>(desktop->GetAudioRender());
  ASSERT_NE(nullptr, sound) << "\"Audio_Render_Rv1126\"";
  EXPECT_EQ(1, log.Count("AV render ability:3"));
  EXPECT_EQ(1, log.Count("VSC - init successfully"));
  // The audio output was set up from the far end's client setting: 1024 frames a packet.
  EXPECT_EQ(1, sound->inits());
  const VSAudioConfig audioConfig = sound->LastConfig();
  EXPECT_EQ(48000u, audioConfig.sampleRate);
  EXPECT_EQ(16u, audioConfig.bitsPerSample);
  EXPECT_EQ(1024u, audioConfig.frameSize);
  const std::string shown = out_.path() + "/shown.h264";
  ASSERT_TRUE(render->SetOutputFiles(shown, ""));
  render->SetRecordType(native_render::NativeFrameRender::kVideoData);

  feature().Start();
  EXPECT_EQ(std::vector<int>{1002}, f_->status.States());
  // The HID operations stand under the display view's id.
  EXPECT_EQ((Lines{"set 1 PMDT_OP_SendHIDEvent", "set 1 PMDT_OP_SendHIDEvent_Attribute"}),
            hidOps_.Events());

  // What the producer sends is shown, unit by unit as the far end's encoder emitted it.
  ASSERT_TRUE(rkmedia_test::WaitFlowControlled(kWaitMs));
  rkmedia_test::StepFrames(kFrames);
  ASSERT_TRUE(render->WaitCalls(kFrames, kWaitMs));
  // The stand-in records a unit once its output callback returned, which may be after the frame
  // was shown.
  ASSERT_TRUE(rkmedia_test::WaitEmitted(kFrames, kWaitMs));
  const std::vector<native_render::RenderCall> calls = render->Calls();
  const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
  ASSERT_LE(static_cast<size_t>(kFrames), units.size());
  const std::string bytes = gatetest::ReadFile(shown);
  size_t offset = 0;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(units[i].size, calls[i].size) << "frame " << i;
    EXPECT_EQ(units[i].md5, talk_base::MD5(bytes.substr(offset, calls[i].size))) << "frame " << i;
    offset += calls[i].size;
  }
  EXPECT_EQ(bytes.size(), offset);
  EXPECT_TRUE(units[0].idr);

  // The sound the far end captures once its video flows is played by the audio output.
  ASSERT_TRUE(g_RV1126AudioReader && g_RV1126AudioReader->GetRkAudioRunning());
  rkmedia_test::StepAudioBuffers(kAudioBuffers);
  EXPECT_TRUE(sound->WaitPlayed(kAudioBuffers, kWaitMs));

  // The host program's input goes out on the HID channel; while the feature is suspended the
  // operations send nothing.
  ASSERT_TRUE(SendHID(Mouse()));
  EXPECT_EQ(pmtest::HexOf(kMouseRecord), pmtest::HexOf(hid_.Read(20)));
  feature().Suspend();
  ASSERT_TRUE(SendHID(Mouse()));
  feature().Resume();
  ASSERT_TRUE(SendHID(Key()));
  EXPECT_EQ(pmtest::HexOf(kKeyRecord), pmtest::HexOf(hid_.Read(20)));
  EXPECT_EQ((std::vector<int>{1002, 1005, 1002}), f_->status.States());
  // The desktop answers from the feature's board, which the session fills from the peer.
  feature().BulletinBoard.PeerHIDControlV3 = 1;
  PMDictionary attributes;
  ASSERT_TRUE(hidOps_.Run("PMDT_OP_SendHIDEvent_Attribute", PMDictionary(), &attributes));
  EXPECT_FALSE(static_cast<bool>(attributes["HIDControl2"]));
  EXPECT_TRUE(static_cast<bool>(attributes["HIDControl3"]));

  // Stop: the consumer ends, the render is stopped and the operations removed.
  EXPECT_TRUE(feature().Stop());
  EXPECT_LE(1, render->stops());
  EXPECT_EQ(
      (Lines{"set 1 PMDT_OP_SendHIDEvent", "set 1 PMDT_OP_SendHIDEvent_Attribute", "remove 1"}),
      hidOps_.Events());
  EXPECT_TRUE(hidOps_.StandingIds().empty());
  EXPECT_FALSE(consumers_.Live());
  f_.reset();
  EXPECT_EQ(nullptr, FacilityManager::GetFacilityManager()->GetFacility("Desktop_Linux"));
  EXPECT_EQ(std::vector<int>{1}, controller_.released);
}

// A session may delete a joiner that still runs. Its consumer works on the platform desktop's
// renders, so it must have ended before the desktop deletes them.
TEST_F(JoinerRoadRV1126Test, DeletingARunningJoinerEndsTheConsumerBeforeTheRendersGo) {
  ASSERT_NO_FATAL_FAILURE(ShowTwoFrames());

  f_.reset();
  EXPECT_FALSE(consumers_.Live());
  EXPECT_EQ(nullptr, FacilityManager::GetFacilityManager()->GetFacility("Desktop_Linux"));
  EXPECT_TRUE(hidOps_.StandingIds().empty());
  EXPECT_EQ(std::vector<int>{1}, controller_.released);
}

// A restart of a running joiner makes its platform desktop anew: the consumer that shows through
// the old desktop's renders ends before they go.
TEST_F(JoinerRoadRV1126Test, RestartingARunningJoinerEndsTheConsumerBeforeTheRendersGo) {
  ASSERT_NO_FATAL_FAILURE(ShowTwoFrames());

  // The far end sends its audio client setting once, at its start: the rebuilt consumer is
  // given no setting stream, so that it does not wait for another.
  joinerHub_.Set(PMSTREAM_TYPE_AUDIO_CONFIG, nullptr);
  ASSERT_TRUE(feature().Restart(threads_.feature(), false));
  f_.reset();
  EXPECT_FALSE(consumers_.Live());
  EXPECT_EQ(nullptr, FacilityManager::GetFacilityManager()->GetFacility("Desktop_Linux"));
}

}  // namespace pm_desktop_joiner_rv1126_test
