// The consumer against the system's own producer over loopback LAN streams, fed by the media
// SDK stand-in through the capture doubles: the consumer reads the producer's audio client
// setting in Init, and paces the producer with the first word and then one plain word for every
// frame its receiver delivered.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiverFactories.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverFactory.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"
#include "PMVideoStream/VideoStreamProducer/AudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExFactory.h"
#include "platform/native_render/native_frame_render.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/PMVideoStream/VideoStreamConsumer/AudioRenderTestSupport.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/media/CaptureDoublesRegistration.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/videostream/ConsumerTestSupport.h"
#include "tests/support/videostream/ProducerTestSupport.h"

// Static builds link the stage factories only when something names them; a definition with
// external linkage is always kept.
extern const void* const kProducerTestStages[];
// Nothing in this file reads the array; taking each factory's address is what keeps the video
// receiver, video render, audio render and passive audio receiver factories linked in.
const void* const kProducerTestStages[] = {
    &VSVideoReceiverFactory::g_Factory, &VSVideoRender::Factory::g_Factory,
    &AudioRenderFactory::g_Factory, &AudioPassiveRecFactory::g_Factory};

namespace video_stream_consumer_extended_producer_test {

// Bound in milliseconds (60 s) for every wait in the test; a wait that reaches it fails its
// assertion.
const int kWaitMs = 60000;
const int kFrames = 12;

// The consumer's pace stream: passes every call to the LAN stream and keeps the bytes written.
class PaceTap : public PMStream {
 public:
  // The tap does not own |inner|; here it wraps the far video end, which is declared earlier in
  // the test and so outlives the tap.
  explicit PaceTap(PMStream* inner) : inner_(inner) {}
  // Copies under the lock, so the producer side can go on writing; vsctest::Words splits the bytes
  // into 32-bit words, four bytes each as WaitWords counts them.
  std::vector<uint32_t> Words() {
    std::lock_guard<std::mutex> lock(mu_);
    return vsctest::Words(bytes_);
  }
  // Waits up to |ms| for |n| words.
  bool WaitWords(size_t n, int ms) {
    // The predicate is checked before sleeping and on every wake, so words written before the call
    // count and spurious wakes are ignored; false means the time ran out first, e.g. 13 words need
    // 52 bytes.
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms),
                        [&] { return bytes_.size() >= n * 4; });
  }
  talk_base::StreamState GetState() const override { return inner_->GetState(); }
  // Reads pass straight through; only the direction the consumer writes is recorded.
  talk_base::StreamResult Read(void* b, size_t n, size_t* r, int* e) override {
    return inner_->Read(b, n, r, e);
  }
  // Write and SyncWrite are forwarded unrecorded; bytes are recorded only through SyncWriteAll.
  talk_base::StreamResult Write(const void* d, size_t n, size_t* w, int* e) override {
    return inner_->Write(d, n, w, e);
  }
  void Close() override { inner_->Close(); }
  talk_base::StreamResult SyncRead(void* b, size_t n, size_t* r, int* e, int s, int us) override {
    return inner_->SyncRead(b, n, r, e, s, us);
  }
  talk_base::StreamResult SyncWrite(const void* d, size_t n, size_t* w, int* e, int s, int us)
      override {
    return inner_->SyncWrite(d, n, w, e, s, us);
  }
  talk_base::StreamResult SyncReadAll(void* b, size_t n, size_t* r, int* e, int t, int s, int us)
      override {
    return inner_->SyncReadAll(b, n, r, e, t, s, us);
  }
  talk_base::StreamResult SyncWriteAll(const void* d, size_t n, size_t* w, int* e) override {
    // The bytes are recorded only when the inner write reports success, and each record wakes
    // every WaitWords caller.
    const talk_base::StreamResult result = inner_->SyncWriteAll(d, n, w, e);
    if (result == talk_base::SR_SUCCESS) {
      std::lock_guard<std::mutex> lock(mu_);
      bytes_.append(static_cast<const char*>(d), n);
      cv_.notify_all();
    }
    return result;
  }
  void AbortWait() override { inner_->AbortWait(); }

 private:
  PMStream* const inner_;
  // mu_ guards bytes_ against the writer thread and the test thread; cv_ is signalled after each
  // append.
  std::mutex mu_;
  std::condition_variable cv_;
  std::string bytes_;
};

TEST(ConsumerWithProducer, ReadsTheClientSettingAndPacesOneWordPerFrame) {
  const rkmedia_test::Backend backend = pmtest::AvailableBackends()[0];
  std::string error;
  ASSERT_TRUE(pmtest::PrepareStandIn(backend, {pmtest::Settings(640, 360, 30)}, &error)) << error;
  rkmedia_test::SetSource(640, 360, 30);
  HdmiCaptureOptions options;
  options.sourceWidth = 640;
  options.sourceHeight = 360;
  options.fps = 30;
  options.gop = 30;
  options.bitRate = 500000;
  // The registration lives to the end of the test; the test later expects 48000 as the feature
  // board's audio sample rate.
  CaptureDoublesRegistration doubles(options, 48000);
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  // The unique_ptrs own both readers and destroy them at the end of the test, after the producer
  // has been stopped.
  std::unique_ptr<VideoFrameReader> frameReader(
      static_cast<VideoFrameReader*>(registry->CreateFacility(HDMI_FRAME_READER_CATEGORY)));
  std::unique_ptr<AudioReader> audioSource(
      static_cast<AudioReader*>(registry->CreateFacility(kHdmiAudioReaderName)));
  ASSERT_TRUE(frameReader && audioSource);
  ASSERT_TRUE(frameReader->Init());

  PMSocketManager manager;
  vsctest::Connection video(&manager, 10);
  vsctest::Connection audio(&manager, 10);
  pmtest::MapStreamHub producerHub;
  // Video channel 0 and pace control share one near stream, so the producer receives the pace
  // words on the connection that carries its video; the audio data and audio config share the
  // audio connection the same way.
  producerHub.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, video.near.get());
  producerHub.Set(PMSTREAM_TYPE_PACE_CONTROL, video.near.get());
  producerHub.Set(PMSTREAM_TYPE_AUDIO, audio.near.get());
  producerHub.Set(PMSTREAM_TYPE_AUDIO_CONFIG, audio.near.get());
  // Only the consumer's pace stream goes through the tap; its video reads go straight to the far
  // end.
  PaceTap pace(video.far.get());
  pmtest::MapStreamHub consumerHub;
  consumerHub.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, video.far.get());
  consumerHub.Set(PMSTREAM_TYPE_PACE_CONTROL, &pace);
  consumerHub.Set(PMSTREAM_TYPE_AUDIO, audio.far.get());
  consumerHub.Set(PMSTREAM_TYPE_AUDIO_CONFIG, audio.far.get());

  producertest::FeatureBoards boards(640, 360);
  PMPropertySheet* sheet = boards.sheet();
  sheet->SetProperty("PM_VSP_VSVideoReader_Name", PMObj("VS_Video_Reader_VideoPacket"));
  sheet->SetProperty("PM_VSP_VSAudioReader_Name", PMObj("VS_Audio_Reader_Passive"));
  // The empty encoder names leave the producer without encoders, as the empty decoder names do for
  // the consumer below.
  sheet->SetProperty("PM_VSP_VSVideoEncoder_Name", PMObj(""));
  sheet->SetProperty("PM_VSP_VSAudioEncoder_Name", PMObj(""));
  sheet->SetProperty("PM_VS_PaceControl_Mode", PMObj(0u));
  VideoStreamProducerEx* producer =
      static_cast<VideoStreamProducerEx*>(static_cast<PMVideoStreamer*>(
          VideoStreamProducerExFactory::g_VSProducerFactory.CreateFacility(
              "VideoStreamer_Producer")));
  ASSERT_TRUE(producer->Init(frameReader.get(), audioSource.get()));
  // Attached before Start so the recorder sees the client setting that the consumer sends during
  // its Init.
  producertest::ProducerRecorder recorder;
  recorder.Attach(producer);
  producer->AddStreamHub(&producerHub);
  producer->Start();

  // The consumer: decoders left out; the native audio output never asks for audio.
  vsctest::ConsumerSettings settings;
  settings.Set("PM_VSC_VSVideoDecoder_Name", PMObj(""));
  settings.Set("PM_VSC_VSAudioDecoder_Name", PMObj(""));
  native_render::NativeFrameRender frames;
  frames.SetRecordType(native_render::NativeFrameRender::kVideoData);
  VideoStreamConsumerExtended* consumer = vsctest::MakeConsumer();
  consumer->AddStreamHub(&consumerHub);
  rxtest::ScriptedAudioRender sound;
  ASSERT_TRUE(consumer->Init(&frames, &sound));
  // Init must lead to the producer receiving the audio client setting; the test waits for the
  // recorder's event before checking it.
  ASSERT_TRUE(recorder.settingEvent.Wait(kWaitMs));
  {
    // The producer's thread fills recorder.settings, so it is read under the recorder's lock.
    std::lock_guard<std::mutex> lock(recorder.mu);
    ASSERT_EQ(1u, recorder.settings.size());
    const tAudioClientSetting& s = recorder.settings[0];
    // Each setting field is compared with the feature-board field the test pairs it with.
    EXPECT_EQ(s.SamplesPerSec, boards.feature.AudioSampleRate);
    EXPECT_EQ(s.BitsPerSample, boards.feature.AudioBitRate);
    EXPECT_EQ(s.FrameRate, boards.feature.AudioFrameSize);
    EXPECT_EQ(48000u, boards.feature.AudioSampleRate);
  }
  EXPECT_EQ(3u, consumer->GetAVSourceMode());
  consumer->Start();

  ASSERT_TRUE(rkmedia_test::WaitFlowControlled(kWaitMs));
  rkmedia_test::StepFrames(kFrames);
  ASSERT_TRUE(frames.WaitCalls(kFrames, kWaitMs));
  ASSERT_TRUE(rkmedia_test::WaitEmitted(kFrames, kWaitMs));
  // The last delivered frame's word is written after the frame render returned.
  EXPECT_TRUE(pace.WaitWords(kFrames + 1, kWaitMs));
  // Every word is the plain word except the first, which the consumer writes before any frame.
  std::vector<uint32_t> expected(kFrames + 1, 0x66180000);
  expected[0] = 0x66180001;
  // The consumer, which writes the pace words, stops first and the producer that reads them stops
  // second; the words are compared after both.
  consumer->Stop();
  producer->Stop();
  EXPECT_EQ(expected, pace.Words());
  // The render saw exactly kFrames frames, no more.
  EXPECT_EQ(static_cast<size_t>(kFrames), frames.Calls().size());
}

}  // namespace video_stream_consumer_extended_producer_test
