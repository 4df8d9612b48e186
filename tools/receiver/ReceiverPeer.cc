#include "tools/receiver/ReceiverPeer.h"

#include <sys/socket.h>

#include <chrono>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>

#include "RERireza/ConferenceControl/PBCConferenceService.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMFeatureJobNames.h"
#include "RERireza/PMObjKind.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERirezaFeature.h"
#include "RERireza/RERirezaLinuxTranslator.h"
#include "base/logging.h"
#include "base/timeutils.h"
#include "common/NotificationManager.h"
#include "common/PMLanStream.h"
#include "common/PMOperationManager.h"
#include "common/PMThreadExecutor.h"
#include "tools/receiver/AdminAnswers.h"
#include "tools/receiver/MediaJoiner.h"
#include "tools/receiver/ServingHalf.h"

namespace receiverpeer {

namespace {

const char kDesktop[] = "PM_Feature_Desktop";
const uint32_t kDesktopCategory = 0;  // the desktop feature's category in the registry
// How long Stop waits for the sessions it ends.
const int kSessionEndMs = 5000;
enum { MSG_ANSWER = 1 };

// The desktop feature of a receiver without media: the joiner's half of the session's
// signalling, with no channels of its own and nothing rendered.
class SignallingFeature : public RERirezaFeature {
 public:
  SignallingFeature() {
    Name = kDesktop;
    Category = kDesktopCategory;
  }
  void OnMessage(talk_base::Message* msg) override {
    delete msg->pdata;
    msg->pdata = nullptr;
  }
  bool Init(talk_base::Thread*, bool) override { return true; }
  void Play() override {}
  bool Start() override { return true; }
  bool Stop() override { return true; }
  bool Restart(talk_base::Thread*, bool) override { return true; }
  uint32_t GetSupportOptions() override { return 0; }
  uint32_t GetDefaultOptions() override { return 0; }
  uint32_t GetRequirement() override { return 0; }
  bool IsStarted() override { return false; }
  bool IsRunning() override { return false; }
  // The channels a desktop joiner takes, so that the transmitter's start completes; nothing is
  // read from them.
  void OnChannelSetupStart(unsigned int* types) override {
    if (types)
      *types |= kDesktopChannels;
  }
  void OnChannelSetupDone(unsigned int types) override { used_ = types; }
  uint32_t GetUsedStreamType() override { return used_; }
  void OnComponentStateChanged(void*, int) override {}

 private:
  static const uint32_t kDesktopChannels = PMSTREAM_TYPE_PACE_CONTROL |
                                           PMSTREAM_TYPE_VIDEO_CHANNEL0 | PMSTREAM_TYPE_HID |
                                           PMSTREAM_TYPE_AUDIO | PMSTREAM_TYPE_VIDEO;
  uint32_t used_ = 0;
};

}  // namespace

// Makes SignallingFeature under the desktop feature's name while it exists, when the process had
// no factory of that name.
class ReceiverPeer::SignallingFactory : public FacilityFactory {
 public:
  SignallingFactory() {
    FacilityManager* registry = FacilityManager::GetFacilityManager();
    registered_ = !registry->GetFacilityFactory(kDesktop) &&
                  registry->RegisterFactory(kDesktopCategory, kDesktop, this);
  }
  ~SignallingFactory() override {
    if (registered_)
      FacilityManager::GetFacilityManager()->UnregisterFactory(kDesktopCategory, kDesktop);
  }
  void* CreateFacility(const std::string& name) override {
    if (name != kDesktop)
      return nullptr;
    return static_cast<RERirezaFeature*>(new SignallingFeature());
  }

 private:
  bool registered_;
};

// The returns of the host's start and stop commands.
class ReceiverPeer::Returns final : public PMCommandHandler {
 public:
  explicit Returns(ReceiverPeer* peer) : peer_(peer) {}
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary*) override {
    int code = 0;
    if (args) {
      auto it = args->find(kPMErrorCodeKey);
      if (it != args->end() && PMObjIsNumeric(it->second))
        code = static_cast<int>(it->second);
    }
    peer_->Say("return:" + name + ":" + std::to_string(code));
  }
  void OnCommandError(const std::string& name, int32_t error) override {
    peer_->Say("return:" + name + ":" + std::to_string(error));
  }

 private:
  ReceiverPeer* peer_;
};

// A job taken over. The runner hands the job its parameters last (DoJob): only then is the answer
// scheduled, so that the job is not deleted while the runner still uses it.
struct ReceiverPeer::PendingJob : public talk_base::MessageData, public PMJobImpl {
  PendingJob(ReceiverPeer* p, const std::string& n, PMJob* j, const JobScript& s)
      : peer(p), name(n), job(j), script(s) {
    job->SetJobImpl(this);
  }
  ~PendingJob() override {
    if (job) {
      job->SetJobImpl(nullptr);
      delete job;
    }
  }
  // Receiving thread.
  void DoJob(PMDictionary*) override {
    if (script.delay_ms > 0)
      peer->jobs_.PostDelayed(script.delay_ms, peer, MSG_ANSWER, this);
    else
      peer->jobs_.Post(peer, MSG_ANSWER, this);
  }
  void OnJobControl(PMDictionary*, PMDictionary*) override {}
  void OnJobTimeOut(uint32_t) override {}
  void OnJobStop() override {}

  ReceiverPeer* peer;
  std::string name;
  PMJob* job;  // owned
  JobScript script;
};

ReceiverPeer::ReceiverPeer(const ReceiverConfig& config, Sink sink)
    : config_(config), sink_(std::move(sink)), returns_(new Returns(this)) {
  jobs_.SetName("receiver-jobs", nullptr);
  operations_.SetName("receiver-operations", nullptr);
}

ReceiverPeer::~ReceiverPeer() {
  Stop();
}

bool ReceiverPeer::Start(int ms) {
  if (front_)
    return false;
  if (!config_.media)
    desktop_.reset(new SignallingFactory());
  PMConferenceHost::GetConferenceHost()->AddObserver(this);
  observing_ = true;
  if (!config_.admin_password.empty()) {
    // Set as a receiver's settings set it: through the host's own command.
    PMDictionary role;
    role["PM_PBC_CMD_Set_Host_RoleType"] = PMObj(2);
    role["PM_PBC_CMD_Set_Host_Password"] = PMObj(config_.admin_password.c_str());
    PMConferenceHost::GetConferenceHost()->Command("PM_PBC_CMD_Set_Host_RoleInfo", role, nullptr);
  }
  jobs_.Start();
  if (config_.executor) {
    operations_.Start();
    executor_.reset(new PMThreadExecutor(&operations_));
    PMOperationManager::GetOperationManager()->RegisterExecutor(kPMGUIThreadExecutorName,
                                                                executor_.get());
  }
  front_.reset(new RERirezaLinuxTranslator());
  const ServingLogin login = {config_.name, config_.domain_user, config_.domain_password,
                              config_.user, config_.password,    "Receiver_Domain_Status"};
  // In place before a transmitter can reach the service. Jobs that reach no session handler go
  // to the manager's table: every session's jobs. The front has made the view manager by now.
  return StartServingHalf(front_.get(), login, ms, [this] {
    if (config_.media)
      media_.reset(new MediaJoiner());
    runner_.reset(new PMJobRunner());
    runner_->Init(front_->GetCommandManager());
    runner_->AddNewJob(kPMTransferJobName);
    runner_->AddNewJob(kPMStopFeatureJobName);
    runner_->SignalNewJob.connect(this, &ReceiverPeer::OnNewJob);
    admin_.reset(new AdminAnswers([this](const std::string& line) { Say(line); },
                                  [this] { return Joiners(); }));
    admin_->Register(front_->GetCommandManager(), true);
  });
}

void ReceiverPeer::Stop() {
  if (runner_) {
    runner_->SignalNewJob.disconnect(this);
    runner_.reset();
  }
  if (admin_) {
    admin_->Register(front_ ? front_->GetCommandManager() : nullptr, false);
    admin_.reset();
  }
  // Answers not given yet are dropped with their jobs.
  jobs_.Clear(this);
  jobs_.Stop();
  {
    std::lock_guard<std::mutex> lock(lock_);
    held_.clear();
  }
  EndSessions();
  // The serving half goes with what is left of the sessions; their last operations still run
  // meanwhile.
  front_.reset();
  media_.reset();
  if (executor_) {
    PMOperationManager::GetOperationManager()->UnregisterExecutor(kPMGUIThreadExecutorName,
                                                                  executor_.get());
    operations_.Stop();
    executor_.reset();
  }
  if (observing_) {
    PMConferenceHost::GetConferenceHost()->RemoveObserver(this);
    observing_ = false;
  }
  desktop_.reset();
}

void ReceiverPeer::EndSessions() {
  // A session that still runs when the serving half goes loses its streams under its feature's
  // threads (a consumer's receivers and render read them to the end): each session is ended
  // first, in order, while this thread dispatches the operations its end runs here.
  std::vector<std::string> joiners = Joiners();
  if (joiners.empty())
    return;
  for (const std::string& joiner : joiners)
    EndSession(joiner);
  talk_base::Thread* owner = talk_base::Thread::Current();
  const uint32_t until = talk_base::Time() + kSessionEndMs;
  while (!(joiners = Joiners()).empty()) {
    if (talk_base::TimeDiff(until, talk_base::Time()) <= 0) {
      LOG(LS_WARNING) << "Receiver peer: " << joiners.size()
                      << " session(s) did not end in time; the serving half goes anyway";
      return;
    }
    talk_base::Message msg;
    if (owner && owner->Get(&msg, 20))
      owner->Dispatch(&msg);
    else if (!owner)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ReceiverPeer::SetTransferScript(const JobScript& script) {
  std::lock_guard<std::mutex> lock(lock_);
  transfer_ = script;
}

void ReceiverPeer::SetStopScript(const JobScript& script) {
  std::lock_guard<std::mutex> lock(lock_);
  stop_ = script;
}

bool ReceiverPeer::SendCommand(const std::string& joiner, const std::string& name) {
  return SendCommand(joiner, name, PMDictionary());
}

bool ReceiverPeer::SendCommand(const std::string& joiner,
                               const std::string& name,
                               const PMDictionary& given) {
  PBCConferenceService* service = PMConferenceHost::GetConferenceHost()->GetJoinerPBC(joiner);
  if (!service)
    return false;
  PMDictionary args = given;
  return service->IssueCommand2Peer(name, args, nullptr, 0);
}

bool ReceiverPeer::EndSession(const std::string& joiner) {
  return PMConferenceHost::GetConferenceHost()->KickOutJoiner(joiner);
}

bool ReceiverPeer::DropLink(const std::string& joiner) {
  PBCConferenceService* service = PMConferenceHost::GetConferenceHost()->GetJoinerPBC(joiner);
  if (!service)
    return false;
  // The hub is the session thread's, and so is the transporter (it takes the session
  // controller's thread): the link is dropped there, in one message, without the session's own
  // end.
  struct Cut : public talk_base::MessageHandler {
    explicit Cut(PBCConferenceService* s) : service(s) {}
    void OnMessage(talk_base::Message*) override {
      const std::initializer_list<PMStreamHub*> hubs = {service->GetOuterStreamHub(),
                                                        service->GetStreamHub()};
      // This end's transport channel is lost first, as the socket reports a cut. A cut alone
      // is one the link layer mends: the transmitter opens a replacement channel as soon as it
      // sees it, and this side takes one at any time while its session runs, so a replacement
      // that came before the cut was noticed here would carry the session on. Lost first, the
      // channel ends this side's session streams and no replacement is taken from then on:
      // the transmitter's is refused, and its session ends as with a receiver gone from the
      // network. The session itself ends after this message.
      for (PMStreamHub* hub : hubs) {
        PMLanStream* channel =
            hub ? dynamic_cast<PMLanStream*>(hub->GetStream(PMSTREAM_TYPE_TRANSPORTER)) : nullptr;
        if (channel) {
          channel->SignalEvent(channel, talk_base::SE_CLOSE, 0);
          break;
        }
      }
      // Then every connection of the session, also the transporter's that carries the commands.
      for (PMStreamHub* hub : hubs) {
        for (uint32_t type = 1; hub && type <= PMSTREAM_TYPE_EXTRA; type <<= 1) {
          PMLanStream* stream =
              dynamic_cast<PMLanStream*>(hub->GetStream(type));
          if (stream && stream->GetSocket() && stream->GetSocket()->Shutdown(SHUT_RDWR) == 0)
            cut = true;
        }
      }
    }
    PBCConferenceService* service;
    bool cut = false;
  } cut(service);
  service->Send(&cut);
  return cut.cut;
}

std::vector<std::string> ReceiverPeer::Joiners() {
  std::vector<std::string> ids;
  std::vector<CSInfo*>* infos = nullptr;
  if (!PMConferenceHost::GetConferenceHost()->GetJoinerInfos(&infos) || !infos)
    return ids;
  for (CSInfo* info : *infos) {
    ids.push_back(info->JoinerID);
    delete info;
  }
  delete infos;
  return ids;
}

void ReceiverPeer::OnConferenceEvent(uint32_t event, PMDictionary* details) {
  std::string id;
  auto it = details->find("JoinerID");
  if (it != details->end() && it->second.GetType() == OT_STR)
    id = it->second.GetStr();
  if (event == PMConferenceHost::kJoinerJoined)
    Say("joined:" + id);
  else if (event == PMConferenceHost::kJoinerLeft)
    Say("left:" + id);
}

void ReceiverPeer::OnNewJob(const std::string& name, PMJob* job, bool* reject) {
  JobScript script;
  {
    std::lock_guard<std::mutex> lock(lock_);
    script = name == kPMTransferJobName ? transfer_ : stop_;
  }
  Say("job:" + name + ":arrived");
  // Taken over: the peer owns the job from here on.
  new PendingJob(this, name, job, script);
  *reject = false;
}

void ReceiverPeer::OnMessage(talk_base::Message* msg) {
  PendingJob* pending = static_cast<PendingJob*>(msg->pdata);
  msg->pdata = nullptr;
  if (msg->message_id == MSG_ANSWER && pending)
    Answer(pending);
  delete pending;
}

namespace {

// "<key>=<type>:<value>,..." in key order; a pointer, a dictionary or a byte value shows its type
// only.
std::string DescribeArgs(const PMDictionary& args) {
  std::string out;
  for (const auto& entry : args) {
    const PMObj& value = entry.second;
    if (!out.empty())
      out += ",";
    out += entry.first + "=";
    switch (value.GetType()) {
      case OT_S32:
        out += "s32:" + std::to_string(static_cast<int>(value));
        break;
      case OT_U32:
        out += "u32:" + std::to_string(static_cast<unsigned int>(value));
        break;
      case OT_S64:
        out += "s64:" + std::to_string(static_cast<long long>(value));
        break;
      case OT_U64:
        out += "u64:" + std::to_string(static_cast<unsigned long long>(value));
        break;
      case OT_F32:
      case OT_F64:
        out += std::string(value.GetType() == OT_F32 ? "f32:" : "f64:") +
               std::to_string(static_cast<double>(value));
        break;
      case OT_STR:
        out += std::string("str:") + (value.GetStr() ? value.GetStr() : "");
        break;
      case OT_BLN:
        out += static_cast<bool>(value) ? "bln:true" : "bln:false";
        break;
      case OT_PTR:
        out += "ptr";
        break;
      case OT_DIC:
        out += "dic";
        break;
      case OT_WSTR:
        out += "wstr";
        break;
      case OT_BYTES:
        out += "bytes";
        break;
      default:
        out += "nil";
        break;
    }
  }
  return out;
}

}  // namespace

void ReceiverPeer::Answer(PendingJob* pending) {
  const JobScript& script = pending->script;
  PMDictionary* parameters = pending->job->GetJobParameters();
  Say("job:" + pending->name + ":args:" + (parameters ? DescribeArgs(*parameters) : std::string()));
  CommandService* from = nullptr;
  if (parameters) {
    auto it = parameters->find("FromCMDService");
    if (it != parameters->end() && it->second.GetType() == OT_PTR)
      from = static_cast<CommandService*>(it->second.GetPtr());
  }
  const std::string joiner = from ? JoinerOf(from) : std::string();
  const bool transfer = pending->name == kPMTransferJobName;
  std::string feature = kDesktop;
  if (parameters) {
    auto it = parameters->find("FeatureID");
    if (it != parameters->end() && PMObjIsNumeric(it->second)) {
      const std::string named =
          PBCConferenceService::FeatureID2Name(static_cast<unsigned int>(it->second));
      if (!named.empty())
        feature = named;
    }
  }
  switch (script.answer) {
    case JobScript::kNever: {
      Say("job:" + pending->name + ":held");
      pending->job->SetJobImpl(nullptr);
      std::lock_guard<std::mutex> lock(lock_);
      held_.emplace_back(pending->job);
      pending->job = nullptr;
      return;
    }
    case JobScript::kEndSession:
      Say("job:" + pending->name + ":end-session:" + (EndSession(joiner) ? "yes" : "no"));
      return;
    case JobScript::kDropLink:
      Say("job:" + pending->name + ":drop-link:" + (DropLink(joiner) ? "yes" : "no"));
      return;
    default:
      break;
  }
  const int code = script.answer == JobScript::kRefuse ? script.code : 0;
  PMDictionary event;
  event[kPMErrorCodeKey] = PMObj(code);
  const bool sent = pending->job->RaiseEvent(&event);
  Say("job:" + pending->name + ":event:" + std::to_string(code) + (sent ? "" : ":unsent"));
  // The transmitter reads the first event only.
  pending->job->Stop();
  if (code != 0 || script.answer == JobScript::kAcceptOnly)
    return;
  if (joiner.empty()) {
    Say("job:" + pending->name + ":no-joiner");
    return;
  }
  PMDictionary args;
  args["JoinerID"] = PMObj(joiner.c_str());
  args["FeatureName"] = PMObj(feature.c_str());
  const char* command = transfer ? "PM_PBC_CMD_StartFeature" : "PM_PBC_CMD_StopFeature";
  const int taken = PMConferenceHost::GetConferenceHost()->Command(command, args, returns_.get());
  Say(std::string("command:") + command + ":" + std::to_string(taken));
}

std::string ReceiverPeer::JoinerOf(CommandService* service) {
  PMConferenceHost* host = PMConferenceHost::GetConferenceHost();
  for (const std::string& id : Joiners()) {
    if (host->GetJoinerCommandService(id) == service)
      return id;
  }
  return std::string();
}

void ReceiverPeer::Say(const std::string& line) {
  LOG(LS_INFO) << "Receiver peer: " << line;
  std::lock_guard<std::mutex> lock(sink_lock_);
  if (sink_)
    sink_(line);
}

}  // namespace receiverpeer
