/*
 * Runs transporter sessions for tests on threads the test controls. Invoke is the one way work
 * reaches a thread: each Side method that touches the hub or the transporter sends a closure to
 * its ControllerThread and waits for it to finish. The thread's loop alternates between due
 * schedules and posted messages. SetupAcceptor answers the hub's accept signals and raises an
 * event once the transporter channel is accepted. StartAccepted waits on that event before it
 * takes the channel.
 */
#include "tests/support/lan/TransporterTestSupport.h"

#include <utility>

namespace transportertest {

// The handler lives on this stack frame, which is sound only because Send returns after the
// handler ran or was dropped. |ran| stays false when the thread never ran it.
bool Invoke(talk_base::Thread* thread, std::function<void()> fn) {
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

// scheduler_ is declared before service_, so it is built before service_ is handed its address.
ControllerThread::ControllerThread(talk_base::SocketServer* ss, bool pump)
    : talk_base::Thread(ss), pump_(pump), service_(this, &scheduler_) {
  scheduler_.Init(this);
  scheduler_.Start();
}

ControllerThread::~ControllerThread() {
  // Stopping here joins the thread before scheduler_ and service_ are destroyed; the base
  // destructor would stop it only after they are gone.
  Stop();
}

void ControllerThread::Run() {
  PMPBCServiceManager::Instance()->SetCurrentPBCService(&service_);
  for (;;) {
    // DispatchEvents gives the wait until the next schedule. The wait is clamped to (0, kSliceMs]:
    // 5 stays 5, 100 becomes 20, and -1 (nothing due, or no pumping) becomes 20.
    int wait = pump_ ? scheduler_.DispatchEvents() : -1;
    if (wait < 0 || wait > kSliceMs)
      wait = kSliceMs;
    // False once the thread was told to quit, which ends the loop and unpublishes the service.
    if (!ProcessMessages(wait))
      break;
  }
  PMPBCServiceManager::Instance()->SetCurrentPBCService(NULL);
}

void ControllerThread::RunSchedules() {
  Invoke(this, [this] { scheduler_.DispatchEvents(); });
}

// Manual-reset and unsignaled, so once the transporter channel arrives every later WaitTransport
// returns true at once.
SetupAcceptor::SetupAcceptor(PMLanStreamHub* hub) : transport_(true, false) {
  hub->SignalBeforeChannelAccepted.connect(this, &SetupAcceptor::OnBefore);
  hub->SignalAfterChannelAccepted.connect(this, &SetupAcceptor::OnAfter);
}

SetupAcceptor::~SetupAcceptor() {
  // Cuts the hub's signals before the object goes, so no accept callback reaches freed memory.
  disconnect_all();
}

void SetupAcceptor::OnBefore(PMStreamTypeFlag type,
                             bool* accept,
                             PMStream::OperationMode* mode,
                             int reason) {
  // Other reasons are left to whatever the hub or other slots decided.
  if (reason != PMCHANNEL_REASON_SETUP)
    return;
  *accept = true;
  *mode = type == PMSTREAM_TYPE_TRANSPORTER ? PMStream::OPERATION_MODE_EVENT
                                            : PMStream::OPERATION_MODE_SYNC;
}

void SetupAcceptor::OnAfter(PMStream*, PMStreamTypeFlag type, int reason) {
  if (reason == PMCHANNEL_REASON_SETUP && type == PMSTREAM_TYPE_TRANSPORTER)
    transport_.Set();
}

bool SetupAcceptor::WaitTransport(int ms) {
  return transport_.Wait(ms);
}

Side::Side(bool pump) : hub_(NULL), controller_(hub_.GetSessionSocketManager(), pump) {
  controller_.Start();
  exec_.Start();
  commands_.Init();
}

Side::~Side() {
  Shutdown();
}

bool Side::Accept(const talk_base::SocketAddress& creator, int token) {
  // Connected before the hub is registered under the token, so a channel accepted right after
  // registration is not missed.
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

bool Side::StartAccepted() {
  if (!setup_->WaitTransport())
    return false;
  bool ok = false;
  Invoke(&controller_, [&] {
    PMLanStream* channel = dynamic_cast<PMLanStream*>(hub_.GetStream(PMSTREAM_TYPE_TRANSPORTER));
    ok = channel && transporter_->SetTransportChannel(channel) && transporter_->Start();
  });
  return ok;
}

bool Side::Open(const talk_base::SocketAddress& creator, int token) {
  bool ok = false;
  Invoke(&controller_, [&] {
    hub_.SetChannelCreatorInfo(creator, token);
    int error = 0;
    PMLanStream* channel = dynamic_cast<PMLanStream*>(
        hub_.RequestConnectedStream(PMStream::OPERATION_MODE_EVENT, PMSTREAM_TYPE_TRANSPORTER,
                                    PMSTREAM_TYPE_TRANSPORTER, PMCHANNEL_REASON_SETUP, &error));
    // No channel: transporter_ stays unset and Open returns false.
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

bool Side::Bind() {
  CommandService* service = NULL;
  if (!commands_.AddStreamHub(&hub_, &service))
    return false;
  command_ = static_cast<CommandServiceImp*>(service);
  data_.SetExecThread(&exec_);
  return data_.SetStreamHub(&hub_);
}

void Side::Shutdown() {
  // Makes Shutdown idempotent, so the destructor after an explicit Shutdown does nothing.
  if (done_)
    return;
  done_ = true;
  // command_ is set only by a Bind that succeeded, so the hub is removed only when it was added.
  if (command_)
    commands_.RemoveStreamHub(&hub_);
  command_ = NULL;
  // With the thread stopped, the transporter is stopped and deleted on the calling thread, with no
  // message still running on it.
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

void Side::OnController(std::function<void()> fn) {
  Invoke(&controller_, std::move(fn));
}

int Side::ChannelState() {
  int state = -1;
  // -1 when the controller's thread did not run the closure; transporter_ must exist.
  Invoke(&controller_, [&] { state = transporter_->GetChannelState(); });
  return state;
}

}  // namespace transportertest
