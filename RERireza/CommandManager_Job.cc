#include "RERireza/CommandManager_Job.h"

#include <cstdlib>
#include <string>

#include "RERireza/CommandManager.h"
#include "RERireza/CommandMsgTranslator.h"
#include "RERireza/PMFeatureJobNames.h"
#include "RERireza/PMPacketHeader.h"
#include "RERireza/PMPacketWriter.h"
#include "base/logging.h"
#include "common/PMPeerArguments.h"
#include "common/PMSystemTick.h"

namespace {

const char kIssueJobSignature[] = "bool PMJobHolder::execIssueJob()";
const char kRaiseEventSignature[] = "bool PMJobHolder::execRaiseEvent(uint8_t*, int)";
const char kControlSignature[] = "bool PMJobHolder::execControl(uint8_t*, int)";

// The alarm reads the system tick at least this often, so that a tick a test moves is followed.
const uint32_t kAlarmSliceMs = 100;

enum SendOutcome { SEND_OK, SEND_NOT_CONNECTED, SEND_FAILED };

// The job whose OnCommand runs on this thread, if any: a job must not wait for its own call.
thread_local const PMJobHolder* t_jobInCall = NULL;

// The text under |key|, or empty when it is absent or not a text.
std::string TextArg(const PMDictionary* args, const char* key) {
  std::string text;
  if (!args || !peerargs::Text(*args, key, &text))
    return std::string();
  return text;
}

}  // namespace

// PMJob -------------------------------------------------------------------------------------

std::atomic<int32_t> PMJob::g_NextJobID(0);

PMJob::PMJob() : jobImpl_(NULL) {}

PMJob::~PMJob() {}

int32_t PMJob::GetNextJobID() {
  return ++g_NextJobID;
}

void PMJob::SetJobImpl(PMJobImpl* impl) {
  talk_base::CritScope cs(&implLock_);
  jobImpl_ = impl;
}

PMJobImpl* PMJob::GetJobImpl() {
  talk_base::CritScope cs(&implLock_);
  return jobImpl_;
}

void PMJob::DoJob(PMDictionary* parameters) {
  PMJobImpl* impl = GetJobImpl();
  if (impl)
    impl->DoJob(parameters);
}

// PMJobHolder::Alarm ------------------------------------------------------------------------

PMJobHolder::Alarm::Alarm(uint32_t timeOutMs)
    : timeOut_(timeOutMs), start_(0), wakeEvent_(false, false), armed_(false) {}

PMJobHolder::Alarm::~Alarm() {
  Stop();
}

bool PMJobHolder::Alarm::Start() {
  // The time-out counts from here, not from whenever the thread gets to run.
  start_ = PMGetTicks();
  armed_ = true;
  wakeEvent_.Reset();
  return talk_base::Thread::Start();
}

void PMJobHolder::Alarm::Stop() {
  armed_ = false;
  wakeEvent_.Set();
  // On the alarm's own thread (a time-out handler stopping its job) there is nothing to wait
  // for: the thread ends as soon as the handler returns.
  talk_base::Thread::Stop();
}

void PMJobHolder::Alarm::Run() {
  for (;;) {
    uint32_t elapsed = PMGetTicks() - start_;
    if (elapsed >= timeOut_)
      break;
    uint32_t remaining = timeOut_ - elapsed;
    int slice = static_cast<int>(remaining < kAlarmSliceMs ? remaining : kAlarmSliceMs);
    if (wakeEvent_.Wait(slice))
      return;  // stopped
  }
  if (armed_.exchange(false))
    SignalTimeOut(this);
}

// PMJobHolder -------------------------------------------------------------------------------

PMJobHolder::PMJobHolder()
    : manager_(NULL),
      service_(NULL),
      running_(false),
      eventHandler_(NULL),
      jobMessage_(NULL),
      jobMessageLength_(0),
      channel_(NULL),
      channelLock_(NULL),
      ownsChannel_(false),
      alarm_(NULL),
      connected_(false),
      channelLost_(false),
      registeredWith_(NULL),
      observing_(false) {}

PMJobHolder::~PMJobHolder() {
  CommandService* service;
  {
    talk_base::CritScope cs(&lock_);
    service = registeredWith_;
  }
  // Registrations go first, so that no event or control reaches a job being torn down.
  if (service)
    Unregister(service, true, true);
  // A channel error handled on another thread may have taken them first; its removal waits for
  // the calls of this job in progress, and so must the job's end.
  unregistrations_.WaitForOthers(this);
  if (running_)
    Stop();
  free(jobMessage_);
  jobMessage_ = NULL;
  Alarm* alarm;
  {
    talk_base::CritScope cs(&alarmLock_);
    alarm = alarm_;
    alarm_ = NULL;
  }
  delete alarm;
  disconnect_all();
}

bool PMJobHolder::Init(CommandService* service) {
  CommandServiceImp* imp = dynamic_cast<CommandServiceImp*>(service);
  manager_ = imp ? imp->GetCommandManager() : PMCommandManager::GetCommandManager();
  std::string controlName;
  {
    talk_base::CritScope cs(&lock_);
    service_ = service;
    controlName = controlCallName_;
  }
  if (!service)
    return true;
  if (!controlName.empty()) {
    service->AddCommandHandler(controlName, this, true);
    talk_base::CritScope cs(&lock_);
    registeredWith_ = service;
    registeredNames_.push_back(controlName);
  }
  if (service->AddExceptionObserver(this)) {
    talk_base::CritScope cs(&lock_);
    registeredWith_ = service;
    observing_ = true;
  }
  talk_base::CritScope cs(&lock_);
  connected_ = true;
  return true;
}

bool PMJobHolder::SetCommandChannel(PMStream* channel,
                                    talk_base::CriticalSection* channelLock,
                                    bool ownsChannel) {
  talk_base::CritScope cs(&lock_);
  if (channel_)
    return false;
  channel_ = channel;
  channelLock_ = channelLock;
  ownsChannel_ = ownsChannel;
  return true;
}

bool PMJobHolder::SetJobParameters(const std::string& name,
                                   PMDictionary& args,
                                   PMJobEventHandler* eventHandler) {
  std::string eventName;
  if (eventHandler) {
    CommandService* service;
    {
      talk_base::CritScope cs(&lock_);
      service = service_;
    }
    if (!service)
      return false;
    eventName = "_" + std::to_string(GetNextJobID()) + "_E_" + name;
    {
      talk_base::CritScope cs(&lock_);
      eventHandler_ = eventHandler;
      eventCallName_ = eventName;
      registeredWith_ = service;
      registeredNames_.push_back(eventName);
    }
    service->AddCommandHandler(eventName, this, true);
  }
  args["EventCallName"] = PMObj(eventName.c_str());
  CommandMsgTranslator* translator = manager_ ? manager_->GetTranslator() : NULL;
  if (!translator)
    return false;
  free(jobMessage_);
  jobMessage_ = NULL;
  jobMessageLength_ = translator->ToCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND, name, args,
                                               false, &jobMessage_);
  if (jobMessageLength_ < 1)
    return false;
  talk_base::CritScope cs(&lock_);
  jobName_ = name;
  return true;
}

void PMJobHolder::SetJobName(const std::string& name) {
  talk_base::CritScope cs(&lock_);
  jobName_ = name;
}

void PMJobHolder::SetControlCallName(const std::string& name) {
  talk_base::CritScope cs(&lock_);
  controlCallName_ = name;
}

void PMJobHolder::SetEventCallName(const std::string& name) {
  talk_base::CritScope cs(&lock_);
  eventCallName_ = name;
}

std::string PMJobHolder::GetJobName() {
  talk_base::CritScope cs(&lock_);
  return jobName_;
}

std::string PMJobHolder::GetEventCallName() {
  talk_base::CritScope cs(&lock_);
  return eventCallName_;
}

std::string PMJobHolder::GetControlCallName() {
  talk_base::CritScope cs(&lock_);
  return controlCallName_;
}

bool PMJobHolder::Start() {
  {
    talk_base::CritScope cs(&lock_);
    if (!connected_)
      return false;
  }
  running_ = true;
  if (jobMessage_)
    return execIssueJob();
  return true;
}

int PMJobHolder::SendPacket(uint16_t type, const uint8_t* data, int length, bool logTransfer) {
  size_t packetLength = 0;
  unsigned char* packet =
      length > 0 ? PMBuildPacket(type, true, data, static_cast<size_t>(length), &packetLength)
                 : NULL;
  if (!packet)
    return SEND_FAILED;  // too long for the header, or no memory
  int outcome;
  CommandServiceImp* reportTo = NULL;
  PMStream* channel = NULL;
  {
    talk_base::CritScope cs(&lock_);
    channel = channel_;
    if (!connected_ || !channel_) {
      outcome = SEND_NOT_CONNECTED;
    } else if (channelLock_) {
      talk_base::CritScope send(channelLock_);
      if (logTransfer)
        LOG(LS_INFO) << "command, Transfer write to socket!!!";
      outcome = PMWriteWholePacket(channel_, packet, packetLength) ? SEND_OK : SEND_FAILED;
    } else {
      outcome = PMWriteWholePacket(channel_, packet, packetLength) ? SEND_OK : SEND_FAILED;
    }
    // The failure of the service's own channel is the service's to report. While service_ is
    // set the service is alive; the use mark keeps it so after our lock is let go, when a
    // failure report may clear service_ and the player core delete the service.
    if (outcome == SEND_FAILED && service_ && !ownsChannel_) {
      reportTo = dynamic_cast<CommandServiceImp*>(service_);
      if (reportTo)
        reportTo->BeginUse();
    }
  }
  free(packet);
  if (reportTo) {
    // Told without our lock held: this holder is one of the observers.
    struct EndUse {
      CommandServiceImp* service;
      ~EndUse() { service->EndUse(); }
    } endUse{reportTo};
    reportTo->OnSendFailed(channel);
  }
  return outcome;
}

bool PMJobHolder::execIssueJob() {
  bool transfer = GetJobName() == kPMTransferJobName;
  int outcome = SendPacket(PMMSG_TYPE_JOB, jobMessage_, jobMessageLength_, transfer);
  if (outcome == SEND_FAILED) {
    LOG(LS_ERROR) << kIssueJobSignature << ": "
                  << " Send job msg error";
    return false;
  }
  // Without a channel nothing was sent, and the job says so.
  return outcome == SEND_OK;
}

bool PMJobHolder::execRaiseEvent(uint8_t* data, int length) {
  int outcome = SendPacket(PMMSG_TYPE_DIRECT_COMMAND, data, length, false);
  if (outcome == SEND_FAILED)
    LOG(LS_ERROR) << kRaiseEventSignature << ": "
                  << " Send event msg error";
  return outcome == SEND_OK;
}

bool PMJobHolder::execControl(uint8_t* data, int length) {
  int outcome = SendPacket(PMMSG_TYPE_DIRECT_COMMAND, data, length, false);
  if (outcome == SEND_FAILED)
    LOG(LS_ERROR) << kControlSignature << ": "
                  << " Send control msg error";
  return outcome == SEND_OK;
}

bool PMJobHolder::RaiseEvent(PMDictionary* values) {
  if (!values)
    return false;
  std::string eventName;
  std::string controlName;
  {
    talk_base::CritScope cs(&lock_);
    eventName = eventCallName_;
    controlName = controlCallName_;
  }
  if (!controlName.empty())
    (*values)["ControlCallName"] = PMObj(controlName.c_str());
  CommandMsgTranslator* translator = manager_ ? manager_->GetTranslator() : NULL;
  if (!translator)
    return false;
  uint8_t* data = NULL;
  int length = translator->ToCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND, eventName, *values,
                                        false, &data);
  bool ok = length >= 1 && execRaiseEvent(data, length);
  free(data);
  return ok;
}

bool PMJobHolder::Control(PMDictionary* values) {
  if (!values)
    return false;
  std::string controlName = GetControlCallName();
  CommandMsgTranslator* translator = manager_ ? manager_->GetTranslator() : NULL;
  if (!translator)
    return false;
  uint8_t* data = NULL;
  int length = translator->ToCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND, controlName,
                                        *values, false, &data);
  bool ok = length >= 1 && execControl(data, length);
  free(data);
  return ok;
}

void PMJobHolder::Stop() {
  running_ = false;
  PMStream* owned = NULL;
  CommandService* service;
  {
    talk_base::CritScope cs(&lock_);
    if (ownsChannel_ && channel_) {
      owned = channel_;
      channel_ = NULL;
      connected_ = false;
    }
    service = registeredWith_;
  }
  delete owned;
  // Handler entries go; the exception observer stays until the job is destroyed, so that a
  // later channel error still reaches the job.
  if (service)
    Unregister(service, true, false);
  // As in the destructor; not from inside the job's own call, which that removal waits for.
  if (!InOwnCall())
    unregistrations_.WaitForOthers(this);
  Alarm* alarm;
  {
    talk_base::CritScope cs(&alarmLock_);
    alarm = alarm_;
  }
  if (alarm)
    alarm->Stop();
  // Registrations and alarm are gone: no other thread calls the implementation any more.
  PMJobImpl* impl;
  {
    talk_base::CritScope cs(&implLock_);
    impl = jobImpl_;
    jobImpl_ = NULL;
  }
  if (impl)
    impl->OnJobStop();
  SignalJobStopped(this);
}

void PMJobHolder::Unregister(CommandService* service, bool wait, bool observer) {
  std::list<std::string> names;
  bool observing = false;
  CommandServiceImp* imp = NULL;
  {
    talk_base::CritScope cs(&lock_);
    if (registeredWith_ != service)
      return;  // |service| may be gone: taken back and unbound meanwhile
    imp = dynamic_cast<CommandServiceImp*>(service);
    names.swap(registeredNames_);
    if (observer) {
      observing = observing_;
      observing_ = false;
      registeredWith_ = NULL;
    }
    // Recorded with the taking, so that Stop and the destructor, which then find nothing left
    // to remove, wait for this removal instead.
    unregistrations_.Begin(this);
    // The service is alive while it is registeredWith_. Once the lock is let go, its unbinding
    // on the player core's thread finds nothing left to take back here and deletes it; the use
    // mark keeps it until the removals below have ended (they wait for calls of the job).
    if (imp)
      imp->BeginUse();
  }
  PMCallTracker::Ending ending(&unregistrations_, this);
  struct EndUse {
    CommandServiceImp* service;
    ~EndUse() {
      if (service)
        service->EndUse();
    }
  } endUse{imp};
  for (const std::string& name : names) {
    if (wait && imp && !InOwnCall())
      imp->RevokeCommandHandler(this);
    else
      service->RemoveCommandHandler(name, this, true);
  }
  if (observing)
    service->RemoveExceptionObserver(this);
}

bool PMJobHolder::InOwnCall() const {
  return t_jobInCall == this;
}

void PMJobHolder::SetTimeOut(uint32_t ms) {
  Alarm* old;
  Alarm* fresh = ms != 0 ? CreateAlarm(ms) : NULL;
  if (fresh)
    fresh->SignalTimeOut.connect(this, &PMJobHolder::OnAlarmTimeOut);
  {
    talk_base::CritScope cs(&alarmLock_);
    old = alarm_;
    alarm_ = fresh;
  }
  if (old) {
    old->SignalTimeOut.disconnect(this);
    if (old->IsCurrent()) {
      // Called from the old alarm's own time-out: it cannot wait for itself, so it ends and
      // deletes itself once the handler has returned.
      old->Stop();
      old->Release();
    } else {
      delete old;
    }
  }
  if (fresh && !fresh->Start())
    LOG(LS_ERROR) << "Job time-out thread could not start";
}

uint32_t PMJobHolder::GetTimeOut() {
  talk_base::CritScope cs(&alarmLock_);
  return alarm_ ? alarm_->timeOut() : 0;
}

PMJobHolder::Alarm* PMJobHolder::CreateAlarm(uint32_t ms) {
  return new Alarm(ms);
}

void PMJobHolder::OnAlarmTimeOut(Alarm* alarm) {
  PMJobImpl* impl = GetJobImpl();
  if (impl)
    impl->OnJobTimeOut(alarm->timeOut());
}

PMDictionary* PMJobHolder::GetJobParameters() {
  return &parameters_;
}

void PMJobHolder::SetJobParameters(PMDictionary* parameters) {
  talk_base::CritScope cs(&lock_);
  if (parameters && parameters != &parameters_)
    parameters_ = *parameters;
}

void PMJobHolder::OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) {
  const PMJobHolder* outer = t_jobInCall;
  t_jobInCall = this;
  std::string eventName;
  std::string controlName;
  PMJobEventHandler* handler;
  std::string jobName;
  {
    talk_base::CritScope cs(&lock_);
    eventName = eventCallName_;
    controlName = controlCallName_;
    handler = eventHandler_;
    jobName = jobName_;
  }
  if (!eventName.empty() && name == eventName) {
    // The runner names its control in every event; a value of another kind names nothing.
    std::string control = TextArg(args, "ControlCallName");
    if (!control.empty()) {
      talk_base::CritScope cs(&lock_);
      controlCallName_ = control;
    }
    if (handler)
      handler->OnJobEvent(jobName, args, result);
  } else if (!controlName.empty() && name == controlName) {
    PMJobImpl* impl = GetJobImpl();
    if (impl)
      impl->OnJobControl(args, result);
  }
  t_jobInCall = outer;
}

void PMJobHolder::OnCommandError(const std::string& name, int32_t code) {
  (void)name;
  (void)code;
  CommandService* service;
  {
    talk_base::CritScope cs(&lock_);
    connected_ = false;
    channelLost_ = true;
    service_ = NULL;
    channel_ = NULL;
    channelLock_ = NULL;
    service = registeredWith_;
  }
  // While the job is still an observer of the service: a destruction on another thread waits
  // in its removal for this call, and so for the emission.
  SignalChannelLost(this);
  // The job may outlive the service from now on: it takes its entries back while the service
  // is sure to exist (it is telling us of the failure).
  if (service)
    Unregister(service, true, true);
}

bool PMJobHolder::ChannelLost() {
  talk_base::CritScope cs(&lock_);
  return channelLost_;
}

void PMJobHolder::OnMessage(talk_base::Message* msg) {
  (void)msg;
}

// PMJobRunner -------------------------------------------------------------------------------

PMJobRunner::PMJobRunner() : service_(NULL), manager_(NULL) {}

PMJobRunner::~PMJobRunner() {
  if (service_) {
    CommandServiceImp* imp = dynamic_cast<CommandServiceImp*>(service_);
    for (const std::string& name : serviceJobNames_) {
      // Waiting for a job message being taken on elsewhere keeps it from reaching a runner
      // that is gone.
      if (imp)
        imp->RevokeCommandHandler(this);
      else
        service_->RemoveCommandHandler(name, this, true);
    }
  }
  if (manager_) {
    for (const std::string& name : managerJobNames_)
      manager_->RemoveCommandHandler(name, this);
  }
}

bool PMJobRunner::Init(CommandService* service) {
  service_ = service;
  manager_ = NULL;
  return true;
}

bool PMJobRunner::Init(PMCommandManager* manager) {
  manager_ = manager;
  service_ = NULL;
  return true;
}

bool PMJobRunner::AddNewJob(const std::string& name) {
  if (service_) {
    service_->AddCommandHandler(name, this, true);
    serviceJobNames_.push_back(name);
  } else if (manager_) {
    manager_->AddCommandHandler(name, this);
    managerJobNames_.push_back(name);
  }
  return true;
}

bool PMJobRunner::OnNewJob(const std::string& name, PMJob* job) {
  (void)name;
  (void)job;
  return true;
}

void PMJobRunner::OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) {
  (void)result;  // a job message asks for no return
  if (!args)
    return;
  CommandService* service = service_;
  if (!service) {
    PMDictionary::iterator from = args->find("FromCMDService");
    if (from == args->end() || from->second.GetType() != OT_PTR) {
      LOG(LS_ERROR) << "Job " << name << " arrived without its command service; refused";
      return;
    }
    service = static_cast<CommandServiceImp*>(from->second.GetPtr());
  }
  PMJob* job = service ? service->NewJobHolder(name) : NULL;
  PMJobHolder* holder = dynamic_cast<PMJobHolder*>(job);
  if (!holder) {
    LOG(LS_ERROR) << "Job " << name << " could not be made; refused";
    delete job;
    return;
  }
  holder->SetEventCallName(TextArg(args, "EventCallName"));
  holder->SetJobParameters(args);
  if (!OnNewJob(name, holder)) {
    LOG(LS_ERROR) << " Create new job error!";
    delete holder;
    return;
  }
  holder->Start();
  bool reject = false;
  SignalNewJob(name, holder, &reject);
  if (reject) {
    delete holder;
    return;
  }
  holder->DoJob(args);
}
