// The consumer's initialisation: stage names, creation, wiring, the published stream
// configuration and the teardown of a failed build.
#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "PMVideoStream/VideoStreamConsumer/AudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/ImageData.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioDecoder.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiverFactories.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSDemuxer.h"
#include "PMVideoStream/VideoStreamConsumer/VSFilter.h"
#include "PMVideoStream/VideoStreamConsumer/VSRecorder.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoDecoder.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverFactory.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverGeneric.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver_SyncFrame.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"
#include "PMVideoStream/VideoStreamConsumer/VideoFrameRender.h"
#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtended.h"
#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtendedConfiguration.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/PMPropertySheet.h"
#include "common/PMStream.h"

namespace {

const char kFeatureBoardFacility[] = "PMFeature_BulletinBoard";
const char kRequestKeyFrame[] = "PM_VS_CMD_RequestKeyFrame";
const char kAudioStream[] = "PM_VS_Audio_Stream";
const char kUsingSingle[] = "PM_VS_AV_Using_Single";
const char kModePush[] = "PM_VS_Mode_Push";
const char kRenderAbilityFailed[] = "Config pipeline failed! Has video stream, no render ability";
const char kAudioAbilityFailed[] = "Config pipeline failed! Has audio stream, no render ability";

// Passed to SyncReadAll as its try count for the audio configuration record, which is why Init may
// block for up to five stream time-outs.
const int kAudioConfigTries = 5;
const uint32_t kDefaultVideoCodec = 5;

// A facility's object as the stage kind its factory converted it to.
template <class T>
T* As(void* facility) {
  // Valid only because each factory converts its object to that stage kind before returning void*;
  // casting to another base would give a wrong address.
  return static_cast<T*>(facility);
}

}  // namespace

PMPropertySheet* VideoStreamConsumerExtended::PlayerSheet() {
  return VSFeatureSheet(&m_Board);
}

std::string VideoStreamConsumerExtended::Name(const char* key) {
  return VideoStreamConsumerExtendedConfiguration::g_VSCConfig.GetName(key, PlayerSheet());
}

void* VideoStreamConsumerExtended::CreateByName(const std::string& name,
                                                int category,
                                                bool* wanted) {
  *wanted = !name.empty();
  // wanted is set first, so callers can tell an empty name (no stage, success) from a named
  // facility that could not be made (null with wanted true).
  if (name.empty())
    return nullptr;
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  // The literal "Default" picks the category's first registered facility instead of a facility of
  // that name.
  if (name == kVSCDefaultName)
    return registry->CreateFacility(category);
  return registry->CreateFacility(name);
}

void VideoStreamConsumerExtended::WatchStatus(VSPipelineStage* stage) {
  stage->SignalComponentStatus.connect(this, &VideoStreamConsumerExtended::OnComponentStateChanged);
}

void VideoStreamConsumerExtended::PrepareCommandHandlers() {
  m_CommandHandlers[kRequestKeyFrame] = &VideoStreamConsumerExtended::CMD_RequestKeyFrame;
}

// Any audio mode other than "PM_VS_Mode_Push", including the default "Default", means pull; the
// sheet is never consulted.
bool VideoStreamConsumerExtended::IsAudioPullMode() {
  return VideoStreamConsumerExtendedConfiguration::g_VSCConfig.GetName(kVSCAudioMode, nullptr) !=
         kModePush;
}

// Leaves the three outputs untouched when there is no configuration stream or when the read fails
// or comes up short, so Init keeps its zeros and treats the stream as having no audio.
void VideoStreamConsumerExtended::GetAudioConfig(int* sampleRate, int* bitRate, int* frameSize) {
  if (!m_AudioConfigStream) {
    LOG(LS_INFO) << "N Audio channel!!!";
    return;
  }
  LOG(LS_INFO) << "VSC - read audio config";
  uint8_t record[kVSAudioClientSettingSize];
  size_t read = 0;
  int error = 0;
  const talk_base::StreamResult result = m_AudioConfigStream->SyncReadAll(
      record, sizeof(record), &read, &error, kAudioConfigTries, 0, 0);
  if (result != talk_base::SR_SUCCESS || read != sizeof(record)) {
    LOG(LS_ERROR) << "Read audio config failed!!! err:" << error;
    return;
  }
  // The record's fields are copied as they stand: samples per second into the sample rate, bits
  // per sample into the bit rate and frame rate into the frame size.
  const tAudioClientSetting setting = VSReadAudioClientSetting(record);
  *sampleRate = static_cast<int>(setting.SamplesPerSec);
  *bitRate = setting.BitsPerSample;
  *frameSize = setting.FrameRate;
}

bool VideoStreamConsumerExtended::Init(void* frameRender, void* audioRender) {
  VideoFrameRender* const videoRender = static_cast<VideoFrameRender*>(frameRender);
  AudioRender* const audioOut = static_cast<AudioRender*>(audioRender);
  PrepareCommandHandlers();
  m_PullMode = IsAudioPullMode();

  FacilityManager* registry = FacilityManager::GetFacilityManager();
  // May be null when no feature board is registered on this thread; the code below checks before
  // using it.
  m_Board.m_FeatureBoard =
      static_cast<PMFeatureBulletinBoard*>(registry->GetThreadFacility(kFeatureBoardFacility));
  // A board another streamer left on this thread is put back afterwards.
  void* const previousBoard = registry->GetThreadFacility(kVSBulletinBoardFacility);
  if (previousBoard)
    registry->UnregisterThreadFacility(kVSBulletinBoardFacility);
  // The consumer's own board is this thread's board only while the pipeline is built; it is taken
  // off, and any previous board restored, before Init returns on success and failure alike.
  registry->RegisterThreadFacility(kVSBulletinBoardFacility, &m_Board);

  int sampleRate = 0;
  int bitRate = 0;
  int frameSize = 0;
  if (m_AudioConfigStream) {
    GetAudioConfig(&sampleRate, &bitRate, &frameSize);
  } else if (VideoStreamConsumerExtendedConfiguration::g_VSCConfig.GetUnsigned(
                 kVSCStreamType, PlayerSheet()) == 1) {
    // Without an audio configuration stream, stream type 1 supplies 0, 1, 1, the exact triple that
    // selects the multiplexed mode below.
    sampleRate = 0;
    bitRate = 1;
    frameSize = 1;
  }
  LOG(LS_INFO) << "Audio sample rate" << sampleRate << " bit rate" << bitRate << " frame size"
               << frameSize;

  PMFeatureBulletinBoard* const feature = m_Board.m_FeatureBoard;
  if (feature) {
    m_Board.m_EncoderThreads = feature->EncoderMode;
    m_Board.m_VideoWidth = feature->VideoWidth;
    m_Board.m_VideoHeight = feature->VideoHeight;
    feature->AudioSampleRate = static_cast<uint32_t>(sampleRate);
    feature->AudioBitRate = static_cast<uint32_t>(bitRate);
    feature->AudioFrameSize = static_cast<uint32_t>(frameSize);
  }
  m_Board.m_AudioConfig.sampleRate = static_cast<uint32_t>(sampleRate);
  m_Board.m_AudioConfig.bitsPerSample = static_cast<uint32_t>(bitRate);
  m_Board.m_AudioConfig.frameSize = static_cast<uint32_t>(frameSize);

  // Stages made from here on report their workers' ends to the consumer's worker.
  talk_base::Thread* const current = talk_base::ThreadManager::CurrentThread();
  talk_base::ThreadManager::SetCurrent(worker());

  if (m_VideoStream)
    m_AVSourceMode |= kAVSourceVideo;
  int audioStream = 0;
  // Trace: no audio record leaves 0, 0, 0, so no audio bit is set and the sheet gets
  // "PM_VS_Audio_Stream" 1. The triple 0, 1, 1 swaps the video bit for the muxed bit. Any other
  // triple adds the audio bit beside the video bit when a video stream exists.
  if (sampleRate == 0 && bitRate == 0 && frameSize == 0) {
    audioStream = 1;
  } else if (sampleRate == 0 && bitRate == 1 && frameSize == 1) {
    m_AVSourceMode &= ~kAVSourceVideo;
    m_AVSourceMode |= kAVSourceMuxed;
  } else {
    m_AVSourceMode |= kAVSourceAudio;
  }
  LOG(LS_INFO) << "AV source mode:" << m_AVSourceMode;
  if (PMPropertySheet* sheet = PlayerSheet())
    sheet->SetProperty(kAudioStream, PMObj(audioStream));

  m_RenderAbility = 0;
  if (videoRender)
    m_RenderAbility |= kRenderVideo;
  // "PM_VS_AV_Using_Single" as the audio render name grants audio ability without an AudioRender,
  // so an audio stream passes the receiver stage's check.
  if (audioOut) {
    m_RenderAbility |= kRenderAudio;
  } else if (Name(kVSCAudioRenderName) == kUsingSingle) {
    LOG(LS_INFO) << "use the same render to render audio and video!";
    m_RenderAbility |= kRenderAudio;
  }
  LOG(LS_INFO) << "AV render ability:" << m_RenderAbility;

  uint32_t mode = m_AVSourceMode;
  // mode is a working copy that a stage may rewrite, as the demuxer does. The video cursor starts
  // at the consumer itself so the first receiver's data requests reach its OnDataRequest; the
  // audio cursor starts null.
  VSPipelineStage* videoCursor = this;
  VSPipelineStage* audioCursor = nullptr;
  VideoConfigParameter videoParam{videoRender};
  // codecId is -1 when no sample rate was read or there is no feature board; channels is always 2.
  AudioConfigParameter audioParam{
      audioOut,   sampleRate != 0 && feature ? static_cast<int>(feature->AudioCodec) : -1,
      sampleRate, frameSize,
      bitRate,    2};
  // Each stage takes the cursors by value and writes its outputs back into the same variables, so
  // the next stage is fed by whatever the previous one produced or passed through. The first
  // failure ends the chain with ok false, and the demuxer stage runs only in the multiplexed mode.
  bool ok = ConfigReceiverStage(mode, m_RenderAbility, videoCursor, audioCursor, videoCursor,
                                audioCursor);
  if (!ok) {
    LOG(LS_ERROR) << "Config receiver stage failed!!!";
  } else if ((m_AVSourceMode & kAVSourceMuxed) &&
             !(ok = ConfigDemuxerStage(mode, m_RenderAbility, videoCursor, audioCursor, videoCursor,
                                       audioCursor))) {
    LOG(LS_ERROR) << "Config demuxer stage failed!!!";
  } else if (!(ok = ConfigDecoderStage(mode, m_RenderAbility, videoCursor, audioCursor, videoCursor,
                                       audioCursor, videoParam, audioParam))) {
    LOG(LS_ERROR) << "Config decoder stage failed!!!";
  } else if (!(ok = ConfigRenderStage(mode, m_RenderAbility, videoCursor, audioCursor, videoCursor,
                                      audioCursor, videoParam, audioParam))) {
    LOG(LS_ERROR) << "Config render stage failed!!!";
  } else if (!(ok = ConfigOthersForWholeStages(mode, m_RenderAbility, videoCursor, audioCursor,
                                               videoCursor, audioCursor, videoParam, audioParam))) {
    LOG(LS_ERROR) << "Config others for whole stage failed!!!";
  }
  // Connected only after a full build, so a failed Init leaves the frame render's signal alone.
  if (ok && videoRender) {
    m_FrameRender = videoRender;
    videoRender->SignalDisplayReconfig.connect(this,
                                               &VideoStreamConsumerExtended::OnDisplayReconfig);
  }

  talk_base::ThreadManager::SetCurrent(current);
  registry->UnregisterThreadFacility(kVSBulletinBoardFacility);
  if (previousBoard)
    registry->RegisterThreadFacility(kVSBulletinBoardFacility, previousBoard);

  // State is not changed here; the audio and video stages made so far are given up.
  if (!ok) {
    DeleteAudioVideoStages();
    return false;
  }
  // State becomes initialised only after the configuration is published and the sheets are
  // observed.
  PublishStreamConfig();
  ObserveSheets(true);
  LOG(LS_INFO) << "VSC - init successfully";
  m_State = PMCOMPONENT_STATE_INITIALISED;
  return true;
}

// Without a feature board, width, height and audio codec are published as 0; pixel format 1,
// channels 2 and control mode 0 are fixed. The same two dictionaries go out separately and also
// combined under "PM_VS_AVStreamConfig".
void VideoStreamConsumerExtended::PublishStreamConfig() {
  const uint32_t width = m_Board.m_FeatureBoard ? m_Board.m_FeatureBoard->VideoWidth : 0;
  const uint32_t height = m_Board.m_FeatureBoard ? m_Board.m_FeatureBoard->VideoHeight : 0;
  const uint32_t codec = m_Board.m_FeatureBoard ? m_Board.m_FeatureBoard->AudioCodec : 0;
  PMDictionary video;
  video[kVSConfigVideoCodecID] = PMObj(kDefaultVideoCodec);
  video[kVSConfigPixelFormat] = PMObj(1u);
  video[kVSConfigVideoWidth] = PMObj(width);
  video[kVSConfigVideoHeight] = PMObj(height);
  video[kVSConfigVideoControlMode] = PMObj(0u);
  PMDictionary audio;
  audio[kVSConfigAudioCodecID] = PMObj(codec);
  audio[kVSConfigAudioChannels] = PMObj(2u);
  audio[kVSConfigAudioBitRate] = PMObj(m_Board.m_AudioConfig.bitsPerSample);
  audio[kVSConfigAudioSampleRate] = PMObj(m_Board.m_AudioConfig.sampleRate);
  audio[kVSConfigAudioFrameSize] = PMObj(m_Board.m_AudioConfig.frameSize);
  PMDictionary av;
  av["PM_VS_VideoStreamConfig"] = PMObj(video);
  av["PM_VS_AudioStreamConfig"] = PMObj(audio);
  PMPropertySheet* sheet = m_Board.m_PropertySheet;
  sheet->SetProperty("PM_VS_VideoStreamConfig", PMObj(video));
  sheet->SetProperty("PM_VS_AudioStreamConfig", PMObj(audio));
  sheet->SetProperty("PM_VS_AVStreamConfig", PMObj(av));
}

// Renders go first, then decoders, then receivers, downstream first. Each GiveUp ignores a null
// pointer, so a partly built pipeline can be passed. The filter is deleted directly rather than
// destroyed like the stages.
void VideoStreamConsumerExtended::DeleteAudioVideoStages() {
  GiveUp(m_AudioRender);
  GiveUp(m_AudioDecoder);
  GiveUp(m_AudioReceiver);
  GiveUp(m_VideoRender);
  GiveUp(m_VideoDecoder);
  GiveUp(m_VideoReceiver);
  delete m_Filter;
  m_Filter = nullptr;
}

bool VideoStreamConsumerExtended::ConfigReceiverStage(uint32_t& mode,
                                                      uint32_t ability,
                                                      VSPipelineStage* videoIn,
                                                      VSPipelineStage* audioIn,
                                                      VSPipelineStage*& videoOut,
                                                      VSPipelineStage*& audioOut) {
  // Outputs default to the inputs, so a kind that is not configured passes the cursors through
  // unchanged.
  videoOut = videoIn;
  audioOut = audioIn;
  // A multiplexed stream needs only the video receiver and skips the render-ability checks; mode
  // is left muxed for the demuxer stage.
  if (mode & kAVSourceMuxed) {
    if (!ConfigVideoReceiver())
      return false;
    videoOut = m_VideoReceiver;
    // The receiver's data requests go to the stage before it, which on the first stage is the
    // consumer and its pace-control sender.
    m_VideoReceiver->SignalDataRequest.connect(videoIn, &VSPipelineStage::OnDataRequest);
    return true;
  }
  if (mode & kAVSourceVideo) {
    if (!(ability & kRenderVideo)) {
      LOG(LS_ERROR) << kRenderAbilityFailed;
      return false;
    }
    if (!ConfigVideoReceiver())
      return false;
    videoOut = m_VideoReceiver;
    m_VideoReceiver->SignalDataRequest.connect(videoIn, &VSPipelineStage::OnDataRequest);
  }
  if (mode & kAVSourceAudio) {
    if (!(ability & kRenderAudio)) {
      LOG(LS_ERROR) << kAudioAbilityFailed;
      return false;
    }
    if (!ConfigAudioReceiver())
      return false;
    audioOut = m_AudioReceiver;
  }
  return true;
}

bool VideoStreamConsumerExtended::ConfigVideoReceiver() {
  VideoStreamConsumerExtendedConfiguration& config =
      VideoStreamConsumerExtendedConfiguration::g_VSCConfig;
  const uint32_t paceMode = config.GetUnsigned(kVSPaceControlMode, PlayerSheet());
  const std::string name = Name(kVSCVideoReceiverName);
  VSVideoReceiver* receiver = nullptr;
  // The pace-control mode overrides the name: 1 or 2 gives a sync-frame receiver, any other
  // nonzero value gives the generic one, and only 0 uses the configured facility name.
  if (paceMode == 1 || paceMode == 2) {
    receiver = new VSVideoReceiver_SyncFrame();
  } else if (paceMode != 0) {
    receiver = new VSVideoReceiverGeneric();
  } else {
    FacilityManager* registry = FacilityManager::GetFacilityManager();
    void* made = name == kVSCDefaultName ? registry->CreateFacility(kVSVideoReceiverCategory)
                                         : registry->CreateFacility(name);
    receiver = As<VSVideoReceiver>(made);
  }
  if (!receiver)
    return false;
  // A receiver that fails Init is destroyed here and is never watched or kept, so m_VideoReceiver
  // stays as it was.
  if (!receiver->Init(0, m_VideoStream)) {
    receiver->Destroy(true);
    return false;
  }
  WatchStatus(receiver);
  m_VideoReceiver = receiver;
  return true;
}

bool VideoStreamConsumerExtended::ConfigAudioReceiver() {
  bool wanted = false;
  VSAudioReceiver* receiver = As<VSAudioReceiver>(
      CreateByName(Name(kVSCAudioReceiverName), kVSAudioReceiverCategory, &wanted));
  // An empty receiver name counts as success with no receiver; the audio cursor stays at its
  // input, which is null on the first stage.
  if (!wanted)
    return true;
  if (!receiver)
    return false;
  if (!receiver->Init(m_AudioStream)) {
    receiver->Destroy(true);
    return false;
  }
  WatchStatus(receiver);
  m_AudioReceiver = receiver;
  return true;
}

bool VideoStreamConsumerExtended::ConfigDemuxerStage(uint32_t& mode,
                                                     uint32_t,
                                                     VSPipelineStage* videoIn,
                                                     VSPipelineStage* audioIn,
                                                     VSPipelineStage*& videoOut,
                                                     VSPipelineStage*& audioOut) {
  videoOut = videoIn;
  audioOut = audioIn;
  bool wanted = false;
  VSDemuxer* demuxer =
      As<VSDemuxer>(CreateByName(Name(kVSCDemuxerName), kVSDemuxerCategory, &wanted));
  // With the default empty demuxer name, no demuxer is made, the cursors pass through and mode
  // stays muxed.
  if (!wanted)
    return true;
  if (!demuxer)
    return false;
  if (!demuxer->Init()) {
    demuxer->Destroy(true);
    return false;
  }
  WatchStatus(demuxer);
  m_Demuxer = demuxer;
  // The demuxer takes the video cursor's records and splits them into a video output and its audio
  // stage. mode then becomes video plus audio, so the decoder stage configures both kinds.
  Feed(videoIn, demuxer);
  videoOut = demuxer;
  audioOut = demuxer->GetAudioStage();
  mode = kAVSourceVideo | kAVSourceAudio;
  return true;
}
