// Shared by the transporter tests and its benchmark: a session controller's thread as far as the
// transporter needs one (a message thread that runs the hub's session socket manager, pumps its
// scheduler and publishes its PMPBCService), and one side of a session carried by a transporter:
// hub, controller thread, transporter, command manager and service, data service.
#ifndef TESTS_LANDOMAIN_TRANSPORTERTESTSUPPORT_H_
#define TESTS_LANDOMAIN_TRANSPORTERTESTSUPPORT_H_

#include <functional>
#include <memory>

#include "LanDomain/PMLanMSGTransporter.h"
#include "LanDomain/PMLanStreamHub.h"
#include "LanDomain/PMLanTransporterStream.h"
#include "RERireza/CommandManager.h"
#include "RERireza/DataService.h"
#include "RERireza/PMPBCService.h"
#include "base/event.h"
#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "base/socketaddress.h"
#include "base/thread.h"
#include "common/PMLanStream.h"
#include "common/PMScheduler.h"
#include "common/PMSocketManager.h"

namespace transportertest {

// Generous bound for anything a test waits for (qemu and the sanitizers are slow).
const int kWaitMs = 20000;

// The four types a transporter carries, in the order the LAN domain asks for them.
const uint32_t kCarried[4] = {PMSTREAM_TYPE_COMMAND_IN, PMSTREAM_TYPE_COMMAND_OUT,
                              PMSTREAM_TYPE_DATA_IN, PMSTREAM_TYPE_DATA_OUT};

// Runs |fn| on |thread| and returns once it ran (at once on that thread itself). False when the
// thread did not run it (not running).
inline bool Invoke(talk_base::Thread* thread, std::function<void()> fn) {
  struct Call : public talk_base::MessageHandler {
    std::function<void()> fn;
    bool ran = false;
    void OnMessage(talk_base::Message*) override {
      fn();
      ran = true;
    }
  } call;
  call.fn = std::move(fn);
  thread->Send(&call);
  return call.ran;
}

// The thread of a session controller: waits in |ss| (the hub's session socket manager), serves
// posted messages and, when |pump| is set, its scheduler's due schedules; publishes (thread,
// scheduler) for itself. Tests that move a manual tick leave |pump| off and run the schedules
// with RunSchedules, so that a schedule runs exactly when the test says. Make it after the tick.
class ControllerThread : public talk_base::Thread {
 public:
  ControllerThread(talk_base::SocketServer* ss, bool pump)
      : talk_base::Thread(ss), pump_(pump), service_(this, &scheduler_) {
    scheduler_.Init(this);
    scheduler_.Start();
  }
  ~ControllerThread() override { Stop(); }

  void Run() override {
    PMPBCServiceManager::Instance()->SetCurrentPBCService(&service_);
    for (;;) {
      int wait = pump_ ? scheduler_.DispatchEvents() : -1;
      if (wait < 0 || wait > kSliceMs)
        wait = kSliceMs;
      if (!ProcessMessages(wait))
        break;
    }
    PMPBCServiceManager::Instance()->SetCurrentPBCService(NULL);
  }
  // Any thread: runs the schedules due at the current tick, on this thread, and returns after.
  void RunSchedules() {
    Invoke(this, [this] { scheduler_.DispatchEvents(); });
  }

 private:
  static const int kSliceMs = 20;
  const bool pump_;
  PMScheduler scheduler_;
  PMPBCService service_;
};

// Accepts the session's channels for an accepting hub (what the LAN domain's host road does):
// every set-up channel (reason 1), the transporter channel in event mode.
class SetupAcceptor : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  explicit SetupAcceptor(PMLanStreamHub* hub) : transport_(true, false) {
    hub->SignalBeforeChannelAccepted.connect(this, &SetupAcceptor::OnBefore);
    hub->SignalAfterChannelAccepted.connect(this, &SetupAcceptor::OnAfter);
  }
  ~SetupAcceptor() override { disconnect_all(); }
  void OnBefore(PMStreamTypeFlag type, bool* accept, PMStream::OperationMode* mode, int reason) {
    if (reason != PMCHANNEL_REASON_SETUP)
      return;
    *accept = true;
    *mode = type == PMSTREAM_TYPE_TRANSPORTER ? PMStream::OPERATION_MODE_EVENT
                                              : PMStream::OPERATION_MODE_SYNC;
  }
  void OnAfter(PMStream*, PMStreamTypeFlag type, int reason) {
    if (reason == PMCHANNEL_REASON_SETUP && type == PMSTREAM_TYPE_TRANSPORTER)
      transport_.Set();
  }
  bool WaitTransport(int ms = kWaitMs) { return transport_.Wait(ms); }

 private:
  talk_base::Event transport_;
};

// One side of a session over a transporter. The accepting side (host) registers its hub under
// the token with the process's channel creator, which must be listening; the opening side opens
// the transporter channel through it. Then both bind their services. Lifecycle: Accept / Open,
// (accepting side) StartAccepted once the channel came, Bind, Shutdown.
class Side {
 public:
  // |pump|: see ControllerThread.
  explicit Side(bool pump) : hub_(NULL), controller_(hub_.GetSessionSocketManager(), pump) {
    controller_.Start();
    exec_.Start();
    commands_.Init();
  }
  ~Side() { Shutdown(); }

  // Accepting side: registers the hub under |token| and sets the transporter up without a
  // channel.
  bool Accept(const talk_base::SocketAddress& creator, int token) {
    setup_.reset(new SetupAcceptor(&hub_));
    bool ok = false;
    Invoke(&controller_, [&] {
      hub_.SetChannelCreatorInfo(creator, token);
      transporter_.reset(new PMLanMSGTransporter);
      ok = transporter_->Init(NULL, NULL, &hub_, true);
      for (uint32_t type : kCarried)
        transporter_->GetTransportStream(type);
    });
    return ok;
  }
  // Accepting side, once the opening side opened the channel: takes it and starts.
  bool StartAccepted() {
    if (!setup_->WaitTransport())
      return false;
    bool ok = false;
    Invoke(&controller_, [&] {
      PMLanStream* channel = dynamic_cast<PMLanStream*>(hub_.GetStream(PMSTREAM_TYPE_TRANSPORTER));
      ok = channel && transporter_->SetTransportChannel(channel) && transporter_->Start();
    });
    return ok;
  }
  // Opening side: opens the transporter channel through the creator at |creator| for |token|
  // and starts the transporter on it.
  bool Open(const talk_base::SocketAddress& creator, int token) {
    bool ok = false;
    Invoke(&controller_, [&] {
      hub_.SetChannelCreatorInfo(creator, token);
      int error = 0;
      PMLanStream* channel = dynamic_cast<PMLanStream*>(
          hub_.RequestConnectedStream(PMStream::OPERATION_MODE_EVENT, PMSTREAM_TYPE_TRANSPORTER,
                                      PMSTREAM_TYPE_TRANSPORTER, PMCHANNEL_REASON_SETUP, &error));
      if (!channel)
        return;
      transporter_.reset(new PMLanMSGTransporter);
      transporter_->Init(NULL, channel, &hub_, false);
      for (uint32_t type : kCarried)
        transporter_->GetTransportStream(type);
      ok = transporter_->Start();
      transporter_->SignalOverAliveResponeDelayThreshold.connect(
          &hub_, &PMLanStreamHub::OnOverAliveResponeDelayThreshold);
    });
    return ok;
  }
  // Binds a command service and a data service (completions on their own thread) to the hub.
  bool Bind() {
    CommandService* service = NULL;
    if (!commands_.AddStreamHub(&hub_, &service))
      return false;
    command_ = static_cast<CommandServiceImp*>(service);
    data_.SetExecThread(&exec_);
    return data_.SetStreamHub(&hub_);
  }
  // The order of a session's end: the services are unbound, the controller's thread ends, the
  // transporter is stopped and deleted, the hub goes last (with the object).
  void Shutdown() {
    if (done_)
      return;
    done_ = true;
    if (command_)
      commands_.RemoveStreamHub(&hub_);
    command_ = NULL;
    controller_.Stop();
    data_.SetStreamHub(NULL);
    if (transporter_) {
      transporter_->Stop();
      transporter_->SignalOverAliveResponeDelayThreshold.disconnect_all();
      transporter_.reset();
    }
    exec_.Stop();
    setup_.reset();
  }

  // Runs |fn| on the controller's thread.
  void OnController(std::function<void()> fn) { Invoke(&controller_, std::move(fn)); }
  // The transporter's channel state, read on its thread.
  int ChannelState() {
    int state = -1;
    Invoke(&controller_, [&] { state = transporter_->GetChannelState(); });
    return state;
  }

  ControllerThread* controller() { return &controller_; }
  PMLanStreamHub* hub() { return &hub_; }
  PMLanMSGTransporter* transporter() { return transporter_.get(); }
  CommandServiceImp* command() { return command_; }
  DataServiceImp* data() { return &data_; }
  PMCommandManager* manager() { return &commands_; }

 private:
  PMLanStreamHub hub_;  // first: the controller's thread runs its socket manager
  ControllerThread controller_;
  talk_base::Thread exec_;
  std::unique_ptr<SetupAcceptor> setup_;
  std::unique_ptr<PMLanMSGTransporter> transporter_;
  PMCommandManager commands_;
  CommandServiceImp* command_ = NULL;
  DataServiceImp data_{NULL};
  bool done_ = false;
};

}  // namespace transportertest

#endif  // TESTS_LANDOMAIN_TRANSPORTERTESTSUPPORT_H_
