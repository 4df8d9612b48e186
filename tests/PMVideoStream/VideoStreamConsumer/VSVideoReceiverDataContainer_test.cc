// The data-container video receiver against scripted channels: where its records come from and
// where the undelivered ones go, its fatal read errors, its recording names and its factory.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverFactory.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver_DataContainer.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver_DataContainerConfig.h"
#include "common/FacilityManager.h"
#include "common/NotificationManager.h"
#include "tests/support/videostream/ReceiverTestSupport.h"

using rxtest::LE32;
using rxtest::ScriptStream;

namespace vs_video_receiver_data_container_test {

std::atomic<int> g_Allocs(0);
void* CountingAlloc(unsigned int size) {
  ++g_Allocs;
  return malloc(size);
}

// A manager a downstream stage offers: counts what it hands out and takes back, and hands out
// nothing while |empty| is set.
class CountingManager : public VSDataContainerManager {
 public:
  VideoData* GetVideoDataContainer() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++asked;
    cv_.notify_all();
    if (empty)
      return nullptr;
    ++given;
    return new VideoData();
  }
  void ReturnContainer(VideoData* record) override {
    ++returned;
    delete record;
  }
  VS_PipelineData* GetAudioDataContainer() override { return new VS_PipelineData(); }
  void ReturnContainer(VS_PipelineData* record) override { delete record; }
  bool WaitAsked(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return asked >= n; });
  }

  std::atomic<bool> empty{false};
  int asked = 0;
  std::atomic<int> given{0};
  std::atomic<int> returned{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

// Answers the receiver's service request with its manager.
class Offerer : public sigslot::has_slots<> {
 public:
  explicit Offerer(VSDataContainerManager* m) : manager_(m) {}
  void OnServiceRequest(std::string name, void** service) {
    ++requests;
    if (name == "DataContainerManager")
      *service = manager_;
  }
  std::atomic<int> requests{0};

 private:
  VSDataContainerManager* manager_;
};

class ConfigScope {
 public:
  ConfigScope(const char* key, PMObj value, PMObj restore) : key_(key), restore_(restore) {
    Post(value);
  }
  ~ConfigScope() { Post(restore_); }

 private:
  void Post(PMObj value) {
    PMDictionary payload;
    payload["VALUE"] = value;
    NotificationManager::GetNotificationManager()->PostNotification(key_, &payload);
  }
  std::string key_;
  PMObj restore_;
};

class DataContainerVideo : public ::testing::Test {
 protected:
  VSVideoReceiver_DataContainer* Make(PMStream* stream, Offerer* offerer = nullptr) {
    VSVideoReceiver_DataContainer* r = new VSVideoReceiver_DataContainer();
    EXPECT_TRUE(r->Init(0, stream));
    sink.Attach(r, true);
    if (offerer)
      r->SignalServiceRequest.connect(offerer, &Offerer::OnServiceRequest);
    return r;
  }
  void RunToEnd(VSVideoReceiver_DataContainer* r) {
    r->Start();
    ASSERT_TRUE(main.PumpUntilEnded(&sink));
    r->Destroy(true);
  }

  rxtest::MainThread main;
  rxtest::Boards boards;
  rxtest::Sink sink;
};

// Without an answer to "DataContainerManager" the records are new VideoData with the board's
// functions; the manager the receiver made is gone with the loop (a leak shows under ASan).
TEST_F(DataContainerVideo, DefaultManagerUsesTheBoardsFunctions) {
  boards.vs.m_Alloc = &CountingAlloc;
  g_Allocs = 0;
  ScriptStream stream({
      LE32(3) +         // payload length
          LE32(0x11) +  // time stamp, key frame
          "abc" +       // payload
          LE32(2) +     // payload length
          LE32(0x20) +  // time stamp
          "de",         // payload
  });
  RunToEnd(Make(&stream));
  const std::vector<rxtest::Delivered> got = sink.delivered();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("abc", got[0].payload);
  EXPECT_EQ(0x11u, got[0].timestamp);
  EXPECT_EQ(1, got[0].key);
  // The plain loop leaves the presentation time stamp at 0.
  EXPECT_EQ(0u, got[0].wide);
  EXPECT_EQ(2, g_Allocs.load());
  EXPECT_EQ(std::vector<int>{PMCOMPONENT_STATE_ENDED}, sink.states);
}

// A manager without free records keeps the channel unread until it has one again.
TEST_F(DataContainerVideo, ManagerWithoutRecordsKeepsTheStreamUnread) {
  CountingManager manager;
  manager.empty = true;
  Offerer offerer(&manager);
  ScriptStream stream({LE32(1) + LE32(0) + "x"});
  VSVideoReceiver_DataContainer* r = Make(&stream, &offerer);
  std::atomic<int> reads(0);
  stream.onRead = [&] { ++reads; };
  r->Start();
  ASSERT_TRUE(manager.WaitAsked(20));
  EXPECT_EQ(0, reads.load());
  manager.empty = false;
  ASSERT_TRUE(main.PumpUntilEnded(&sink));
  r->Destroy(true);
  EXPECT_EQ(1u, sink.delivered().size());
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(1, offerer.requests.load());
}

// Every record that is not delivered goes back to the manager: a frame of length 0, a
// configuration packet, a read that fails.
TEST_F(DataContainerVideo, UndeliveredRecordsGoBack) {
  boards.feature.PacketTypeStream = 1;
  CountingManager manager;
  Offerer offerer(&manager);
  const std::string config = LE32(64) + LE32(48) + LE32(5) + LE32(0) + std::string(16, '\0');
  ScriptStream stream({
      LE32(0x00000002) +      // type 0, length 2
          LE32(0x10) +        // time stamp
          "ab" +              // payload
          LE32(0x00000000) +  // type 0, length 0: nothing delivered
          LE32(0x12) +        // time stamp
          LE32(0x03000020) +  // type 3, length 32: a video configuration
          LE32(0) +           // time stamp
          config +            // body
          LE32(0x00000010) +  // type 0, length 16, cut short by the channel's end
          LE32(0x14) +        // time stamp
          "abc",              // part of the payload
  });
  rxtest::PropertyChanges published(boards.vsSheet(), "PM_VS_VideoStreamConfig");
  VSVideoReceiver_DataContainer* r = Make(&stream, &offerer);
  r->Start();
  // The configuration parks the loop until the owner resumes it.
  ASSERT_TRUE(published.WaitFor(1));
  r->Resume();
  ASSERT_TRUE(main.PumpUntilEnded(&sink));
  r->Destroy(true);
  ASSERT_EQ(1u, sink.delivered().size());
  EXPECT_EQ(0x10u, sink.delivered()[0].timestamp);
  EXPECT_EQ(0u, sink.delivered()[0].wide);
  EXPECT_EQ(manager.given.load(), 1 + manager.returned.load());
  EXPECT_GE(manager.returned.load(), 3);
}

// Retry-forever is the generic receiver's: here a plain read error always ends the loop.
TEST_F(DataContainerVideo, ReadErrorEndsEvenWithRetryForever) {
  boards.playerSheet()->SetProperty("PM_Display_VideoChannelRetryForever", PMObj(true));
  const std::string frame = LE32(2) + LE32(6) + "ab";
  ScriptStream stream({frame, "", "", "", frame}, false);
  RunToEnd(Make(&stream));
  EXPECT_EQ(1u, sink.delivered().size());
  EXPECT_EQ(std::vector<int>{PMCOMPONENT_STATE_ENDED}, sink.states);
}

bool MarchFirst(struct tm* now) {
  *now = {};
  now->tm_year = 2024 - 1900;
  now->tm_mon = 2;
  now->tm_mday = 1;
  now->tm_hour = 14;
  now->tm_min = 5;
  now->tm_sec = 9;
  return true;
}

TEST_F(DataContainerVideo, RecordingNames) {
  struct tm now;
  MarchFirst(&now);
  const struct {
    uint32_t codec;
    const char* name;
  } cases[] = {
      {1, "20240301_14_05_09.mpeg"}, {2, "20240301_14_05_09.mpeg2"}, {3, "20240301_14_05_09.h263"},
      {4, "20240301_14_05_09.mp4"},  {5, "20240301_14_05_09.h264"},  {6, "20240301_14_05_09.mov"},
      {7, "20240301_14_05_09.h265"}, {8, "20240301_14_05_09.vp8"},   {9, "20240301_14_05_09"},
      {0, "20240301_14_05_09"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.name, VSVideoReceiver_DataContainer::RecordingName(c.codec, now)) << c.codec;

  // A run with recording on names the file by the published codec at its start.
  ConfigScope record("PM_VSC_Record_Video", PMObj(true), PMObj(false));
  PMDictionary config;
  config["PM_VS_CONFIG_VideoCodecID"] = PMObj(5u);
  boards.vsSheet()->SetProperty("PM_VS_VideoStreamConfig", PMObj(config));
  ScriptStream stream({LE32(1) + LE32(0) + "x"});
  VSVideoReceiver_DataContainer* r = Make(&stream);
  r->SetLocalTimeFunction(&MarchFirst);
  r->Start();
  ASSERT_TRUE(main.PumpUntilEnded(&sink));
  EXPECT_EQ("20240301_14_05_09.h264", r->RecordFileName());
  r->Destroy(true);
}

// Category 11 finds the generic receiver first; the name makes this one.
TEST(DataContainerVideoFactory, RegisteredAfterTheGenericReceiver) {
  FacilityManager* fm = FacilityManager::GetFacilityManager();
  VSVideoReceiver* first = static_cast<VSVideoReceiver*>(fm->CreateFacility(11));
  ASSERT_NE(nullptr, first);
  EXPECT_NE(nullptr, dynamic_cast<VSVideoReceiverGeneric*>(first));
  EXPECT_EQ(nullptr, dynamic_cast<VSVideoReceiver_DataContainer*>(first));
  first->Destroy(true);
  VSVideoReceiver* made =
      static_cast<VSVideoReceiver*>(fm->CreateFacility("VS_VIDEO_VideoReceiver_DataContainer"));
  ASSERT_NE(nullptr, made);
  EXPECT_NE(nullptr, dynamic_cast<VSVideoReceiver_DataContainer*>(made));
  made->Destroy(true);
  EXPECT_EQ(nullptr, VSVideoReceiver_DataContainerFactory::g_Factory.CreateFacility("other"));
}

}  // namespace vs_video_receiver_data_container_test
