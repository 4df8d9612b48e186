// The video-mode transmit adapter with the recording writer: set-up and its refusals, the order
// of the writer's calls in stream and file mode, the frame layout on video channel 0, pacing by
// byte rate on the manual clock, the bounded queue, the stops, and the broadcast options.
#include "session-control/ConferenceControl/VRTransmitAdapter.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/event.h"
#include "common/FacilityManager.h"
#include "common/NotificationManager.h"
#include "common/PMPropertySheet.h"
#include "common/PMSystemTick.h"
#include "common/PMThreadUtils.h"
#include "session-control/ConferenceControl/CS_VRTransmitAdapter.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "session-control/ConferenceControl/PBCMultiModeConfiguration.h"
#include "tests/support/ByteStream.h"
#include "tests/support/LogLines.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/RecordingAVWriter.h"
#include "tests/support/python3.h"
#include "tests/support/time/FakeTick.h"

namespace vr_transmit_adapter_test {

typedef std::vector<uint8_t> Bytes;

// A baseline SPS (1920 x 1080), its PPS and an IDR slice, each after a start code: the first
// frame of a stream, whose information parses.
const Bytes kKeyFrame = {
    0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x01, 0xE0, 0x08, 0x9F, 0x95,  // SPS
    0x00, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x38, 0x80,                                      // PPS
    0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x21, 0xA0,                                      // IDR
};
// One ADTS frame: AAC LC, 48 kHz, stereo, 7 header bytes and 4 payload bytes.
const Bytes kAdtsFrame = {
    0xFF, 0xF1,  // syncword, MPEG-4, layer 0, no CRC
    0x4C,        // profile 1 (LC), rate index 3 (48000), private 0, channels bit 2: 0
    0x80,        // channels 2, four flag bits 0, frame length bits 12-11: 0
    0x01,        // frame length bits 10-3: 11 >> 3
    0x7F,        // frame length bits 2-0: 011, buffer fullness bits 10-6: 11111
    0xFC,        // buffer fullness bits 5-0: 111111, one raw data block
    0x21, 0x10, 0x04, 0x60,
};
// Neither parses.
const Bytes kNoParameterSets = {0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x21, 0xA0};
const Bytes kNotAdts = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

// The feature board with a player board and its property sheet, and the producer's board,
// registered as "VS_BulletinBoard" of the constructing thread until destruction.
struct Boards {
  RERirezaBulletinBoard player;
  PMFeatureBulletinBoard feature;
  VSBulletinBoard vs;

  Boards() {
    player.PropertySheet = new PMPropertySheet();
    feature.PlayerBoard = &player;
    vs.m_FeatureBoard = &feature;
    FacilityManager::GetFacilityManager()->RegisterThreadFacility(kVSBulletinBoardFacility, &vs);
  }
  ~Boards() {
    FacilityManager::GetFacilityManager()->UnregisterThreadFacility(kVSBulletinBoardFacility);
  }
  PMPropertySheet* sheet() { return player.PropertySheet; }
};

// Video channel 0 as the adapter sees it: every SyncWriteAll is kept whole, and the next results
// can be scripted as (result, bytes taken). Any thread.
class CaptureStream : public pmtest::ByteStream {
 public:
  CaptureStream() : pmtest::ByteStream({}, false) {}

  void Script(talk_base::StreamResult result, size_t taken) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back({result, taken});
  }
  talk_base::StreamResult SyncWriteAll(const void* data,
                                       size_t len,
                                       size_t* written,
                                       int* error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    talk_base::StreamResult result = talk_base::SR_SUCCESS;
    size_t taken = len;
    if (closed_) {
      result = talk_base::SR_ERROR;
      taken = 0;
    } else if (!script_.empty()) {
      result = script_.front().first;
      taken = std::min(len, script_.front().second);
      script_.pop_front();
    }
    writes_.emplace_back(static_cast<const char*>(data), taken);
    if (written)
      *written = taken;
    if (error)
      *error = result == talk_base::SR_SUCCESS ? 0 : 11;
    changed_.notify_all();
    return result;
  }
  void Close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  bool closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }
  std::vector<std::string> Writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  bool WaitWrites(size_t n, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return writes_.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<talk_base::StreamResult, size_t>> script_;
  std::vector<std::string> writes_;
  bool closed_ = false;
};

// Counts the pace requests the adapter emits.
struct Observer : public sigslot::has_slots<sigslot::multi_threaded_local> {
  std::atomic<int> paceRequests{0};

  void OnRequest(int type, void* data) {
    if (type == 0 && data == nullptr)
      ++paceRequests;
  }
};

// The component states the adapter reports, from its worker.
struct StatusObserver : public sigslot::has_slots<> {
  std::mutex mutex;
  std::vector<int> states;

  void OnStatus(void*, int state) {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(state);
  }
  std::vector<int> States() {
    std::lock_guard<std::mutex> lock(mutex);
    return states;
  }
};

void PostSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

// Sets one of the adapter's settings for the scope and puts the default back.
class ScopedSetting {
 public:
  ScopedSetting(const char* key, const PMObj& value, const PMObj& fallback)
      : key_(key), fallback_(fallback) {
    PostSetting(key, value);
  }
  ~ScopedSetting() { PostSetting(key_, fallback_); }

 private:
  const char* key_;
  PMObj fallback_;
};

// One adapter of the multi-mode kind on the test's thread, with channel 0 and the audio channel
// captured. Start() runs Init and Start as the producer does.
class Harness {
 public:
  Harness() : adapter_(new VRTransmitAdapter()) {
    hub_.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, &video);
    hub_.Set(PMSTREAM_TYPE_AUDIO, &audio);
    adapter_->SignalVideoDataRequest.connect(&observer, &Observer::OnRequest);
    adapter_->SignalComponentStatus.connect(&status, &StatusObserver::OnStatus);
  }
  ~Harness() { Destroy(); }

  // As the producer frees a transmitter whose Init failed.
  void Delete() {
    delete static_cast<VSTransmitter*>(adapter_);
    adapter_ = nullptr;
  }

  bool Init() {
    const bool ok = adapter_->Init();
    adapter_->SetStreamHub(&hub_);
    return ok;
  }
  bool Start() {
    if (!Init())
      return false;
    adapter_->Start();
    return true;
  }
  void Destroy() {
    if (!adapter_)
      return;
    adapter_->Destroy(true);
    adapter_ = nullptr;
  }

  void Video(const Bytes& bytes, uint32_t timestamp = 1234, int32_t key = 1) {
    Bytes copy = bytes;
    VideoPackage frame;
    frame.length = static_cast<uint32_t>(copy.size());
    frame.data = copy.data();
    frame.keyFrame = key;
    frame.timestamp = timestamp;
    adapter_->OnDataReady(VS_MEDIA_VIDEO, &frame);
  }
  void Audio(const Bytes& bytes) {
    Bytes copy = bytes;
    AudioPackage frame;
    frame.length = static_cast<int32_t>(copy.size());
    frame.data = copy.data();
    frame.timestamp = 99;
    adapter_->OnDataReady(VS_MEDIA_AUDIO, &frame);
  }

  VRTransmitAdapter* adapter() { return adapter_; }

  Boards boards;
  CaptureStream video;
  CaptureStream audio;
  Observer observer;
  StatusObserver status;

 private:
  pmtest::MapStreamHub hub_;
  VRTransmitAdapter* adapter_;
};

// |kKeyFrame| padded with |extra| slice bytes, so that each frame can be told by its length.
Bytes KeyFrameOfLength(size_t extra) {
  Bytes frame = kKeyFrame;
  frame.insert(frame.end(), extra, 0x5A);
  return frame;
}

uint32_t LE32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

std::string Str(const std::vector<std::string>& calls) {
  std::string all;
  for (const std::string& c : calls)
    all += c + "\n";
  return all;
}

bool IsWorkerCall(const std::string& call) {
  return call.compare(0, 3, "Mux") == 0 || call.compare(0, 7, "Release") == 0 ||
         call.compare(0, 5, "Write") == 0;
}

// The calls made on the worker's thread, or (|worker| false) all the others, in order.
std::string Side(const std::vector<std::string>& calls, bool worker) {
  std::string all;
  for (const std::string& c : calls) {
    if (IsWorkerCall(c) == worker)
      all += c + "\n";
  }
  return all;
}

TEST(VRTransmitAdapter, WithoutAWriterInitFailsAndObservesNothing) {
  Harness h;
  EXPECT_FALSE(h.Init());
  EXPECT_EQ(PMCOMPONENT_STATE_CREATED, h.adapter()->state());
  h.Delete();
  // An observer left on the sheet would be called here after the adapter is gone.
  h.boards.sheet()->SetProperty("PM_VS_Current_BPS", PMObj(1000));
}

TEST(VRTransmitAdapter, AWriterThatRefusesOpenOrStartIsDeleted) {
  const struct {
    bool refuseOpen;
    bool refuseStart;
    const char* calls;
  } kCases[] = {
      {true, false, "create\nOpen()\n~\n"},
      {false, true, "create\nOpen()\nStart(1,1)\n~\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.calls);
    pmtest::RecordingAVWriterFactory writers;
    writers.journal.refuseOpen = c.refuseOpen;
    writers.journal.refuseStart = c.refuseStart;
    Harness h;
    EXPECT_FALSE(h.Init());
    EXPECT_EQ(c.calls, Str(writers.journal.Calls()));
  }
}

// Stream mode: the audio header reaches the writer first, the recording starts with the first
// frame after both headers, the queued packets are muxed in order and each buffer goes out on
// channel 0; nothing on the audio channel; one pace request per video packet.
TEST(VRTransmitAdapter, StreamModeCallsTheWriterInOrder) {
  pmtest::RecordingAVWriterFactory writers;
  writers.journal.videoMuxSize = 5;
  writers.journal.audioMuxSize = 3;
  Harness h;
  ASSERT_TRUE(h.Start());
  h.Audio(kAdtsFrame);
  h.Video(kKeyFrame, 1234, 1);
  h.Video(KeyFrameOfLength(2), 1300, 0);
  ASSERT_TRUE(h.video.WaitWrites(3));
  h.Destroy();

  const std::string L = std::to_string(kKeyFrame.size());
  const std::string L2 = std::to_string(kKeyFrame.size() + 2);
  const std::vector<std::string> calls = writers.journal.Calls();
  EXPECT_EQ(
      "create\nOpen()\nStart(1,1)\n"
      "SetAudioHeader(11)\nMakeAudioPacket(11,0)\n"
      "SetVideoHeader(" +
          L + ")\nBeginStream(0)\nMakeVideoPacket(" + L +
          ",1,1234)\n"
          "MakeVideoPacket(" +
          L2 +
          ",0,1300)\n"
          "Stop\n~\n",
      Side(calls, false));
  EXPECT_EQ(
      "MuxAudioPacket(11,1,255)\nReleaseMuxed(3)\n"
      "MuxVideoPacket(" +
          L +
          ",0,0)\nReleaseMuxed(5)\n"
          "MuxVideoPacket(" +
          L2 + ",0,0)\nReleaseMuxed(5)\n",
      Side(calls, true));
  EXPECT_EQ(3u, h.video.Writes().size());
  EXPECT_TRUE(h.audio.Writes().empty());
  EXPECT_EQ(2, h.observer.paceRequests.load());
}

TEST(VRTransmitAdapter, AFirstFrameThatDoesNotParseIsDroppedAndTheNextTried) {
  pmtest::RecordingAVWriterFactory writers;
  std::vector<std::string> logs;
  std::mutex logsMutex;
  testsupport::LogLines lines({"Get H264 info error!!!", "Get AAC info error!!!"},
                              [&](const std::string& l) {
                                std::lock_guard<std::mutex> lock(logsMutex);
                                logs.push_back(l);
                              });
  Harness h;
  ASSERT_TRUE(h.Start());
  h.Video(kNoParameterSets);
  h.Audio(kNotAdts);
  h.Video(kKeyFrame);
  h.Audio(kAdtsFrame);
  ASSERT_TRUE(writers.journal.WaitFor("MuxAudioPacket", 1));
  h.Destroy();
  {
    std::lock_guard<std::mutex> lock(logsMutex);
    EXPECT_EQ((std::vector<std::string>{"log:Get H264 info error!!!", "log:Get AAC info error!!!"}),
              logs);
  }
  EXPECT_EQ(1, writers.journal.Count("SetVideoHeader"));
  EXPECT_EQ(1, writers.journal.Count("SetAudioHeader"));
  EXPECT_EQ(1, writers.journal.Count("MakeVideoPacket"));
  EXPECT_EQ(1, writers.journal.Count("MakeAudioPacket"));
  // The dropped picture gets its pace word as well: without it the reader, which asks for a word
  // before each frame, would wait for good before the next picture, which is to be tried.
  EXPECT_EQ(2, h.observer.paceRequests.load());
}

// The fake tick (running free: only pauses move it), its reads counted on one thread only (the
// adapter's worker, which reads it once or twice a pass while a byte-rate limit is set).
class CountingTick : public PMSystemTick {
 public:
  bool Init() override { return true; }
  uint32_t GetTicks() override {
    talk_base::Thread* counted = counted_.load();
    if (counted && counted->IsCurrent())
      ++reads_;
    return pmtest::FakeTick::Instance()->GetTicks();
  }
  int64_t GetPerformanceCounter() override {
    return pmtest::FakeTick::Instance()->GetPerformanceCounter();
  }
  int64_t GetPerformanceFrequency() override { return 1000; }
  void Delay(unsigned int ms) override { pmtest::FakeTick::Instance()->Delay(ms); }
  void Count(talk_base::Thread* thread) {
    reads_ = 0;
    counted_ = thread;
  }
  int Reads() const { return reads_.load(); }

 private:
  std::atomic<talk_base::Thread*> counted_{nullptr};
  std::atomic<int> reads_{0};
};

// A worker with nothing queued waits for the next packet instead of looking at its queue again
// and again: over a quiet while it makes no pass (at most the one that found the queue empty
// after the last packet); a packet wakes it at once.
TEST(VRTransmitAdapter, AnIdleWorkerWaitsForTheNextPacket) {
  const int kQuietMs = 200;
  pmtest::ScopedFakeTick time(1000);
  CountingTick tick;
  PMSystemTick* previous = PMSetSystemTick(&tick);
  {
    pmtest::RecordingAVWriterFactory writers;
    Harness h;
    ASSERT_TRUE(h.Start());
    h.boards.sheet()->SetProperty("PM_VS_Current_BPS", PMObj(100000000u));
    h.Audio(kAdtsFrame);
    h.Video(kKeyFrame);
    ASSERT_TRUE(writers.journal.WaitFor("ReleaseMuxed", 2));
    tick.Count(h.adapter()->worker());
    talk_base::Event quiet(false, false);
    quiet.Wait(kQuietMs);
    EXPECT_GE(2, tick.Reads()) << "passes of an idle worker";
    h.Video(kKeyFrame);
    EXPECT_TRUE(writers.journal.WaitFor("ReleaseMuxed", 3));
    h.Destroy();
  }
  PMSetSystemTick(previous);
}

// File mode: nothing goes on the network, and Destroy leaves no queued packet unwritten.
TEST(VRTransmitAdapter, FileModeWritesEveryPacketAndSendsNothing) {
  ScopedSetting name("VS_Transmitter_VR_Adapter_Output_FileName", PMObj("out.ts"), PMObj(""));
  pmtest::RecordingAVWriterFactory writers;
  Harness h;
  ASSERT_TRUE(h.Start());
  h.Audio(kAdtsFrame);
  for (int i = 0; i < 6; ++i)
    h.Video(KeyFrameOfLength(i));
  h.Destroy();

  EXPECT_EQ(1, writers.journal.Count("Open(out.ts)"));
  EXPECT_EQ(1, writers.journal.Count("BeginFile"));
  EXPECT_EQ(0, writers.journal.Count("BeginStream"));
  EXPECT_EQ(6, writers.journal.Count("WriteVideoPacket"));
  EXPECT_EQ(1, writers.journal.Count("WriteAudioPacket"));
  EXPECT_EQ(0, writers.journal.Count("Mux"));
  EXPECT_TRUE(h.video.Writes().empty());
  const std::vector<std::string> calls = writers.journal.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ("Stop", calls[calls.size() - 2]);
}

// The frame on channel 0: length, then the send time with bit 0 clear, then the bytes; an empty
// buffer is a bare header. python3's struct reads the same fields.
TEST(VRTransmitAdapter, EachMuxedBufferIsOneFrameOnChannel0) {
  const struct { uint32_t size; } kCases[] = {{0}, {5}, {188}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    pmtest::RecordingAVWriterFactory writers;
    writers.journal.videoMuxSize = c.size;
    writers.journal.audioMuxSize = 1;
    Harness h;
    ASSERT_TRUE(h.Start());
    const uint32_t before = getTimestamp();
    h.Audio(kAdtsFrame);
    h.Video(kKeyFrame);
    ASSERT_TRUE(h.video.WaitWrites(2));
    const uint32_t after = getTimestamp();
    h.Destroy();
    const std::string frame = h.video.Writes()[1];
    ASSERT_EQ(8u + c.size, frame.size());
    std::string expected;
    const uint8_t header[4] = {
        static_cast<uint8_t>(c.size), static_cast<uint8_t>(c.size >> 8), 0, 0,  // length, LE
    };
    expected.append(reinterpret_cast<const char*>(header), 4);
    EXPECT_EQ(expected, frame.substr(0, 4));
    const uint32_t stamp = LE32(frame, 4);  // send time in ms, LE
    EXPECT_EQ(0u, stamp & 1u);
    EXPECT_LE(stamp - (before & ~1u), after - (before & ~1u));
    for (uint32_t i = 0; i < c.size; ++i)
      ASSERT_EQ(pmtest::RecordingAVWriter::Pattern(1, i), static_cast<uint8_t>(frame[8 + i]));

    const std::string python = pmtest::FindPython3();
    if (python.empty())
      continue;
    std::string out;
    ASSERT_TRUE(pmtest::RunPython3(python,
                                   "import struct, sys\n"
                                   "b = bytes.fromhex(sys.argv[1])\n"
                                   "n, t = struct.unpack_from('<II', b, 0)\n"
                                   "print(n, t & 1, len(b) - 8, t)\n",
                                   pmtest::HexOf(frame), &out));
    EXPECT_EQ(std::to_string(c.size) + " 0 " + std::to_string(c.size) + " " +
                  std::to_string(stamp) + "\n",
              out);
  }
}

// Rate control on the manual clock: 1000 bytes/s and 600-byte packets: the second packet of a
// window brings the count to 1200 and the worker sleeps out the rest of the window before the
// third; the next window is counted from the time read before the sleep. No limit, no sleep; a
// limit set after none starts a fresh window.
TEST(VRTransmitAdapter, TheByteRateLimitSleepsOutTheWindow) {
  const struct {
    uint32_t limitBefore;         // while the first two video packets go
    uint32_t limitAfter;          // for the next three
    std::vector<uint32_t> ticks;  // of the five video muxes, from the first
    int sleeps1000;
    int sleeps0;
  } kCases[] = {
      {1000, 1000, {0, 0, 1000, 1000, 1000}, 1, 1},
      {0, 0, {0, 0, 0, 0, 0}, 0, 0},
      {0, 1000, {0, 0, 0, 0, 1000}, 1, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.limitBefore) + " -> " + std::to_string(c.limitAfter));
    pmtest::ScopedFakeTick tick(10000);
    pmtest::RecordingAVWriterFactory writers;
    writers.journal.videoMuxSize = 600;
    std::atomic<int> sleeps1000{0};
    std::atomic<int> sleeps0{0};
    testsupport::LogLines lines({"BPS control - sleep:1000", "BPS control - sleep:0"},
                                [&](const std::string& line) {
                                  if (line == "log:BPS control - sleep:0")
                                    ++sleeps0;
                                  else
                                    ++sleeps1000;
                                });
    Harness h;
    ASSERT_TRUE(h.Start());
    h.boards.sheet()->SetProperty("PM_VS_Current_BPS", PMObj(c.limitBefore));
    h.Audio(kAdtsFrame);
    h.Video(kKeyFrame);
    h.Video(kKeyFrame);
    ASSERT_TRUE(writers.journal.WaitFor("ReleaseMuxed", 3));
    if (c.limitAfter != c.limitBefore)
      h.boards.sheet()->SetProperty("PM_VS_Current_BPS", PMObj(c.limitAfter));
    for (int i = 0; i < 3; ++i)
      h.Video(kKeyFrame);
    ASSERT_TRUE(writers.journal.WaitFor("ReleaseMuxed", 6));
    h.Destroy();
    const std::vector<uint32_t> all = writers.journal.VideoMuxTicks();
    ASSERT_EQ(5u, all.size());
    std::vector<uint32_t> relative;
    for (uint32_t t : all)
      relative.push_back(t - all[0]);
    EXPECT_EQ(c.ticks, relative);
    EXPECT_EQ(c.sleeps1000, sleeps1000.load());
    EXPECT_EQ(c.sleeps0, sleeps0.load());
  }
}

// Once recording runs the reader waits when it finds more than 15 packets queued, and goes on
// when the worker's pop leaves 7.
TEST(VRTransmitAdapter, TheQueueHoldsTheReaderAbove15AndReleasesItAt7) {
  pmtest::RecordingAVWriterFactory writers;
  writers.journal.holdVideoMux = true;
  Harness h;
  ASSERT_TRUE(h.Start());
  h.Audio(kAdtsFrame);
  h.Video(kKeyFrame);
  // The worker holds the first video packet; the queue is empty.
  ASSERT_TRUE(writers.journal.WaitFor("MuxVideoPacket", 1));

  std::atomic<bool> released{false};
  talk_base::Event releasedEvent(true, false);
  talk_base::Event waiting(true, false);
  testsupport::LogLines lines({"VRTransmitAdapter - queue full, waiting for the worker"},
                              [&](const std::string&) { waiting.Set(); });
  std::thread reader([&] {
    for (int i = 0; i < 16; ++i)
      h.Video(kKeyFrame);
    // 16 queued: this one waits.
    h.Video(kKeyFrame);
    released = true;
    releasedEvent.Set();
  });
  ASSERT_TRUE(writers.journal.WaitFor("MakeVideoPacket", 17));
  ASSERT_TRUE(waiting.Wait(10000));
  // Each permit lets the held packet go; the worker then pops the next one (leaving 15, 14, ...)
  // and holds it. The pop that leaves 7 is the 9th after the reader began to wait.
  for (int permits = 1; permits <= 9; ++permits) {
    EXPECT_FALSE(released.load()) << permits;
    writers.journal.Permit();
    ASSERT_TRUE(writers.journal.WaitFor("MuxVideoPacket", 1 + permits));
  }
  // The worker holds the packet whose pop left 7: the reader goes on without another permit.
  EXPECT_TRUE(releasedEvent.Wait(10000));
  writers.journal.holdVideoMux = false;
  writers.journal.Permit(100);
  reader.join();
  ASSERT_TRUE(writers.journal.WaitFor("MuxVideoPacket", 18));
  h.Destroy();
}

// A stop while the worker is inside the writer (a send that takes long): the recording's stop
// waits for the worker's answer as long as the lifecycle's bound on the process clock, then goes
// on; the writer is stopped only once the worker has left it, and once.
TEST(VRTransmitAdapter, AStopNotAnsweredInTimeStopsTheWriterAfterTheWorker) {
  pmtest::ScopedFakeTick tick(10000);
  pmtest::RecordingAVWriterFactory writers;
  writers.journal.holdVideoMux = true;
  talk_base::Event gaveUp(true, false);
  testsupport::LogLines lines({"VRTransmitAdapter - the recording's stop was not answered within "
                               "3000 ms"},
                              [&](const std::string&) { gaveUp.Set(); });
  Harness h;
  ASSERT_TRUE(h.Start());
  h.Audio(kAdtsFrame);
  h.Video(kKeyFrame);
  ASSERT_TRUE(writers.journal.WaitFor("MuxVideoPacket", 1));
  std::thread destroyer([&] { h.Destroy(); });
  // The wait's bound runs on the manual clock: moved on until the stop gives up.
  bool given = false;
  for (int i = 0; i < 2000 && !given; ++i) {
    tick.Advance(100);
    given = gaveUp.Wait(10);
  }
  EXPECT_TRUE(given);
  EXPECT_EQ(0, writers.journal.Count("Stop"));
  writers.journal.holdVideoMux = false;
  writers.journal.Permit(10);
  destroyer.join();
  const std::vector<std::string> calls = writers.journal.Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ("ReleaseMuxed(0)", calls[calls.size() - 3]);
  EXPECT_EQ("Stop", calls[calls.size() - 2]);
  EXPECT_EQ("~", calls.back());
  EXPECT_EQ(1, writers.journal.Count("Stop"));
}

// Before recording starts nothing drains the queue: the reader never waits, the newest 16
// packets stay, the older ones are dropped with one log line.
TEST(VRTransmitAdapter, BeforeRecordingStartsTheNewest16AreKept) {
  pmtest::RecordingAVWriterFactory writers;
  std::atomic<int> dropLines{0};
  testsupport::LogLines lines({"dropping packets queued before recording started"},
                              [&](const std::string&) { ++dropLines; });
  Harness h;
  ASSERT_TRUE(h.Start());
  for (int i = 0; i < 20; ++i)
    h.Video(KeyFrameOfLength(i));
  EXPECT_EQ(1, dropLines.load());
  EXPECT_EQ(20, h.observer.paceRequests.load());
  h.Audio(kAdtsFrame);
  ASSERT_TRUE(writers.journal.WaitFor("MuxAudioPacket", 1));
  h.Destroy();
  std::vector<std::string> muxed;
  for (const std::string& c : writers.journal.Calls()) {
    if (c.compare(0, 3, "Mux") == 0)
      muxed.push_back(c);
  }
  ASSERT_EQ(17u, muxed.size());
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ("MuxVideoPacket(" + std::to_string(kKeyFrame.size() + 4 + i) + ",0,0)", muxed[i]);
  EXPECT_EQ("MuxAudioPacket(11,1,255)", muxed[16]);
}

// Destroy when recording never started, with and without a started worker: it returns, the
// writer is stopped and freed.
TEST(VRTransmitAdapter, DestroyWithoutARecordingReturns) {
  for (bool started : {true, false}) {
    SCOPED_TRACE(started);
    pmtest::RecordingAVWriterFactory writers;
    Harness h;
    ASSERT_TRUE(started ? h.Start() : h.Init());
    h.Video(kKeyFrame);
    h.Video(kKeyFrame);
    h.Destroy();
    const std::vector<std::string> calls = writers.journal.Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ("Stop", calls[calls.size() - 2]);
    EXPECT_EQ("~", calls.back());
    EXPECT_EQ(0, writers.journal.Count("Mux"));
  }
}

// The network write's outcomes: an error reports 1007 and goes on; a write that took nothing
// loses its packet; one that stopped part-way closes the channel and reports 1007 once.
TEST(VRTransmitAdapter, NetworkWriteOutcomes) {
  const struct {
    const char* name;
    talk_base::StreamResult result;
    size_t taken;
    std::vector<int> states;
    bool closed;
    size_t writes;  // attempts on the stream for 1 audio and 3 video buffers
  } kCases[] = {
      {"error", talk_base::SR_ERROR, 0, {PMCOMPONENT_STATE_ENDED}, false, 4},
      {"blocked, nothing written", talk_base::SR_BLOCK, 0, {}, false, 4},
      {"blocked part-way", talk_base::SR_BLOCK, 3, {PMCOMPONENT_STATE_ENDED}, true, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pmtest::RecordingAVWriterFactory writers;
    writers.journal.videoMuxSize = 20;
    writers.journal.audioMuxSize = 20;
    Harness h;
    // The second frame (the first video buffer) meets the scripted result.
    h.video.Script(talk_base::SR_SUCCESS, 1000);
    h.video.Script(c.result, c.taken);
    ASSERT_TRUE(h.Start());
    h.Audio(kAdtsFrame);
    for (int i = 0; i < 3; ++i)
      h.Video(kKeyFrame);
    ASSERT_TRUE(writers.journal.WaitFor("ReleaseMuxed", 4));
    h.Destroy();
    EXPECT_EQ(c.states, h.status.States());
    EXPECT_EQ(c.closed, h.video.closed());
    EXPECT_EQ(c.writes, h.video.Writes().size());
  }
}

// The conference service's kind, made by the service factory for the thread's current service:
// broadcast options off whatever the settings say.
TEST(VRTransmitAdapter, TheServiceFactoryBindsItsAdapterToTheCurrentService) {
  char folder[] = "/tmp/pm_vradapter_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  char previous[4096];
  ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
  ASSERT_EQ(0, chdir(folder));
  {
    ScopedSetting broadcast("VS_Transmitter_VR_Adapter_Broadcast", PMObj(true), PMObj(false));
    ScopedSetting backup("VS_Transmitter_VR_Adapter_Broadcast_Backup", PMObj(true), PMObj(false));
    pmtest::RecordingAVWriterFactory writers;
    Boards boards;
    PBCConferenceService service;
    PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(&service);
    void* made = FacilityManager::GetFacilityManager()->CreateFacility(
        std::string("CS_VS_Transmitter_VR_Adapter"));
    PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(nullptr);
    ASSERT_NE(nullptr, made);
    VSTransmitter* transmitter = static_cast<VSTransmitter*>(made);
    EXPECT_NE(nullptr, dynamic_cast<CS_VRTransmitAdapter*>(transmitter));
    EXPECT_TRUE(transmitter->Init());
    EXPECT_NE(0, access("record.ts", F_OK));
    delete transmitter;
  }
  ASSERT_EQ(0, chdir(previous));
  rmdir(folder);
}

// Datagram pieces recorded by the seam.
std::mutex g_piecesMutex;
std::vector<unsigned int> g_pieces;
int RecordPiece(const void*, unsigned int length, int) {
  std::lock_guard<std::mutex> lock(g_piecesMutex);
  g_pieces.push_back(length);
  return -1;
}

bool PortTaken(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0;
  close(fd);
  return taken;
}

// Broadcast on, in a namespace of the test's own: the announcer holds UDP 8086 from Init until
// the destructor, even when Init fails for want of a writer; the backup file is created; a 65000
// byte buffer goes out as 30000, 30000 and 5000 bytes, each failed send logged.
TEST(VRTransmitAdapter, BroadcastSendsPiecesAndRunsTheAnnouncer) {
  PM_NETNS_OR_SKIP(ns);
  char folder[] = "/tmp/pm_vradapter_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  char previous[4096];
  ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
  ASSERT_EQ(0, chdir(folder));
  ScopedSetting broadcast("VS_Transmitter_VR_Adapter_Broadcast", PMObj(true), PMObj(false));
  ScopedSetting backup("VS_Transmitter_VR_Adapter_Broadcast_Backup", PMObj(true), PMObj(false));
  {
    std::lock_guard<std::mutex> lock(g_piecesMutex);
    g_pieces.clear();
  }
  VRTransmitAdapter::DatagramSend before = VRTransmitAdapter::SetDatagramSend(&RecordPiece);
  std::atomic<int> errors{0};
  testsupport::LogLines lines({"VRTransmitAdapter - Sending ts video packet error"},
                              [&](const std::string&) { ++errors; });
  ASSERT_TRUE(ns->RunInside([&] {
    {
      Harness noWriter;
      EXPECT_FALSE(noWriter.Init());
      EXPECT_TRUE(PortTaken(8086));
    }
    EXPECT_FALSE(PortTaken(8086));

    pmtest::RecordingAVWriterFactory writers;
    writers.journal.videoMuxSize = 65000;
    writers.journal.audioMuxSize = 0;
    Harness h;
    ASSERT_TRUE(h.Start());
    EXPECT_EQ(0, access("record.ts", F_OK));
    EXPECT_TRUE(PortTaken(8086));
    h.Audio(kAdtsFrame);
    h.Video(kKeyFrame);
    ASSERT_TRUE(writers.journal.WaitFor("ReleaseMuxed", 2));
    h.Destroy();
    EXPECT_TRUE(h.video.Writes().empty());
  }));
  VRTransmitAdapter::SetDatagramSend(before);
  {
    std::lock_guard<std::mutex> lock(g_piecesMutex);
    // The empty audio buffer sends nothing.
    EXPECT_EQ((std::vector<unsigned int>{30000, 30000, 5000}), g_pieces);
  }
  EXPECT_EQ(3, errors.load());
  unlink("record.ts");
  ASSERT_EQ(0, chdir(previous));
  rmdir(folder);
}

}  // namespace vr_transmit_adapter_test
