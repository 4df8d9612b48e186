/*
 * Runs the sending streamer's life on its PMSignalThread worker. Start only starts the worker;
 * DoWork emits the audio client setting, starts the stages, moves the state from initialised to
 * running and processes messages until the state leaves running, then tears the stages down. Stop
 * marks the producer ended and destroys the thread, and OnWorkStop sets the stopped state and
 * wakes the loop. Display reconfiguration commands and stage end reports are posted to the worker
 * and handled in OnMessage. Suspend, hold-on and the two flowing flags are driven from the
 * feature's thread and act on the readers directly.
 */
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerEx.h"

#include "PMVideoStream/VideoStreamProducer/VSAudioEncoder.h"
#include "PMVideoStream/VideoStreamProducer/VSAudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VSMuxer.h"
#include "PMVideoStream/VideoStreamProducer/VSPPaceControlExThread.h"
#include "PMVideoStream/VideoStreamProducer/VSStreamingGate.h"
#include "PMVideoStream/VideoStreamProducer/VSTransmitter.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoEncoder.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExConfiguration.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/PMServiceNames.h"
#include "base/logging.h"
#include "common/PMPropertySheet.h"

namespace {
// The command registered with the command service, and the only command OnCommand acts on.
const char kDisplayReconfig[] = "PM_VS_CMD_DisplayReconfig";
}  // namespace

VideoStreamProducerEx::VideoStreamProducerEx()
    : m_Gate(nullptr),
      m_AudioReader(nullptr),
      m_AudioEncoder(nullptr),
      m_VideoReader(nullptr),
      m_VideoEncoder(nullptr),
      m_VideoFilter(nullptr),
      m_Muxer(nullptr),
      m_MainTransmitter(nullptr),
      m_ExTransmitter1(nullptr),
      m_ExTransmitter2(nullptr),
      m_State(PMCOMPONENT_STATE_CREATED),
      m_Suspended(false),
      m_Board(),
      m_AudioConfig(),
      m_Ended(false),
      m_PaceThread(nullptr),
      m_Streams(0),
      m_FirstRequest(true),
      m_VideoCursor(nullptr),
      m_AudioCursor(nullptr),
      m_DisplayHandlerSet(false) {
  SetName("VideoStreamProducerEx", this);
  m_Board.m_PropertySheet = new PMPropertySheet();
  // Both flows start as flowing; ResumeHoldOn(0) reads m_VideoFlowing before it resumes the audio
  // reader.
  m_AudioFlowing = 1;
  m_VideoFlowing = 1;
}

VideoStreamProducerEx::~VideoStreamProducerEx() {
  // The handler is removed only when AddCommandHandler reported success. After DoWork's teardown
  // only the filter and the gate are still set, so DeleteStages frees those; after a failed build
  // or a run that never started it frees whatever was made.
  if (m_DisplayHandlerSet && m_CommandService) {
    static_cast<CommandService*>(m_CommandService)
        ->RemoveCommandHandler(kDisplayReconfig, this, true);
  }
  DeleteStages();
}

PMPropertySheet* VideoStreamProducerEx::FeatureSheet() {
  return VSFeatureSheet(&m_Board);
}

void VideoStreamProducerEx::AddStreamHub(PMStreamHub* hub) {
  // Absent extra transmitters are skipped; the transmitters get the hub before the gate does.
  for (VSTransmitter* t : {m_MainTransmitter, m_ExTransmitter1, m_ExTransmitter2}) {
    if (t)
      t->SetStreamHub(hub);
  }
  if (m_Gate)
    m_Gate->AddStreamHub(hub);
}

void VideoStreamProducerEx::Start() {
  LOG(LS_INFO) << "In. State:" << m_State.load();
  PMSignalThread::Start();
}

void VideoStreamProducerEx::Stop() {
  LOG(LS_INFO) << "In. State:" << m_State.load();
  // A Stop after the worker has finished returns at once. m_Ended is set before Destroy so an end
  // report still queued does not emit SignalComponentStatus.
  if (m_State.load() == PMCOMPONENT_STATE_STOPPED)
    return;
  m_Ended = true;
  Destroy(true);
}

bool VideoStreamProducerEx::Suspend() {
  if (m_State.load() != PMCOMPONENT_STATE_RUNNING)
    return false;
  // Video is suspended first, so when the audio reader then refuses, the call returns false with
  // video already suspended and m_Suspended unchanged.
  if (m_VideoReader && !m_VideoReader->Suspend())
    return false;
  if (m_AudioReader && !m_AudioReader->Suspend())
    return false;
  m_Suspended = true;
  return true;
}

bool VideoStreamProducerEx::Resume() {
  if (m_State.load() != PMCOMPONENT_STATE_RUNNING)
    return false;
  if (m_VideoReader && !m_VideoReader->Resume())
    return false;
  if (m_AudioReader && !m_AudioReader->Resume())
    return false;
  m_Suspended = false;
  return true;
}

bool VideoStreamProducerEx::IsSuspended() {
  return m_Suspended.load();
}

// Unlike Suspend(), this ignores the state and the reader's result and leaves m_Suspended as it
// was.
void VideoStreamProducerEx::Suspend(int kind) {
  if (kind == VS_STREAMER_KIND_AUDIO && m_AudioReader)
    m_AudioReader->Suspend();
  else if (kind == VS_STREAMER_KIND_VIDEO && m_VideoReader)
    m_VideoReader->Suspend();
}

void VideoStreamProducerEx::Resume(int kind) {
  if (kind == VS_STREAMER_KIND_AUDIO && m_AudioReader)
    m_AudioReader->Resume();
  else if (kind == VS_STREAMER_KIND_VIDEO && m_VideoReader)
    m_VideoReader->Resume();
}

// HoldOn(0): audio stops flowing; HoldOn(1): video; HoldOn(2): both readers held, only the video
// flag changes, so that ResumeHoldOn(0) afterwards keeps audio held while video is.
void VideoStreamProducerEx::HoldOn(int kind) {
  if (m_State.load() != PMCOMPONENT_STATE_RUNNING)
    return;
  switch (kind) {
    case VS_STREAMER_KIND_AUDIO:
      // The audio flag is cleared before the reader is held; ResumeHoldOn(0) sets it back.
      m_AudioFlowing = 0;
      if (m_AudioReader)
        m_AudioReader->HoldOn();
      break;
    case VS_STREAMER_KIND_VIDEO:
      if (m_VideoReader)
        m_VideoReader->HoldOn();
      m_VideoFlowing = 0;
      break;
    case VS_STREAMER_KIND_BOTH:
      if (m_VideoReader)
        m_VideoReader->HoldOn();
      if (m_AudioReader)
        m_AudioReader->HoldOn();
      m_VideoFlowing = 0;
      break;
    default:
      break;
  }
}

void VideoStreamProducerEx::ResumeHoldOn(int kind) {
  if (m_State.load() != PMCOMPONENT_STATE_RUNNING)
    return;
  switch (kind) {
    case VS_STREAMER_KIND_AUDIO:
      m_AudioFlowing = 1;
      // Audio is resumed only while video flows. Trace: HoldOn(1), HoldOn(0), ResumeHoldOn(0)
      // leaves the audio reader held because m_VideoFlowing is 0, and a later ResumeHoldOn(1)
      // resumes only video.
      if (m_AudioReader && m_VideoFlowing)
        m_AudioReader->ResumeHoldOn();
      break;
    case VS_STREAMER_KIND_VIDEO:
      if (m_VideoReader)
        m_VideoReader->ResumeHoldOn();
      m_VideoFlowing = 1;
      break;
    // Both readers are resumed whatever m_AudioFlowing says, and m_AudioFlowing is left as it was.
    case VS_STREAMER_KIND_BOTH:
      if (m_VideoReader)
        m_VideoReader->ResumeHoldOn();
      if (m_AudioReader)
        m_AudioReader->ResumeHoldOn();
      m_VideoFlowing = 1;
      break;
    default:
      break;
  }
}

// Only these five names answer; the extra transmitters, muxer, filter and gate are not reachable
// here, and any other name gives null.
void* VideoStreamProducerEx::GetComponent(std::string name) {
  if (name == kVSPVideoReaderName)
    return m_VideoReader;
  if (name == kVSPVideoEncoderName)
    return m_VideoEncoder;
  if (name == kVSPAudioReaderName)
    return m_AudioReader;
  if (name == kVSPAudioEncoderName)
    return m_AudioEncoder;
  if (name == kVSPMainTransmitterName)
    return m_MainTransmitter;
  return nullptr;
}

bool VideoStreamProducerEx::ConnectUpStream(void* upstream, void* data) {
  // Video is connected first; if it refuses, audio is never connected. With an audio reader its
  // result is the result; with no readers at all the call succeeds.
  if (m_VideoReader && !m_VideoReader->ConnectUpStream(upstream))
    return false;
  if (m_AudioReader)
    return m_AudioReader->ConnectUpStream(upstream, data);
  return true;
}

bool VideoStreamProducerEx::SetCommunicationServiceProvider(std::string name, void* service) {
  // Any other name or a null service is refused before anything is stored.
  if (name != kRERirezaCommandServiceName || !service)
    return false;
  m_CommandService = service;
  // The registration result is kept because the destructor removes the handler only when this
  // succeeded.
  m_DisplayHandlerSet =
      static_cast<CommandService*>(service)->AddCommandHandler(kDisplayReconfig, this, true);
  return true;
}

void VideoStreamProducerEx::OnCommand(const std::string& name, PMDictionary* args, PMDictionary*) {
  if (name != kDisplayReconfig)
    return;
  // The worker handles the command later, so it gets its own copy; null arguments become an empty
  // dictionary, so DisplayReconfig always receives one.
  PMDictionary* copy = args ? new PMDictionary(*args) : new PMDictionary();
  worker()->Post(this, VSP_MSG_DISPLAY_RECONFIG,
                 new talk_base::ScopedMessageData<PMDictionary>(copy));
}

void VideoStreamProducerEx::OnCommandError(const std::string& name, int32_t) {
  // Only an error with an empty command name is logged; others are ignored.
  if (name.empty())
    LOG(LS_ERROR) << "VideoStreamProducerEx - Command service error, PBC quit!!!";
}

void VideoStreamProducerEx::OnDataRequest(int, void* request) {
  // Without a gate, or when its pace control fails, the end is reported through the worker and the
  // request's status word is set to -1 so the frame is refused.
  if (!m_Gate || !m_Gate->GateControl()) {
    OnComponentStateChanged(static_cast<PMVideoStreamer*>(this), PMCOMPONENT_STATE_ENDED);
    if (request)
      *static_cast<int*>(request) = -1;
    return;
  }
  // The exchange makes this run on the first request that passes pace control only. The audio
  // reader is resumed unless the feature board's InitAudioSuspend is exactly 1.
  if (m_FirstRequest.exchange(false)) {
    const bool initAudioSuspend =
        m_Board.m_FeatureBoard && m_Board.m_FeatureBoard->InitAudioSuspend == 1;
    if (!initAudioSuspend && m_AudioReader)
      m_AudioReader->Resume();
  }
}

void VideoStreamProducerEx::OnComponentStateChanged(void*, int state) {
  // Only end reports matter. Posting moves the report off the stage's thread, and OnMessage emits
  // it at most once per run.
  if (state != PMCOMPONENT_STATE_ENDED)
    return;
  // A Post wakes the worker's wait.
  worker()->Post(this, VSP_MSG_COMPONENT_ENDED);
}

void VideoStreamProducerEx::OnConfigChanged(const std::string&, PMObj&) {}

void VideoStreamProducerEx::OnVideoReconfig(void* info) {
  SignalVideoReconfig(info);
}

void VideoStreamProducerEx::OnAudioReconfig(int event, void* config) {
  SignalAudioReconfig(event, config);
}

void VideoStreamProducerEx::AudioConfigFromReader() {
  const VSAudioConfig* config = m_AudioReader ? m_AudioReader->GetAudioConfig() : nullptr;
  // With no audio reader or no configuration, both stored copies stay as they were.
  if (!config)
    return;
  // The producer's copy is what the audio encoder was handed by address; the board's copy is for
  // stages that read the board.
  m_AudioConfig = *config;
  m_Board.m_AudioConfig = *config;
}

void VideoStreamProducerEx::FillAudioClientSetting(tAudioClientSetting* setting) {
  *setting = tAudioClientSetting();
  const bool audio = (m_Streams & VSP_STREAM_AUDIO) != 0;
  // With a muxer the audio fields are fixed values, set only when audio is carried, and the reader
  // is not consulted.
  if (m_Streams & VSP_STREAM_MUXED) {
    if (audio) {
      setting->SamplesPerSec = 0;
      setting->BitsPerSample = 1;
      setting->FrameRate = 1;
    }
    return;
  }
  if (!audio || !m_AudioReader)
    return;
  // The configuration is refreshed from the reader first. The casts keep the low 16 bits, so a
  // frame size of 70000 would arrive as 4464.
  AudioConfigFromReader();
  setting->SamplesPerSec = m_AudioConfig.sampleRate;
  setting->BitsPerSample = static_cast<uint16_t>(m_AudioConfig.bitsPerSample);
  setting->FrameRate = static_cast<uint16_t>(m_AudioConfig.frameSize);
}

void VideoStreamProducerEx::OnWorkStart() {
  // Cleared so an end report in this run is emitted; Stop sets it again.
  m_Ended = false;
}

void VideoStreamProducerEx::DoWork() {
  LOG(LS_INFO) << "In. State:" << m_State.load();
  tAudioClientSetting setting;
  // The setting is emitted before any stage starts, so the gate has it before data flows.
  FillAudioClientSetting(&setting);
  SignalAudioClientSetting(&setting);

  // Order: audio encoder, audio reader, muxer, transmitters, video encoder, video reader, pace
  // thread; each video stage starts before the video reader that feeds it.
  if (m_AudioEncoder)
    m_AudioEncoder->Start();
  if (m_AudioReader)
    m_AudioReader->PMSignalThread::Start();
  if (m_Muxer)
    m_Muxer->Start();
  for (VSTransmitter* t : {m_MainTransmitter, m_ExTransmitter1, m_ExTransmitter2}) {
    if (t)
      t->Start();
  }
  if (m_VideoEncoder)
    m_VideoEncoder->Start();
  if (m_VideoReader)
    m_VideoReader->Start();
  if (m_PaceThread)
    m_PaceThread->Start();

  uint32_t initialised = PMCOMPONENT_STATE_INITIALISED;
  // Only initialised becomes running. If Init failed (state still created) or OnWorkStop already
  // set stopped, the loop below is skipped and teardown follows at once.
  m_State.compare_exchange_strong(initialised, PMCOMPONENT_STATE_RUNNING);
  LOG(LS_INFO) << "Enter Message loop!!!";
  // ProcessMessages(-1) waits without a timeout; the loop ends when OnWorkStop changes the state
  // and wakes the socket server, or when ProcessMessages returns false.
  while (m_State.load() == PMCOMPONENT_STATE_RUNNING && worker()->ProcessMessages(-1)) {
  }
  LOG(LS_INFO) << "Exit Message loop!!!";

  if (m_AudioReader) {
    m_AudioReader->PMSignalThread::Destroy(true);
    m_AudioReader = nullptr;
  }
  if (m_AudioEncoder) {
    m_AudioEncoder->Destroy(true);
    m_AudioEncoder = nullptr;
  }
  // The reader may be waiting for the receiver's next pace word, which need never come.
  if (m_Gate)
    m_Gate->AbortPaceControlWait();
  // Both video stages get PreStop before either is destroyed.
  if (m_VideoReader)
    m_VideoReader->PreStop();
  if (m_VideoEncoder)
    m_VideoEncoder->PreStop();
  if (m_VideoReader) {
    m_VideoReader->Destroy(true);
    m_VideoReader = nullptr;
  }
  if (m_VideoEncoder) {
    m_VideoEncoder->Destroy(true);
    m_VideoEncoder = nullptr;
  }
  if (m_Muxer) {
    m_Muxer->Destroy(true);
    m_Muxer = nullptr;
  }
  for (VSTransmitter** t : {&m_MainTransmitter, &m_ExTransmitter1, &m_ExTransmitter2}) {
    if (*t) {
      (*t)->Destroy(true);
      *t = nullptr;
    }
  }
  // The producer owns the pace thread, so it is stopped and deleted here.
  if (m_PaceThread) {
    m_PaceThread->Stop();
    delete m_PaceThread;
    m_PaceThread = nullptr;
  }
  LOG(LS_INFO) << "VS Stopped!";
  // Set here too because the loop can also end by ProcessMessages returning false, without
  // OnWorkStop.
  m_State = PMCOMPONENT_STATE_STOPPED;
}

void VideoStreamProducerEx::OnWorkStop() {
  m_State = PMCOMPONENT_STATE_STOPPED;
  // The wake makes the waiting ProcessMessages return so the loop sees the new state.
  worker()->socketserver()->WakeUp();
}

void VideoStreamProducerEx::OnWorkDone() {}

void VideoStreamProducerEx::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case VSP_MSG_DISPLAY_RECONFIG: {
      auto* data = static_cast<talk_base::ScopedMessageData<PMDictionary>*>(msg->pdata);
      DisplayReconfig(data->data().get());
      delete data;
      // Cleared after the delete so the message no longer points at freed data.
      msg->pdata = nullptr;
      break;
    }
    case VSP_MSG_COMPONENT_ENDED:
      // The exchange lets only the first end report of a run through; a Stop already under way has
      // set the flag, which suppresses it.
      if (!m_Ended.exchange(true))
        SignalComponentStatus(static_cast<PMVideoStreamer*>(this), PMCOMPONENT_STATE_ENDED);
      break;
    default:
      PMSignalThread::OnMessage(msg);
      break;
  }
}
