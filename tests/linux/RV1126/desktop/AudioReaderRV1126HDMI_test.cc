// The HDMI audio reader on the media SDK stand-in: its configuration record, packets only while
// both switches are on, a longer SDK buffer cut to one packet, the capture switch (a repeated
// value, switching off a blocked fetch, an empty fetch, a reader destroyed while it captures),
// the pull side, and the factory's one reader.
#include "linux/RV1126/desktop/AudioReaderRV1126HDMI.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PMFeature/PMFeatureScopes.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "base/event.h"
#include "base/threadregistry.h"
#include "common/PMThreadUtils.h"
#include "linux/RV1126/desktop/RV1126HDMIAudioReaderFactory.h"
#include "linux/RV1126/desktop/RV1126HDMICapture.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"

namespace audio_reader_rv1126_hdmi_test {

using rv1126test::kWaitMs;

const char kSwitchLine[] = "void AudioReaderRV1126HDMI::SetRkAudioRunning(bool): ";

// Copies every packet the reader pushes.
class PacketLog : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  struct Packet {
    int kind;
    std::string bytes;
    uint32_t timestamp;
  };
  void OnData(int kind, void* record) {
    const AudioPackage* p = static_cast<const AudioPackage*>(record);
    std::lock_guard<std::mutex> lock(mu_);
    packets_.push_back(
        {kind, std::string(reinterpret_cast<const char*>(p->data), p->length), p->timestamp});
    if (packets_.size() >= wanted_)
      enough_.Set();
  }
  // Waits until |count| packets were taken in all.
  bool WaitFor(size_t count) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      wanted_ = count;
      if (packets_.size() >= count)
        return true;
      enough_.Reset();
    }
    return enough_.Wait(kWaitMs);
  }
  std::vector<Packet> Taken() {
    std::lock_guard<std::mutex> lock(mu_);
    return packets_;
  }

 private:
  std::mutex mu_;
  std::vector<Packet> packets_;
  size_t wanted_ = ~size_t(0);
  talk_base::Event enough_{true, false};
};

// The stand-in's buffer number in a PCM packet's first four bytes.
uint32_t Number(const std::string& packet) {
  uint32_t n = 0;
  for (int i = 3; i >= 0; --i)
    n = (n << 8) | static_cast<unsigned char>(packet[i]);
  return n;
}

std::vector<uint32_t> Numbers(const std::vector<PacketLog::Packet>& packets) {
  std::vector<uint32_t> numbers;
  for (const PacketLog::Packet& p : packets)
    numbers.push_back(Number(p.bytes));
  return numbers;
}

int Calls(const std::string& call) {
  int n = 0;
  for (const rkmedia_test::CallRecord& r : rkmedia_test::CallLog())
    n += r.call == call;
  return n;
}

AudioReaderRV1126HDMI* FromFactory() {
  return dynamic_cast<AudioReaderRV1126HDMI*>(static_cast<AudioReader*>(
      g_RV1126HDMIAudioReaderFactory.CreateFacility(kRV1126HDMIAudioReaderName)));
}

class AudioReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(pmtest::PrepareStandIn(rkmedia_test::Backend::kReplay, {}, &error)) << error;
    bridge_.Audio("48000");
  }
  void TearDown() override {
    reader_.reset();
    EXPECT_EQ(nullptr, g_RV1126AudioReader);
    rkmedia_test::Reset();
    EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
  }
  // A reader from the factory, initialised, its packets logged.
  void MakeReader() {
    reader_.reset(FromFactory());
    ASSERT_NE(nullptr, reader_);
    reader_->SignalAudioDataReady.connect(&log_, &PacketLog::OnData);
    ASSERT_TRUE(reader_->Init());
  }
  // What the frame reader does when it starts: audio input, then capture.
  void CaptureOn() {
    ASSERT_EQ(0, start_rk_audio());
    reader_->SetRkAudioRunning(true);
  }

  rv1126test::Bridge bridge_;
  PacketLog log_;
  std::unique_ptr<AudioReaderRV1126HDMI> reader_;
};

// The record the passive stage copies, by the bridge's rate and the feature board. The frame size
// is 1024 whatever the board's flag says, and without a board: every packet holds 1024 frames.
TEST_F(AudioReaderTest, ConfigurationRecordByRateAndBoard) {
  enum Board { kNoBoard, kFlagOff, kFlagOn };
  struct Case {
    const char* text;  // the bridge's audio attribute; null: no file
    Board board;
    uint32_t rate;
  };
  const Case cases[] = {
      {"44100", kFlagOff, 44100}, {"44100", kFlagOn, 44100}, {"48000", kNoBoard, 48000},
      {nullptr, kFlagOff, 48000}, {"0", kFlagOn, 48000},     {nullptr, kNoBoard, 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(no file)") + " board " + std::to_string(c.board));
    bridge_.Remove(kRV1126BridgeAudioAttribute);
    if (c.text)
      bridge_.Write(kRV1126BridgeAudioAttribute, c.text);
    PMFeatureBulletinBoard board;
    board.AudioFrame1024 = c.board == kFlagOn;
    std::unique_ptr<PMFeatureBoardScope> scope;
    if (c.board != kNoBoard)
      scope.reset(new PMFeatureBoardScope(&board));

    reader_.reset(FromFactory());
    ASSERT_NE(nullptr, reader_);
    EXPECT_EQ(0u, reader_->GetBufferSize()) << "no queue before Init";
    sockettest::LogCapture log(talk_base::LS_INFO);
    ASSERT_TRUE(reader_->Init());
    const VSAudioConfig* config = reader_->GetAudioConfig();
    ASSERT_EQ(&reader_->m_AudioConfig, config);
    EXPECT_EQ(15u, config->codec);
    EXPECT_EQ(c.rate, config->sampleRate);
    EXPECT_EQ(16u, config->bitsPerSample);
    EXPECT_EQ(2u, config->channels);
    EXPECT_EQ(2u, config->bytesPerSample);
    EXPECT_EQ(1024u, config->frameSize);
    EXPECT_EQ(1u, config->integerSamples);
    EXPECT_EQ(0u, config->reserved);
    for (const std::string& line :
         {std::string("Codec format = 15"), "Sampling rate = " + std::to_string(c.rate),
          std::string("Bits per sample = 16"), std::string("Channels = 2")})
      EXPECT_EQ(1, log.Count(line)) << line;
    EXPECT_EQ(4096u, reader_->GetBufferSize());
    EXPECT_EQ(0u, reader_->GetNextPacketSize());
    reader_.reset();
  }
}

// Capture (the frame reader's switch) and delivery (the producer's Start and Stop): packets
// flow, in order and whole, only while both are on.
TEST_F(AudioReaderTest, PacketsFlowOnlyWhileCaptureRunsAndTheProducerStarted) {
  MakeReader();
  // Delivery alone: nothing is captured.
  reader_->Start();
  rkmedia_test::StepAudioBuffers(1);
  reader_->Stop();

  // Capture alone: the buffers are taken and dropped, silently.
  CaptureOn();  // takes the waiting buffer 0
  {
    sockettest::LogCapture log(talk_base::LS_VERBOSE);
    rkmedia_test::StepAudioBuffers(1);
    ASSERT_TRUE(rkmedia_test::WaitAudioFetchBlockedAfter(2, kWaitMs));
    EXPECT_TRUE(log_.Taken().empty());
    EXPECT_TRUE(log.Lines().empty());
  }

  // Both.
  const uint32_t before = getTimestamp();
  reader_->Start();
  rkmedia_test::StepAudioBuffers(3);
  ASSERT_TRUE(log_.WaitFor(3));
  const uint32_t after = getTimestamp();
  std::vector<PacketLog::Packet> packets = log_.Taken();
  EXPECT_EQ((std::vector<uint32_t>{2, 3, 4}), Numbers(packets));
  for (const PacketLog::Packet& p : packets) {
    EXPECT_EQ(1, p.kind);
    EXPECT_EQ(4096u, p.bytes.size());
    EXPECT_LE(static_cast<int32_t>(before - p.timestamp), 0);
    EXPECT_LE(static_cast<int32_t>(p.timestamp - after), 0);
  }
  // The pull side hands out nothing, even now.
  EXPECT_EQ(0, reader_->Read(nullptr));
  EXPECT_EQ(0u, reader_->GetNextPacketSize());

  // The producer stops: dropped again.
  reader_->Stop();
  rkmedia_test::StepAudioBuffers(2);
  ASSERT_TRUE(rkmedia_test::WaitAudioFetchBlockedAfter(7, kWaitMs));
  EXPECT_EQ(3u, log_.Taken().size());

  // Capture off with the producer started: nothing; on again: a new stream flows.
  reader_->Start();
  reader_->SetRkAudioRunning(false);
  rkmedia_test::StepAudioBuffers(1);
  EXPECT_EQ(3u, log_.Taken().size());
  CaptureOn();
  ASSERT_TRUE(log_.WaitFor(4));
  EXPECT_EQ(0u, Number(log_.Taken()[3].bytes)) << "the first buffer of the new stream";
  EXPECT_EQ(0, reader_->Read(nullptr));
  EXPECT_EQ(4u, log_.Taken().size());
}

// Audio input set up with 1500 frames a buffer (6000 bytes): each buffer gives one packet of its
// first 4096 bytes, and the next packet starts with the next buffer.
TEST_F(AudioReaderTest, ALongerSdkBufferGivesOnePacketOfItsFirst4096Bytes) {
  MakeReader();
  RkAiAttr ai;
  ai.deviceName = "default";
  ai.sampleFormat = RK_SAMPLE_S16;
  ai.channels = 2;
  ai.sampleRate = 48000;
  ai.samplesPerBuffer = 1500;
  ASSERT_EQ(0, RK_MPI_AI_SetChnAttr(0, &ai));
  ASSERT_EQ(0, RK_MPI_AI_EnableChn(0));
  ASSERT_EQ(0, RK_MPI_AI_StartStream(0));
  reader_->Start();
  reader_->SetRkAudioRunning(true);
  rkmedia_test::StepAudioBuffers(2);
  ASSERT_TRUE(log_.WaitFor(2));
  const std::vector<PacketLog::Packet> packets = log_.Taken();
  ASSERT_EQ(2u, packets.size());
  for (uint32_t k = 0; k < 2; ++k) {
    const std::string& b = packets[k].bytes;
    ASSERT_EQ(4096u, b.size());
    EXPECT_EQ(k, Number(b));
    // Stereo frames 1 to 1023 of buffer k: the tone on both channels.
    for (uint32_t j = 1; j < 1024; ++j) {
      const unsigned char* f = reinterpret_cast<const unsigned char*>(b.data()) + 4 * j;
      const int16_t expected = rkmedia_test::ToneSample(uint64_t(k) * 1500 + j, 48000);
      if (static_cast<int16_t>(f[0] | f[1] << 8) != expected ||
          static_cast<int16_t>(f[2] | f[3] << 8) != expected) {
        ADD_FAILURE() << "buffer " << k << " frame " << j;
        break;
      }
    }
  }
}

// The current value changes nothing: no line, no thread, no SDK call.
TEST_F(AudioReaderTest, SwitchingToTheCurrentValueDoesNothing) {
  MakeReader();
  const int threads = talk_base::RunningOwnThreads();
  {
    sockettest::LogCapture log(talk_base::LS_VERBOSE);
    reader_->SetRkAudioRunning(false);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(0, Calls("RK_MPI_AI_DisableChn"));
  }
  ASSERT_EQ(0, start_rk_audio());
  {
    sockettest::LogCapture log(talk_base::LS_VERBOSE);
    reader_->SetRkAudioRunning(true);
    ASSERT_TRUE(rkmedia_test::WaitAudioFetchBlocked(kWaitMs));
    EXPECT_EQ(threads + 1, talk_base::RunningOwnThreads());
    reader_->SetRkAudioRunning(true);
    EXPECT_EQ(threads + 1, talk_base::RunningOwnThreads());
    EXPECT_EQ(1, log.Count(std::string(kSwitchLine) + "1"));
    EXPECT_EQ(1u, log.Lines().size());
    EXPECT_TRUE(reader_->GetRkAudioRunning());
  }
  reader_->SetRkAudioRunning(false);
  EXPECT_EQ(threads, talk_base::RunningOwnThreads());
}

// The capture thread waits in a fetch without limit; switching off disables audio input, which
// ends that fetch, and returns once the thread is joined.
TEST_F(AudioReaderTest, SwitchingOffWakesTheBlockedFetchAndJoinsTheThread) {
  MakeReader();
  const int threads = talk_base::RunningOwnThreads();
  CaptureOn();
  ASSERT_TRUE(rkmedia_test::WaitAudioFetchBlocked(kWaitMs));
  rkmedia_test::ClearCallLog();
  sockettest::LogCapture log(talk_base::LS_INFO);
  talk_base::Event off(true, false);
  const auto begin = std::chrono::steady_clock::now();
  std::thread switcher([&] {
    reader_->SetRkAudioRunning(false);
    off.Set();
  });
  const bool joined = off.Wait(5000);
  const auto took = std::chrono::steady_clock::now() - begin;
  if (!joined)
    RK_MPI_AI_DisableChn(0);  // lets a test that failed end
  switcher.join();
  EXPECT_TRUE(joined);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(threads, talk_base::RunningOwnThreads());
  EXPECT_FALSE(reader_->GetRkAudioRunning());
  EXPECT_EQ(1, Calls("RK_MPI_AI_DisableChn"));
  EXPECT_EQ(1, log.Count(std::string(kSwitchLine) + "0"));
  EXPECT_EQ(1, log.Count("AI_DisableChn"));
}

// A fetch that comes back empty while capture is on (here five in a row) is tried again after a
// pause of 10 ms, not at once: a channel that failed to start does not keep a core busy.
TEST_F(AudioReaderTest, AnEmptyFetchIsTriedAgainAfterAPause) {
  MakeReader();
  ASSERT_EQ(0, start_rk_audio());
  rkmedia_test::FailCall("RK_MPI_SYS_GetMediaBuffer", 0, 5);
  const auto begin = std::chrono::steady_clock::now();
  reader_->SetRkAudioRunning(true);
  ASSERT_TRUE(rkmedia_test::WaitAudioFetchBlocked(kWaitMs));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(50));
  reader_->Start();
  rkmedia_test::StepAudioBuffers(1);
  ASSERT_TRUE(log_.WaitFor(1));
  EXPECT_EQ(0u, Number(log_.Taken()[0].bytes));

  // Audio input that never started: every fetch is empty, and switching off still ends it.
  reader_->SetRkAudioRunning(false);
  rkmedia_test::FailCall("RK_MPI_AI_EnableChn", -7, 1);
  EXPECT_EQ(-1, start_rk_audio());
  const int threads = talk_base::RunningOwnThreads();
  reader_->SetRkAudioRunning(true);
  EXPECT_EQ(threads + 1, talk_base::RunningOwnThreads());
  reader_->SetRkAudioRunning(false);
  EXPECT_EQ(threads, talk_base::RunningOwnThreads());
}

// One reader at a time: a second request, and any other name, get null; once the reader is
// gone, with its line, the factory makes the next.
TEST_F(AudioReaderTest, FactoryMakesOneReaderAtATime) {
  rv1126test::StdoutCapture out;
  reader_.reset(FromFactory());
  EXPECT_EQ("CreateFacility: get called\r\n", out.Take());
  ASSERT_NE(nullptr, reader_);
  EXPECT_EQ(reader_.get(), g_RV1126AudioReader);
  EXPECT_EQ(&g_RV1126HDMIAudioReaderFactory,
            FacilityManager::GetFacilityManager()->GetFacilityFactory("Audio_Reader_Linux"));
  {
    sockettest::LogCapture log(talk_base::LS_ERROR);
    EXPECT_EQ(nullptr, g_RV1126HDMIAudioReaderFactory.CreateFacility("Audio_Reader_Linux"));
    EXPECT_EQ(1,
              log.Count("RV1126HDMIAudioReaderFactory get  g_RV1126AudioReader != NULL Error!!"));
  }
  EXPECT_EQ(nullptr, g_RV1126HDMIAudioReaderFactory.CreateFacility("Audio_Reader_Other"));
  EXPECT_EQ(reader_.get(), g_RV1126AudioReader);
  {
    sockettest::LogCapture log(talk_base::LS_ERROR);
    reader_.reset();
    EXPECT_EQ(1, log.Count("AudioReaderRV1126HDMI  set g_RV1126AudioReader = NULL"));
  }
  EXPECT_EQ(nullptr, g_RV1126AudioReader);
  reader_.reset(FromFactory());
  EXPECT_NE(nullptr, reader_);
}

// A reader destroyed while it captures ends its capture thread first, which would otherwise hand
// packets to a reader that is gone.
TEST_F(AudioReaderTest, DestroyingACapturingReaderEndsItsThreadFirst) {
  MakeReader();
  const int threads = talk_base::RunningOwnThreads();
  reader_->Start();
  CaptureOn();
  rkmedia_test::StepAudioBuffers(2);
  ASSERT_TRUE(log_.WaitFor(2));
  ASSERT_TRUE(rkmedia_test::WaitAudioFetchBlockedAfter(2, kWaitMs));
  reader_.reset();
  EXPECT_EQ(threads, talk_base::RunningOwnThreads());
  EXPECT_EQ(1, Calls("RK_MPI_AI_DisableChn"));
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
}

}  // namespace audio_reader_rv1126_hdmi_test
