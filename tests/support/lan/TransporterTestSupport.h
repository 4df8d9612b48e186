// Shared by the transporter tests and its benchmark: a session controller's thread as far as the
// transporter needs one (a message thread that runs the hub's session socket manager, pumps its
// scheduler and publishes its PMPBCService), and one side of a session carried by a transporter:
// hub, controller thread, transporter, command manager and service, data service.
#ifndef TESTS_SUPPORT_LAN_TRANSPORTERTESTSUPPORT_H_
#define TESTS_SUPPORT_LAN_TRANSPORTERTESTSUPPORT_H_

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
bool Invoke(talk_base::Thread* thread, std::function<void()> fn);

// The thread of a session controller: waits in |ss| (the hub's session socket manager), serves
// posted messages and, when |pump| is set, its scheduler's due schedules; publishes (thread,
// scheduler) for itself. Tests that move a manual tick leave |pump| off and run the schedules
// with RunSchedules, so that a schedule runs exactly when the test says. Make it after the tick.
class ControllerThread : public talk_base::Thread {
 public:
  ControllerThread(talk_base::SocketServer* ss, bool pump);
  ~ControllerThread() override;

  void Run() override;
  // Any thread: runs the schedules due at the current tick, on this thread, and returns after.
  void RunSchedules();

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
  explicit SetupAcceptor(PMLanStreamHub* hub);
  ~SetupAcceptor() override;
  void OnBefore(PMStreamTypeFlag type, bool* accept, PMStream::OperationMode* mode, int reason);
  void OnAfter(PMStream*, PMStreamTypeFlag type, int reason);
  bool WaitTransport(int ms = kWaitMs);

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
  explicit Side(bool pump);
  ~Side();

  // Accepting side: registers the hub under |token| and sets the transporter up without a
  // channel.
  bool Accept(const talk_base::SocketAddress& creator, int token);
  // Accepting side, once the opening side opened the channel: takes it and starts.
  bool StartAccepted();
  // Opening side: opens the transporter channel through the creator at |creator| for |token|
  // and starts the transporter on it.
  bool Open(const talk_base::SocketAddress& creator, int token);
  // Binds a command service and a data service (completions on their own thread) to the hub.
  bool Bind();
  // The order of a session's end: the services are unbound, the controller's thread ends, the
  // transporter is stopped and deleted, the hub goes last (with the object).
  void Shutdown();

  // Runs |fn| on the controller's thread.
  void OnController(std::function<void()> fn);
  // The transporter's channel state, read on its thread.
  int ChannelState();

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

#endif  // TESTS_SUPPORT_LAN_TRANSPORTERTESTSUPPORT_H_
