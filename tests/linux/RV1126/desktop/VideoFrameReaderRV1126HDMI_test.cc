// The HDMI video frame reader on the media SDK stand-in (replay back end, stepped delivery): the
// output size limited to the source, the two-slot ring and the acknowledgement that paces the
// encoder, source changes, reconfiguration codes, the states, the factory's one reader, the
// statistics line, and the frame buffers and their list.
#include "linux/RV1126/desktop/VideoFrameReaderRV1126HDMI.h"

#include <stdio.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/event.h"
#include "base/sigslot.h"
#include "linux/RV1126/desktop/RV1126HDMIFrameBuffer.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"
#include "tests/support/time/FakeTick.h"

namespace video_frame_reader_rv1126_hdmi_test {

using rkmedia_test::CallRecord;
using rv1126test::Names;
using rv1126test::Rect;

const char kSlotFull[] = "VideoFrameReaderRV1126HDMI::OnImageFrame Video buffer idx ";
const char kNoSource[] =
    "virtual void VideoFrameReaderRV1126HDMI::Start(): Incorrect width and height of deivce.";
const char kSecondReader[] =
    "RV1126HDMIVideoFrameReaderFactory get  g_RV1126VideoFrameReader != NULL Error";

// The calls of a complete tear-down and of a complete build, in order.
const std::vector<std::string> kTearDownCalls = {
    "easymedia::setSupportWaitAck", "RK_MPI_SYS_UnBind",      "RK_MPI_SYS_UnBind",
    "RK_MPI_RGA_DestroyChn",        "RK_MPI_VENC_DestroyChn", "RK_MPI_VI_DisableChn"};
const std::vector<std::string> kBuildCalls = {
    "RK_MPI_VI_SetChnAttr",  "RK_MPI_VI_EnableChn",
    "RK_MPI_VENC_CreateChn", "RK_MPI_RGA_CreateChn",
    "RK_MPI_SYS_Bind",       "RK_MPI_SYS_RegisterOutCb",
    "RK_MPI_SYS_Bind",       "easymedia::setSupportWaitAck"};

std::vector<std::string> Concat(const std::vector<std::string>& a,
                                const std::vector<std::string>& b) {
  std::vector<std::string> all(a);
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// The frame |buffer| holds; empty when it holds none.
std::string Held(VSFrameBuffer* buffer) {
  VSFramePacketData* packet = buffer->GetPacketData();
  if (!packet)
    return std::string();
  return std::string(reinterpret_cast<const char*>(packet->data), packet->size);
}

// The signal codes a reader emitted on SignalFrameReaderReconfig.
struct ReconfigLog : public sigslot::has_slots<sigslot::multi_threaded_local> {
  void OnReconfig(int code, void* data) {
    codes.push_back(code);
    if (data)
      nonNullData = true;
  }
  std::vector<int> codes;
  bool nonNullData = false;
};

// A reader from the factory over a stand-in reset to replay, stepped delivery; the bridge's files
// under a temporary root. The reader goes first at the end, and then no channel, no media buffer
// and no reader may be left.
class ReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(
        rv1126test::PrepareReplay({{1280, 720}, {1920, 1080}, {1280, 1080}, {640, 360}}, &error))
        << error;
    reader_ = rv1126test::MakeReader();
    ASSERT_TRUE(reader_);
  }
  void TearDown() override {
    reader_.reset();
    EXPECT_TRUE(rv1126test::NoChannels());
    rkmedia_test::Reset();
    EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
    RV1126FrameReaderAccess access;
    EXPECT_EQ(nullptr, access.get());
  }

  // A new reader in place of the fixture's (the old one goes first), with an empty call log.
  void NewReader() {
    reader_.reset();
    rkmedia_test::ClearCallLog();
    rkmedia_test::ClearEmitted();
    reader_ = rv1126test::MakeReader();
    ASSERT_TRUE(reader_);
  }

  // The producer's order: buffers for |output|, then Start on a source |source| ("WxH@fps").
  void StartAt(const std::string& source, PMSRect output) {
    bridge_.Video(source);
    reader_->SetupBuffers(2, output);
    reader_->Start();
  }

  // Hands the reader a frame of |size| bytes of |fill| as the SDK callback does; a refused frame
  // stays the caller's, and is freed here. Size 0: an empty frame.
  bool Offer(int size, char fill) {
    if (size == 0)
      return reader_->OnImageFrame(nullptr, 0);
    unsigned char* data = new unsigned char[size];
    memset(data, fill, static_cast<size_t>(size));
    const bool taken = reader_->OnImageFrame(data, size);
    if (!taken)
      delete[] data;
    return taken;
  }

  bool Take(VSFrameBuffer* buffer) { return reader_->CaptureFrameToFrameBuffer(buffer); }

  // Lets the stand-in's encoder make one more frame and waits until the callback returned.
  void DeliverOne() {
    const size_t before = rkmedia_test::EmittedUnits().size();
    rkmedia_test::StepFrames(1);
    ASSERT_TRUE(rkmedia_test::WaitEmitted(before + 1, rv1126test::kWaitMs));
  }

  rv1126test::Bridge bridge_;
  std::unique_ptr<VideoFrameReaderRV1126HDMI> reader_;
};

// The output size asked for by SetupBuffers is lowered to the source where it exceeds it; the
// source goes into the video input and the scaler unchanged.
TEST_F(ReaderTest, OutputSizeIsLimitedToTheSource) {
  struct Case {
    const char* source;
    int srcWidth, srcHeight;
    int outWidth, outHeight;  // built, for an output of 1920x1080 asked
  };
  const Case cases[] = {
      {"1280x720@60", 1280, 720, 1280, 720},
      {"3840x2160@60", 3840, 2160, 1920, 1080},
      {"1920x1080@60", 1920, 1080, 1920, 1080},
      {"1280x1440@60", 1280, 1440, 1280, 1080},  // each side on its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    NewReader();
    StartAt(c.source, Rect(1920, 1080));
    EXPECT_EQ(VideoFrameReaderRV1126HDMI::kStarted, reader_->State());
    EXPECT_EQ(c.outWidth, reader_->FrameWidth());
    EXPECT_EQ(c.outHeight, reader_->FrameHeight());
    EXPECT_TRUE(rv1126test::AllChannels());

    const std::vector<CallRecord> calls = rkmedia_test::CallLog();
    ASSERT_EQ(kBuildCalls, Names(calls));
    for (const CallRecord& r : calls)
      EXPECT_EQ(0, r.result) << r.call;
    EXPECT_EQ(static_cast<uint32_t>(c.srcWidth), calls[0].vi.width);
    EXPECT_EQ(static_cast<uint32_t>(c.srcHeight), calls[0].vi.height);
    EXPECT_EQ(static_cast<uint32_t>(c.outWidth), calls[2].venc.width);
    EXPECT_EQ(static_cast<uint32_t>(c.outHeight), calls[2].venc.height);
    EXPECT_EQ(static_cast<uint32_t>(c.srcWidth), calls[3].rga.input.width);
    EXPECT_EQ(static_cast<uint32_t>(c.srcHeight), calls[3].rga.input.height);
    EXPECT_EQ(static_cast<uint32_t>(c.outWidth), calls[3].rga.output.width);
    EXPECT_EQ(static_cast<uint32_t>(c.outHeight), calls[3].rga.output.height);
  }
}

// Without a usable source Start logs its error and changes nothing: no SDK call, the state as it
// was (initialised, or stopped after an earlier run).
TEST_F(ReaderTest, StartWithoutUsableSourceLogsAndLeavesTheState) {
  struct Case {
    const char* source;  // the bridge's text; null: no file
    bool ranBefore;      // started and stopped once before
  };
  const Case cases[] = {
      {nullptr, false},         {"0x0@60", false}, {"1920x1080@0", false}, {"1920x", false},
      {"-1920x1080@60", false}, {nullptr, true},   {"1920x1080@0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source ? c.source : "(no file)") +
                 (c.ranBefore ? " after a run" : ""));
    NewReader();
    int state = VideoFrameReaderRV1126HDMI::kInitialised;
    if (c.ranBefore) {
      StartAt("1280x720@60", Rect(1280, 720));
      reader_->Stop();
      state = VideoFrameReaderRV1126HDMI::kStopped;
      rkmedia_test::ClearCallLog();
    } else {
      reader_->SetupBuffers(2, Rect(1280, 720));
    }
    bridge_.Remove(kRV1126BridgeVideoAttribute);
    if (c.source)
      bridge_.Write(kRV1126BridgeVideoAttribute, c.source);
    sockettest::LogCapture log(talk_base::LS_INFO);
    reader_->Start();
    EXPECT_EQ(1, log.Count(kNoSource));
    EXPECT_EQ(state, reader_->State());
    EXPECT_TRUE(rkmedia_test::CallLog().empty());
    EXPECT_TRUE(rv1126test::NoChannels());
  }
}

// A frame from the encoder while both slots hold one is refused with the error line and freed by
// the callback, its media buffer given back; the ring keeps its two frames in order, and taking
// them pays the acknowledgement so that the encoder goes on.
TEST_F(ReaderTest, FrameArrivingAtAFullRingIsRefusedAndFreed) {
  StartAt("1280x720@60", Rect(1280, 720));
  ASSERT_TRUE(rv1126test::AllChannels());
  ASSERT_TRUE(Offer(100, 'a'));
  ASSERT_TRUE(Offer(200, 'b'));
  const uint64_t acks = rkmedia_test::ReceivedAckCount();
  {
    sockettest::LogCapture log(talk_base::LS_INFO);
    DeliverOne();
    EXPECT_EQ(1, log.Count(std::string(kSlotFull) + "0 has Data **********"));
  }
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
  EXPECT_EQ(acks, rkmedia_test::ReceivedAckCount());

  VSFrameBufferList* list = reader_->GetFrameBufferList();
  VSFrameBuffer* first = list->GetFirst();
  ASSERT_TRUE(Take(first));
  EXPECT_EQ(std::string(100, 'a'), Held(first));
  list->Next();
  VSFrameBuffer* second = list->GetCurrent();
  ASSERT_TRUE(Take(second));
  EXPECT_EQ(std::string(200, 'b'), Held(second));
  // Without it the encoder would wait for good.
  ASSERT_EQ(acks + 1, rkmedia_test::ReceivedAckCount());
  EXPECT_FALSE(Take(first)) << "the refused frame is not in the ring";

  // The encoder was acknowledged: its next frame is stored, byte for byte.
  DeliverOne();
  ASSERT_TRUE(Take(first));
  const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
  ASSERT_EQ(2u, units.size());
  EXPECT_EQ(units[1].size, Held(first).size());
  EXPECT_EQ(units[1].md5, talk_base::MD5(Held(first)));
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
}

// Taking from an empty ring answers false and leaves the buffer's frame as it was.
TEST_F(ReaderTest, EmptyRingLeavesTheBuffersFrame) {
  StartAt("1280x720@60", Rect(1280, 720));
  VSFrameBuffer* buffer = reader_->GetFrameBufferList()->GetFirst();
  ASSERT_NE(nullptr, buffer);
  EXPECT_FALSE(Take(buffer));
  EXPECT_EQ(nullptr, buffer->GetPacketData());

  DeliverOne();
  ASSERT_TRUE(Take(buffer));
  VSFramePacketData* packet = buffer->GetPacketData();
  ASSERT_NE(nullptr, packet);
  const VSFramePacketData before = *packet;
  const std::string bytes = Held(buffer);
  ASSERT_NE(nullptr, before.timestamp);

  EXPECT_FALSE(Take(buffer));
  packet = buffer->GetPacketData();
  ASSERT_NE(nullptr, packet);
  EXPECT_EQ(before.data, packet->data);
  EXPECT_EQ(before.size, packet->size);
  EXPECT_EQ(before.timestamp, packet->timestamp);
  EXPECT_EQ(bytes, Held(buffer));
  EXPECT_EQ(rkmedia_test::EmittedUnits()[0].md5, talk_base::MD5(bytes));
}

// The acknowledgement rule step by step, frames handed in as the SDK callback does: a stored
// frame leaves it owed, a second one back to back pays nothing, and it is paid once the producer
// has taken both; an empty frame is acknowledged at once unless one is owed already.
TEST_F(ReaderTest, AcknowledgementIsPaidWhenTheProducerHasTakenBoth) {
  const int kTake = -1;
  struct Step {
    const char* what;
    int frame;  // bytes handed in; 0 an empty frame; kTake: the producer takes one
    bool result;
    uint64_t acks;  // receivedAck calls so far
  };
  const Step steps[] = {
      {"empty frame, nothing owed: acknowledged at once", 0, false, 1},
      {"a frame: acknowledgement owed", 10, true, 1},
      {"a second frame back to back: stored, nothing paid", 20, true, 1},
      {"an empty frame while owed: nothing paid", 0, false, 1},
      {"the first taken: one slot still full", kTake, true, 1},
      {"the second taken: both free, paid", kTake, true, 2},
      {"the ring is empty", kTake, false, 2},
      {"a frame", 30, true, 2},
      {"taken: paid", kTake, true, 3},
      {"empty frame, nothing owed", 0, false, 4},
  };
  reader_->SetupBuffers(2, Rect(1280, 720));
  VSFrameBufferList* list = reader_->GetFrameBufferList();
  std::vector<size_t> expected;  // sizes in the ring, oldest first
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.frame == kTake) {
      VSFrameBuffer* buffer = list->GetCurrent();
      EXPECT_EQ(s.result, Take(buffer));
      if (s.result) {
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(expected.front(), Held(buffer).size());
        expected.erase(expected.begin());
        list->Next();
      }
    } else {
      EXPECT_EQ(s.result, Offer(s.frame, 'f'));
      if (s.result)
        expected.push_back(static_cast<size_t>(s.frame));
    }
    EXPECT_EQ(s.acks, rkmedia_test::ReceivedAckCount());
  }
}

// On the stand-in, with the encoder waiting for acknowledgements: of two frames let go, the
// second is made only once the producer took the first.
TEST_F(ReaderTest, EncoderRunsAtMostOneFrameAhead) {
  StartAt("1280x720@60", Rect(1280, 720));
  rkmedia_test::StepFrames(2);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(1, rv1126test::kWaitMs));
  ASSERT_TRUE(rkmedia_test::WaitHeldForAck(rv1126test::kWaitMs));
  EXPECT_EQ(1u, rkmedia_test::EmittedUnits().size());
  VSFrameBufferList* list = reader_->GetFrameBufferList();
  ASSERT_TRUE(Take(list->GetCurrent()));
  ASSERT_TRUE(rkmedia_test::WaitEmitted(2, rv1126test::kWaitMs));
  list->Next();
  ASSERT_TRUE(Take(list->GetCurrent()));
  const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
  ASSERT_EQ(2u, units.size());
  EXPECT_EQ(units[1].md5, talk_base::MD5(Held(list->GetCurrent())));
}

// After a build for 1920x1080 at 60 frames/s: which reported sources count as changed, and what
// is stored (the next restartRk builds for it; the switch is at normal mode, so F is half the
// stored rate).
TEST_F(ReaderTest, SourceChangeIsJudgedAndStored) {
  struct Case {
    int width, height;
    float fps;
    bool changed;
    uint32_t builtWidth, builtHeight, builtRate;  // the video input and F after restartRk
  };
  const Case cases[] = {
      {1920, 1080, 59.94f, true, 1920, 1080, 29},
      {1920, 1080, 60.004f, false, 1920, 1080, 30},  // the same to 1/100
      {1920, 1080, 60.0f, false, 1920, 1080, 30},
      {1920, 1080, 59.99f, true, 1920, 1080, 29},
      {1280, 720, 60.0f, true, 1280, 720, 30},
      {640, 480, 20.0f, true, 640, 480, 10},     // the smallest usable source
      {720, 400, 60.0f, false, 1920, 1080, 30},  // not usable: nothing stored
      {639, 480, 60.0f, false, 1920, 1080, 30},
      {1920, 1080, 19.99f, false, 1920, 1080, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
                 std::to_string(c.fps));
    NewReader();
    StartAt("1920x1080@60.000000", Rect(1920, 1080));
    ASSERT_TRUE(rv1126test::AllChannels());
    EXPECT_EQ(c.changed, reader_->isRkSourceChanged(c.width, c.height, c.fps));
    rkmedia_test::ClearCallLog();
    reader_->restartRk();
    EXPECT_TRUE(rv1126test::AllChannels());
    const std::vector<CallRecord> calls = rkmedia_test::CallLog();
    ASSERT_EQ(Concat(kTearDownCalls, kBuildCalls), Names(calls));
    const CallRecord& vi = calls[kTearDownCalls.size()];
    const CallRecord& venc = calls[kTearDownCalls.size() + 2];
    EXPECT_EQ(c.builtWidth, vi.vi.width);
    EXPECT_EQ(c.builtHeight, vi.vi.height);
    EXPECT_EQ(c.builtRate, venc.venc.dstFrameRateNum);
    // The output is not limited to the new source again.
    EXPECT_EQ(1920u, venc.venc.width);
    EXPECT_EQ(1080u, venc.venc.height);
  }
}

// OnReconfigure stores the code and passes 100 on as 0 and 101 to 103 as themselves, each with a
// null argument; other codes are only stored (Reconfigure() then does nothing).
TEST_F(ReaderTest, OnReconfigureEmitsTheProducersCodes) {
  struct Case {
    int code;
    std::vector<int> emitted;
    bool rebuildsAfter;  // Reconfigure() then rebuilds
  };
  const Case cases[] = {
      {100, {0}, false}, {101, {101}, true}, {102, {102}, false}, {103, {103}, false},
      {99, {}, false},   {104, {}, false},   {0, {}, false},
  };
  StartAt("1920x1080@60", Rect(1920, 1080));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ReconfigLog log;
    reader_->SignalFrameReaderReconfig.connect(&log, &ReconfigLog::OnReconfig);
    rkmedia_test::ClearCallLog();
    reader_->OnReconfigure(0, c.code);
    EXPECT_EQ(c.emitted, log.codes);
    EXPECT_FALSE(log.nonNullData);
    EXPECT_TRUE(rkmedia_test::CallLog().empty()) << "OnReconfigure builds nothing";
    reader_->Reconfigure();
    EXPECT_EQ(c.rebuildsAfter ? Concat(kTearDownCalls, kBuildCalls) : std::vector<std::string>(),
              Names(rkmedia_test::CallLog()));
    EXPECT_EQ(c.emitted, log.codes) << "Reconfigure emits nothing";
    EXPECT_TRUE(rv1126test::AllChannels());
  }
}

// Reconfigure(101), as a display reconfiguration's adoption calls it after new buffers: the
// pipeline torn down and built again at the new output size, without a signal; other codes do
// nothing.
TEST_F(ReaderTest, ReconfigureWithCode101Rebuilds) {
  struct Case {
    int code;
    bool rebuilds;
  };
  const Case cases[] = {{101, true}, {102, false}, {100, false}, {103, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    NewReader();
    StartAt("1920x1080@60", Rect(1920, 1080));
    ReconfigLog log;
    reader_->SignalFrameReaderReconfig.connect(&log, &ReconfigLog::OnReconfig);
    reader_->SetupBuffers(2, Rect(1280, 720));
    rkmedia_test::ClearCallLog();
    reader_->Reconfigure(c.code);
    EXPECT_TRUE(log.codes.empty());
    const std::vector<CallRecord> calls = rkmedia_test::CallLog();
    EXPECT_TRUE(rv1126test::AllChannels());
    if (!c.rebuilds) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(Concat(kTearDownCalls, kBuildCalls), Names(calls));
    for (const CallRecord& r : calls)
      EXPECT_EQ(0, r.result) << r.call;
    EXPECT_EQ(1280u, calls[kTearDownCalls.size() + 2].venc.width);
    EXPECT_EQ(720u, calls[kTearDownCalls.size() + 2].venc.height);
    // Frames flow from the new pipeline.
    DeliverOne();
    EXPECT_TRUE(Take(reader_->GetFrameBufferList()->GetFirst()));
  }
}

// The frame the old encoder left in the ring at Stop (the encoder, paced, runs one frame ahead)
// is not handed to the next run: that run's first frame is its own encoder's first, the key
// frame its stream starts with.
TEST_F(ReaderTest, AStopDropsTheOldEncodersFrameAndTheNextRunBeginsWithItsKeyFrame) {
  StartAt("1280x720@60", Rect(1280, 720));
  VSFrameBufferList* list = reader_->GetFrameBufferList();
  // The key frame is taken; the frame after it stays in the ring.
  DeliverOne();
  ASSERT_TRUE(Take(list->GetCurrent()));
  list->Next();
  DeliverOne();
  reader_->Stop();
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
  reader_->Start();
  ASSERT_TRUE(rv1126test::AllChannels());
  DeliverOne();
  VSFrameBuffer* buffer = list->GetCurrent();
  ASSERT_TRUE(Take(buffer));
  const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
  ASSERT_EQ(3u, units.size());
  ASSERT_FALSE(units[1].idr);
  ASSERT_TRUE(units[2].idr);
  EXPECT_EQ(units[2].md5, talk_base::MD5(Held(buffer)));
  EXPECT_FALSE(Take(buffer)) << "nothing else is in the ring";
}

// Stop tears a started pipeline down once; a second Stop makes no SDK call and prints nothing.
TEST_F(ReaderTest, SecondStopTearsNothingDown) {
  StartAt("1920x1080@60", Rect(1920, 1080));
  rkmedia_test::ClearCallLog();
  reader_->Stop();
  EXPECT_EQ(kTearDownCalls, Names(rkmedia_test::CallLog()));
  EXPECT_TRUE(rv1126test::NoChannels());
  EXPECT_EQ(VideoFrameReaderRV1126HDMI::kStopped, reader_->State());

  rkmedia_test::ClearCallLog();
  rv1126test::StdoutCapture out;
  reader_->Stop();
  EXPECT_EQ("", out.Take());
  EXPECT_TRUE(rkmedia_test::CallLog().empty());
  EXPECT_EQ(VideoFrameReaderRV1126HDMI::kStopped, reader_->State());
}

// restartRk, and Reconfigure(101) through it, act only while the reader is started: before Start,
// after a Start without a source and after Stop they build nothing.
TEST_F(ReaderTest, RestartWhileNotStartedDoesNothing) {
  enum When { kBeforeStart, kStartWithoutSource, kAfterStop };
  struct Case {
    const char* what;
    When when;
    int state;
  };
  const Case cases[] = {
      {"before Start", kBeforeStart, VideoFrameReaderRV1126HDMI::kInitialised},
      {"after a Start without source", kStartWithoutSource,
       VideoFrameReaderRV1126HDMI::kInitialised},
      {"after Stop", kAfterStop, VideoFrameReaderRV1126HDMI::kStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewReader();
    reader_->SetupBuffers(2, Rect(1920, 1080));
    if (c.when == kStartWithoutSource) {
      bridge_.Remove(kRV1126BridgeVideoAttribute);
      reader_->Start();
    } else if (c.when == kAfterStop) {
      StartAt("1920x1080@60", Rect(1920, 1080));
      reader_->Stop();
    }
    bridge_.Video("1920x1080@60");
    EXPECT_TRUE(reader_->isRkSourceChanged(1280, 720, 60.0f));
    rkmedia_test::ClearCallLog();
    reader_->restartRk();
    reader_->Reconfigure(101);
    EXPECT_TRUE(rkmedia_test::CallLog().empty());
    EXPECT_TRUE(rv1126test::NoChannels());
    EXPECT_EQ(c.state, reader_->State());
  }
}

// One reader at a time: while it lives the factory answers null with its error line; once it is
// gone, the factory makes one again. Other names are not the factory's.
TEST_F(ReaderTest, FactoryMakesOneReaderAtATime) {
  {
    RV1126FrameReaderAccess access;
    EXPECT_EQ(reader_.get(), access.get());
  }
  sockettest::LogCapture log(talk_base::LS_INFO);
  EXPECT_EQ(nullptr, g_RV1126HDMIVFRFactory.CreateFacility(kRV1126HDMIVideoFrameReaderName));
  EXPECT_EQ(1, log.Count(kSecondReader));
  EXPECT_EQ(nullptr, g_RV1126HDMIVFRFactory.CreateFacility("Audio_Reader_Linux"));
  EXPECT_EQ(1, log.Count(kSecondReader));

  reader_.reset();
  {
    RV1126FrameReaderAccess access;
    EXPECT_EQ(nullptr, access.get());
  }
  reader_ = rv1126test::MakeReader();
  ASSERT_TRUE(reader_);
  RV1126FrameReaderAccess access;
  EXPECT_EQ(reader_.get(), access.get());
}

// A hold keeps the reader it found: the destruction tears the pipeline down and stops the reader
// being the one at once (a later hold finds none, the factory may make the next), then waits until
// the hold goes. The held reader still answers, stopped.
TEST_F(ReaderTest, DestructionWaitsForHolds) {
  StartAt("1920x1080@60", Rect(1920, 1080));
  talk_base::Event waits(true, false);
  struct Hooks {
    ~Hooks() { SetRV1126FrameReaderHoldHooksForTest(nullptr, nullptr); }
  } hooks;
  SetRV1126FrameReaderHoldHooksForTest(nullptr, [&] { waits.Set(); });
  std::unique_ptr<RV1126FrameReaderHold> hold(new RV1126FrameReaderHold);
  ASSERT_EQ(reader_.get(), hold->get());
  std::unique_ptr<RV1126FrameReaderHold> second(new RV1126FrameReaderHold);
  talk_base::Event destroyed(true, false);
  std::thread producer([&] {
    reader_.reset();
    destroyed.Set();
  });
  const bool waiting = waits.Wait(rv1126test::kWaitMs);
  EXPECT_TRUE(waiting);
  if (waiting) {
    EXPECT_FALSE(destroyed.Wait(0));
    EXPECT_TRUE(rv1126test::NoChannels());
    {
      RV1126FrameReaderHold later;
      EXPECT_EQ(nullptr, later.get());
    }
    EXPECT_EQ(VideoFrameReaderRV1126HDMI::kStopped, hold->get()->State());
    EXPECT_FALSE(hold->get()->isRkSourceChanged(1920, 1080, 60.0f));
    rkmedia_test::ClearCallLog();
    hold->get()->restartRk();
    EXPECT_TRUE(rkmedia_test::CallLog().empty());
  }
  hold.reset();
  EXPECT_FALSE(destroyed.Wait(0)) << "one hold is left";
  second.reset();
  producer.join();
  EXPECT_TRUE(destroyed.Wait(0));
}

// Every hundredth arrival logs the window's frames per second and bit rate on the system tick:
// 100 frames whose first and last arrive one second apart give 100 frames/s, and the bytes of the
// hundred frames over 131072 as the bit rate. The window then starts again.
TEST_F(ReaderTest, StatisticsLineEveryHundredFrames) {
  pmtest::ScopedFakeTick tick(5000);
  StartAt("1280x720@60", Rect(1280, 720));
  VSFrameBufferList* list = reader_->GetFrameBufferList();
  sockettest::LogCapture log(talk_base::LS_INFO);
  const char kLine[] = "RV1126HDMI::OnImageFrame FPS:";
  for (int i = 0; i < 100; ++i) {
    if (i == 99) {
      EXPECT_EQ(0, log.Count(kLine)) << "not before the hundredth frame";
      tick.Advance(1000);
    }
    DeliverOne();
    ASSERT_TRUE(Take(list->GetCurrent()));
    list->Next();
  }
  const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
  ASSERT_EQ(100u, units.size());
  uint64_t bytes = 0;
  for (const rkmedia_test::EmittedUnit& u : units)
    bytes += u.size;

  ASSERT_EQ(1, log.Count(kLine));
  std::string line;
  for (const std::string& l : log.Lines()) {
    if (l.find(kLine) != std::string::npos)
      line = l.substr(l.find(kLine) + strlen(kLine));
  }
  double fps = 0, megabits = 0;
  char unit[8] = {0};
  ASSERT_EQ(3, sscanf(line.c_str(), "%lf bitrate:%lf%7s", &fps, &megabits, unit)) << line;
  EXPECT_DOUBLE_EQ(100.0, fps);
  EXPECT_NEAR(static_cast<double>(bytes) / 131072, megabits, 1e-4);
  EXPECT_STREQ("Mb", unit);

  // The next window counts from 0 again.
  for (int i = 0; i < 99; ++i) {
    DeliverOne();
    ASSERT_TRUE(Take(list->GetCurrent()));
    list->Next();
  }
  EXPECT_EQ(1, log.Count(kLine));
  reader_->Stop();
}

// A reader deleted while started tears its pipeline down and frees what its ring still holds
// (the leak check sees the rest).
TEST_F(ReaderTest, DeletingAStartedReaderTearsDown) {
  StartAt("1280x720@60", Rect(1280, 720));
  DeliverOne();
  ASSERT_TRUE(Offer(50, 'x'));
  reader_.reset();
  EXPECT_TRUE(rv1126test::NoChannels());
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
}

// The list walks its buffers in a circle; without buffers it hands out null and stays at 0. Its
// SetupBuffers makes the rectangle's sides (truncated) the reader's output size.
TEST_F(ReaderTest, FrameBufferListWalksItsBuffers) {
  struct Case {
    int count;
    std::vector<int> walk;  // the buffer GetCurrent gives after each Next; -1 null
  };
  const Case cases[] = {
      {2, {1, 0, 1}}, {3, {1, 2, 0}}, {1, {0, 0}}, {0, {-1, -1}}, {-1, {-1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    sockettest::LogCapture log(talk_base::LS_INFO);
    VSFrameBufferList* list = reader_->SetupBuffers(c.count, Rect(800.7f, 600.2f));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(list, reader_->GetFrameBufferList());
    EXPECT_EQ(1, log.Count("virtual bool RV1126HDMIFrameBufferList::SetupBuffers(int, PMSRect, "
                           "PMSRect): bufNum = " +
                           std::to_string(c.count) +
                           " m_pFrameReader->m_FrameWidth = 800.7"
                           " m_pFrameReader->m_FrameHeight = 600.2"));
    EXPECT_EQ(800, reader_->FrameWidth());
    EXPECT_EQ(600, reader_->FrameHeight());

    std::vector<VSFrameBuffer*> buffers;
    VSFrameBuffer* first = list->GetFirst();
    if (c.count > 0) {
      ASSERT_NE(nullptr, first);
      buffers.push_back(first);
      for (int i = 1; i < c.count; ++i) {
        list->Next();
        buffers.push_back(list->GetCurrent());
        ASSERT_NE(nullptr, buffers.back());
        for (int j = 0; j < i; ++j)
          EXPECT_NE(buffers[static_cast<size_t>(j)], buffers.back());
      }
      EXPECT_EQ(first, list->GetFirst());
    } else {
      EXPECT_EQ(nullptr, first);
    }
    EXPECT_EQ(first, list->GetCurrent());
    for (size_t i = 0; i < c.walk.size(); ++i) {
      list->Next();
      VSFrameBuffer* expected = c.walk[i] < 0 ? nullptr : buffers[static_cast<size_t>(c.walk[i])];
      EXPECT_EQ(expected, list->GetCurrent()) << "after Next " << i + 1;
    }
  }
}

// A buffer holds one frame: a new one frees the one before (the leak check sees it), the record
// follows it, and the buffer frees the last one when it goes.
TEST(RV1126HDMIFrameBufferTest, SetDataReplacesAndFreesTheFrame) {
  RV1126HDMIFrameBuffer buffer;
  EXPECT_EQ(nullptr, buffer.GetPacketData());
  EXPECT_TRUE(buffer.SetupBuffer(0));
  for (uint32_t n = 1; n <= 3; ++n) {
    unsigned char* data = new unsigned char[n * 10];
    memset(data, static_cast<int>(n), n * 10);
    uint32_t* stamp = new uint32_t(1000 + n);
    EXPECT_TRUE(buffer.SetData(data, n * 10, stamp));
    VSFramePacketData* packet = buffer.GetPacketData();
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ(data, packet->data);
    EXPECT_EQ(n * 10, packet->size);
    EXPECT_EQ(stamp, packet->timestamp);
    EXPECT_EQ(1000 + n, *packet->timestamp);
  }
}

}  // namespace video_frame_reader_rv1126_hdmi_test
