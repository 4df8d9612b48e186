// Fakes for the conference service's tests: a service that opens its protected state to the test
// and can run its waits on the manual clock, a feature with a settable restart and "DisplayID",
// command and data services that record what the service registers, a GUI delegate that records
// every call, and a reply handler that records replies.
#ifndef TESTS_SESSION_CONTROL_CONFERENCECONTROL_CONFERENCETESTSUPPORT_H_
#define TESTS_SESSION_CONTROL_CONFERENCECONTROL_CONFERENCETESTSUPPORT_H_

#include <pthread.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "RERireza/CommandService.h"
#include "RERireza/DataService.h"
#include "RERireza/PMPBCGUIDelegate.h"
#include "base/event.h"
#include "base/thread.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "session-control/ConferenceControl/PBCSessionExchanges.h"
#include "session-control/ConferenceControl/VRStreamHub.h"
#include "session-control/ConferenceControl/VRVideoPumper.h"
#include "tests/support/conference/SessionChannelCalls.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/support/time/FakeTick.h"

namespace conferencetest {

using pmtest::CallLog;

// A feature whose restart outcome the test sets; it records its calls as "<name>.<call>" (its
// restarts with the factory's current service at that moment), and answers "DisplayID" when
// given one.
class ConferenceFeature : public featuretest::RecordingFeature {
 public:
  explicit ConferenceFeature(CallLog* log = nullptr, const std::string& name = "PM_Feature_Test")
      : RecordingFeature(nullptr, name), named_log_(log) {}
  ~ConferenceFeature() override { Note("deleted"); }

  bool Start() override {
    Note("Start");
    return true;
  }
  bool Stop() override {
    Note("Stop");
    return true;
  }
  bool Restart(talk_base::Thread* thread, bool host) override {
    current_at_restart = PBCConferenceServiceFactory::g_Factory.GetCurrentPBC();
    restart_thread = thread;
    restart_caller = pthread_self();
    Note(std::string("Restart:") + (host ? "host" : "joiner"));
    return restart_result;
  }
  int Command(const std::string& name, PMDictionary&, PMCommandHandler*) override {
    Note("Command:" + name);
    return command_result;
  }
  void Suspend() override { Note("Suspend"); }
  void Resume() override { Note("Resume"); }
  bool GetProperty(std::string& name, PMObj& value) override {
    Note("GetProperty:" + name);
    if (name != "DisplayID" || display_id < 0)
      return false;
    value = PMObj(display_id);
    return true;
  }

  bool restart_result = true;
  int display_id = -1;
  PBCConferenceService* current_at_restart = nullptr;
  talk_base::Thread* restart_thread = nullptr;
  pthread_t restart_caller = pthread_t();

 private:
  void Note(const std::string& call) {
    if (named_log_)
      named_log_->Add(Name + "." + call);
  }
  CallLog* named_log_;
};

// Opens the service's protected state. With a manual tick given, waits record their slice and
// move the tick on by it instead of blocking; a message already queued is taken at once and
// records no slice.
class TestService : public conferencepair::SessionChannelCalls<PBCConferenceService> {
 public:
  bool WaitForMessage(talk_base::Message* msg, int cms) override {
    if (!tick)
      return SessionChannelCalls::WaitForMessage(msg, cms);
    if (Get(msg, 0))
      return true;
    slices.push_back(cms);
    tick->Advance(static_cast<uint32_t>(cms));
    return false;
  }

  void AddFeature(RERirezaFeature* feature) { Features.Put(feature->GetName(), feature); }
  void RemoveFeature(const std::string& name) { Features.Take(name); }
  size_t FeatureCount() { return Features.Size(); }
  bool RunOperationForTest(const char* operation, RERirezaFeature* feature) {
    return RunOperation(operation, feature);
  }
  void SetOperatingFeature(RERirezaFeature* feature) { m_pOperatingFeature = feature; }
  void SetAuthFlags(bool admin, bool disabled, bool back_channel) {
    m_isAdminExist = admin;
    m_isConferenceControlDisable = disabled;
    m_isHostControlBackChannel = back_channel;
  }
  PMScheduler* scheduler() { return m_Scheduler; }
  PMPBCService* pbc_service() { return m_pPBCService; }
  MessageExchangeEventHandler* message_observer() { return m_Exchanges->message_observer(); }
  DataExchangeEventHandler* data_observer() { return m_Exchanges->data_observer(); }
  int stream_mode() const { return m_StreamMode; }
  void set_stream_mode(int mode) { m_StreamMode = mode; }
  VRVideoPumper* video_pumper() { return m_pVideoPumper; }
  // Replaces the pumper SetupStreamHub made (and its hub, which points at it) with |pumper|
  // (owned by the service from now on).
  void ReplaceVideoPumper(VRVideoPumper* pumper) {
    delete m_pStreamHub;
    delete m_pVideoPumper;
    m_pVideoPumper = pumper;
    m_pStreamHub = new VRStreamHub(pumper, m_pOuterStreamHub, this);
  }
  const std::string& joiner_id() const { return m_JoinerID; }

  pmtest::FakeTick* tick = nullptr;
  std::vector<int> slices;
};

// Records the local registrations and the exception observers.
class RecordingCommandService : public CommandService {
 public:
  explicit RecordingCommandService(CallLog* log) : log_(log) {}
  bool IssueCommand(const std::string& name,
                    PMDictionary&,
                    PMCommandHandler*,
                    uint32_t exchangeId,
                    void**) override {
    log_->Add("cmd.Issue:" + name + ":" + std::to_string(exchangeId));
    return true;
  }
  bool AddCommandHandler(const std::string& name, PMCommandHandler* handler, bool local) override {
    log_->Add("cmd.Add:" + name + (local ? ":local" : ":global"));
    last_handler = handler;
    return true;
  }
  void RemoveCommandHandler(const std::string& name, PMCommandHandler*, bool local) override {
    log_->Add("cmd.Remove:" + name + (local ? ":local" : ":global"));
  }
  bool AddExceptionObserver(PMCommandHandler* observer) override {
    log_->Add("cmd.AddExceptionObserver");
    exception_observer = observer;
    return true;
  }
  void RemoveExceptionObserver(PMCommandHandler*) override {
    log_->Add("cmd.RemoveExceptionObserver");
  }
  void AbortCommand(void*) override {}
  bool CanSendCommand() override { return true; }
  bool CanReceiveCommand() override { return true; }
  PMJob* IssueJob(const std::string& name, PMDictionary&, PMJobEventHandler*) override {
    log_->Add("cmd.IssueJob:" + name);
    return nullptr;
  }
  PMJob* NewJobHolder(const std::string&) override { return nullptr; }

  PMCommandHandler* last_handler = nullptr;
  PMCommandHandler* exception_observer = nullptr;

 private:
  CallLog* log_;
};

// Records the execution thread it is given.
class RecordingDataService : public DataService {
 public:
  unsigned int GetTransportAdmission(PMDataHandler*) override { return 0; }
  unsigned int GetTransportAdmission(unsigned int, PMDataHandler*, unsigned int) override {
    return 0;
  }
  bool SetReceiverTicket(unsigned int, unsigned int) override { return false; }
  void ReturnTransportAdmission(unsigned int) override {}
  int SendData(unsigned int, unsigned char*, unsigned int) override { return -1; }
  unsigned int RegisterDataReceiver(unsigned int, PMDataHandler*) override { return 0; }
  void UnregisterDataReceiver(unsigned int) override {}
  bool AddExceptionObserver(PMDataHandler*) override { return true; }
  void RemoveExceptionObserver(PMDataHandler*) override {}
  bool CanSendData() override { return false; }
  bool CanReceiveData() override { return false; }
  void SetExecThread(talk_base::Thread* thread) override { exec_thread = thread; }

  talk_base::Thread* exec_thread = nullptr;
};

// Records every call as "gui.<call>:<name>:<status>:<details>".
class Delegate : public PMPBCGUIDelegate {
 public:
  explicit Delegate(CallLog* log) : log_(log) {}
  bool CanFeatureStart(std::string name) override {
    log_->Add("gui.CanFeatureStart:" + name);
    return true;
  }
  void BeforeFeatureStart(std::string name, void*) override {
    log_->Add("gui.BeforeFeatureStart:" + name);
  }
  void OnFeatureStatusChanged(std::string name, void*, int status, PMDictionary& info) override {
    std::string details;
    PMDictionary::const_iterator it = info.find("DisplayID");
    if (it != info.end())
      details = "DisplayID=" + std::to_string(static_cast<int>(it->second));
    log_->Add("gui.FeatureStatus:" + name + ":" + std::to_string(status) + ":" + details);
  }
  void OnPBCStatusChanged(void*, int status, PMDictionary& info) override {
    log_->Add("gui.PBCStatus:" + std::to_string(status) + ":" + std::to_string(info.size()));
  }

 private:
  CallLog* log_;
};

// Records replies as "reply:<name>:<ErrorCode or none>" and signals each.
class ReplyHandler : public PMCommandHandler {
 public:
  explicit ReplyHandler(CallLog* log) : log_(log) {}
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary*) override {
    std::string code = "none";
    if (args) {
      PMDictionary::const_iterator it = args->find("ErrorCode");
      if (it != args->end())
        code = std::to_string(static_cast<int>(it->second));
    }
    log_->Add("reply:" + name + ":" + code);
    replied.Set();
  }

  talk_base::Event replied{false, false};

 private:
  CallLog* log_;
};

}  // namespace conferencetest

#endif  // TESTS_SESSION_CONTROL_CONFERENCECONTROL_CONFERENCETESTSUPPORT_H_
