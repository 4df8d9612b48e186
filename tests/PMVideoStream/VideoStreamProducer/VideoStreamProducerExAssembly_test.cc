// The producer's assembly: which stages each configuration makes, in which order, how they are
// wired (a record pushed through shows it), what is logged, and that a failed build leaves
// nothing behind.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamProducer/VSAudioReaderPassive.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReaderVideoPacket.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExFactory.h"
#include "tests/support/media/QuietAudioSource.h"
#include "tests/support/media/RecordingStages.h"
#include "tests/support/videostream/BareFrameReader.h"
#include "tests/support/videostream/ProducerTestSupport.h"

namespace video_stream_producer_ex_assembly_test {

using producertest::FeatureBoards;
using producertest::LogLines;
using producertest::ProducerRecorder;
using producertest::ProducerSettings;
using Calls = std::vector<std::string>;

// The factory hands back a void*, so it is read as the PMVideoStreamer it is requested as before
// the downcast to the producer. The factory gives nullptr for any other name, as the factory test
// below shows.
VideoStreamProducerEx* MakeProducer() {
  return static_cast<VideoStreamProducerEx*>(static_cast<PMVideoStreamer*>(
      VideoStreamProducerExFactory::g_VSProducerFactory.CreateFacility("VideoStreamer_Producer")));
}

// One configuration of the producer and what it must lead to. The two call lists and the two log
// lists are compared exactly and in order against what the recording stages saw.
struct AssemblyCase {
  const char* name;
  // Properties of the feature sheet (stage names) and settings (config-only keys).
  std::vector<std::pair<std::string, std::string>> sheet;
  std::vector<std::pair<std::string, std::string>> settings;
  // Recorder call names, such as "areader:Init", that the recording stages are made to fail before
  // the producer is built.
  std::vector<std::string> refuse;
  bool initResult;
  Calls initCalls;                     // what the doubles saw during Init
  Calls videoPath;                     // stages a video record passes, after Init
  Calls audioPath;                     // stages an audio record passes
  std::vector<std::string> logged;     // texts logged during Init
  std::vector<std::string> notLogged;  // texts not logged
  // Stream bits after Init: 1 for video alone, 3 when the audio reader exists too (bit 2 is
  // checked against the audio reader below), 7 in the full chain, and 0 after a failed build.
  uint32_t streams;
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const AssemblyCase& c, std::ostream* os) {
  *os << c.name;
}

const std::pair<std::string, std::string> kRecReaders[] = {
    {"PM_VSP_VSVideoReader_Name", kRecVideoReader},
    {"PM_VSP_VSAudioReader_Name", kRecAudioReader}};

// Builds a feature sheet that always starts with the two recording readers. With noEncoders, both
// encoder names are set empty, so no encoder stage is made. The extra pairs go last, so they are
// set after everything else in the loop of the test body.
std::vector<std::pair<std::string, std::string>> With(
    std::vector<std::pair<std::string, std::string>> extra,
    bool noEncoders = true) {
  std::vector<std::pair<std::string, std::string>> sheet(std::begin(kRecReaders),
                                                         std::end(kRecReaders));
  if (noEncoders) {
    sheet.push_back({"PM_VSP_VSVideoEncoder_Name", ""});
    sheet.push_back({"PM_VSP_VSAudioEncoder_Name", ""});
  }
  sheet.insert(sheet.end(), extra.begin(), extra.end());
  return sheet;
}

// Reading the rows: a failed Init always ends with "vreader:Destroy" and 0 streams. "Default" or
// "" for the main transmitter makes none, while an unknown name fails the build. Extra transmitter
// 2 is left out without extra 1. An extra transmitter whose Init fails is dropped without failing
// the build. In the full chain the filter from the settings reaches the encoder before its Init,
// and each record passes encoder, muxer and transmitter. Records are tagged data0 for video and
// data1 for audio.
const AssemblyCase kCases[] = {
    {"NoAudio",
     With({}),
     {{"PM_VSP_VSAudio_Name", ""}},
     {},
     true,
     {"vreader:Init"},
     {},
     {},
     {},
     {"config audio reader failed!!!"},
     1},
    {"AudioReaderFailsVideoOnly",
     With({}),
     {},
     {"areader:Init"},
     true,
     {"vreader:Init", "areader:Init"},
     {},
     {},
     {"config audio reader failed!!!"},
     {"Config reader stage failed!!!"},
     1},
    {"VideoReaderFails",
     With({}),
     {},
     {"vreader:Init"},
     false,
     {"vreader:Init", "vreader:Destroy"},
     {},
     {},
     {"config video reader failed!!!", "Config reader stage failed!!!"},
     {},
     0},
    {"EncoderDefaultFails",
     With({{"PM_VSP_VSAudioEncoder_Name", ""}}, false),
     {},
     {},
     false,
     {"vreader:Init", "areader:Init", "vreader:Destroy"},
     {},
     {},
     {"config video encodder failed!!!", "Config encoder stage failed!!!"},
     {},
     0},
    {"MainTransmitterDefaultIsNone",
     With({{"PM_VSP_VSMainTransmitter_Name", "Default"}}),
     {},
     {},
     true,
     {"vreader:Init", "areader:Init"},
     {},
     {},
     {},
     {},
     3},
    {"MainTransmitterEmptyIsNone",
     With({{"PM_VSP_VSMainTransmitter_Name", ""}}),
     {},
     {},
     true,
     {"vreader:Init", "areader:Init"},
     {},
     {},
     {},
     {},
     3},
    {"MainTransmitterUnknownFails",
     With({{"PM_VSP_VSMainTransmitter_Name", "No_Such_Stage"}}),
     {},
     {},
     false,
     {"vreader:Init", "areader:Init", "vreader:Destroy"},
     {},
     {},
     {"Config transmitter stage failed!!!"},
     {},
     0},
    {"MainTransmitterTakesTheData",
     With({{"PM_VSP_VSMainTransmitter_Name", kRecMainTransmitter}}),
     {},
     {},
     true,
     {"vreader:Init", "areader:Init", "main:Init"},
     {"main:data0"},
     {"main:data1"},
     {},
     {},
     3},
    {"MainTransmitterInitFails",
     With({{"PM_VSP_VSMainTransmitter_Name", kRecMainTransmitter}}),
     {},
     {"main:Init"},
     false,
     {"vreader:Init", "areader:Init", "main:Init", "vreader:Destroy"},
     {},
     {},
     {"Config transmitter stage failed!!!"},
     {},
     0},
    {"ExtraTwoWithoutOneIsNotMade",
     With({{"PM_VSP_VSExtransmitter_Name2", kRecExtraTransmitter2}}),
     {},
     {},
     true,
     {"vreader:Init", "areader:Init"},
     {},
     {},
     {},
     {},
     3},
    {"ExtraTransmittersGetTheDataToo",
     With({{"PM_VSP_VSMainTransmitter_Name", kRecMainTransmitter},
           {"PM_VSP_VSExtransmitter_Name1", kRecExtraTransmitter1},
           {"PM_VSP_VSExtransmitter_Name2", kRecExtraTransmitter2}}),
     {},
     {},
     true,
     {"vreader:Init", "areader:Init", "main:Init", "extra1:Init", "extra2:Init"},
     {"main:data0", "extra1:data0", "extra2:data0"},
     {"main:data1", "extra1:data1", "extra2:data1"},
     {},
     {},
     3},
    {"ExtraTransmitterThatFailsIsLeftOut",
     With({{"PM_VSP_VSExtransmitter_Name1", kRecExtraTransmitter1},
           {"PM_VSP_VSExtransmitter_Name2", kRecExtraTransmitter2}}),
     {},
     {"extra1:Init"},
     true,
     {"vreader:Init", "areader:Init", "extra1:Init"},
     {},
     {},
     {},
     {},
     3},
    {"FullChain",
     {{"PM_VSP_VSVideoReader_Name", kRecVideoReader},
      {"PM_VSP_VSAudioReader_Name", kRecAudioReader},
      {"PM_VSP_VSVideoEncoder_Name", kRecVideoEncoder},
      {"PM_VSP_VSAudioEncoder_Name", kRecAudioEncoder},
      {"PM_VSP_VSMUXER_Name", kRecMuxer},
      {"PM_VSP_VSMainTransmitter_Name", kRecMainTransmitter}},
     {{"PM_VSP_VSPFilter_Name", kRecFilter}},
     {},
     true,
     {"vreader:Init", "areader:Init", "venc:SetFilter", "venc:Init", "aenc:Init", "mux:InitVA",
      "main:Init"},
     {"venc:data0", "mux:data0", "main:data0"},
     {"aenc:data1", "mux:data1", "main:data1"},
     {},
     {},
     7},
    {"FilterThatCannotBeMadeLeavesTheEncoderWithout",
     With({{"PM_VSP_VSVideoEncoder_Name", kRecVideoEncoder}, {"PM_VSP_VSAudioEncoder_Name", ""}},
          false),
     {},
     {},
     true,
     {"vreader:Init", "areader:Init", "venc:SetFilterNull", "venc:Init"},
     {"venc:data0"},
     {},
     {},
     {},
     3},
    {"MuxerDefaultFails",
     With({{"PM_VSP_VSMUXER_Name", "Default"}}),
     {},
     {},
     false,
     {"vreader:Init", "areader:Init", "vreader:Destroy"},
     {},
     {},
     {"Config Muxer stage failed!!!"},
     {},
     0},
};

// The recorder is reset on both ends so that calls and live stages left by one case never show in
// the next.
class ProducerAssemblyTest : public testing::TestWithParam<AssemblyCase> {
 protected:
  void SetUp() override { StageRecorder::Get().Reset(); }
  void TearDown() override { StageRecorder::Get().Reset(); }
  FeatureBoards boards_;
  RecordingStagesRegistration registration_;
  ProducerSettings settings_;
  vstest::BareFrameReader frameReader_;
  QuietAudioSource audioSource_;
};

TEST_P(ProducerAssemblyTest, BuildsWiresAndCleansUp) {
  const AssemblyCase& c = GetParam();
  // Sheet properties are set in the order the case lists them.
  for (const auto& kv : c.sheet)
    boards_.sheet()->SetProperty(kv.first, PMObj(kv.second.c_str()));
  for (const auto& kv : c.settings)
    settings_.Set(kv.first, kv.second);
  // Refusals must be in place before Init, since the stages are made and initialised inside it.
  for (const std::string& call : c.refuse)
    StageRecorder::Get().Refuse(call);

  // The log capture starts before the producer exists, so lines written during Init are caught.
  LogLines log;
  VideoStreamProducerEx* producer = MakeProducer();
  ASSERT_NE(nullptr, producer);
  EXPECT_EQ(c.initResult, producer->Init(&frameReader_, &audioSource_));
  // Take hands over and clears what was recorded, so the path checks below see only the calls made
  // by the pushed records.
  EXPECT_EQ(c.initCalls, StageRecorder::Get().Take());
  for (const std::string& text : c.logged)
    EXPECT_TRUE(log.Has(text)) << text;
  for (const std::string& text : c.notLogged)
    EXPECT_FALSE(log.Has(text)) << text;
  // A failed build must destroy every stage it made and leave the producer in CREATED. Stop is
  // still called on it before the test returns.
  if (!c.initResult) {
    EXPECT_EQ(0, StageRecorder::Get().Live()) << "every stage made is gone";
    EXPECT_EQ(PMCOMPONENT_STATE_CREATED, producer->GetState());
    producer->Stop();
    return;
  }
  EXPECT_EQ(PMCOMPONENT_STATE_INITIALISED, producer->GetState());
  EXPECT_EQ(c.streams, producer->GetStreams());
  EXPECT_NE(nullptr, producer->GetGate());
  EXPECT_EQ(nullptr, producer->GetPaceControlThread()) << "no mode 2 on the sheet";

  // GetComponent gives a void*, which is read as the reader base type and then downcast to the
  // recording double the sheet named.
  auto* video = static_cast<RecordingVideoReader*>(
      static_cast<VSVideoReader*>(producer->GetComponent("PM_VSP_VSVideoReader_Name")));
  auto* audio = static_cast<RecordingAudioReader*>(
      static_cast<VSAudioReader*>(producer->GetComponent("PM_VSP_VSAudioReader_Name")));
  ASSERT_NE(nullptr, video);
  // Bit 2 of the stream mask stands for audio, so an audio reader exists exactly when that bit is
  // set (3 and 7 have it, 1 does not).
  EXPECT_EQ(c.streams & 2 ? true : false, audio != nullptr);
  // The gate takes what reaches it; without a hub it drops it after logging.
  VideoPackage frame;
  // The record is pushed from the reader's output. An empty expected path, as in NoAudio, means
  // the record went straight to the gate with no recording stage between.
  video->Emit(&frame);
  EXPECT_EQ(c.videoPath, StageRecorder::Get().Take());
  if (audio) {
    AudioPackage packet;
    audio->Emit(&packet);
    EXPECT_EQ(c.audioPath, StageRecorder::Get().Take());
  }
  // Stop must tear down every stage the producer built, including the gate's neighbours, leaving
  // no live double behind.
  producer->Stop();
  EXPECT_EQ(0, StageRecorder::Get().Live());
}

// Each case is named by its name field, so a failure reads like
// Configurations/ProducerAssemblyTest.BuildsWiresAndCleansUp/FullChain.
INSTANTIATE_TEST_SUITE_P(Configurations,
                         ProducerAssemblyTest,
                         testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<AssemblyCase>& info) {
                           return std::string(info.param.name);
                         });

// The transmitter application's configuration: the two device readers and the gate, nothing
// else; "Default" in the video readers' category is the encoded-packet reader.
TEST(ProducerApplicationConfigTest, BuildsTheTwoDeviceReadersAndTheGate) {
  // Both the explicit factory name and "Default" must produce the encoded-packet reader.
  for (const char* videoReader : {"VS_Video_Reader_VideoPacket", "Default"}) {
    SCOPED_TRACE(videoReader);
    FeatureBoards boards;
    boards.sheet()->SetProperty("PM_VSP_VSVideoReader_Name", PMObj(videoReader));
    boards.sheet()->SetProperty("PM_VSP_VSAudioReader_Name", PMObj("VS_Audio_Reader_Passive"));
    // Empty encoder names keep the encoders out of this build.
    boards.sheet()->SetProperty("PM_VSP_VSVideoEncoder_Name", PMObj(""));
    boards.sheet()->SetProperty("PM_VSP_VSAudioEncoder_Name", PMObj(""));
    vstest::BareFrameReader frameReader;
    QuietAudioSource audioSource;
    VideoStreamProducerEx* producer = MakeProducer();
    ASSERT_TRUE(producer->Init(&frameReader, &audioSource));
    void* video = producer->GetComponent("PM_VSP_VSVideoReader_Name");
    void* audio = producer->GetComponent("PM_VSP_VSAudioReader_Name");
    EXPECT_NE(nullptr, dynamic_cast<VSVideoReaderVideoPacket*>(static_cast<VSVideoReader*>(video)));
    EXPECT_NE(nullptr, dynamic_cast<VSAudioReaderPassive*>(static_cast<VSAudioReader*>(audio)));
    // Stages not on the sheet, and a key that is no stage at all, both come back as nullptr.
    for (const char* none : {"PM_VSP_VSVideoEncoder_Name", "PM_VSP_VSAudioEncoder_Name",
                             "PM_VSP_VSMainTransmitter_Name", "Something_Else"})
      EXPECT_EQ(nullptr, producer->GetComponent(none)) << none;
    EXPECT_NE(nullptr, producer->GetGate());
    // 3 is the video bit plus the audio bit: the passive audio reader counts as an audio stream.
    EXPECT_EQ(3u, producer->GetStreams());
    producer->Stop();
  }
}

TEST(ProducerFactoryTest, MakesAProducerForItsNameOnly) {
  VideoStreamProducerExFactory& factory = VideoStreamProducerExFactory::g_VSProducerFactory;
  EXPECT_EQ(&factory,
            FacilityManager::GetFacilityManager()->GetFacilityFactory("VideoStreamer_Producer"));
  // Other names, the consumer's and an empty one, give nothing, even though this factory is the
  // registered one.
  EXPECT_EQ(nullptr, factory.CreateFacility("VideoStreamer_Consumer"));
  EXPECT_EQ(nullptr, factory.CreateFacility(""));
}

// Checks every key by its default. The muxer and both extra transmitters default to empty, so they
// are built only when the sheet names them. The rest default to "Default".
TEST(ProducerConfigurationTest, ElevenKeysWithTheirDefaults) {
  const PMDictionary all = VideoStreamProducerExConfiguration::g_VSPConfig.GetConfigurations();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"PM_VSP_VSAudioReader_Name", "Default"},
      {"PM_VSP_VSAudio_Name", "Default"},
      {"PM_VSP_VSAudioEncoder_Name", "Default"},
      {"PM_VSP_VSVideoReader_Name", "Default"},
      {"PM_VSP_VSVideoEncoder_Name", "Default"},
      {"PM_VSP_VSPFilter_Name", "Default"},
      {"PM_VSP_VSMUXER_Name", ""},
      {"PM_VSP_VSMainTransmitter_Name", "Default"},
      {"PM_VSP_VSExtransmitter_Name2", ""},
      {"PM_VSP_VSExtransmitter_Name1", ""},
      {"PM_VSP_Software_Encoder", "Default"}};
  // The size check catches any key beyond the eleven, which the name lookups alone would miss.
  EXPECT_EQ(expected.size(), all.size());
  for (const auto& kv : expected)
    EXPECT_EQ(kv.second, VideoStreamProducerExConfiguration::g_VSPConfig.GetName(kv.first.c_str()))
        << kv.first;
}

}  // namespace video_stream_producer_ex_assembly_test
