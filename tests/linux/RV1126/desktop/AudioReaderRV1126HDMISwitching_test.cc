// The HDMI audio reader's capture as the frame reader switches it: with the pipeline in Start,
// restartRk and Stop, and from the producer's video reader thread and the bridge-event thread at
// once.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "linux/RV1126/desktop/AudioReaderRV1126HDMI.h"
#include "linux/RV1126/desktop/RV1126HDMIAudioReaderFactory.h"
#include "linux/RV1126/desktop/RV1126HDMICapture.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"

namespace audio_reader_rv1126_hdmi_switching_test {

using rv1126test::kWaitMs;

const char kSwitchLine[] = "void AudioReaderRV1126HDMI::SetRkAudioRunning(bool): ";

// Counts the packets the reader pushes.
class PacketCount : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  void OnData(int, void* record) {
    if (static_cast<const AudioPackage*>(record)->length != 4096)
      ++wrongSize;
    if (++packets >= wanted)
      enough.Set();
  }
  std::atomic<int> packets{0};
  std::atomic<int> wrongSize{0};
  std::atomic<int> wanted{1};
  talk_base::Event enough{true, false};
};

// Where |call| first appears in |names| at or after |from|; names.size() when it does not.
size_t Find(const std::vector<std::string>& names, const std::string& call, size_t from = 0) {
  return std::find(names.begin() + std::min(from, names.size()), names.end(), call) - names.begin();
}

class AudioSwitchingTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(rv1126test::PrepareReplay({{1920, 1080}}, &error)) << error;
    bridge_.Video("1920x1080@60.000000");
    bridge_.Audio("44100");
    bridge_.Switch("1");
    frames_ = rv1126test::MakeReader();
    ASSERT_TRUE(frames_);
    frames_->SetupBuffers(2, rv1126test::Rect(1920, 1080));
  }
  void TearDown() override {
    frames_.reset();
    audio_.reset();
    EXPECT_TRUE(rv1126test::NoChannels());
    rkmedia_test::Reset();
    EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
  }
  // The audio reader as the platform desktop and the producer set it up: made, initialised,
  // delivering.
  void MakeAudioReader() {
    audio_.reset(dynamic_cast<AudioReaderRV1126HDMI*>(static_cast<AudioReader*>(
        g_RV1126HDMIAudioReaderFactory.CreateFacility(kRV1126HDMIAudioReaderName))));
    ASSERT_NE(nullptr, audio_);
    audio_->SignalAudioDataReady.connect(&count_, &PacketCount::OnData);
    ASSERT_TRUE(audio_->Init());
    audio_->Start();
  }

  rv1126test::Bridge bridge_;
  PacketCount count_;
  std::unique_ptr<AudioReaderRV1126HDMI> audio_;
  std::unique_ptr<VideoFrameReaderRV1126HDMI> frames_;
};

// Start builds the video pipeline, then starts audio input and capture; restartRk ends capture
// before the tear-down and starts both again after the build; Stop ends capture before the
// tear-down.
TEST_F(AudioSwitchingTest, TheFrameReaderSwitchesCaptureWithItsPipeline) {
  MakeAudioReader();
  rkmedia_test::ClearCallLog();
  frames_->Start();
  std::vector<std::string> names = rv1126test::Names(rkmedia_test::CallLog());
  const std::vector<std::string> audioStart = {"RK_MPI_AI_SetChnAttr", "RK_MPI_AI_EnableChn",
                                               "RK_MPI_AI_StartStream"};
  ASSERT_GT(names.size(), audioStart.size());
  EXPECT_EQ(audioStart, std::vector<std::string>(names.end() - 3, names.end()));
  EXPECT_LT(Find(names, "RK_MPI_SYS_RegisterOutCb"), Find(names, "RK_MPI_AI_SetChnAttr"))
      << "audio after the video pipeline";
  EXPECT_EQ(44100u, rv1126test::Last("RK_MPI_AI_SetChnAttr")->ai.sampleRate);
  EXPECT_TRUE(audio_->GetRkAudioRunning());
  rkmedia_test::StepAudioBuffers(1);
  ASSERT_TRUE(count_.enough.Wait(kWaitMs));

  rkmedia_test::ClearCallLog();
  frames_->restartRk();
  names = rv1126test::Names(rkmedia_test::CallLog());
  ASSERT_FALSE(names.empty());
  EXPECT_EQ("RK_MPI_AI_DisableChn", names[0]) << "capture ends before the tear-down";
  const size_t rebuilt = Find(names, "RK_MPI_VENC_CreateChn");
  EXPECT_LT(Find(names, "RK_MPI_VENC_DestroyChn"), rebuilt);
  EXPECT_LT(rebuilt, Find(names, "RK_MPI_AI_SetChnAttr"));
  EXPECT_EQ("RK_MPI_AI_StartStream", names.back());
  EXPECT_TRUE(audio_->GetRkAudioRunning());
  count_.enough.Reset();
  count_.wanted = 2;
  rkmedia_test::StepAudioBuffers(1);
  ASSERT_TRUE(count_.enough.Wait(kWaitMs)) << "the rebuilt audio input is captured";

  rkmedia_test::ClearCallLog();
  frames_->Stop();
  names = rv1126test::Names(rkmedia_test::CallLog());
  ASSERT_FALSE(names.empty());
  EXPECT_EQ("RK_MPI_AI_DisableChn", names[0]);
  EXPECT_EQ(1, std::count(names.begin(), names.end(), "RK_MPI_AI_DisableChn"));
  EXPECT_FALSE(audio_->GetRkAudioRunning());
  EXPECT_EQ(0, count_.wrongSize.load());
}

// Without an audio reader the frame reader touches no audio input.
TEST_F(AudioSwitchingTest, NoAudioReaderNoAudioInput) {
  rkmedia_test::ClearCallLog();
  frames_->Start();
  frames_->restartRk();
  frames_->Stop();
  for (const std::string& name : rv1126test::Names(rkmedia_test::CallLog()))
    EXPECT_EQ(std::string::npos, name.find("_AI_")) << name;
}

// The switches of |log| in order: 1 on, 0 off.
std::vector<int> Turns(sockettest::LogCapture& log) {
  std::vector<int> turns;
  for (const std::string& line : log.Lines()) {
    const size_t at = line.find(kSwitchLine);
    if (at != std::string::npos)
      turns.push_back(line[at + sizeof(kSwitchLine) - 1] - '0');
  }
  return turns;
}

// Two threads switch capture on and off, 200 rounds each: each switch is one step, so the
// switches alternate (one capture thread at a time, each joined once) and capture ends off.
TEST_F(AudioSwitchingTest, TwoThreadsSwitchingTheReaderAlternate) {
  const int kRounds = 200;
  rkmedia_test::SetAudioDelivery(rkmedia_test::Delivery::kFreeRunning);
  MakeAudioReader();
  ASSERT_EQ(0, start_rk_audio());
  sockettest::LogCapture log(talk_base::LS_INFO);
  auto rounds = [&] {
    for (int i = 0; i < kRounds; ++i) {
      audio_->SetRkAudioRunning(true);
      audio_->SetRkAudioRunning(false);
    }
  };
  std::thread first(rounds);
  std::thread second(rounds);
  first.join();
  second.join();
  EXPECT_FALSE(audio_->GetRkAudioRunning());
  const std::vector<int> turns = Turns(log);
  ASSERT_GE(turns.size(), static_cast<size_t>(2 * kRounds));
  EXPECT_EQ(0u, turns.size() % 2);
  for (size_t i = 0; i < turns.size(); ++i)
    ASSERT_EQ(i % 2 == 0 ? 1 : 0, turns[i]) << "switch " << i;
}

// The producer's video reader thread starts and stops the frame reader while the bridge-event
// thread rebuilds it, 200 rounds each, with audio flowing. Capture is switched on and off in
// strict turn (never two capture threads, never a second start of running audio input), and
// nothing is left afterwards.
TEST_F(AudioSwitchingTest, TwoThreadsSwitchingCaptureKeepOneCaptureThread) {
  const int kRounds = 200;
  // Buffers at the source's pace, so that hand-overs meet the switching.
  rkmedia_test::SetAudioDelivery(rkmedia_test::Delivery::kFreeRunning);
  MakeAudioReader();
  sockettest::LogCapture log(talk_base::LS_INFO);
  std::thread producer([&] {
    for (int i = 0; i < kRounds; ++i) {
      frames_->Start();
      frames_->Stop();
    }
  });
  std::thread bridge([&] {
    for (int i = 0; i < kRounds; ++i)
      frames_->restartRk();
  });
  producer.join();
  bridge.join();

  EXPECT_FALSE(audio_->GetRkAudioRunning());
  EXPECT_EQ(0, log.Count("create AI[0] error!"));
  EXPECT_EQ(0, log.Count("start AI[0] error!"));
  const std::vector<int> turns = Turns(log);
  ASSERT_GE(turns.size(), static_cast<size_t>(2 * kRounds));
  EXPECT_EQ(0u, turns.size() % 2);
  for (size_t i = 0; i < turns.size(); ++i)
    ASSERT_EQ(i % 2 == 0 ? 1 : 0, turns[i]) << "switch " << i;
  EXPECT_EQ(0, count_.wrongSize.load());
}

}  // namespace audio_reader_rv1126_hdmi_switching_test
