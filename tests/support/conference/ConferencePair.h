// Two conference services of one session on one machine, as the two peers run them: each side
// has a LAN stream hub, the host's registered with a listening channel creator on 127.0.0.1
// under the session's token and the client's asking that creator for channels; the session's
// command channels (0x8 and 0x10) are opened between them and each side's command service is
// bound to its hub, so that what one service issues reaches the other's handlers on the other
// service's thread. One service hosts the session (Init with the hoster flag true, with a
// joiner id of its own), the other connects. The real "GUIThreadExecutor" (the system facade)
// runs on a main thread of the pair's own; the recording feature is registered under a test
// facility name beside the real desktop feature.
//
// Threads: made, used and destroyed on the test's thread. The services run their own threads;
// RunOn hands a function to one of them. Later tests drive the start, stop and suspend roads
// through it.
#ifndef TESTS_SUPPORT_CONFERENCE_CONFERENCEPAIR_H_
#define TESTS_SUPPORT_CONFERENCE_CONFERENCEPAIR_H_

#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "LanDomain/PMLanMSGTransporter.h"
#include "LanDomain/PMLanStreamHub.h"
#include "RERireza/CommandManager.h"
#include "RERireza/DataManager.h"
#include "RERireza/PMSystem.h"
#include "base/criticalsection.h"
#include "base/event.h"
#include "base/messagehandler.h"
#include "base/thread.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "session-control/ConferenceControl/PBCSessionExchanges.h"
#include "tests/support/PlayerLog.h"
#include "tests/support/TempRoot.h"
#include "tests/support/conference/RecordingConferenceFeature.h"
#include "tests/support/conference/SessionChannelCalls.h"
#include "tests/support/lan/ChannelTestSupport.h"
#include "tests/support/rerireza/LiveDomainTestSupport.h"

namespace conferencepair {

using pmtest::CallLog;

// Generous bound for anything a test waits for (qemu and the sanitizers are slow).
const int kWaitMs = 20000;

// A conference service that lets the pair set its joiner id and run an operation through the
// executor from its own thread.
class PairService : public SessionChannelCalls<PBCConferenceService> {
 public:
  void SetJoinerID(const std::string& id) { m_JoinerID = id; }
  const std::string& joiner_id() const { return m_JoinerID; }
  // Service thread.
  bool RunOperationForTest(const char* operation, RERirezaFeature* feature) {
    return RunOperation(operation, feature);
  }
  // Any thread: enters |feature| (owned by the service from now on) in the feature table, as
  // the peer's start commands do before they post their start.
  void EnterFeatureForTest(const std::string& name, RERirezaFeature* feature) {
    Features.Put(name, feature);
  }
  // Any thread: makes |alarm| (owned by the service from now on) the pending change's alarm, as
  // a begin does; whether one is pending.
  void SetTransactionAlarmForTest(CSTransactionAlarm* alarm) { m_Transaction.Adopt(alarm); }
  // Any thread before a change begins: how long a begun change waits for its done.
  void SetTransactionTimeOutForTest(int ms) { m_Transaction.SetTimeOutMs(ms); }
  // The board's property sheet, which the mode changes write.
  PMPropertySheet* SheetForTest() { return ModeSheet(); }
  // Service thread, or any thread while the service is idle.
  int StreamModeForTest() const { return m_StreamMode; }
  // Service thread: the ids of the exchanges the session takes part in, in the order listed.
  std::vector<uint32_t> MessageExchangesForTest() const { return m_Exchanges->MessageExchanges(); }
  std::vector<uint32_t> DataExchangesForTest() const { return m_Exchanges->DataExchanges(); }
  // Service thread: takes the feature of |name| out of the table and stops, unregisters and
  // deletes it, as a stop does; false when the table has none.
  bool DropFeatureForTest(const std::string& name) {
    RERirezaFeature* feature = Features.Take(name);
    if (!feature)
      return false;
    ReleaseFeature(feature);
    return true;
  }
};

// Runs one function on a service's thread, posted among its messages (so the service's own
// pumps may run inside it); Wait ends when it has returned. Test's thread; destroying the task
// drops it if it has not started, so destroy it only after Wait returned true or the service
// stopped.
class ServiceTask : public talk_base::MessageHandler {
 public:
  ServiceTask(talk_base::Thread* thread, std::function<void()> work);
  bool Wait(int ms = kWaitMs) { return done_.Wait(ms); }
  void OnMessage(talk_base::Message* msg) override;

 private:
  std::function<void()> work_;
  talk_base::Event done_;
};

// Sets its event when a log line contains |text|, from any thread, while it exists.
class LogLineWatch : private std::streambuf {
 public:
  explicit LogLineWatch(const std::string& text);
  ~LogLineWatch() override;
  bool Wait(int ms = kWaitMs) { return seen_.Wait(ms); }

 private:
  int overflow(int c) override;

  const std::string text_;
  std::ostream stream_;
  talk_base::CriticalSection lock_;  // guards line_
  std::string line_;
  talk_base::Event seen_;
};

// How the session's command and data streams travel: a channel each, or all of them in
// messages over one transporter channel (type 0x4000), as the LAN domain sets a session up when
// it is configured to.
enum class Carriage { kChannels, kTransporter };

// One side: its hub, its command stack and its service.
struct PairSide {
  explicit PairSide(bool host);
  PMLanStreamHub hub;
  // With the transporter: its thread is the service's (made before the service's thread
  // starts), so the service's thread serves the channel, as a session controller's does.
  std::unique_ptr<PMLanMSGTransporter> transporter;
  std::unique_ptr<PMCommandManager> commands;
  CommandService* command_service = nullptr;  // the manager's
  std::unique_ptr<DataManager> data;          // with data channels only
  DataService* data_service = nullptr;        // the data manager's
  PairService* service = nullptr;             // owned by the pair
  bool host;
};

class ConferencePair {
 public:
  // |with_data|: the session's data channels (0x20, 0x40) are opened too and each service gets a
  // data service over them.
  explicit ConferencePair(bool with_data = false, Carriage carriage = Carriage::kChannels);
  // Stops both services (their end procedures run), then the facade, then the channels.
  ~ConferencePair();

  // Test's thread. Opens the command channels, binds the command services, starts the main
  // thread with the facade and both services. False with |error| set on any failure.
  bool Make(std::string* error);
  // As Make, without the two conference services: for tests that run other controllers over
  // the pair's channels, command services and main thread (they stop them before the pair goes).
  // Channels only (a transporter needs the service's thread).
  bool MakeWithoutServices(std::string* error);

  PairService* host() { return host_.service; }
  PairService* client() { return client_.service; }
  PMLanStreamHub* host_hub() { return &host_.hub; }
  PMLanStreamHub* client_hub() { return &client_.hub; }
  CommandService* host_commands() { return host_.command_service; }
  CommandService* client_commands() { return client_.command_service; }
  DataService* host_data() { return host_.data_service; }
  DataService* client_data() { return client_.data_service; }
  talk_base::Thread* main_thread() { return &main_; }
  RecordingFeatureFactory* features() { return &features_; }
  CallLog* log() { return &log_; }
  // The system facade, "GUIThreadExecutor" of the pair's main thread (null before Make).
  PMSystem* system() { return system_.get(); }

  // Test's thread: runs |work| on |service|'s thread (or the pair's main thread) and waits
  // until it returned; false when it did not within the bound (the task is then left alive).
  static bool RunOn(PBCConferenceService* service, std::function<void()> work);
  static bool RunOn(talk_base::Thread* thread, std::function<void()> work);

 private:
  class ChannelSlots;

  // Up to the command channels: the creator, the hubs' creator information, the channels (or
  // the transporter channel).
  bool OpenChannels(std::string* error);
  bool OpenCommandChannels(std::string* error);
  // The command and data stacks bound to the hubs, the main thread and the facade.
  bool BindServices(std::string* error);
  // Both sides: the service objects (their threads not started) and a transporter each on its
  // side's end of the transporter channel, started on the service's thread.
  bool StartTransporters(std::string* error);
  bool StartService(PairSide* side, std::string* error);
  void StopService(PairSide* side);

  pmtest::TempRoot root_;
  pmtest::PlayerLog player_log_;  // outlives the facade
  CallLog log_;
  std::unique_ptr<pmtest::SilentLanFactory> lan_;
  channeltest::ListeningCreator creator_;
  RecordingFeatureFactory features_;
  PairSide host_;
  PairSide client_;
  talk_base::Thread main_;
  std::unique_ptr<PMSystem> system_;
  int token_;
  bool with_data_;
  Carriage carriage_;
};

}  // namespace conferencepair

#endif  // TESTS_SUPPORT_CONFERENCE_CONFERENCEPAIR_H_
