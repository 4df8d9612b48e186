// The producer's initialisation: stage names, creation, wiring and the teardown of a failed
// build.
#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "PMVideoStream/VideoStreamProducer/AudioReader.h"
#include "PMVideoStream/VideoStreamProducer/StreamingGateConfiguration.h"
#include "PMVideoStream/VideoStreamProducer/VSAudioEncoder.h"
#include "PMVideoStream/VideoStreamProducer/VSAudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VSMuxer.h"
#include "PMVideoStream/VideoStreamProducer/VSPPaceControlExThread.h"
#include "PMVideoStream/VideoStreamProducer/VSStreamingGate.h"
#include "PMVideoStream/VideoStreamProducer/VSTransmitter.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoEncoder.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerEx.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExConfiguration.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/PMPropertySheet.h"

namespace {

// The thread facility holding the feature's board; Init reads it and the pointer may be null.
const char kFeatureBoardFacility[] = "PMFeature_BulletinBoard";
// The facility created when the filter is configured as the default name.
const char kDefaultFilter[] = "VSP_FILTER_ffmpeg_BGRA2YUV420";

// Facility categories of the stage kinds.
const int kVideoReaderCategory = 15;
const int kAudioReaderCategory = 10;
const int kVideoEncoderCategory = 14;
const int kAudioEncoderCategory = 9;
const int kMuxerCategory = 16;
// With no category, a stage named as the default is not wanted unless a default facility name is
// given.
const int kNoCategory = -1;

// Results of CreateStage; only a failure stops a build, and callers decide whether it is fatal.
const int kStageFailed = -1;
const int kStageMade = 0;
const int kStageNotWanted = 1;

// The pace mode in which Init creates the pace thread.
const uint32_t kPaceModeVideo = 2;

// The pointer a facility call returned, as the stage kind its factory converted it to.
template <class T>
T* As(void* facility) {
  // The cast is unchecked: the factory must have converted the pointer to exactly T.
  return static_cast<T*>(facility);
}

}  // namespace

std::string VideoStreamProducerEx::StageName(const char* key, bool configOnly) {
  // The configured name is used unless the feature sheet holds a string under the same key.
  // Example: configured "Default" and sheet string "X" give "X"; a missing or numeric property
  // keeps "Default".
  std::string name = VideoStreamProducerExConfiguration::g_VSPConfig.GetName(key);
  PMPropertySheet* sheet = FeatureSheet();
  PMObj value;
  if (!configOnly && sheet && sheet->GetProperty(key, value) && value.GetType() == OT_STR)
    name = value.GetStr();
  return name;
}

int VideoStreamProducerEx::CreateStage(const char* key,
                                       int category,
                                       const char* defaultName,
                                       void** out) {
  // The audio and filter names come from the configuration alone, so the feature sheet cannot
  // switch them.
  const bool configOnly = key == std::string(kVSPAudioName) || key == std::string(kVSPFilterName);
  const std::string name = StageName(key, configOnly);
  // An empty name means the stage is not wanted, not that it failed.
  if (name.empty())
    return kStageNotWanted;
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  void* made = nullptr;
  // For the default name a given facility name wins over the category: the filter key creates
  // kDefaultFilter, while a transmitter key named as the default is simply not wanted.
  if (name == kVSPDefaultName) {
    if (defaultName)
      made = registry->CreateFacility(std::string(defaultName));
    else if (category != kNoCategory)
      made = registry->CreateFacility(category);
    else
      return kStageNotWanted;
  } else {
    made = registry->CreateFacility(name);
  }
  // On failure or not wanted, *out is left untouched.
  if (!made)
    return kStageFailed;
  *out = made;
  return kStageMade;
}

void VideoStreamProducerEx::ConnectStatus(VSPipelineStage* stage) {
  // Every stage's status reports go to OnComponentStateChanged, which forwards only ends.
  stage->SignalComponentStatus.connect(this, &VideoStreamProducerEx::OnComponentStateChanged);
}

bool VideoStreamProducerEx::Init(void* video, void* audio) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  m_Board.m_FeatureBoard =
      static_cast<PMFeatureBulletinBoard*>(registry->GetThreadFacility(kFeatureBoardFacility));
  // A board another streamer left on this thread is put back afterwards.
  void* const previousBoard = registry->GetThreadFacility(kVSBulletinBoardFacility);
  // The producer's own board replaces any board already on this thread for the duration of the
  // build, so stages created now find it.
  if (previousBoard)
    registry->UnregisterThreadFacility(kVSBulletinBoardFacility);
  registry->RegisterThreadFacility(kVSBulletinBoardFacility, &m_Board);
  if (m_Board.m_FeatureBoard) {
    // Encoder threads and the video size are copied only when the feature board exists.
    m_Board.m_EncoderThreads = m_Board.m_FeatureBoard->EncoderMode;
    m_Board.m_VideoWidth = m_Board.m_FeatureBoard->VideoWidth;
    m_Board.m_VideoHeight = m_Board.m_FeatureBoard->VideoHeight;
  }
  // The session controller publishes the mode before a feature starts; without it the setting
  // decides.
  uint32_t paceMode = StreamingGateConfiguration::g_StreamingGateConfig.GetPaceControlMode();
  // A numeric sheet property overrides the configured mode; without one the configured mode is
  // kept and logged.
  if (!VSNumericProperty(FeatureSheet(), kVSPaceControlMode, &paceMode))
    LOG(LS_WARNING) << "VideoStreamProducerEx - no " << kVSPaceControlMode << ", using "
                    << paceMode;

  // Stages made from here on report their workers' ends to the producer's worker.
  talk_base::Thread* const current = talk_base::ThreadManager::CurrentThread();
  talk_base::ThreadManager::SetCurrent(worker());

  // Audio is dropped when the audio name is not configured.
  m_Streams = VSP_STREAM_VIDEO | VSP_STREAM_AUDIO;
  if (StageName(kVSPAudioName, true).empty())
    m_Streams &= ~VSP_STREAM_AUDIO;
  // Both cursors start at the producer itself, which later steps read as "no stage yet" and skip.
  m_VideoCursor = this;
  m_AudioCursor = this;
  // The chain stops at the first failing step, and ok holds that step's result.
  bool ok =
      ConfigReaderStage(static_cast<VideoFrameReader*>(video), static_cast<AudioReader*>(audio));
  if (!ok) {
    LOG(LS_ERROR) << "Config reader stage failed!!!";
  } else if (!(ok = ConfigEncoderStage())) {
    LOG(LS_ERROR) << "Config encoder stage failed!!!";
  } else if (!(ok = ConfigMuxerStage())) {
    LOG(LS_ERROR) << "Config Muxer stage failed!!!";
  } else if (!(ok = ConfigTransmitterStage())) {
    LOG(LS_ERROR) << "Config transmitter stage failed!!!";
  }
  // The pace thread is made only after a complete build, only in kPaceModeVideo, and is tied to
  // the gate.
  if (ok && paceMode == kPaceModeVideo && !m_PaceThread) {
    m_PaceThread = new VSPPaceControlExThread(m_Gate);
    m_PaceThread->Init(static_cast<int>(paceMode), &m_Board);
  }

  talk_base::ThreadManager::SetCurrent(current);
  // The producer's board is unregistered whether or not the build succeeded, and the earlier board
  // is restored.
  registry->UnregisterThreadFacility(kVSBulletinBoardFacility);
  if (previousBoard)
    registry->RegisterThreadFacility(kVSBulletinBoardFacility, previousBoard);
  if (!ok) {
    // Every stage made so far is freed and the state stays created.
    DeleteStages();
    return false;
  }
  m_State = PMCOMPONENT_STATE_INITIALISED;
  return true;
}

bool VideoStreamProducerEx::ConfigReaderStage(VideoFrameReader* video, AudioReader* audio) {
  LOG(LS_INFO) << "VideoStreamProducerEx - config reader stage";
  void* made = nullptr;
  if (m_Streams & VSP_STREAM_VIDEO) {
    // A video reader that fails is fatal for the build; one that is not wanted leaves the video
    // cursor at the producer and the build continues.
    int result = CreateStage(kVSPVideoReaderName, kVideoReaderCategory, nullptr, &made);
    if (result == kStageMade) {
      VSVideoReader* reader = As<VSVideoReader>(made);
      if (!reader->Init(video)) {
        reader->Destroy(true);
        result = kStageFailed;
      } else {
        m_VideoReader = reader;
        ConnectStatus(reader);
        reader->SignalVideoReconfig.connect(this, &VideoStreamProducerEx::OnVideoReconfig);
        // The reader's own geometry change goes through OnVideoReconfig and comes back to the
        // reader and, once connected, to the encoder.
        SignalVideoReconfig.connect(reader, &VSVideoReader::OnVideoReconfig);
        m_VideoCursor = reader;
        // Each frame request reaches OnDataRequest, which runs the gate's pace control.
        reader->SignalDataRequest.connect(this, &VideoStreamProducerEx::OnDataRequest);
      }
    }
    if (result == kStageFailed) {
      LOG(LS_ERROR) << "config video reader failed!!!";
      return false;
    }
  }
  if (m_Streams & VSP_STREAM_AUDIO) {
    int result = CreateStage(kVSPAudioReaderName, kAudioReaderCategory, nullptr, &made);
    if (result == kStageMade) {
      VSAudioReader* reader = As<VSAudioReader>(made);
      if (!reader->Init(audio)) {
        reader->PMSignalThread::Destroy(false);
        result = kStageFailed;
      } else {
        m_AudioReader = reader;
        // Any nonzero InitAudioSuspend suspends the reader here; with a value of 2, OnDataRequest
        // resumes it on the first request, while 1 keeps it suspended.
        if (m_Board.m_FeatureBoard && m_Board.m_FeatureBoard->InitAudioSuspend) {
          m_AudioFlowing = 0;
          reader->Suspend();
        }
        ConnectStatus(reader);
        reader->SignalAudioReconfig.connect(this, &VideoStreamProducerEx::OnAudioReconfig);
        m_AudioCursor = reader;
      }
    }
    if (result == kStageFailed) {
      // The producer runs without audio.
      LOG(LS_ERROR) << "config audio reader failed!!!";
      // Clearing the audio bit makes the encoder, muxer and transmitter steps skip audio.
      m_Streams &= ~VSP_STREAM_AUDIO;
    }
  }
  return true;
}

bool VideoStreamProducerEx::ConfigEncoderStage() {
  void* made = nullptr;
  if (m_Streams & VSP_STREAM_VIDEO) {
    int result = CreateStage(kVSPVideoEncoderName, kVideoEncoderCategory, nullptr, &made);
    if (result == kStageMade) {
      VSVideoEncoder* encoder = As<VSVideoEncoder>(made);
      void* filter = nullptr;
      // A filter that cannot be made leaves the encoder without one.
      if (CreateStage(kVSPFilterName, kNoCategory, kDefaultFilter, &filter) == kStageMade)
        m_VideoFilter = As<VSPipelineStage>(filter);
      // The filter may be null here when none was made.
      encoder->SetFilter(m_VideoFilter);
      // On failure the filter stays in m_VideoFilter, and DeleteStages frees it.
      if (!encoder->Init()) {
        delete encoder;
        result = kStageFailed;
      } else {
        m_VideoEncoder = encoder;
        ConnectStatus(encoder);
        SignalVideoReconfig.connect(encoder, &VSVideoEncoder::OnVideoReconfig);
        // The encoder takes data from the current video cursor and sends its requests back to it,
        // then becomes the cursor.
        m_VideoCursor->SignalDataReady.connect(static_cast<VSPipelineStage*>(encoder),
                                               &VSPipelineStage::OnDataReady);
        encoder->SignalDataRequest.connect(m_VideoCursor, &VSPipelineStage::OnDataRequest);
        m_VideoCursor = encoder;
      }
    }
    if (result == kStageFailed) {
      LOG(LS_ERROR) << "config video encodder failed!!!";
      return false;
    }
  }
  if (m_Streams & VSP_STREAM_AUDIO) {
    int result = CreateStage(kVSPAudioEncoderName, kAudioEncoderCategory, nullptr, &made);
    if (result == kStageMade) {
      VSAudioEncoder* encoder = As<VSAudioEncoder>(made);
      AudioConfigFromReader();
      // The encoder is given the producer's copy by address, so the member must outlive the
      // encoder.
      encoder->SetAudioConfig(&m_AudioConfig);
      if (!encoder->Init()) {
        delete encoder;
        result = kStageFailed;
      } else {
        m_AudioEncoder = encoder;
        ConnectStatus(encoder);
        SignalAudioReconfig.connect(encoder, &VSAudioEncoder::OnAudioReconfig);
        m_AudioCursor->SignalDataReady.connect(static_cast<VSPipelineStage*>(encoder),
                                               &VSPipelineStage::OnDataReady);
        m_AudioCursor = encoder;
      }
    }
    if (result == kStageFailed) {
      LOG(LS_ERROR) << "config audio encoder failed!!!";
      return false;
    }
  }
  return true;
}

bool VideoStreamProducerEx::ConfigMuxerStage() {
  void* made = nullptr;
  const int result = CreateStage(kVSPMuxerName, kMuxerCategory, nullptr, &made);
  // A muxer that is not wanted leaves the streams word without the muxed bit.
  if (result == kStageFailed)
    return false;
  if (result == kStageNotWanted)
    return true;
  VSMuxer* muxer = As<VSMuxer>(made);
  const bool video = (m_Streams & VSP_STREAM_VIDEO) != 0;
  const bool audio = (m_Streams & VSP_STREAM_AUDIO) != 0;
  // The muxer is told which streams are carried.
  if (!muxer->Init(video, audio)) {
    delete muxer;
    return false;
  }
  m_Muxer = muxer;
  ConnectStatus(muxer);
  if (video) {
    m_VideoCursor->SignalDataReady.connect(static_cast<VSPipelineStage*>(muxer),
                                           &VSPipelineStage::OnDataReady);
    muxer->SignalDataRequest.connect(m_VideoCursor, &VSPipelineStage::OnDataRequest);
    m_VideoCursor = muxer;
  }
  // Audio joins the muxer too; the muxed output leaves by the video path alone.
  if (audio && m_AudioCursor != this) {
    m_AudioCursor->SignalDataReady.connect(static_cast<VSPipelineStage*>(muxer),
                                           &VSPipelineStage::OnDataReady);
    // Resetting the audio cursor stops the transmitter step from wiring audio separately.
    m_AudioCursor = this;
  }
  // The muxed bit makes FillAudioClientSetting use fixed audio values.
  m_Streams |= VSP_STREAM_MUXED;
  return true;
}

bool VideoStreamProducerEx::ConfigTransmitterStage() {
  LOG(LS_INFO) << "VideoStreamProducerEx - config transmitter stage";
  void* made = nullptr;
  const int result = CreateStage(kVSPMainTransmitterName, kNoCategory, nullptr, &made);
  if (result == kStageFailed)
    return false;
  if (result == kStageMade) {
    VSTransmitter* transmitter = As<VSTransmitter>(made);
    // A main transmitter is optional; when it is not wanted the gate becomes the sink.
    if (!transmitter->Init()) {
      delete transmitter;
      return false;
    }
    m_MainTransmitter = transmitter;
    ConnectStatus(transmitter);
  }

  m_Gate = new VSStreamingGate();
  // The second argument is true when there is no main transmitter.
  if (!m_Gate->Init(true, m_MainTransmitter == nullptr))
    return false;
  ConnectStatus(m_Gate);
  SignalAudioClientSetting.connect(m_Gate, &VSStreamingGate::OnAudioConfigChanged);
  m_Gate->SignalVideoReconfig.connect(this, &VideoStreamProducerEx::OnVideoReconfig);
  SignalAudioReconfig.connect(m_Gate, &VSStreamingGate::OnAudioReconfig);

  // Extra transmitters are optional: one that cannot be made is left out.
  VSTransmitter** extras[] = {&m_ExTransmitter1, &m_ExTransmitter2};
  const char* keys[] = {kVSPExtransmitterName1, kVSPExtransmitterName2};
  for (int i = 0; i < 2; ++i) {
    // The second extra is tried only when the first exists; a failed extra is skipped without
    // failing the build.
    if (i == 1 && !m_ExTransmitter1)
      break;
    if (CreateStage(keys[i], kNoCategory, nullptr, &made) != kStageMade)
      continue;
    VSTransmitter* transmitter = As<VSTransmitter>(made);
    if (!transmitter->Init()) {
      delete transmitter;
      continue;
    }
    *extras[i] = transmitter;
    ConnectStatus(transmitter);
  }

  VSPipelineStage* const sink =
      m_MainTransmitter ? static_cast<VSPipelineStage*>(m_MainTransmitter) : m_Gate;
  // A cursor still at the producer is skipped. Example: video cursor at the encoder, audio muxed,
  // first extra made: the encoder feeds the sink and the first extra, and audio adds nothing.
  VSPipelineStage* cursors[] = {(m_Streams & VSP_STREAM_VIDEO) ? m_VideoCursor : this,
                                (m_Streams & VSP_STREAM_AUDIO) ? m_AudioCursor : this};
  for (VSPipelineStage* cursor : cursors) {
    if (cursor == this)
      continue;
    for (VSPipelineStage* target : {sink, static_cast<VSPipelineStage*>(m_ExTransmitter1),
                                    static_cast<VSPipelineStage*>(m_ExTransmitter2)}) {
      if (target)
        cursor->SignalDataReady.connect(static_cast<VSPipelineStage*>(target),
                                        &VSPipelineStage::OnDataReady);
    }
  }
  return true;
}

void VideoStreamProducerEx::DeleteStages() {
  // Used after a failed build and from the destructor; every pointer is cleared, so a second call
  // frees nothing twice.
  delete m_PaceThread;
  m_PaceThread = nullptr;
  if (m_AudioReader) {
    // Readers are destroyed through their threads; the other stages are deleted directly.
    m_AudioReader->PMSignalThread::Destroy(true);
    m_AudioReader = nullptr;
  }
  delete m_AudioEncoder;
  m_AudioEncoder = nullptr;
  if (m_VideoReader) {
    m_VideoReader->Destroy(true);
    m_VideoReader = nullptr;
  }
  delete m_VideoEncoder;
  m_VideoEncoder = nullptr;
  delete m_VideoFilter;
  m_VideoFilter = nullptr;
  delete m_Muxer;
  m_Muxer = nullptr;
  delete m_Gate;
  m_Gate = nullptr;
  for (VSTransmitter** t : {&m_MainTransmitter, &m_ExTransmitter1, &m_ExTransmitter2}) {
    delete *t;
    *t = nullptr;
  }
}
