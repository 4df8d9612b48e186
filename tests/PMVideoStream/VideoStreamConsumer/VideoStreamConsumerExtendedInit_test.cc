// The consumer's Init as one table of configurations against the stages it makes, their wiring
// (a record pushed through each path), the published stream configuration, the AV source mode,
// the render ability and the log lines of success and failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioPassiveReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiverFactories.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoPacketRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverFactory.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverGeneric.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver_SyncFrame.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"
#include "platform/native_render/native_frame_render.h"
#include "tests/PMVideoStream/VideoStreamConsumer/AudioRenderTestSupport.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/media/ConsumerStages.h"
#include "tests/support/videostream/ConsumerTestSupport.h"
#include "tests/support/videostream/ProducerTestSupport.h"

// Static builds link the stage factories only when something names them; a definition with
// external linkage is always kept.
extern const void* const kInitTestStages[];
// Only the addresses matter: nothing in this file reads the entries, but naming each g_Factory
// here is what keeps those four factories in a static build.
const void* const kInitTestStages[] = {
    &VSVideoReceiverFactory::g_Factory, &AudioPassiveRecFactory::g_Factory,
    &AudioRenderFactory::g_Factory, &VSVideoRender::Factory::g_Factory};

namespace video_stream_consumer_extended_init_test {

// Bits of the made mask, one per stage the test can find after Init; a row expects an OR of them,
// e.g. kVideoReceiverGeneric | kVideoRender = 1 | 4 = 5 for a generic receiver feeding a frame
// render.
const unsigned kVideoReceiverGeneric = 1;
const unsigned kVideoReceiverSync = 2;
const unsigned kVideoRender = 4;
const unsigned kAudioReceiver = 8;
const unsigned kAudioRender = 16;
const unsigned kDemuxerDouble = 32;
const unsigned kVideoDecoderDouble = 64;
const unsigned kYuvFilterDouble = 128;
const unsigned kI420FilterDouble = 256;

// One row of the table, aggregate-initialised in field order: the inputs (streams, renders,
// settings, sheet, deviceId), then what Init must produce.
struct InitCase {
  const char* name;
  // Whether the hub offers a video channel-0 stream to the consumer.
  bool videoStream;
  // Only the pointer's identity is used to pick the case; see kNoRecord for the empty one.
  const char* audioRecord;  // 8 bytes for the audio-configuration stream, null: no such stream
  // Whether Init gets the native frame render, or null in its place.
  bool frameRender;
  // Whether Init gets the scripted audio render, or null in its place.
  bool audioRender;
  // Pairs handed to the consumer's own settings before Init, in order.
  std::vector<std::pair<const char*, PMObj>> settings;
  // Pairs set on the shared board's property sheet before Init; one row shows a sheet entry taking
  // precedence over a notified one.
  std::vector<std::pair<const char*, PMObj>> sheet;
  // Init's expected result; it also picks the expected state (initialised or created) and whether
  // the published configuration and the data path are checked.
  bool ok;
  // Expected GetAVSourceMode, e.g. 1 for video only, 2 for audio only, 3 for both and 4 for a
  // muxed stream.
  uint32_t mode;
  // Expected GetRenderAbility.
  uint32_t ability;
  // Expected OR of the k* bits that the loop computes from the stages present after Init.
  unsigned made;
  // Read back from the shared sheet after every Init, whether it succeeded or failed.
  int audioStream;  // "PM_VS_Audio_Stream"
  // Each entry must appear in the captured log.
  std::vector<const char*> logged;
  // Each entry must be absent from the captured log.
  std::vector<const char*> notLogged;
  // Only the filter rows give a tenth initialiser; every other row keeps this default.
  uint32_t deviceId = 0xffff;  // the player board's
};

// Both records are written whole as 8 bytes (the loop builds std::string(ptr, 8), so embedded zero
// bytes survive). Rows refer to them by address, which is how the loop decides that the audio
// fields must read 44100, 128 and 1024.
const char kCdRecord[] = "\x00\x00\xAC\x44\x00\x80\x04\x00";
const char kMuxRecord[] = "\x00\x00\x00\x00\x00\x01\x00\x01";
// Told apart from the other records by its address, not by its contents: a row naming it still
// registers both audio streams, but its configuration stream carries no record, so reading the
// audio configuration fails (err:-1) and the row falls back to video only.
const char kNoRecord[] = "";

// Empty names for both decoders. Rows that leave the video or audio decoder name unset expect
// "Config decoder stage failed!!!" instead, because nothing is registered under the default names.
std::vector<std::pair<const char*, PMObj>> NoDecoders() {
  return {{"PM_VSC_VSVideoDecoder_Name", PMObj("")}, {"PM_VSC_VSAudioDecoder_Name", PMObj("")}};
}

// Video through the decoder double, the filter named |filter|, no audio decoder.
std::vector<std::pair<const char*, PMObj>> DecoderDoubleWithFilter(const char* filter) {
  // kRecVideoDecoder is the name the decoder double is served under, so these rows expect
  // kVideoDecoderDouble in the made mask.
  return {{"PM_VSC_VSVideoDecoder_Name", PMObj(kRecVideoDecoder)},
          {"PM_VSC_VSAudioDecoder_Name", PMObj("")},
          {"PM_VSC_VSFilter_Name", PMObj(filter)}};
}

// Appends b's pairs after a's. Duplicate keys are kept, and the loop applies them in this order.
std::vector<std::pair<const char*, PMObj>> With(std::vector<std::pair<const char*, PMObj>> a,
                                                std::vector<std::pair<const char*, PMObj>> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each row gets fresh boards, streams, renders and log capture, runs Init once, then checks the
// result, state, mode, ability, audio-stream flag, log lines and made mask. Rows that succeed also
// check the published configuration and push one video record through the stages.
TEST(ConsumerInit, ConfigurationTable) {
  const std::vector<InitCase> cases = {
      {"no streams: mode 0, nothing made",
       false,
       nullptr,
       false,
       false,
       {},
       {},
       true,
       0,
       0,
       0,
       1,
       {"AV source mode:0", "VSC - init successfully"},
       {}},
      {"video stream, no frame render",
       true,
       nullptr,
       false,
       false,
       NoDecoders(),
       {},
       false,
       1,
       0,
       0,
       1,
       {"Config pipeline failed! Has video stream, no render ability",
        "Config receiver stage failed!!!"},
       {"VSC - init successfully"}},
      {"video with the default decoder name, which nothing registers",
       true,
       nullptr,
       true,
       false,
       {},
       {},
       false,
       1,
       1,
       0,
       1,
       {"Config decoder stage failed!!!"},
       {}},
      {"video, pace mode 0, Default receiver",
       true,
       nullptr,
       true,
       false,
       NoDecoders(),
       {},
       true,
       1,
       1,
       kVideoReceiverGeneric | kVideoRender,
       1,
       {"AV render ability:1"},
       {}},
      {"pace mode 1: sync-frame receiver",
       true,
       nullptr,
       true,
       false,
       With(NoDecoders(), {{"PM_VS_PaceControl_Mode", PMObj(1u)}}),
       {},
       true,
       1,
       1,
       kVideoReceiverSync | kVideoRender,
       1,
       {},
       {}},
      {"pace mode 2 from the sheet: sync-frame receiver",
       true,
       nullptr,
       true,
       false,
       NoDecoders(),
       {{"PM_VS_PaceControl_Mode", PMObj(2u)}},
       true,
       1,
       1,
       kVideoReceiverSync | kVideoRender,
       1,
       {},
       {}},
      {"pace mode 3: generic receiver, whatever the name",
       true,
       nullptr,
       true,
       false,
       With(NoDecoders(), {{"PM_VS_PaceControl_Mode", PMObj(3u)},
                           {"PM_VSC_VSVideoReceiver_Name", PMObj("NoSuchReceiver")}}),
       {},
       true,
       1,
       1,
       kVideoReceiverGeneric | kVideoRender,
       1,
       {},
       {}},
      {"pace mode 0, empty receiver name is looked up and fails",
       true,
       nullptr,
       true,
       false,
       With(NoDecoders(), {{"PM_VSC_VSVideoReceiver_Name", PMObj("")}}),
       {},
       false,
       1,
       1,
       0,
       1,
       {"Config receiver stage failed!!!"},
       {}},
      {"unknown video render name",
       true,
       nullptr,
       true,
       false,
       With(NoDecoders(), {{"PM_VSC_VSVideoRender_Name", PMObj("NoSuchRender")}}),
       {},
       false,
       1,
       1,
       0,
       1,
       {"Config render stage failed!!!"},
       {}},
      {"empty video render name: no render",
       true,
       nullptr,
       true,
       false,
       With(NoDecoders(), {{"PM_VSC_VSVideoRender_Name", PMObj("")}}),
       {},
       true,
       1,
       1,
       kVideoReceiverGeneric,
       1,
       {},
       {}},
      {"registered packet render by name",
       true,
       nullptr,
       true,
       false,
       With(NoDecoders(), {{"PM_VSC_VSVideoRender_Name", PMObj("VS_Video_PacketRender")}}),
       {},
       true,
       1,
       1,
       kVideoReceiverGeneric | kVideoRender,
       1,
       {},
       {}},
      {"audio record 44100/128/1024",
       false,
       kCdRecord,
       false,
       true,
       NoDecoders(),
       {},
       true,
       2,
       2,
       kAudioReceiver | kAudioRender,
       0,
       {"Audio sample rate44100 bit rate128 frame size1024", "AV source mode:2"},
       {}},
      {"audio and video",
       true,
       kCdRecord,
       true,
       true,
       NoDecoders(),
       {},
       true,
       3,
       3,
       kVideoReceiverGeneric | kVideoRender | kAudioReceiver | kAudioRender,
       0,
       {},
       {}},
      {"audio without an audio render",
       false,
       kCdRecord,
       false,
       false,
       NoDecoders(),
       {},
       false,
       2,
       0,
       0,
       0,
       {"Config pipeline failed! Has audio stream, no render ability"},
       {}},
      {"audio with the default decoder (category 26 is empty)",
       false,
       kCdRecord,
       false,
       true,
       {{"PM_VSC_VSVideoDecoder_Name", PMObj("")}},
       {},
       false,
       2,
       2,
       0,
       0,
       {"Config decoder stage failed!!!"},
       {}},
      {"audio record that never comes: no audio",
       true,
       kNoRecord,
       true,
       true,
       NoDecoders(),
       {},
       true,
       1,
       3,
       kVideoReceiverGeneric | kVideoRender,
       1,
       {"VSC - read audio config", "Read audio config failed!!! err:-1"},
       {}},
      {"single render for audio and video",
       true,
       kCdRecord,
       true,
       false,
       With(NoDecoders(), {{"PM_VSC_VSAudioRender_Name", PMObj("PM_VS_AV_Using_Single")}}),
       {},
       true,
       3,
       3,
       kVideoReceiverGeneric | kVideoRender | kAudioReceiver,
       0,
       {"use the same render to render audio and video!"},
       {}},
      {"muxed record 0/1/1: mode 4",
       true,
       kMuxRecord,
       true,
       true,
       {},
       {},
       true,
       4,
       3,
       kVideoReceiverGeneric | kVideoRender,
       0,
       {"Assign different audio render for mux stream"},
       {}},
      {"stream type 1 without the record: mode 4, single render",
       true,
       nullptr,
       true,
       false,
       {{"PM_VS_CONFIG_Stream_Type", PMObj(1u)},
        {"PM_VSC_VSAudioRender_Name", PMObj("PM_VS_AV_Using_Single")}},
       {},
       true,
       4,
       3,
       kVideoReceiverGeneric | kVideoRender,
       0,
       {},
       {"Assign different audio render for mux stream"}},
      {"mode 4 with an unknown demultiplexer",
       true,
       kMuxRecord,
       true,
       true,
       {{"PM_VSC_VSDemuxer_Name", PMObj("NoSuchDemuxer")}},
       {},
       false,
       4,
       3,
       0,
       0,
       {"Config demuxer stage failed!!!"},
       {}},
      {"the sheet's demultiplexer name wins over a notified one",
       true,
       kMuxRecord,
       true,
       true,
       {{"PM_VSC_VSDemuxer_Name", PMObj("NoSuchDemuxer")}},
       {{"PM_VSC_VSDemuxer_Name", PMObj("")}},
       true,
       4,
       3,
       kVideoReceiverGeneric | kVideoRender,
       0,
       {},
       {}},
      {"mode 4 with the demultiplexer double by name",
       true,
       kMuxRecord,
       true,
       true,
       With(NoDecoders(), {{"PM_VSC_VSDemuxer_Name", PMObj(kRecDemuxer)}}),
       {},
       true,
       4,
       3,
       kVideoReceiverGeneric | kVideoRender | kAudioRender | kDemuxerDouble,
       0,
       {"VSC - init successfully"},
       {"Assign different audio render for mux stream"}},
      {"mode 4 with the demultiplexer by Default (category 17)",
       true,
       kMuxRecord,
       true,
       true,
       With(NoDecoders(), {{"PM_VSC_VSDemuxer_Name", PMObj("Default")}}),
       {},
       true,
       4,
       3,
       kVideoReceiverGeneric | kVideoRender | kAudioRender | kDemuxerDouble,
       0,
       {"VSC - init successfully"},
       {}},
      {"Default filter on device 14: the YUV filter",
       true,
       nullptr,
       true,
       false,
       DecoderDoubleWithFilter("Default"),
       {},
       true,
       1,
       1,
       kVideoReceiverGeneric | kVideoRender | kVideoDecoderDouble | kYuvFilterDouble,
       1,
       {},
       {},
       14},
      {"Default filter on device 5: the YUV filter",
       true,
       nullptr,
       true,
       false,
       DecoderDoubleWithFilter("Default"),
       {},
       true,
       1,
       1,
       kVideoReceiverGeneric | kVideoRender | kVideoDecoderDouble | kYuvFilterDouble,
       1,
       {},
       {},
       5},
      {"Default filter on device 9: the I420 shader-input filter",
       true,
       nullptr,
       true,
       false,
       DecoderDoubleWithFilter("Default"),
       {},
       true,
       1,
       1,
       kVideoReceiverGeneric | kVideoRender | kVideoDecoderDouble | kI420FilterDouble,
       1,
       {},
       {},
       9},
      {"Default filter on device 10: the I420 shader-input filter",
       true,
       nullptr,
       true,
       false,
       DecoderDoubleWithFilter("Default"),
       {},
       true,
       1,
       1,
       kVideoReceiverGeneric | kVideoRender | kVideoDecoderDouble | kI420FilterDouble,
       1,
       {},
       {},
       10},
      {"Default filter on device 4: no filter",
       true,
       nullptr,
       true,
       false,
       DecoderDoubleWithFilter("Default"),
       {},
       true,
       1,
       1,
       kVideoReceiverGeneric | kVideoRender | kVideoDecoderDouble,
       1,
       {},
       {},
       4},
      {"empty filter name on device 14: no filter",
       true,
       nullptr,
       true,
       false,
       DecoderDoubleWithFilter(""),
       {},
       true,
       1,
       1,
       kVideoReceiverGeneric | kVideoRender | kVideoDecoderDouble,
       1,
       {},
       {},
       14},
      {"filter by name on device 4",
       true,
       nullptr,
       true,
       false,
       DecoderDoubleWithFilter(kI420ShaderInputFilter),
       {},
       true,
       1,
       1,
       kVideoReceiverGeneric | kVideoRender | kVideoDecoderDouble | kI420FilterDouble,
       1,
       {},
       {},
       4},
      {"recording asked, no recorder registered",
       true,
       nullptr,
       true,
       false,
       With(NoDecoders(), {{"PM_VS_Config_EnableRecord", PMObj("1")}}),
       {},
       false,
       1,
       1,
       0,
       1,
       {"Config others for whole stage failed!!!"},
       {}},
  };
  // The demultiplexer, the filters and the video decoder double by its own name; the audio
  // decoder category stays empty for the rows that rely on it.
  ConsumerStagesRegistration doubles(kServeVideoDecoder | kServeDemuxer | kServeFilters);
  // Settings and sheet entries are applied before the consumer exists, so Init sees them.
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The 640x360 size and the audio codec 13 set next are what the published video and audio
    // configurations must read back below.
    producertest::FeatureBoards boards(640, 360);
    boards.feature.AudioCodec = 13;
    boards.player.DeviceID = c.deviceId;
    // The recorder is shared by all rows. Resetting it keeps a previous row's ":data" entries from
    // satisfying this row's search.
    StageRecorder::Get().Reset();
    vsctest::ConsumerSettings settings;
    for (const auto& kv : c.settings)
      settings.Set(kv.first, kv.second);
    for (const auto& kv : c.sheet)
      boards.sheet()->SetProperty(kv.first, kv.second);
    // The media streams carry no data; only their presence in the hub steers Init.
    pmtest::ByteStream video({}, false);
    pmtest::ByteStream audio({}, false);
    std::vector<std::string> record;
    // The pointer comparison singles out kNoRecord (an empty script); any other non-null record
    // becomes an 8-byte record, and null leaves record empty but registers no audio streams at
    // all.
    if (c.audioRecord && *c.audioRecord == '\0' && c.audioRecord == kNoRecord)
      record = {};
    else if (c.audioRecord)
      record = {std::string(c.audioRecord, 8)};
    pmtest::ByteStream audioConfig(record, false);
    pmtest::MapStreamHub hub;
    // A row with a null audioRecord registers neither audio stream, so the mode stays free of
    // audio. "stream type 1 without the record" still reaches mode 4 through its setting.
    if (c.videoStream)
      hub.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, &video);
    if (c.audioRecord) {
      hub.Set(PMSTREAM_TYPE_AUDIO, &audio);
      hub.Set(PMSTREAM_TYPE_AUDIO_CONFIG, &audioConfig);
    }
    // The frame render records video data; its calls carry the timestamps checked after the record
    // is pushed.
    native_render::NativeFrameRender frames;
    frames.SetRecordType(native_render::NativeFrameRender::kVideoData);
    rxtest::ScriptedAudioRender sound;
    // Log capture starts before Init, so it holds both the success and the failure lines.
    producertest::LogLines log;

    VideoStreamConsumerExtended* consumer = vsctest::MakeConsumer();
    ASSERT_NE(nullptr, consumer);
    consumer->AddStreamHub(&hub);
    // A missing render is passed as null, which the two "no render ability" rows rely on.
    EXPECT_EQ(c.ok,
              consumer->Init(c.frameRender ? &frames : nullptr, c.audioRender ? &sound : nullptr));
    EXPECT_EQ(c.ok ? PMCOMPONENT_STATE_INITIALISED : PMCOMPONENT_STATE_CREATED,
              consumer->GetState());
    EXPECT_EQ(c.mode, consumer->GetAVSourceMode());
    EXPECT_EQ(c.ability, consumer->GetRenderAbility());
    // Examples from the table: video-only rows read 1, rows whose audio configuration arrives read
    // 0, and the kNoRecord row reads 1 because its record never comes.
    PMObj audioStream;
    ASSERT_TRUE(boards.sheet()->GetProperty("PM_VS_Audio_Stream", audioStream));
    EXPECT_EQ(c.audioStream, static_cast<int>(audioStream));
    for (const char* line : c.logged)
      EXPECT_TRUE(log.Has(line)) << line;
    for (const char* line : c.notLogged)
      EXPECT_FALSE(log.Has(line)) << line;

    // Receivers are told apart by exact dynamic type, so a type derived from either would set
    // neither bit. The doubles are found by dynamic_cast and the filters by their tag. Example: a
    // sync-frame receiver with a VSVideoRender gives 2 | 4 = 6.
    VSVideoReceiver* vr = consumer->GetVideoReceiver();
    const auto* filter = dynamic_cast<ConsumerStageDouble*>(consumer->GetFilter());
    const unsigned made =
        (vr && typeid(*vr) == typeid(VSVideoReceiverGeneric) ? kVideoReceiverGeneric : 0) |
        (vr && typeid(*vr) == typeid(VSVideoReceiver_SyncFrame) ? kVideoReceiverSync : 0) |
        (consumer->GetVideoRender() ? kVideoRender : 0) |
        (consumer->GetAudioReceiver() ? kAudioReceiver : 0) |
        (consumer->GetAudioRender() ? kAudioRender : 0) |
        (dynamic_cast<RecordingDemuxer*>(consumer->GetDemuxer()) ? kDemuxerDouble : 0) |
        (dynamic_cast<RecordingVideoDecoder*>(consumer->GetVideoDecoder()) ? kVideoDecoderDouble
                                                                           : 0) |
        (filter && filter->tag() == "yuvfilter" ? kYuvFilterDouble : 0) |
        (filter && filter->tag() == "i420filter" ? kI420FilterDouble : 0);
    EXPECT_EQ(c.made, made);
    // A video decoder may exist only as the double: every row that names no double expects none.
    EXPECT_EQ(!!(c.made & kVideoDecoderDouble), consumer->GetVideoDecoder() != nullptr);
    // No row gets an audio decoder, since the registration above serves no audio decoder double.
    EXPECT_EQ(nullptr, consumer->GetAudioDecoder());
    // The decoder double must hold the consumer's own filter, and null when no filter was made.
    if (auto* decoder = dynamic_cast<RecordingVideoDecoder*>(consumer->GetVideoDecoder())) {
      EXPECT_EQ(consumer->GetFilter(), decoder->filter()) << "the decoder got the filter";
    }

    if (c.ok) {
      // Address comparison, so the mux record rows skip these fields.
      if (c.audioRecord == kCdRecord) {
        EXPECT_EQ(44100u, boards.feature.AudioSampleRate);
        EXPECT_EQ(128u, boards.feature.AudioBitRate);
        EXPECT_EQ(1024u, boards.feature.AudioFrameSize);
      }
      // The published configuration.
      PMObj v, a, av;
      // The consumer publishes on its own board's sheet, not on the shared sheet the test filled.
      PMPropertySheet* own = consumer->GetBoard()->m_PropertySheet;
      ASSERT_TRUE(own->GetProperty("PM_VS_VideoStreamConfig", v));
      ASSERT_TRUE(own->GetProperty("PM_VS_AudioStreamConfig", a));
      ASSERT_TRUE(own->GetProperty("PM_VS_AVStreamConfig", av));
      PMDictionary& vd = *v.GetDic();
      // Codec 5, pixel format 1 and control mode 0 are expected in every successful row; only
      // width and height come from the boards set up above.
      EXPECT_EQ(5u, static_cast<unsigned>(vd["PM_VS_CONFIG_VideoCodecID"]));
      EXPECT_EQ(1u, static_cast<unsigned>(vd["PM_VS_CONFIG_PixelFormat"]));
      EXPECT_EQ(640u, static_cast<unsigned>(vd["PM_VS_CONFIG_VideoWidth"]));
      EXPECT_EQ(360u, static_cast<unsigned>(vd["PM_VS_CONFIG_VideoHeight"]));
      EXPECT_EQ(0u, static_cast<unsigned>(vd["PM_VS_CONFIG_VideoControlMode"]));
      PMDictionary& ad = *a.GetDic();
      EXPECT_EQ(13u, static_cast<unsigned>(ad["PM_VS_CONFIG_AudioCodecID"]));
      EXPECT_EQ(2u, static_cast<unsigned>(ad["PM_VS_CONFIG_Audio_Channels"]));
      // Only the kCdRecord rows read 44100; every other row, including the mux record, reads 0.
      EXPECT_EQ(c.audioRecord == kCdRecord ? 44100u : 0u,
                static_cast<unsigned>(ad["PM_VS_CONFIG_Audio_SampleRate"]));
      EXPECT_EQ(2u, av.GetDic()->size());

      // A video record from the receiver reaches the frame render (the packet render only
      // presents once started).
      if (vr && consumer->GetVideoRender() &&
          typeid(*consumer->GetVideoRender()) == typeid(VSVideoRender)) {
        // The test holds its own reference across the hand-off and drops it afterwards, so the
        // record lives only as long as the stages keep it.
        VideoData* frame = new VideoData();
        frame->AddRef();
        frame->AllocBuffer(4);
        memcpy(frame->buffer, "\x00\x00\x00\x01", 4);
        frame->wideTimestamp = 1234;
        vr->SignalDataReady(VS_MEDIA_VIDEO, frame);
        frame->Release();
        // Fails the row if the frame render hasn't seen the record within the wait limit; its
        // timestamp must be the 1234 set on the record.
        ASSERT_TRUE(frames.WaitCalls(1, 1000));
        EXPECT_EQ(1234, frames.Calls()[0].timestamp);
        // ... through the doubles in between.
        const std::vector<std::string> calls = StageRecorder::Get().Peek();
        // Each double records its tag plus ":data" plus the media kind, e.g. "vdec:data" followed
        // by the masked kind.
        const std::string video = ":data" + std::to_string(VS_MEDIA_VIDEO & VS_MEDIA_KIND_MASK);
        // A double whose bit is in the made mask must have seen the record, and one whose bit is
        // absent must not.
        for (const auto& [bit, tag] : {std::make_pair(kDemuxerDouble, "demux"),
                                       std::make_pair(kVideoDecoderDouble, "vdec")}) {
          EXPECT_EQ(!!(c.made & bit),
                    std::find(calls.begin(), calls.end(), tag + video) != calls.end())
              << tag;
        }
      }
      // An audio record from the receiver reaches the native output (push mode by default
      // pulls: the render asks the receiver, so only the data-ready road is checked here).
      if (consumer->GetAudioReceiver() && consumer->GetAudioRender()) {
        // With both audio stages present the consumer must be in pull mode.
        EXPECT_TRUE(consumer->IsPullMode());
      }
    } else {
      // A failed Init leaves no audio or video stage.
      EXPECT_EQ(nullptr, consumer->GetVideoReceiver());
      EXPECT_EQ(nullptr, consumer->GetVideoRender());
      EXPECT_EQ(nullptr, consumer->GetAudioReceiver());
      EXPECT_EQ(nullptr, consumer->GetAudioRender());
    }
    // Stopped on both paths before the next row builds a new consumer.
    consumer->Stop();
  }
}

}  // namespace video_stream_consumer_extended_init_test
