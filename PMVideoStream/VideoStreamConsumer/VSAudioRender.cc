// Life cycle, configuration and the media clock of the audio render stage; the packet path is in
// VSAudioRenderSync.cc.
#include "PMVideoStream/VideoStreamConsumer/VSAudioRender.h"

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamConsumer/AudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSReceiverBoards.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMServiceNames.h"
#include "base/logging.h"
#include "common/PMOperationManager.h"
#include "common/PMPropertySheet.h"

const char kVSAudioRenderName[] = "VS_Audio_Render";
const char kVSRestartAudioRender[] = "VSAR_Restart_AudioRender";

namespace {

// A stream of this codec is always reopened when its configuration is announced.
const uint32_t kPcmCodec = 15;
const uint32_t kAdoptableCodec = 13;

}  // namespace

// Registers the stream mode with default 0; ReadConfig reads it back and lets the player's
// property sheet override it.
VSAudioRender::Configuration::Configuration() : m_Render(nullptr) {
  AddConfiguration(kVSConfigStreamMode, PMObj(0));
}

VSAudioRender::Configuration::~Configuration() {
  RemoveConfiguration(kVSConfigStreamMode);
}

AudioRenderFactory::AudioRenderFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kVSAudioRenderCategory, kVSAudioRenderName,
                                                         this);
}

AudioRenderFactory::~AudioRenderFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kVSAudioRenderCategory,
                                                           kVSAudioRenderName);
}

// The pointer handed out is that of the VSPipelineStage base, so callers cast it back to
// VSPipelineStage* and not straight to VSAudioRender*.
void* AudioRenderFactory::CreateFacility(const std::string& name) {
  if (name != kVSAudioRenderName)
    return nullptr;
  return static_cast<VSPipelineStage*>(new VSAudioRender());
}

VSAudioRender::VSAudioRender()
    : m_bSuspended(false),
      m_bRestartResult(false),
      m_bPull(false),
      m_pNativeRender(nullptr),
      m_pBoard(nullptr),
      m_pRefClock(nullptr),
      m_State(PMCOMPONENT_STATE_CREATED),
      m_StreamMode(0),
      m_bClockStarted(false),
      m_StartMediaTimeUs(0),
      m_FreezeTime(0),
      m_PrevPacketTime(0),
      m_bDropLate(true),
      m_bHoldEarly(false),
      m_bStallLogged(false) {}

// Clears the board's media clock only while it still points here, so a clock another stage
// registered is kept and nothing reads a deleted stage.
VSAudioRender::~VSAudioRender() {
  if (m_pBoard && m_pBoard->m_MediaClock == this)
    m_pBoard->m_MediaClock = nullptr;
  ReleaseQueue();
}

bool VSAudioRender::Init() {
  return false;
}

// The old output is disconnected first, so its data requests stop reaching this stage before the
// new one is connected.
void VSAudioRender::SetAudioRender(AudioRender* render) {
  if (m_pNativeRender)
    m_pNativeRender->SignalDataRequest.disconnect(this);
  m_pNativeRender = render;
  if (render)
    render->SignalDataRequest.connect(this, &VSAudioRender::OnDataRequest);
}

bool VSAudioRender::Init(AudioRender* render, int sampleRate, int frameSize) {
  LOG(LS_INFO) << "virtual bool VSAudioRender::Init(AudioRender*, int, int) In. State:"
               << m_State.load();
  SetAudioRender(render);
  if (!render || !render->Init(sampleRate, frameSize)) {
    LOG(LS_ERROR) << "Init natvie audio render failed!!!";
    return false;
  }
  m_Config.sampleRate = static_cast<uint32_t>(sampleRate);
  m_Config.frameSize = static_cast<uint32_t>(frameSize);
  FinishInit();
  return true;
}

bool VSAudioRender::Init(AudioRender* render, int sampleRate, int frameSize, bool pull) {
  LOG(LS_INFO) << "virtual bool VSAudioRender::Init(AudioRender*, int, int, bool) In. State:"
               << m_State.load();
  SetAudioRender(render);
  // The pull flag is kept even when Init fails; it decides later whether WriteWhenRoom waits and
  // what RestartAudioRender passes on.
  m_bPull = pull;
  if (!render || !render->Init(sampleRate, frameSize, pull)) {
    LOG(LS_ERROR) << "Init natvie audio render failed!!!";
    return false;
  }
  m_Config.sampleRate = static_cast<uint32_t>(sampleRate);
  m_Config.frameSize = static_cast<uint32_t>(frameSize);
  FinishInit();
  return true;
}

bool VSAudioRender::Init(AudioRender* render, VSAudioConfig& config, bool pull) {
  LOG(LS_INFO) << "virtual bool VSAudioRender::Init(AudioRender*, VSAudioConfig&, bool) In. State:"
               << m_State.load();
  SetAudioRender(render);
  m_bPull = pull;
  if (!render || !render->Init(config)) {
    LOG(LS_ERROR) << "Init natvie audio render failed!!!";
    return false;
  }
  // What the native output was opened with is what later configurations are compared with.
  m_Config = config;
  FinishInit();
  return true;
}

// The board must be set before ReadConfig, which finds the property sheet through it and may
// register this stage on it as the media clock.
void VSAudioRender::FinishInit() {
  m_pBoard = VSBulletinBoard::FromThread();
  Configuration::g_Config.SetAudioRender(this);
  ReadConfig();
  m_State = PMCOMPONENT_STATE_INITIALISED;
}

void VSAudioRender::ReadConfig() {
  PMObj mode = Configuration::g_Config.GetConfig(kVSConfigStreamMode);
  // An unset global value counts as presentation mode 0; a value on the player's sheet wins over
  // it.
  m_StreamMode = mode.GetType() == OT_NIL ? 0 : static_cast<int>(mode);
  PMPropertySheet* sheet = VSPlayerSheet(m_pBoard);
  PMObj value;
  if (sheet && sheet->GetProperty(kVSConfigStreamMode, value))
    m_StreamMode = static_cast<int>(value);
  // Only video mode makes this stage the board's clock; without a board nothing is registered.
  if (m_StreamMode == 1 && m_pBoard)
    m_pBoard->m_MediaClock = this;
  if (sheet && sheet->GetProperty(kVSConfigDropAudio, value))
    m_bDropLate = static_cast<bool>(value);
}

void VSAudioRender::Start() {
  LOG(LS_INFO) << "virtual void VSAudioRender::Start() In. State:" << m_State.load();
  // Cleared so the next stream's first packet in video mode restarts the clock and a stall is
  // logged again.
  m_bClockStarted = false;
  m_StartMediaTimeUs = 0;
  m_bStallLogged = false;
  // In presentation mode the reference clock is read here once; when the board has none,
  // OnDataReady sends packets straight through.
  if (m_StreamMode == 0)
    m_pRefClock.store(m_pBoard ? m_pBoard->m_MediaClock : nullptr);
  if (m_pNativeRender)
    m_pNativeRender->Start();
  m_State = PMCOMPONENT_STATE_RUNNING;
}

void VSAudioRender::PreStop() {
  const int state = m_State.load();
  if (state == PMCOMPONENT_STATE_STOPPED || state == PMCOMPONENT_STATE_WORKER_FAILED)
    return;
  // Any state other than RUNNING ends the waits in WriteWhenRoom and OnClockPacket, so the packet
  // thread returns before the output stops.
  m_State = PMCOMPONENT_STATE_STOP_ASKED;
  if (m_pNativeRender)
    m_pNativeRender->Stop();
}

void VSAudioRender::Destroy(bool) {
  LOG(LS_INFO) << "virtual void VSAudioRender::Destroy(bool) In. State:" << m_State.load();
  // The state goes first so a packet thread still waiting for room gives up; after the delete the
  // caller must not touch the stage.
  m_State = PMCOMPONENT_STATE_STOPPED;
  if (m_pNativeRender)
    m_pNativeRender->Deinit();
  ReleaseQueue();
  delete this;
}

void VSAudioRender::ReleaseQueue() {
  while (VS_PipelineData* packet = m_PacketQueue.Pop())
    packet->Release();
}

bool VSAudioRender::Suspend() {
  // While set, OnDataReady drops every packet and pending waits for room end.
  m_bSuspended = true;
  return true;
}

bool VSAudioRender::Resume() {
  m_bSuspended = false;
  return true;
}

bool VSAudioRender::IsSuspended() {
  return m_bSuspended.load();
}

void VSAudioRender::OnDataRequest(int type, void* request) {
  SignalDataRequest(type, request);
}

void VSAudioRender::OnServiceRequest(std::string, void**) {}

bool VSAudioRender::IsCurrentConfig(PMDictionary& config) {
  // True only when codec, sample rate and frame size all match the opened output and the codec is
  // not PCM: codec 15, rate 48000 and frame size 960, all equal to m_Config, still give false.
  if (VSConfigUnsigned(config, kVSConfigAudioCodecID) != m_Config.codec ||
      VSConfigUnsigned(config, kVSConfigAudioSampleRate) != m_Config.sampleRate ||
      VSConfigUnsigned(config, kVSConfigAudioFrameSize) != m_Config.frameSize)
    return false;
  LOG(LS_INFO) << "force audio stream config to PCM";
  return m_Config.codec != kPcmCodec;
}

bool VSAudioRender::CanAdoptConfig(PMDictionary& config) {
  const uint32_t codec = VSConfigUnsigned(config, kVSConfigAudioCodecID);
  return codec == kAdoptableCodec || codec == kPcmCodec;
}

bool VSAudioRender::AdoptConfig(PMDictionary& config) {
  VSAudioConfig next = m_Config;
  next.codec = VSConfigUnsigned(config, kVSConfigAudioCodecID);
  next.sampleRate = VSConfigUnsigned(config, kVSConfigAudioSampleRate);
  next.frameSize = VSConfigUnsigned(config, kVSConfigAudioFrameSize);
  next.channels = VSConfigUnsigned(config, kVSConfigAudioChannels);
  next.bitsPerSample = VSConfigUnsigned(config, kVSConfigAudioBitRate);
  // An unchanged configuration is accepted without reopening the output.
  if (next.codec == m_Config.codec && next.sampleRate == m_Config.sampleRate &&
      next.frameSize == m_Config.frameSize && next.channels == m_Config.channels &&
      next.bitsPerSample == m_Config.bitsPerSample)
    return true;
  PMOperationManager* operations = PMOperationManager::GetOperationManager();
  // The restart waits for the executor's thread: on that thread it would wait for itself.
  if (operations->IsExecutorThread(kPMGUIThreadExecutorName)) {
    LOG(LS_ERROR) << "Audio render restart asked on the executor's own thread - refused";
    return false;
  }
  // m_Config takes the new values before the operation runs, since RestartAudioRender opens the
  // output with m_Config; it keeps them whatever the restart returns.
  m_bRestartResult = false;
  m_Config = next;
  // The result RestartAudioRender left in m_bRestartResult is read only once ExecOperation has
  // returned true.
  if (!operations->ExecOperation(kPMGUIThreadExecutorName, this, kVSRestartAudioRender,
                                 PMDictionary(), true))
    return false;
  return m_bRestartResult;
}

void VSAudioRender::OnExecute(const std::string& name, PMDictionary*, PMDictionary*) {
  // Runs on the executor's thread; the answer travels back to AdoptConfig through
  // m_bRestartResult.
  if (name == kVSRestartAudioRender)
    m_bRestartResult = RestartAudioRender();
}

void VSAudioRender::OnReturn(const std::string&, PMDictionary*) {}

bool VSAudioRender::RestartAudioRender() {
  if (!m_pNativeRender)
    return false;
  // Only a running output is stopped and started again, so a restart before Start leaves it opened
  // but idle.
  const bool playing = m_State.load() == PMCOMPONENT_STATE_RUNNING;
  if (playing)
    m_pNativeRender->Stop();
  // A failed Deinit or Init returns false with the output left stopped.
  if (!m_pNativeRender->Deinit())
    return false;
  // reserved carries the pull flag, 1 or 0, into the native Init, which here gets only the
  // configuration.
  m_Config.reserved = m_bPull ? 1 : 0;
  if (!m_pNativeRender->Init(m_Config))
    return false;
  if (playing) {
    if (m_StreamMode == 0)
      m_pRefClock.store(m_pBoard ? m_pBoard->m_MediaClock : nullptr);
    m_pNativeRender->Start();
  }
  return true;
}

void VSAudioRender::Reset(int64_t) {}

int64_t VSAudioRender::GetCurrentTime() {
  if (!m_bClockStarted.load() || !m_pNativeRender)
    return CURRENT_TIME_NOT_SET;
  // Start time in microseconds plus the played time in milliseconds scaled by 1000: start
  // 5,000,000 with 40 ms played gives 5,040,000.
  return m_StartMediaTimeUs.load() + static_cast<int64_t>(m_pNativeRender->GetPlayedTime()) * 1000;
}

void VSAudioRender::SetCurrentTime(int64_t) {}

int64_t VSAudioRender::GetCurrentBaseTime() {
  // The first packet's time, moved on by OnClockPacket for each run of missing frames.
  return m_StartMediaTimeUs.load();
}

void VSAudioRender::Freeze(uint32_t ms) {
  // OnClockPacket sleeps this many milliseconds after each write and clears it while the output's
  // queue is full.
  m_FreezeTime = ms;
}
