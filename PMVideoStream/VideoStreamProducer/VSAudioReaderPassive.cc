/*
 * Passes the push-mode source's packets and reconfiguration events straight to the next stage on
 * the caller's thread, dropping packets while suspended. The worker only starts the source, waits
 * on its message queue while the state is RUNNING, and stops the source. The source's end report,
 * a posted message or OnWorkStop ends that wait.
 */
#include "PMVideoStream/VideoStreamProducer/VSAudioReaderPassive.h"

#include "RERireza/PMComponentState.h"
#include "base/logging.h"

VSAudioReaderPassive::VSAudioReaderPassive()
    : m_Source(nullptr),
      m_Suspended(false),
      m_Life(worker(), "VSAudioReaderPassive"),
      m_State(m_Life.StateWord()) {
  SetName("VSAudioReader", this);
  SetPriority(talk_base::PRIORITY_HIGH);
  // The shared state word starts at 0. Init then sets INITIALISED, the state that DoWork's
  // transition to RUNNING starts from.
  m_State = 0;
}

VSAudioReaderPassive::~VSAudioReaderPassive() {}

bool VSAudioReaderPassive::Init(AudioReader* reader) {
  if (!reader)
    return false;
  SetAudioReader(reader);
  // The stage stays connected and marked initialised even when the source's Init then fails and
  // false is returned.
  m_State = PMCOMPONENT_STATE_INITIALISED;
  if (!reader->Init())
    return false;
  const VSAudioConfig* config = reader->GetAudioConfig();
  // Without a configuration from the source, m_AudioConfig keeps what it held before.
  if (config)
    m_AudioConfig = *config;
  return true;
}

void VSAudioReaderPassive::SetAudioReader(AudioReader* reader) {
  m_Source = reader;
  reader->SignalAudioDataReady.connect(this, &VSAudioReaderPassive::OnDataReady);
  reader->SignalAudioReaderStatus.connect(this, &VSAudioReaderPassive::OnComponentStatusChanged);
  reader->SignalAudioReconfig.connect(this, &VSAudioReaderPassive::OnAudioReconfig);
}

bool VSAudioReaderPassive::Suspend() {
  m_Suspended = true;
  return true;
}

bool VSAudioReaderPassive::Resume() {
  m_Suspended = false;
  return true;
}

bool VSAudioReaderPassive::IsSuspended() {
  return m_Suspended.load();
}

void VSAudioReaderPassive::HoldOn() {
  m_Suspended = true;
}

void VSAudioReaderPassive::ResumeHoldOn() {
  m_Suspended = false;
}

void VSAudioReaderPassive::OnDataReady(int kind, void* record) {
  if (!m_Suspended.load())
    SignalDataReady(kind, record);
}

void VSAudioReaderPassive::OnAudioReconfig(int event, void* config) {
  SignalAudioReconfig(event, config);
}

void VSAudioReaderPassive::OnComponentStatusChanged(void*, int state) {
  if (state != PMCOMPONENT_STATE_ENDED)
    return;
  // Only the first end report acts. The loop retries when another thread changes the state between
  // the load and the exchange, and returns without posting once the state is ENDED, so repeated
  // reports post a single message.
  int current = m_State.load();
  do {
    if (current == PMCOMPONENT_STATE_ENDED)
      return;
  } while (!m_State.compare_exchange_weak(current, PMCOMPONENT_STATE_ENDED));
  // A posted message wakes the worker's wait.
  worker()->Post(this, PMCOMPONENT_STATE_ENDED);
}

void VSAudioReaderPassive::OnWorkStart() {}

void VSAudioReaderPassive::DoWork() {
  if (m_Source)
    m_Source->Start();
  m_Life.Transition(PMCOMPONENT_STATE_INITIALISED, PMCOMPONENT_STATE_RUNNING);
  // Waits on the worker's queue without time-out: message 1007 or Destroy's quit ends it.
  while (m_State.load() == PMCOMPONENT_STATE_RUNNING) {
    // Blocks until work arrives. ProcessMessages(0) then handles what is queued without waiting,
    // so OnMessage can set ENDED before the loop test. It returns false when the thread is told to
    // quit.
    m_Life.WaitForWork(talk_base::kForever);
    if (!worker()->ProcessMessages(0))
      break;
  }
  if (m_Source)
    m_Source->Stop();
  LOG(LS_INFO) << "VS Audio Reader Stopped!";
  // An end reported by the source stays ENDED; any other way out, such as Destroy's quit, records
  // STOPPED.
  if (m_State.load() != PMCOMPONENT_STATE_ENDED)
    m_State = PMCOMPONENT_STATE_STOPPED;
}

void VSAudioReaderPassive::OnMessage(talk_base::Message* msg) {
  // The message id is the ENDED state that OnComponentStatusChanged posts; every other id goes to
  // the base handler.
  if (msg->message_id == PMCOMPONENT_STATE_ENDED) {
    m_State = PMCOMPONENT_STATE_ENDED;
    return;
  }
  PMSignalThread::OnMessage(msg);
}

void VSAudioReaderPassive::OnWorkStop() {
  int current = m_State.load();
  // ENDED is kept so that a source's end report is not overwritten; Wake lets a worker blocked in
  // WaitForWork see the new state.
  if (current != PMCOMPONENT_STATE_ENDED)
    m_State = PMCOMPONENT_STATE_STOPPED;
  m_Life.Wake();
}

void VSAudioReaderPassive::OnWorkDone() {
  LOG(LS_INFO) << "Audio reader exit";
  SignalComponentStatus(static_cast<VSPipelineStage*>(this), PMCOMPONENT_STATE_ENDED);
}
