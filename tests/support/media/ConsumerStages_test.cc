// The consumer's recording stages: what the registry makes of "Default" and of each name while a
// registration lives and after it, the answers a test sets, the pass-through of each path and the
// decoder's thread life.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/media/ConsumerStages.h"

namespace consumer_stages_test {

using Calls = std::vector<std::string>;

// Every test goes through this registry, so what a registration adds must be gone when it ends;
// the checks after each registration's scope rest on that.
FacilityManager* Registry() {
  return FacilityManager::GetFacilityManager();
}

// |from| feeds |to| with records.
void Feed(VSPipelineStage* from, VSPipelineStage* to) {
  // The slot runs in the emitting thread. Slots fire in the order they were connected, so the
  // demultiplexer's output logs at the video decoder before the recorder, because the decoder was
  // fed first.
  from->SignalDataReady.connect(to, &VSPipelineStage::OnDataReady);
}

// Receives what a stage emits, in order, and answers requests with a status.
class Tail : public sigslot::has_slots<> {
 public:
  void OnData(int kind, void* record) { got.push_back({kind, record}); }
  // Writes -3 as the head's answer so a test can see that a request climbed the whole path. A null
  // request is left alone.
  void OnRequest(int, void* request) {
    if (request)
      *static_cast<int*>(request) = -3;
  }
  // Every (kind, record) pair in arrival order. Tests compare the whole vector, so an extra or
  // reordered record fails them.
  std::vector<std::pair<int, void*>> got;
};

class ConsumerStagesTest : public testing::Test {
 protected:
  // The log is shared by every double, so each test starts from an empty one.
  void SetUp() override { StageRecorder::Get().Reset(); }
  // Each test must destroy or delete every double it made before this point. Resetting afterwards
  // keeps a failed test's leftovers out of the next test.
  void TearDown() override {
    EXPECT_EQ(0, StageRecorder::Get().Live());
    StageRecorder::Get().Reset();
  }
};

// A factory that stands for the platform's own decoder.
class PlatformDecoder : public FacilityFactory {
 public:
  // Makes nothing; the tests only check which factory the registry holds under the name.
  void* CreateFacility(const std::string&) override { return nullptr; }
};

TEST_F(ConsumerStagesTest, RegistrationServesEachKindForItsLifetime) {
  // One row per kind. A category of -1 means the row is looked up by its name.
  struct Row {
    const char* what;
    int category;      // -1: by name
    const char* name;  // by name
    unsigned kind;
    const char* tag;
  };
  const Row rows[] = {
      {"video decoder", kVSVideoDecoderCategory, nullptr, kServeVideoDecoder, "vdec"},
      {"software decoder", -1, kSoftwareH264Decoder, kServeSoftwareH264, "h264"},
      {"audio decoder", kVSAudioDecoderCategory, nullptr, kServeAudioDecoder, "adec"},
      {"demultiplexer", kVSDemuxerCategory, nullptr, kServeDemuxer, "demux"},
      {"recorder", -1, kPacketFileRecorder, kServeRecorder, "rec"},
      {"yuv filter", -1, kYuvFilter, kServeFilters, "yuvfilter"},
      {"i420 filter", -1, kI420ShaderInputFilter, kServeFilters, "i420filter"},
  };
  auto make = [](const Row& row) {
    return row.category >= 0 ? Registry()->CreateFacility(row.category)
                             : Registry()->CreateFacility(row.name);
  };
  // Each row goes through three phases. The other kinds alone must not serve it, its own
  // registration must make and free it, and after that registration nothing must serve it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    {
      // Only the kinds asked for are served.
      ConsumerStagesRegistration others(kServeAllConsumerStages & ~row.kind);
      // With every other kind registered, this row's category or name still yields null. No kind
      // answers for another's lookup.
      EXPECT_EQ(nullptr, make(row));
    }
    {
      ConsumerStagesRegistration registration(row.kind);
      void* made = make(row);
      ASSERT_NE(nullptr, made);
      // Only a double that is still alive is found, so this also shows the made object is the
      // double logging under the row's tag.
      ConsumerStageDouble* found = ConsumerStageDouble::Find(row.tag);
      ASSERT_NE(nullptr, found);
      // The demultiplexer's audio stage counts as a double of its own.
      EXPECT_EQ(row.kind == kServeDemuxer ? 2 : 1, StageRecorder::Get().Live());
      // Freed as the consumer frees each kind.
      if (row.kind == kServeVideoDecoder || row.kind == kServeSoftwareH264)
        static_cast<VSVideoDecoder*>(made)->Destroy(true);
      else if (row.kind == kServeAudioDecoder)
        static_cast<VSAudioDecoder*>(made)->Destroy(true);
      else if (row.kind == kServeDemuxer)
        static_cast<VSDemuxer*>(made)->Destroy(true);
      else if (row.kind == kServeRecorder)
        static_cast<VSRecorder*>(made)->Destroy(true);
      else
        delete static_cast<VSFilter*>(made);
      // Destroy(true) or delete has removed the double from the table of live doubles by the time
      // it returns.
      EXPECT_EQ(nullptr, ConsumerStageDouble::Find(row.tag));
    }
    // The registration's destructor has withdrawn its factory.
    EXPECT_EQ(nullptr, make(row));
  }
  // The log is never taken inside the loop, so it holds all seven rows. The first row's decoder
  // was never started, and its deletion is the first entry.
  const Calls freed = StageRecorder::Get().Take();
  EXPECT_EQ("vdec:Deleted", freed.front());
  EXPECT_EQ("i420filter:Deleted", freed.back());
}

TEST_F(ConsumerStagesTest, PlatformDecoderIsSetAsideAndComesBack) {
  PlatformDecoder platform;
  // Registered under category 12 and the software decoder's name, as the platform would.
  ASSERT_TRUE(
      Registry()->RegisterFactory(kVSVideoDecoderCategory, kSoftwareH264Decoder, &platform));
  {
    ConsumerStagesRegistration registration(kServeSoftwareH264);
    // While the registration lives, the name resolves to the registration's factory, not the
    // platform's.
    EXPECT_NE(&platform, Registry()->GetFacilityFactory(kSoftwareH264Decoder));
    // The platform's decoder no longer answers for the category either.
    EXPECT_EQ(nullptr, Registry()->CreateFacility(kVSVideoDecoderCategory));
    VSVideoDecoder* decoder =
        static_cast<VSVideoDecoder*>(Registry()->CreateFacility(kSoftwareH264Decoder));
    ASSERT_NE(nullptr, decoder);
    decoder->Destroy(true);
  }
  // The registration's destructor gives the name back to the set-aside factory.
  EXPECT_EQ(&platform, Registry()->GetFacilityFactory(kSoftwareH264Decoder));
  // Leaves the registry as the test found it.
  Registry()->UnregisterFactory(kVSVideoDecoderCategory, kSoftwareH264Decoder);
}

TEST_F(ConsumerStagesTest, RefusalsAndAnswers) {
  ConsumerStagesRegistration registration;
  VSAudioDecoder* decoder =
      static_cast<VSAudioDecoder*>(Registry()->CreateFacility(kVSAudioDecoderCategory));
  ASSERT_NE(nullptr, decoder);
  PMDictionary config;
  config["PM_VS_CONFIG_AudioCodecID"] = PMObj(15u);
  // Unset: not current, adoptable, adopted.
  EXPECT_FALSE(decoder->IsCurrentConfig(config));
  EXPECT_TRUE(decoder->CanAdoptConfig(config));
  EXPECT_TRUE(decoder->AdoptConfig(config));
  EXPECT_EQ(15u, static_cast<unsigned int>(
                     ConsumerStageDouble::Find("adec")->adopted()["PM_VS_CONFIG_AudioCodecID"]));
  EXPECT_TRUE(decoder->Suspend());
  EXPECT_TRUE(decoder->IsSuspended());
  StageRecorder& log = StageRecorder::Get();
  log.SetAnswer("adec:IsCurrentConfig", true);
  log.SetAnswer("adec:CanAdoptConfig", false);
  // Init, Resume, Repair and AdoptConfig now answer false. Suspend was not refused, so it still
  // answers true at the later call.
  for (const char* op : {"Init", "Resume", "Repair", "AdoptConfig"})
    log.Refuse(std::string("adec:") + op);
  // A refusal beats an answer set to true.
  log.SetAnswer("adec:Repair", true);
  VSAudioConfig record;
  record.sampleRate = 44100;
  // Init answers false, yet the record is still kept: audioConfig() later reads 44100.
  EXPECT_FALSE(decoder->Init(record));
  EXPECT_TRUE(decoder->IsCurrentConfig(config));
  EXPECT_FALSE(decoder->CanAdoptConfig(config));
  EXPECT_FALSE(decoder->AdoptConfig(config));
  // A refused Resume leaves the decoder suspended.
  EXPECT_FALSE(decoder->Resume());
  EXPECT_TRUE(decoder->IsSuspended());
  EXPECT_FALSE(decoder->Repair());
  EXPECT_TRUE(decoder->Suspend());
  EXPECT_EQ(44100u, ConsumerStageDouble::Find("adec")->audioConfig().sampleRate);
  decoder->Destroy(true);
  // Every operation is logged even when refused, in call order. IsSuspended is not logged, and
  // Destroy logs before the deletion.
  EXPECT_EQ(
      (Calls{"adec:IsCurrentConfig", "adec:CanAdoptConfig", "adec:AdoptConfig", "adec:Suspend",
             "adec:Init", "adec:IsCurrentConfig", "adec:CanAdoptConfig", "adec:AdoptConfig",
             "adec:Resume", "adec:Repair", "adec:Suspend", "adec:Destroy", "adec:Deleted"}),
      log.Take());
}

// Records go down and requests up through each double; the demultiplexer splits by kind; the
// recorder keeps what it gets; a status report reaches the owner.
TEST_F(ConsumerStagesTest, PathsPassRecordsAndRequests) {
  ConsumerStagesRegistration registration;
  VSDemuxer* demux = static_cast<VSDemuxer*>(Registry()->CreateFacility(kVSDemuxerCategory));
  VSVideoDecoder* video =
      static_cast<VSVideoDecoder*>(Registry()->CreateFacility(kVSVideoDecoderCategory));
  VSAudioDecoder* audio =
      static_cast<VSAudioDecoder*>(Registry()->CreateFacility(kVSAudioDecoderCategory));
  VSRecorder* recorder = static_cast<VSRecorder*>(Registry()->CreateFacility(kPacketFileRecorder));
  ASSERT_TRUE(demux && video && audio && recorder);
  // The demultiplexer owns this stage; it is freed with the demultiplexer, never on its own.
  VSPipelineStage* demuxAudio = demux->GetAudioStage();
  ASSERT_NE(nullptr, demuxAudio);
  Tail videoTail, audioTail, head;
  Feed(demux, video);
  Feed(demux, recorder);
  Feed(demuxAudio, audio);
  video->SignalDataReady.connect(&videoTail, &Tail::OnData);
  audio->SignalDataReady.connect(&audioTail, &Tail::OnData);
  // Requests climb from the video decoder to the demultiplexer and on to head, which answers -3.
  video->SignalDataRequest.connect(static_cast<VSPipelineStage*>(demux),
                                   &VSPipelineStage::OnDataRequest);
  demux->SignalDataRequest.connect(&head, &Tail::OnRequest);
  struct Status : public sigslot::has_slots<> {
    void On(void* stage, int status) { reports.push_back({stage, status}); }
    std::vector<std::pair<void*, int>> reports;
  } status;
  video->SignalComponentStatus.connect(&status, &Status::On);
  // Starts the decoder's worker. Take then drops whatever starting logged, so the checks below see
  // only the data path.
  video->Start();
  StageRecorder::Get().Take();

  // The records are addresses of locals. The doubles pass the pointers through, so the tails can
  // compare addresses.
  int v = 1, a = 2;
  demux->OnDataReady(VS_MEDIA_VIDEO, &v);
  demux->OnDataReady(VS_MEDIA_AUDIO, &a);
  // The recorder also got the video record, but it has no tail; only its log entry shows it.
  EXPECT_EQ((std::vector<std::pair<int, void*>>{{VS_MEDIA_VIDEO, &v}}), videoTail.got);
  EXPECT_EQ((std::vector<std::pair<int, void*>>{{VS_MEDIA_AUDIO, &a}}), audioTail.got);
  // The log names kinds by number: the video record logs as data0 and the audio one as data1.
  EXPECT_EQ((Calls{"demux:data0", "vdec:data0", "rec:data0", "demux:data1", "demuxaudio:data1",
                   "adec:data1"}),
            StageRecorder::Get().Take());
  // The render's request reaches the head of the path, and its answer comes back.
  EXPECT_EQ(-3, ConsumerStageDouble::Find("vdec")->Request(VS_MEDIA_VIDEO));
  // Both reports arrive synchronously, in order, each carrying the decoder as a pipeline-stage
  // pointer.
  ConsumerStageDouble::Find("vdec")->Report(1006);
  ConsumerStageDouble::Find("vdec")->Report(1007);
  EXPECT_EQ((std::vector<std::pair<void*, int>>{{static_cast<VSPipelineStage*>(video), 1006},
                                                {static_cast<VSPipelineStage*>(video), 1007}}),
            status.reports);

  // The video decoder logs PreStop and its worker's WorkStop but no Destroy entry, unlike the
  // other three kinds.
  video->PreStop();
  video->Destroy(true);
  audio->Destroy(true);
  recorder->Destroy(true);
  // The audio stage is a member, so its deletion is logged before the demultiplexer's own.
  demux->Destroy(true);
  EXPECT_EQ(
      (Calls{"vdec:PreStop", "vdec:WorkStop", "vdec:Deleted", "adec:Destroy", "adec:Deleted",
             "rec:Destroy", "rec:Deleted", "demux:Destroy", "demuxaudio:Deleted", "demux:Deleted"}),
      StageRecorder::Get().Take());
}

TEST_F(ConsumerStagesTest, DecoderAnswersTheImageSetBeforeItWasMade) {
  ConsumerStagesRegistration registration(kServeVideoDecoder);
  VSVideoDecoder* before =
      static_cast<VSVideoDecoder*>(Registry()->CreateFacility(kVSVideoDecoderCategory));
  ImageData image;
  image.width = 1280;
  image.height = 720;
  image.pixelFormat = 4;
  // Only decoders made after this call get the image; the registration keeps its own copy, so the
  // local can go.
  registration.SetDecoderImage(image);
  VSVideoDecoder* after =
      static_cast<VSVideoDecoder*>(Registry()->CreateFacility(kVSVideoDecoderCategory));
  // Made before the image was set, so it answers null.
  EXPECT_EQ(nullptr, before->GetRenderingImage());
  ASSERT_NE(nullptr, after->GetRenderingImage());
  EXPECT_EQ(1280.0f, after->GetRenderingImage()->width);
  EXPECT_EQ(4u, after->GetRenderingImage()->pixelFormat);
  before->Destroy(true);
  after->Destroy(true);
}

// A record blocked in a double's data path waits for its PreStop and then goes no further; a
// bounded block in an operation ends by itself and the operation goes on.
TEST_F(ConsumerStagesTest, BlockedOperationsEndByPreStopOrTheirBound) {
  ConsumerStagesRegistration registration(kServeVideoDecoder);
  VSVideoDecoder* video =
      static_cast<VSVideoDecoder*>(Registry()->CreateFacility(kVSVideoDecoderCategory));
  ASSERT_NE(nullptr, video);
  Tail tail;
  video->SignalDataReady.connect(&tail, &Tail::OnData);
  ConsumerStageDouble* vdec = ConsumerStageDouble::Find("vdec");
  // No bound: only PreStop or Release ends this wait.
  vdec->BlockIn("data", -1);
  int v = 1;
  // The push blocks, so it runs on another thread to keep the test's thread free to call PreStop.
  std::thread pusher([video, &v] { video->OnDataReady(VS_MEDIA_VIDEO, &v); });
  // Waits until the record is inside the wait, so PreStop ends a wait that has begun instead of
  // racing the push.
  ASSERT_TRUE(vdec->WaitBlocked(10000));
  video->PreStop();
  // Returns only because PreStop ended the pusher's wait.
  pusher.join();
  EXPECT_TRUE(tail.got.empty()) << "the record PreStop freed goes no further";
  EXPECT_EQ((Calls{"vdec:data0", "vdec:PreStop"}), StageRecorder::Get().Take());

  // A bound of 50 ms: Suspend ends its wait on its own and then goes on as usual, answering true
  // and marking the decoder suspended.
  vdec->BlockIn("Suspend", 50);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(video->Suspend());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_TRUE(video->IsSuspended());
  video->Destroy(true);
}

}  // namespace consumer_stages_test
