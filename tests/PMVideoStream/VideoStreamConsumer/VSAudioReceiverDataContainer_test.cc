// The data-container audio receiver against scripted channels: payloads read straight into the
// manager's records, what goes back to the manager, the length cap, fatal errors, the manager it
// makes for itself, and its factory.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiver_DataContainer.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "tests/support/videostream/ReceiverTestSupport.h"

using rxtest::LE32;
using rxtest::ScriptStream;

namespace vs_audio_receiver_data_container_test {

class LogCapture {
 public:
  LogCapture() { talk_base::LogMessage::AddLogToStream(&out_, talk_base::LS_INFO); }
  ~LogCapture() { talk_base::LogMessage::RemoveLogToStream(&out_); }
  bool Has(const std::string& text) { return out_.str().find(text) != std::string::npos; }

 private:
  std::ostringstream out_;
};

// A manager a downstream stage offers; counts what goes out and comes back.
class AudioManager : public VSDataContainerManager {
 public:
  VideoData* GetVideoDataContainer() override { return nullptr; }
  void ReturnContainer(VideoData* record) override { delete record; }
  VS_PipelineData* GetAudioDataContainer() override {
    ++given;
    return new VS_PipelineData();
  }
  void ReturnContainer(VS_PipelineData* record) override {
    ++returned;
    delete record;
  }
  std::atomic<int> given{0};
  std::atomic<int> returned{0};
};

class Offerer : public sigslot::has_slots<> {
 public:
  explicit Offerer(VSDataContainerManager* m) : manager_(m) {}
  void OnServiceRequest(std::string name, void** service) {
    if (name == "DataContainerManager")
      *service = manager_;
  }

 private:
  VSDataContainerManager* manager_;
};

std::string Frame(const std::string& payload, uint32_t ts) {
  return LE32(static_cast<uint32_t>(payload.size())) +  // payload length
         LE32(ts) +                                     // time stamp
         payload;
}

class DataContainerAudio : public ::testing::Test {
 protected:
  VSAudioReceiver_DataContainer* Make(PMStream* stream, Offerer* offerer) {
    VSAudioReceiver_DataContainer* r = new VSAudioReceiver_DataContainer();
    EXPECT_TRUE(r->Init(stream));
    sink.Attach(r, false);
    if (offerer)
      r->SignalServiceRequest.connect(offerer, &Offerer::OnServiceRequest);
    return r;
  }
  void RunToEnd(VSAudioReceiver_DataContainer* r) {
    r->Start();
    ASSERT_TRUE(main.PumpUntilEnded(&sink));
    r->Destroy(true);
  }

  rxtest::MainThread main;
  rxtest::Boards boards;
  rxtest::Sink sink;
};

// Frames go out in the manager's records with their time stamps; a frame of length 0 is a
// request; a frame above the cap has its payload read past, so the next frame is found (also
// after one of 65,536 bytes, whose length word, 00 00 01 00, is no producer's client setting);
// the channel's end returns the last record and ends the receiver.
TEST_F(DataContainerAudio, PlainFramingThroughTheManager) {
  AudioManager manager;
  Offerer offerer(&manager);
  LogCapture log;
  const std::string big(VSAudioReceiver_DataContainer::kPayloadMax + 1, 'z');
  ScriptStream stream({Frame("abcd", 100) + Frame("", 120) + Frame(big, 130) +
                       Frame(std::string(65536, 'w'), 135) +
                       Frame(std::string(VSAudioReceiver_DataContainer::kPayloadMax, 'y'), 140) +
                       Frame("ef", 160)});
  RunToEnd(Make(&stream, &offerer));
  const std::vector<rxtest::Delivered> got = sink.delivered();
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(1, got[0].type);
  EXPECT_EQ("abcd", got[0].payload);
  EXPECT_EQ(100u, got[0].timestamp);
  EXPECT_EQ(100u, got[0].wide);
  EXPECT_EQ(VSAudioReceiver_DataContainer::kPayloadMax, got[1].payload.size());
  EXPECT_EQ(140u, got[1].timestamp);
  EXPECT_EQ("ef", got[2].payload);
  EXPECT_EQ(1, sink.requests());
  // Every record the manager gave is delivered or back with it.
  EXPECT_EQ(manager.given.load(), 3 + manager.returned.load());
  EXPECT_TRUE(
      log.Has("void VSAudioReceiver_DataContainer::Run_NormalStream(): Audio Receive Start"));
  EXPECT_TRUE(log.Has("VS Audio Receiver error:"));
  EXPECT_TRUE(log.Has(
      "void VSAudioReceiver_DataContainer::Run_NormalStream(): Audio - Audio Receiver Stop"));
  EXPECT_TRUE(log.Has(
      "virtual void VSAudioReceiver_DataContainer::OnWorkDone(): Audio - Audio Receive WorkDone"));
  EXPECT_EQ(std::vector<int>{PMCOMPONENT_STATE_ENDED}, sink.states);
}

// The producer's other heads on a plain stream: the client setting of a producer started again
// is read past, and an audio configuration packet is applied (the loop parks until resumed).
TEST_F(DataContainerAudio, PlainStreamSettingAndConfigurationPacket) {
  AudioManager manager;
  Offerer offerer(&manager);
  const std::string setting("\x00\x00\xBB\x80"  // SamplesPerSec 48000, big-endian
                            "\x00\x10"          // BitsPerSample 16
                            "\x04\x00",         // FrameRate 1024
                            8);
  const std::string newRate = LE32(0x02000020) +       // type 2, length 32
                              LE32(0) +                // reserved
                              LE32(0) + LE32(2) +      // codec, channels
                              LE32(44100) +            // sample rate: new
                              LE32(1024) + LE32(16) +  // frame size, bit rate
                              std::string(12, '\0');  // not used
  ScriptStream stream({Frame("a", 10) + setting + Frame("b", 20) + newRate +
                       Frame("c", 30)});
  rxtest::PropertyChanges changes(boards.vsSheet(), "PM_VS_AudioStreamConfig");
  VSAudioReceiver_DataContainer* r = Make(&stream, &offerer);
  r->Start();
  ASSERT_TRUE(sink.WaitDelivered(2));
  ASSERT_TRUE(changes.WaitFor(1));
  EXPECT_TRUE(r->Suspend());  // parked already: only waits for it
  EXPECT_TRUE(r->Resume());
  ASSERT_TRUE(main.PumpUntilEnded(&sink));
  r->Destroy(true);
  std::vector<std::string> got;
  for (const rxtest::Delivered& d : sink.delivered())
    got.push_back(d.payload);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), got);
}

// Packet-typed: a configuration packet is applied and gives no frame; a payload cut short ends
// the receiver with its message. Without an answer to the service request the receiver makes its
// own manager and deletes it with the loop (a leak shows under ASan).
TEST_F(DataContainerAudio, PacketTypedWithItsOwnManager) {
  boards.feature.PacketTypeStream = 1;
  LogCapture log;
  const std::string config = LE32(3) +      // codec id
                             LE32(2) +      // channel count
                             LE32(48000) +  // sample rate
                             LE32(1024) +   // frame size
                             LE32(128000) + std::string(12, '\0');
  ScriptStream stream({
      LE32(0x00000003) +      // type 0, length 3
          LE32(10) +          // time stamp
          "abc" +             // payload
          LE32(0x02000020) +  // type 2, length 32: audio configuration
          LE32(0) +           // not used
          config +            // body
          LE32(0x00000008) +  // type 0, length 8, cut short by the channel's end
          LE32(20) +          // time stamp
          "abc",              // part of the payload
  });
  rxtest::PropertyChanges published(boards.vsSheet(), "PM_VS_AudioStreamConfig");
  VSAudioReceiver_DataContainer* r = Make(&stream, nullptr);
  r->Start();
  ASSERT_TRUE(published.WaitFor(1));
  r->Resume();
  ASSERT_TRUE(main.PumpUntilEnded(&sink));
  r->Destroy(true);
  ASSERT_EQ(1u, sink.delivered().size());
  EXPECT_EQ("abc", sink.delivered()[0].payload);
  EXPECT_TRUE(
      log.Has("void VSAudioReceiver_DataContainer::Run_PacketTypeStream(): Audio "
              "receiver - receive data failed, size to read:8, size read:3"));
  EXPECT_TRUE(
      log.Has("int VSAudioReceiver_DataContainer::ProcessPacketWithDifferentType(int, "
              "int): change audio config, DataSize:32"));
  EXPECT_TRUE(log.Has("void VSAudioReceiver_DataContainer::Run_PacketTypeStream(): Exit run loop"));
}

TEST(DataContainerAudioFactory, MadeByNameOnly) {
  FacilityManager* fm = FacilityManager::GetFacilityManager();
  VSAudioReceiver* made =
      static_cast<VSAudioReceiver*>(fm->CreateFacility("VS_Audio_Receiver_DataContainer"));
  ASSERT_NE(nullptr, made);
  EXPECT_NE(nullptr, dynamic_cast<VSAudioReceiver_DataContainer*>(made));
  made->Destroy(true);
  EXPECT_EQ(nullptr, VSAudioReceiver_DataContainerFactory::g_Factory.CreateFacility("other"));
}

}  // namespace vs_audio_receiver_data_container_test
