// The HDMI audio reader double: its configuration, packets pushed from its capture thread under
// its lock, and stopping or destroying it while it captures.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/event.h"
#include "common/PMThreadUtils.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/Gate.h"
#include "tests/support/media/HdmiAudioReaderDouble.h"
#include "tests/support/media/StandInSetup.h"

namespace hdmi_audio_reader_double_test {

// Upper bound for every wait, in milliseconds (one minute).
const int kWaitMs = 60000;

// Copies every packet the reader pushes; can hold the capture thread inside the emission.
class PacketLog : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  struct Packet {
    int kind;
    std::string bytes;
    uint32_t timestamp;
  };
  // Runs on the capture thread inside the reader's emission, so the reader's lock is held
  // throughout.
  void OnData(int kind, void* record) {
    const AudioPackage* p = static_cast<const AudioPackage*>(record);
    {
      std::lock_guard<std::mutex> lock(mu);
      packets.push_back(
          {kind, std::string(reinterpret_cast<const char*>(p->data), p->length), p->timestamp});
      // Sets enough once the count reaches wanted; with wanted left at 0, the very first packet
      // already sets it.
      if (packets.size() >= wanted)
        enough.Set();
    }
    if (gate)
      gate->Pass();
  }
  std::vector<Packet> Taken() {
    std::lock_guard<std::mutex> lock(mu);
    return packets;
  }
  std::mutex mu;
  std::vector<Packet> packets;
  size_t wanted = 0;
  // Manual-reset and initially unset, so it stays set once the count has been reached.
  talk_base::Event enough{true, false};
  pmtest::Gate* gate = nullptr;
};

// Reads the first four bytes as a little-endian number: bytes 02 00 00 00 give 2. The packet must
// hold at least four bytes.
uint32_t Number(const std::string& packet) {
  uint32_t n = 0;
  for (int i = 3; i >= 0; --i)
    n = (n << 8) | static_cast<unsigned char>(packet[i]);
  return n;
}

class HdmiAudioReaderDoubleTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(pmtest::PrepareStandIn(rkmedia_test::Backend::kReplay, {}, &error)) << error;
  }
  void TearDown() override {
    // The reader goes first, so its capture thread is joined before the seam is reset. The check
    // then shows every fetched buffer was released.
    reader_.reset();
    rkmedia_test::Reset();
    EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
  }
  void MakeReader(uint32_t rate) {
    reader_.reset(new HdmiAudioReaderDouble(rate));
    reader_->SignalAudioDataReady.connect(&log_, &PacketLog::OnData);
    ASSERT_TRUE(reader_->Init());
  }
  PacketLog log_;
  std::unique_ptr<HdmiAudioReaderDouble> reader_;
};

TEST_F(HdmiAudioReaderDoubleTest, InitAnnouncesTheSourcesAudio) {
  const struct {
    uint32_t sourceRate, announced;
  } cases[] = {{0, 48000}, {44100, 44100}, {48000, 48000}};
  for (const auto& c : cases) {
    MakeReader(c.sourceRate);
    const VSAudioConfig* config = reader_->GetAudioConfig();
    // GetAudioConfig hands out the reader's own field, not a copy.
    EXPECT_EQ(&reader_->m_AudioConfig, config);
    EXPECT_EQ(15u, config->codec);
    EXPECT_EQ(c.announced, config->sampleRate);
    EXPECT_EQ(16u, config->bitsPerSample);
    EXPECT_EQ(2u, config->channels);
    EXPECT_EQ(2u, config->bytesPerSample);
    EXPECT_EQ(1024u, config->frameSize);
    EXPECT_EQ(1u, config->integerSamples);
    EXPECT_EQ(4096u, reader_->GetBufferSize());
    EXPECT_EQ(0u, reader_->GetNextPacketSize());
    EXPECT_EQ(0, reader_->Read(nullptr));
  }
  // No case starts capture, and Read emits nothing.
  EXPECT_TRUE(log_.Taken().empty()) << "the pull side hands out nothing";
}

TEST_F(HdmiAudioReaderDoubleTest, PushesEachCapturedBufferAsOnePacket) {
  MakeReader(48000);
  // Set before Start, so the third packet sets enough.
  log_.wanted = 3;
  const uint32_t before = getTimestamp();
  reader_->Start();
  rkmedia_test::StepAudioBuffers(3);
  ASSERT_TRUE(log_.enough.Wait(kWaitMs));
  const uint32_t after = getTimestamp();
  reader_->Stop();
  const std::vector<PacketLog::Packet> packets = log_.Taken();
  ASSERT_EQ(3u, packets.size());
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(1, packets[k].kind);
    EXPECT_EQ(4096u, packets[k].bytes.size());
    EXPECT_EQ(k, Number(packets[k].bytes)) << "the buffers in order, none lost";
    // Signed differences keep these bounds right across a 32-bit wrap: before 0xFFFFFFF0 and a
    // stamp of 0x10 give -32, which passes.
    EXPECT_LE(static_cast<int32_t>(before - packets[k].timestamp), 0);
    EXPECT_LE(static_cast<int32_t>(packets[k].timestamp - after), 0);
  }
}

TEST_F(HdmiAudioReaderDoubleTest, StopReturnsOnlyAfterThePacketBeingHandedOut) {
  MakeReader(48000);
  pmtest::Gate gate;
  log_.gate = &gate;
  reader_->Start();
  rkmedia_test::StepAudioBuffers(5);
  // The capture thread is now parked inside OnData, holding the reader's lock.
  ASSERT_TRUE(gate.entered.Wait(kWaitMs));
  bool emission_over_when_stopped = false;
  talk_base::Event stopping(true, false);
  std::thread stopper([&] {
    stopping.Set();
    reader_->Stop();
    // Stop must take that lock to clear m_bStarted, so by the time it returns the held emission
    // has finished.
    emission_over_when_stopped = gate.returned;
  });
  ASSERT_TRUE(stopping.Wait(kWaitMs));
  gate.release.Set();
  stopper.join();
  EXPECT_TRUE(emission_over_when_stopped);
  const size_t taken = log_.Taken().size();
  // With capture stopped and its thread joined, buffers stepped now reach no one.
  rkmedia_test::StepAudioBuffers(3);
  EXPECT_EQ(taken, log_.Taken().size()) << "nothing after Stop";
}

TEST_F(HdmiAudioReaderDoubleTest, DestroyingACapturingReaderEndsItsThreadFirst) {
  MakeReader(48000);
  log_.wanted = 2;
  reader_->Start();
  rkmedia_test::StepAudioBuffers(2);
  ASSERT_TRUE(log_.enough.Wait(kWaitMs));
  // The capture thread sits in its blocking fetch, so the destructor must wake it by disabling the
  // channel before the join can end.
  ASSERT_TRUE(rkmedia_test::WaitAudioFetchBlocked(kWaitMs));
  reader_.reset();
  EXPECT_FALSE(HdmiAudioReaderDouble::Exists());
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
}

}  // namespace hdmi_audio_reader_double_test
