/*
 * Builds two conference services in one process, a host and a client, joined by LAN stream hubs,
 * and tears them down in reverse. The carriage chooses the path. With kChannels the client opens
 * the command channels, and optionally the data channels, directly to the host's hub. With
 * kTransporter it opens a single transporter channel, and each side's message transporter carries
 * the command and data streams over it. Command and data managers are bound to each hub before a
 * PMSystem facade is made on the pair's main thread; only then are the services initialised and
 * started. Work for a given thread goes through RunOn, which posts a ServiceTask and waits for a
 * bounded time.
 */
#include "tests/support/conference/ConferencePair.h"

#include <unistd.h>

#include <atomic>
#include <iterator>
#include <vector>

#include "LanDomain/PMChannelCreateMsg.h"
#include "LanDomain/PMLanChannelCreator.h"
#include "PMDesktop/PMDesktopFactory.h"
#include "RERireza/PMServiceNames.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/PMLanStream.h"
#include "session-control/ConferenceControl/PMConferenceInfoFactory.h"

namespace conferencepair {

namespace {

// The session's command channels, as the client keeps them (the host keeps each under the
// other direction).
const PMStreamTypeFlag kCommandChannels[] = {PMSTREAM_TYPE_COMMAND_OUT, PMSTREAM_TYPE_COMMAND_IN};
const PMStreamTypeFlag kDataChannels[] = {PMSTREAM_TYPE_DATA_OUT, PMSTREAM_TYPE_DATA_IN};

// Joiner ids of hosting services, distinct within the process and across processes.
std::string NextJoinerID() {
  // Atomic so that concurrent callers get distinct numbers; the process id keeps ids apart across
  // processes.
  static std::atomic<int> count{0};
  return "pair-joiner-" + std::to_string(getpid()) + "-" + std::to_string(++count);
}

}  // namespace

// ---- Tasks and log lines.

ServiceTask::ServiceTask(talk_base::Thread* thread, std::function<void()> work)
    : work_(std::move(work)), done_(true, false) {
  // Posted from the constructor, so the work may already run on the target thread before the
  // caller continues. done_ is manual-reset and stays set once the work ends.
  thread->Post(this);
}

void ServiceTask::OnMessage(talk_base::Message*) {
  work_();
  done_.Set();
}

LogLineWatch::LogLineWatch(const std::string& text)
    : text_(text), stream_(this), seen_(true, false) {
  // Receives every log message at verbose level for this object's lifetime, which overflow
  // assembles into lines.
  talk_base::LogMessage::AddLogToStream(&stream_, talk_base::LS_VERBOSE);
}

LogLineWatch::~LogLineWatch() {
  talk_base::LogMessage::RemoveLogToStream(&stream_);
}

// Builds lines under the lock, since log output may come from several threads. On a newline the
// finished line is checked for text_ and then dropped; seen_ is manual-reset, so it stays set
// after the first matching line.
int LogLineWatch::overflow(int c) {
  // EOF is ignored and does not end the line.
  if (c == EOF)
    return 0;
  talk_base::CritScope lock(&lock_);
  if (c != '\n') {
    line_.push_back(static_cast<char>(c));
    return c;
  }
  if (line_.find(text_) != std::string::npos)
    seen_.Set();
  line_.clear();
  return c;
}

// ---- The facade's domain and the command channels.

// The host hub's acceptance of the command channels while the pair is made (the channel
// creator's thread); the event is set when both are kept.
class ConferencePair::ChannelSlots : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  explicit ChannelSlots(int expected) : expected_(expected) {}
  ~ChannelSlots() override { disconnect_all(); }
  // Accepts only the session's channel types, in event mode; for any other type, accept and mode
  // stay as the hub passed them.
  void OnBefore(PMStreamTypeFlag type, bool* accept, PMStream::OperationMode* mode, int) {
    if (type == PMSTREAM_TYPE_COMMAND_IN || type == PMSTREAM_TYPE_COMMAND_OUT ||
        type == PMSTREAM_TYPE_DATA_IN || type == PMSTREAM_TYPE_DATA_OUT ||
        type == PMSTREAM_TYPE_TRANSPORTER) {
      *accept = true;
      // Served by the session's socket manager, which the service thread runs.
      *mode = PMStream::OPERATION_MODE_EVENT;
    }
  }
  void OnAfter(PMStream*, PMStreamTypeFlag, int) {
    // The counter is atomic, and the event is set when the expected count is first reached.
    if (++accepted_ == expected_)
      both.Set();
  }
  talk_base::Event both{true, false};

 private:
  const int expected_;
  std::atomic<int> accepted_{0};
};

PairSide::PairSide(bool is_host) : hub(nullptr), host(is_host) {}

ConferencePair::ConferencePair(bool with_data, Carriage carriage)
    : lan_(new pmtest::SilentLanFactory()),
      features_(&log_),
      host_(true),
      client_(false),
      token_(PMLanChannelCreator::GenerateAcceptorToken()),
      with_data_(with_data),
      carriage_(carriage) {
  // The static builds keep only the facilities a program refers to.
  LOG(LS_SENSITIVE) << "pair facilities " << &PMDesktopFactory::g_DesktopFactory << " "
                    << &PMConferenceInfoFactory::g_ConferenceInfoFactory;
  main_.SetName("pair-main", nullptr);
}

// Teardown order: the services stop first, so their threads end; the facade is released on the
// main thread it was made on; the main thread stops; the managers leave the hubs; last, the
// transporters stop and the services they kept alive are deleted.
ConferencePair::~ConferencePair() {
  StopService(&client_);
  StopService(&host_);
  if (system_) {
    // Reset on main_, where the facade was created.
    RunOn(&main_, [this] { system_.reset(); });
    PMSystem::ReleaseDefaultPMSystem();
  }
  main_.Stop();
  for (PairSide* side : {&client_, &host_}) {
    if (side->commands) {
      // Each manager is detached from its hub before it is destroyed.
      side->commands->RemoveStreamHub(&side->hub);
      side->commands.reset();
    }
    if (side->data) {
      side->data->RemoveStreamHub(&side->hub);
      side->data.reset();
    }
  }
  // The transporters go once nothing uses their streams, before the services whose threads
  // they name (ended by now).
  for (PairSide* side : {&client_, &host_}) {
    if (side->transporter) {
      side->transporter->Stop();
      side->transporter.reset();
    }
    // Deletes the services that StopService kept because a transporter still named them; for the
    // others service is already null, and the delete does nothing.
    delete side->service;
    side->service = nullptr;
  }
}

bool ConferencePair::Make(std::string* error) {
  // kChannels opens channels and binds before any service starts. The transporter carriage starts
  // the transporters between opening the channel and binding, because StartTransporters creates
  // the service objects the transporters are given.
  if (carriage_ == Carriage::kChannels)
    return MakeWithoutServices(error) && StartService(&host_, error) &&
           StartService(&client_, error);
  return OpenChannels(error) && StartTransporters(error) && BindServices(error) &&
         StartService(&host_, error) && StartService(&client_, error);
}

bool ConferencePair::MakeWithoutServices(std::string* error) {
  // Only the direct channel carriage can stop before the services start.
  if (carriage_ != Carriage::kChannels) {
    *error = "a transporter needs the services' threads";
    return false;
  }
  return OpenChannels(error) && BindServices(error);
}

bool ConferencePair::OpenChannels(std::string* error) {
  // Without a running creator or with a zero token, no channel can be requested.
  if (!creator_.ok() || token_ == 0) {
    *error = "the channel creator did not start";
    return false;
  }
  // The host registers under the token with an empty address; the client is pointed at the
  // creator's address with the same token.
  host_.hub.SetChannelCreatorInfo(talk_base::SocketAddress(), token_);
  // In one process the client's own registration under the token finds it taken.
  client_.hub.SetChannelCreatorInfo(creator_.address(), token_);
  return OpenCommandChannels(error);
}

bool ConferencePair::StartTransporters(std::string* error) {
  // Null when the hub has no transporter stream, or when it has one that is not a PMLanStream.
  PMLanStream* ends[2] = {
      dynamic_cast<PMLanStream*>(host_.hub.GetStream(PMSTREAM_TYPE_TRANSPORTER)),
      dynamic_cast<PMLanStream*>(client_.hub.GetStream(PMSTREAM_TYPE_TRANSPORTER))};
  PairSide* sides[2] = {&host_, &client_};
  for (int i = 0; i < 2; ++i) {
    PairSide* side = sides[i];
    if (!ends[i]) {
      *error = std::string("no transporter channel on the ") + (side->host ? "host" : "client");
      return false;
    }
    // The service is made here because Init needs it; StartService later reuses this object.
    side->service = new PairService();
    side->transporter.reset(new PMLanMSGTransporter);
    // Given the thread, it has no scheduler: no alive supervision, which a test's pauses could
    // set off.
    side->transporter->Init(side->service, side->host ? nullptr : ends[i], &side->hub, side->host);
    for (PMStreamTypeFlag type : {PMSTREAM_TYPE_COMMAND_IN, PMSTREAM_TYPE_COMMAND_OUT})
      side->transporter->GetTransportStream(type);
    if (with_data_) {
      for (PMStreamTypeFlag type : {PMSTREAM_TYPE_DATA_IN, PMSTREAM_TYPE_DATA_OUT})
        side->transporter->GetTransportStream(type);
    }
    // Short-circuit: the client only tries Start.
    if ((side->host && !side->transporter->SetTransportChannel(ends[i])) ||
        !side->transporter->Start()) {
      *error = std::string("the transporter of the ") + (side->host ? "host" : "client") +
               " did not start";
      return false;
    }
  }
  return true;
}

bool ConferencePair::BindServices(std::string* error) {
  // The command stacks come before the facade's, which stays the process-wide one.
  for (PairSide* side : {&host_, &client_}) {
    // Each side gets its own command manager; AddStreamHub fills in command_service through its
    // address, and StartService offers it later.
    side->commands.reset(new PMCommandManager());
    side->commands->Init();
    if (!side->commands->AddStreamHub(&side->hub, &side->command_service)) {
      *error = std::string("the command service of the ") + (side->host ? "host" : "client") +
               " was not bound";
      return false;
    }
    if (with_data_) {
      side->data.reset(new DataManager());
      if (!side->data->AddStreamHub(&side->hub, &side->data_service)) {
        *error = std::string("the data service of the ") + (side->host ? "host" : "client") +
                 " was not bound";
        return false;
      }
    }
  }
  // The main thread starts only after both sides are bound, so the facade is made last.
  main_.Start();
  // If RunOn times out, system_ may still be unset, and the check below reports it.
  RunOn(&main_, [this] { system_.reset(new PMSystem(player_log_.path(), &main_)); });
  if (!system_) {
    *error = "the system facade was not made";
    return false;
  }
  return true;
}

bool ConferencePair::OpenCommandChannels(std::string* error) {
  const bool transporter = carriage_ == Carriage::kTransporter;
  // Expected acceptances: 1 for the transporter, otherwise 2 command channels plus 2 data channels
  // when with_data_; kChannels with data gives 4.
  ChannelSlots slots(transporter ? 1 : with_data_ ? 4 : 2);
  // Connected before any request, so an early acceptance is not missed.
  host_.hub.SignalBeforeChannelAccepted.connect(&slots, &ChannelSlots::OnBefore);
  host_.hub.SignalAfterChannelAccepted.connect(&slots, &ChannelSlots::OnAfter);
  std::vector<PMStreamTypeFlag> types(std::begin(kCommandChannels), std::end(kCommandChannels));
  if (with_data_)
    types.insert(types.end(), std::begin(kDataChannels), std::end(kDataChannels));
  // The transporter carriage replaces the list with its single channel.
  if (transporter)
    types = {PMSTREAM_TYPE_TRANSPORTER};
  for (PMStreamTypeFlag type : types) {
    int err = 0;
    // The client requests each channel in its own direction; PMPeerStreamType gives the type the
    // host keeps it under.
    if (!client_.hub.RequestConnectedStream(PMStream::OPERATION_MODE_EVENT, type,
                                            PMPeerStreamType(type), PMCHANNEL_REASON_SETUP, &err)) {
      *error = "command channel " + std::to_string(type) + " not opened: " + std::to_string(err);
      return false;
    }
  }
  // Waits at most kWaitMs for all acceptances. On an early return, the ChannelSlots destructor's
  // disconnect_all detaches slots from the hub.
  if (!slots.both.Wait(kWaitMs)) {
    *error = "the host's hub did not take the session's channels";
    return false;
  }
  host_.hub.SignalBeforeChannelAccepted.disconnect(&slots);
  host_.hub.SignalAfterChannelAccepted.disconnect(&slots);
  return true;
}

bool ConferencePair::StartService(PairSide* side, std::string* error) {
  const std::string which = side->host ? "host" : "client";
  // Each side gets a fresh session feature from the facility manager; a null result fails the
  // start.
  RERirezaFeature* session = static_cast<RERirezaFeature*>(
      FacilityManager::GetFacilityManager()->CreateFacility(kPMFeatureConferenceInfoName));
  if (!session) {
    *error = "no session feature for the " + which;
    return false;
  }
  // Reuses the service that StartTransporters made, if there is one.
  if (!side->service)
    side->service = new PairService();
  side->service->SetName(which + "-conference");
  if (!side->service->Init(nullptr, session, 0x80, nullptr, side->host)) {
    *error = "the " + which + " service did not initialise";
    return false;
  }
  if (side->host)
    side->service->SetJoinerID(NextJoinerID());
  side->service->SetupStreamHub(&side->hub);
  side->service->SetServiceProvider(kRERirezaCommandServiceName, side->command_service);
  // Offered only when a data service was bound.
  if (side->data_service)
    side->service->SetServiceProvider(kRERirezaDataServiceName, side->data_service);
  if (!side->service->Start()) {
    *error = "the " + which + " service did not start";
    return false;
  }
  return true;
}

void ConferencePair::StopService(PairSide* side) {
  if (!side->service)
    return;
  // Quits and joins: the end procedure has run when this returns.
  static_cast<PMPlaybackController*>(side->service)->Stop();
  // A transporter names the service's thread: the service goes after it.
  if (side->transporter)
    return;
  delete side->service;
  side->service = nullptr;
}

bool ConferencePair::RunOn(talk_base::Thread* thread, std::function<void()> work) {
  // Made on the heap, so a task that times out can be left alive instead of being destroyed while
  // it may still run.
  ServiceTask* task = new ServiceTask(thread, std::move(work));
  if (!task->Wait(kWaitMs)) {
    // It may still run: it is left alive, and the test fails.
    LOG(LS_ERROR) << "ConferencePair::RunOn - the task did not end in time";
    return false;
  }
  delete task;
  return true;
}

bool ConferencePair::RunOn(PBCConferenceService* service, std::function<void()> work) {
  // A conference service is also a thread, so its work runs on that thread.
  return RunOn(static_cast<talk_base::Thread*>(service), std::move(work));
}

}  // namespace conferencepair
