// The stage and streamer bases: how stages are wired, what a stage that overrides nothing does,
// and the streamer's board as the stages find it.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamCommon/PMVideoStreamer.h"
#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamProducer/VSAudioEncoder.h"
#include "PMVideoStream/VideoStreamProducer/VSAudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VSTransmitter.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"
#include "common/FacilityManager.h"
#include "common/PMPropertySheet.h"
#include "common/PMStream.h"
#include "tests/support/videostream/BareFrameReader.h"

namespace vs_pipeline_stage_test {

// A request as the producer's readers make it: the first word is the status.
struct Request {
  // A handler that refuses writes -1 here; 0 means no stage refused.
  int status = 0;
};

// A stage of a test chain: records what reaches it, passes records down and requests up, and
// refuses requests when told to.
class ChainStage : public VSPipelineStage {
 public:
  // The log vector is borrowed and must outlive the stage.
  explicit ChainStage(std::string name, std::vector<std::string>* log) : name_(name), log_(log) {}
  void OnDataReady(int kind, void* record) override {
    log_->push_back(name_ + " data " + std::to_string(kind));
    // Re-emits the same kind and record pointer, so the next stage sees exactly what this one got.
    SignalDataReady(kind, record);
  }
  void OnDataRequest(int kind, void* request) override {
    log_->push_back(name_ + " request " + std::to_string(kind));
    // A refusal writes a status only when there is a request object, and in either case the
    // request goes no further up.
    if (refuse_) {
      if (request)
        static_cast<Request*>(request)->status = -1;
      return;
    }
    SignalDataRequest(kind, request);
  }
  void OnServiceRequest(std::string, void**) override {}
  bool refuse_ = false;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// Stages that override nothing optional.
class BareStage : public VSPipelineStage {
 public:
  void OnDataReady(int, void*) override {}
  void OnDataRequest(int, void*) override {}
  void OnServiceRequest(std::string, void**) override {}
};

// Records the reconfiguration events it receives and counts InitAbility calls, so a test can see
// what Init(frameReader) does.
class BareVideoReader : public VSVideoReader {
 public:
  void Start() override {}
  void Destroy(bool) override {}
  bool IsSuspended() override { return false; }
  void OnFrameReaderReconfig(int event, void*) override { events.push_back(event); }
  void InitAbility() override { ++abilityCalls; }
  std::vector<int> events;
  int abilityCalls = 0;
};

class BareAudioReader : public VSAudioReader {
 public:
  using VSAudioReader::Init;
  bool Init(AudioReader*) override { return true; }
  bool IsSuspended() override { return false; }

 protected:
  void DoWork() override {}
};

class BareTransmitter : public VSTransmitter {
 public:
  bool Init() override { return true; }
};

class BareStreamer : public PMVideoStreamer {
 public:
  using PMVideoStreamer::Init;
  using PMVideoStreamer::Resume;
  using PMVideoStreamer::Suspend;
  bool Init(void*, void*) override { return true; }
  void AddStreamHub(PMStreamHub*) override {}
  void Start() override {}
  void Stop() override {}
  bool IsSuspended() override { return false; }
};

class BareAudioEncoder : public VSAudioEncoder {
 public:
  void Start() override {}
  void Destroy(bool) override {}
  void OnAudioReconfig(int, void*) override {}
  void OnDataReady(int, void*) override {}
  void OnDataRequest(int, void*) override {}
  void OnServiceRequest(std::string, void**) override {}
};

using vstest::BareFrameReader;

// Reader -> middle -> sink for data, and the reverse for requests, as a streamer wires them: the
// reader's requests reach a handler standing for the streamer.
struct Chain {
  // Declared first so the log is built before the stages that hold its address and destroyed after
  // them.
  std::vector<std::string> log;
  ChainStage reader{"reader", &log};
  ChainStage middle{"middle", &log};
  ChainStage sink{"sink", &log};
  ChainStage streamer{"streamer", &log};
  // The streamer stage has no outgoing connections, so a request stops there.
  Chain() {
    reader.SignalDataReady.connect(&middle, &ChainStage::OnDataReady);
    middle.SignalDataReady.connect(&sink, &ChainStage::OnDataReady);
    sink.SignalDataRequest.connect(&middle, &ChainStage::OnDataRequest);
    middle.SignalDataRequest.connect(&reader, &ChainStage::OnDataRequest);
    reader.SignalDataRequest.connect(&streamer, &ChainStage::OnDataRequest);
  }
};

TEST(VSPipelineStageTest, DataRunsDownAndRequestsRunUp) {
  Chain chain;
  int record = 7;
  chain.reader.OnDataReady(VS_MEDIA_AUDIO, &record);
  Request request;
  chain.sink.OnDataRequest(VS_MEDIA_VIDEO, &request);
  // VS_MEDIA_AUDIO is logged as 1 and VS_MEDIA_VIDEO as 0. The request passes all four handlers,
  // and its status stays 0 because none refuses.
  const std::vector<std::string> expected = {
      "reader data 1",    "middle data 1",    "sink data 1",       "sink request 0",
      "middle request 0", "reader request 0", "streamer request 0"};
  EXPECT_EQ(expected, chain.log);
  EXPECT_EQ(0, request.status);
}

TEST(VSPipelineStageTest, ARefusalIsANegativeStatusAndANullRequestIsValid) {
  Chain chain;
  chain.streamer.refuse_ = true;
  Request request;
  // The refusal at the top is seen by the caller because the one Request object travels up by
  // pointer.
  chain.sink.OnDataRequest(VS_MEDIA_VIDEO, &request);
  EXPECT_EQ(-1, request.status);
  // A null request only asks the handler to act: it travels the same way and nothing is written.
  chain.log.clear();
  chain.sink.OnDataRequest(VS_MEDIA_VIDEO, nullptr);
  // The four entries are sink, middle, reader and streamer.
  EXPECT_EQ(4u, chain.log.size());
  EXPECT_EQ("streamer request 0", chain.log.back());
}

TEST(VSPipelineStageTest, AStageDeletedWhileConnectedIsDisconnected) {
  std::vector<std::string> log;
  ChainStage reader("reader", &log);
  std::unique_ptr<ChainStage> middle(new ChainStage("middle", &log));
  ChainStage sink("sink", &log);
  reader.SignalDataReady.connect(middle.get(), &ChainStage::OnDataReady);
  middle->SignalDataReady.connect(&sink, &ChainStage::OnDataReady);
  sink.SignalDataRequest.connect(middle.get(), &ChainStage::OnDataRequest);
  // Deleting a sigslot has_slots object drops its connections in both directions, so the log gets
  // no "middle" entries afterwards.
  middle.reset();
  // Under ASan a call into the deleted stage would be a use after free.
  reader.OnDataReady(VS_MEDIA_VIDEO, nullptr);
  sink.OnDataRequest(VS_MEDIA_VIDEO, nullptr);
  EXPECT_EQ((std::vector<std::string>{"reader data 0", "sink request 0"}), log);
}

TEST(VSPipelineStageTest, DefaultBodies) {
  BareStage stage;
  BareVideoReader video;
  // Made with new and ended with Destroy(false) at the end of the test, not with delete.
  BareAudioReader* audio = new BareAudioReader();
  BareStreamer streamer;
  PMDictionary config;
  config["PM_VS_CONFIG_VideoWidth"] = PMObj(1280u);
  config["PM_VS_CONFIG_VideoHeight"] = PMObj(720u);

  struct Case {
    const char* what;
    std::function<bool()> holds;
  };
  // The lambdas capture by reference and run in list order. The last case therefore checks that
  // none of the configuration calls before it changed the dictionary.
  const std::vector<Case> cases = {
      {"stage Init false", [&] { return !stage.Init(); }},
      {"IsCurrentConfig false", [&] { return !stage.IsCurrentConfig(config); }},
      {"CanAdoptConfig false", [&] { return !stage.CanAdoptConfig(config); }},
      {"AdoptConfig false", [&] { return !stage.AdoptConfig(config); }},
      {"ChangeAdoptConfig false", [&] { return !stage.ChangeAdoptConfig(config); }},
      {"Repair true", [&] { return stage.Repair(); }},
      {"video reader Init() false", [&] { return !video.Init(); }},
      {"video reader Suspend false", [&] { return !video.Suspend(); }},
      {"video reader Resume false", [&] { return !video.Resume(); }},
      {"video reader ConnectUpStream false", [&] { return !video.ConnectUpStream(nullptr); }},
      {"audio reader Init() false", [&] { return !audio->Init(); }},
      {"audio reader Suspend false", [&] { return !audio->Suspend(); }},
      {"audio reader Resume false", [&] { return !audio->Resume(); }},
      {"audio reader ConnectUpStream false",
       [&] { return !audio->ConnectUpStream(nullptr, nullptr); }},
      {"audio reader configuration is its member",
       [&] { return audio->GetAudioConfig() != nullptr && audio->GetAudioConfig()->codec == 0; }},
      {"streamer Init() false", [&] { return !streamer.Init(); }},
      {"streamer Suspend false", [&] { return !streamer.Suspend(); }},
      {"streamer Resume false", [&] { return !streamer.Resume(); }},
      {"streamer Command -1",
       [&] { return streamer.Command("PM_VS_CMD_DisplayReconfig", config, nullptr) == -1; }},
      {"streamer GetComponent null", [&] { return streamer.GetComponent("gate") == nullptr; }},
      {"streamer ConnectUpStream false",
       [&] { return !streamer.ConnectUpStream(nullptr, nullptr); }},
      {"streamer requires the command service",
       [&] { return streamer.GetRequiredCommunicationServices() == 0x1000000u; }},
      {"configuration untouched", [&] { return config.size() == 2; }},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(c.holds()) << c.what;
  audio->Destroy(false);
}

TEST(VSPipelineStageTest, PassThroughStagesReEmitWithTheSameArguments) {
  BareVideoReader video;
  BareTransmitter transmitter;
  std::vector<std::string> log;
  ChainStage after("after", &log);
  ChainStage before("before", &log);
  // Each pass connects a different stage to the same two loggers, so the log holds only the
  // current stage's output. 17 is the combined flags passed through unchanged.
  for (VSPipelineStage* stage : std::vector<VSPipelineStage*>{&video, &transmitter}) {
    log.clear();
    stage->SignalDataReady.connect(&after, &ChainStage::OnDataReady);
    stage->SignalDataRequest.connect(&before, &ChainStage::OnDataRequest);
    Request request;
    stage->OnDataReady(VS_MEDIA_AUDIO | VS_MEDIA_RECONFIGURED, nullptr);
    stage->OnDataRequest(VS_MEDIA_VIDEO, &request);
    EXPECT_EQ((std::vector<std::string>{"after data 17", "before request 0"}), log);
  }
}

TEST(VSPipelineStageTest, CommandServiceProviderKeepsOnlyTheCommandService) {
  BareStreamer streamer;
  int first = 1, second = 2;
  EXPECT_TRUE(streamer.SetCommunicationServiceProvider("PMCom_CommandService", &first));
  EXPECT_EQ(&first, streamer.GetCommandService());
  // Only a provider named "PMCom_CommandService" is taken. Any other name returns false and leaves
  // the stored command service as it was.
  EXPECT_FALSE(streamer.SetCommunicationServiceProvider("PMCom_DataService", &second));
  EXPECT_EQ(&first, streamer.GetCommandService());
}

TEST(VSPipelineStageTest, VideoReaderFollowsItsFrameReader) {
  BareFrameReader frames;
  {
    BareVideoReader reader;
    // Init with a frame reader calls InitAbility once, keeps the reader, and connects its
    // reconfiguration signal to OnFrameReaderReconfig.
    EXPECT_TRUE(reader.Init(&frames));
    EXPECT_EQ(1, reader.abilityCalls);
    EXPECT_EQ(&frames, reader.GetVideoFrameReader());
    frames.SignalFrameReaderReconfig(101, nullptr);
    EXPECT_EQ(std::vector<int>{101}, reader.events);

    // A null reader is kept and connects nothing.
    BareVideoReader none;
    EXPECT_TRUE(none.Init(nullptr));
    EXPECT_EQ(nullptr, none.GetVideoFrameReader());
    // This event reaches `reader`, which is still alive, but not `none`, which connected nothing.
    frames.SignalFrameReaderReconfig(0, nullptr);
    EXPECT_TRUE(none.events.empty());
  }
  // The readers are gone: the signal reaches nobody (ASan would see a call into them).
  frames.SignalFrameReaderReconfig(102, nullptr);
}

TEST(VSPipelineStageTest, AudioEncoderCopiesTheEightWords) {
  BareAudioEncoder encoder;
  VSAudioConfig config;
  config.codec = 15;
  config.sampleRate = 48000;
  config.bitsPerSample = 16;
  config.channels = 2;
  config.bytesPerSample = 2;
  config.frameSize = 1024;
  config.integerSamples = 1;
  config.reserved = 9;
  encoder.SetAudioConfig(&config);
  // A null configuration is ignored: the values set first are still reported byte for byte,
  // reserved field included.
  encoder.SetAudioConfig(nullptr);
  EXPECT_EQ(0, memcmp(&config, &encoder.GetAudioConfig(), sizeof(config)));
}

TEST(VSBulletinBoardTest, InitialValuesAndTheSheetItOwns) {
  VSBulletinBoard board;
  EXPECT_EQ(nullptr, board.m_FeatureBoard);
  EXPECT_EQ(0u, board.m_AudioClock);
  EXPECT_EQ(0u, board.m_VideoClock);
  EXPECT_EQ(&VSDefaultAlloc, board.m_Alloc);
  EXPECT_EQ(&VSDefaultFree, board.m_Free);
  EXPECT_EQ(0u, board.m_Reserved1);
  EXPECT_EQ(27u, board.m_Reserved2);
  EXPECT_EQ(32u, board.m_ScaleInfoWord);
  const VSAudioConfig zero = VSAudioConfig();
  EXPECT_EQ(0, memcmp(&zero, &board.m_AudioConfig, sizeof(zero)));
  EXPECT_EQ(0u, board.m_RenderFlag);
  EXPECT_EQ(1u, board.m_Reserved3);
  EXPECT_EQ(nullptr, board.m_MediaClock);
  EXPECT_EQ(nullptr, board.m_PropertySheet);
  // m_Alloc and m_Free are used as a pair; a block from one is released through the other.
  void* bytes = board.m_Alloc(16);
  ASSERT_NE(nullptr, bytes);
  board.m_Free(bytes);

  // Deleted with the board: LeakSanitizer would report it otherwise.
  VSBulletinBoard* owner = new VSBulletinBoard();
  // The sheet is handed to the board by raw pointer; deleting the board deletes it.
  owner->m_PropertySheet = new PMPropertySheet();
  owner->m_PropertySheet->SetProperty("PM_VS_VideoStreamConfig", PMObj(1));
  delete owner;
}

// A stage that looks its board up in Init, as every stage does.
class BoardStage : public BareStage {
 public:
  bool Init() override {
    // Looks up the board registered for the calling thread, so it finds one only on a thread that
    // registered one.
    board = VSBulletinBoard::FromThread();
    return board != nullptr;
  }
  VSBulletinBoard* board = nullptr;
};

TEST(VSBulletinBoardTest, StagesFindTheBoardOnlyOnTheRegisteringThread) {
  VSBulletinBoard board;
  FacilityManager* facilities = FacilityManager::GetFacilityManager();
  ASSERT_TRUE(facilities->RegisterThreadFacility("VS_BulletinBoard", &board));
  BoardStage here;
  EXPECT_TRUE(here.Init());
  EXPECT_EQ(&board, here.board);
  BoardStage there;
  bool found = true;
  // `found` and `there` are written on the other thread and read only after join.
  std::thread other([&] { found = there.Init(); });
  other.join();
  EXPECT_FALSE(found);
  EXPECT_EQ(nullptr, there.board);
  EXPECT_TRUE(facilities->UnregisterThreadFacility("VS_BulletinBoard"));
  BoardStage after;
  // After unregistering, even the registering thread finds no board.
  EXPECT_FALSE(after.Init());
}

}  // namespace vs_pipeline_stage_test
