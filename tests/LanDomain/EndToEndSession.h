// The session that both ends of the end-to-end test run over the real LAN road: a feature made
// under kFeatureName that asks for the command and data services, and a
// controller that serves them. The controller answers "E2E_Echo", runs "TQ_CMD_Transfer" jobs,
// takes data on ticket 7, and on "E2E_Ask" turns round and sends the asker a command, a job or a
// data packet from a worker thread of its own. What happens is told to a sink as one line per
// event ("cmd E2E_Echo", "job TQ_CMD_Transfer", "data 5 hello", "ack", "reply <text>",
// "jobevent", "failed", "start", "end"), each prefixed with the session's number.
//
// Ends: a channel failure reported by either service ends the feature, and with it the session
// (the player releases the controller once it reports 1007).
#ifndef TESTS_LANDOMAIN_ENDTOENDSESSION_H_
#define TESTS_LANDOMAIN_ENDTOENDSESSION_H_

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "RERireza/CommandManager_Job.h"
#include "RERireza/CommandService.h"
#include "RERireza/DataService.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERirezaMessages.h"
#include "base/messagequeue.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/PMStream.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace e2etest {

// A feature the system asks for but does not contain, which its serving half hosts under a
// controller: the file transporter, feature id 0x100.
const char kFeatureName[] = "PM_FEATURE_FileTransporter";
const uint32_t kFeatureId = 0x100;
const char kControllerName[] = "E2E_Session_PBC";
const unsigned int kTicket = 7;

// Where the sessions' events go (any thread).
typedef std::function<void(const std::string&)> Sink;

class SessionFeature : public featuretest::RecordingFeature {
 public:
  SessionFeature() : RecordingFeature(nullptr, kFeatureName) { concurrent = true; }
  uint32_t GetRequiredServices() override { return PMSERVICE_COMMAND | PMSERVICE_DATA; }
  bool Stop() override {
    End();
    return true;
  }
  // Reports the end once; the controller then releases it.
  void End() {
    if (!ended_.exchange(true))
      SignalStatusChanged(this, PMCOMPONENT_STATE_ENDED);
  }

 private:
  std::atomic<bool> ended_{false};
};

class SessionController : public featuretest::TestController,
                          public PMCommandHandler,
                          public PMDataHandler,
                          public PMJobEventHandler,
                          public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  SessionController(int number, const Sink& sink) : number_(number), sink_(sink) {}
  ~SessionController() override {
    Unbind();
    worker_.Stop();
    Tell("deleted");
  }

  bool SetServiceProvider(std::string name, void* provider) override {
    if (name == kRERirezaCommandServiceName)
      commands_ = static_cast<CommandService*>(provider);
    else if (name == kRERirezaDataServiceName)
      data_ = static_cast<DataService*>(provider);
    return true;
  }
  // The player's thread (the connecting one on the client). Binds the handlers, then the base
  // starts the feature.
  bool Start() override {
    if (!commands_ || !data_ || !worker_.Start())
      return false;
    commands_->AddCommandHandler("E2E_Echo", this, true);
    commands_->AddCommandHandler("E2E_Ask", this, true);
    commands_->AddExceptionObserver(this);
    data_->AddExceptionObserver(this);
    data_->RegisterDataReceiver(kTicket, this);
    runner_.reset(new PMJobRunner());
    runner_->Init(commands_);
    runner_->AddNewJob("TQ_CMD_Transfer");
    runner_->SignalNewJob.connect(this, &SessionController::OnNewJob);
    admission_ = data_->GetTransportAdmission(kTicket, this, 0);
    bound_ = true;
    Tell("start");
    return TestController::Start();
  }
  bool Stop() override {
    Unbind();
    return TestController::Stop();
  }

  // Any thread but the receiving one; blocks up to |ms| for the peer's return. The echoed
  // text, or "" when none came.
  std::string Echo(const std::string& text, int ms = 10000) {
    struct Return : public PMCommandHandler {
      talk_base::Event done{true, false};
      std::string text;
      void OnCommand(const std::string&, PMDictionary* args, PMDictionary*) override {
        if (args && args->count("Echo"))
          text = (*args)["Echo"].GetStr();
        done.Set();
      }
    } answer;
    PMDictionary args;
    args["Text"] = PMObj(text.c_str());
    void* handle = nullptr;
    CommandService* commands = commands_;
    if (!commands || !commands->IssueCommand("E2E_Echo", args, &answer, 0, &handle))
      return "";
    if (!answer.done.Wait(ms)) {
      commands->AbortCommand(handle);
      return "";
    }
    return answer.text;
  }
  // Asks the peer to send this side |what| ("command", "job" or "data"); true when sent.
  bool Ask(const std::string& what) {
    PMDictionary args;
    args["What"] = PMObj(what.c_str());
    return commands_ && commands_->IssueCommand("E2E_Ask", args, nullptr, 0, nullptr);
  }
  // Starts a "TQ_CMD_Transfer" job at the peer; its events are told as "jobevent".
  bool StartJob() {
    PMDictionary args;
    args["JobName"] = PMObj("Desktop");
    std::unique_ptr<PMJob> job(commands_ ? commands_->IssueJob("TQ_CMD_Transfer", args, this)
                                         : nullptr);
    if (!job)
      return false;
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    return true;
  }
  // Sends |text| to the peer's ticket 7; its acknowledgement is told as "ack".
  bool SendText(const std::string& text) {
    std::string copy = text;
    return data_ &&
           data_->SendData(admission_, reinterpret_cast<unsigned char*>(&copy[0]),
                           static_cast<unsigned int>(copy.size())) == static_cast<int>(copy.size());
  }
  int number() const { return number_; }

  // Receiving thread.
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override {
    Tell("cmd " + name);
    if (!args)
      return;
    if (name == "E2E_Echo" && result) {
      (*result)["Echo"] = (*args)["Text"];
    } else if (name == "E2E_Ask" && args->count("What")) {
      // Never wait for the peer on the receiving thread: its answers arrive here.
      worker_.Post(&asks_, 0,
                   new talk_base::TypedMessageData<std::string>((*args)["What"].GetStr()));
    }
  }
  void OnCommandError(const std::string&, int32_t code) override {
    Tell("failed command " + std::to_string(code));
    EndSession();
  }
  void OnDataEvent(void*,
                   unsigned int,
                   unsigned int event,
                   unsigned char* data,
                   unsigned int length,
                   talk_base::StreamResult) override {
    if (event == 2)
      Tell("data " + std::to_string(length) + " " +
           std::string(reinterpret_cast<char*>(data), length));
    else if (event == 4)
      Tell("ack");
    else if (event == 8) {
      Tell("failed data");
      EndSession();
    }
  }
  void OnJobEvent(const std::string& name, PMDictionary*, PMDictionary*) override {
    Tell("jobevent " + name);
  }

 private:
  // The peer's job, run here: its first event goes straight back.
  class JobWork final : public PMJobImpl {
   public:
    JobWork(SessionController* owner, PMJob* job) : owner_(owner), job_(job) {}
    void DoJob(PMDictionary*) override {
      owner_->Tell("job TQ_CMD_Transfer");
      PMDictionary values;
      values["Result"] = PMObj(0);
      job_->RaiseEvent(&values);
    }
    void OnJobControl(PMDictionary*, PMDictionary*) override {}
    void OnJobTimeOut(uint32_t) override {}
    void OnJobStop() override {}

   private:
    SessionController* owner_;
    PMJob* job_;
  };
  // Runs the peer's requests on the worker thread; the payload names what to send.
  class AskHandler : public talk_base::MessageHandler {
   public:
    explicit AskHandler(SessionController* owner) : owner_(owner) {}
    void OnMessage(talk_base::Message* msg) override {
      std::unique_ptr<talk_base::MessageData> data(msg->pdata);
      const std::string what =
          static_cast<talk_base::TypedMessageData<std::string>*>(data.get())->data();
      if (what == "command")
        owner_->Tell("reply " + owner_->Echo("from " + std::to_string(owner_->number_)));
      else if (what == "job")
        owner_->StartJob();
      else if (what == "data")
        owner_->SendText("hello");
    }

   private:
    SessionController* owner_;
  };

  void OnNewJob(const std::string&, PMJob* job, bool*) {
    std::lock_guard<std::mutex> lock(mutex_);
    works_.push_back(std::unique_ptr<JobWork>(new JobWork(this, job)));
    job->SetJobImpl(works_.back().get());
    jobs_.push_back(std::unique_ptr<PMJob>(job));
  }
  void Tell(const std::string& what) { sink_(std::to_string(number_) + " " + what); }
  // The services are deleted once the session has ended: everything registered with them
  // goes first.
  void EndSession() {
    if (ending_.exchange(true))
      return;
    Unbind();
    if (Feature)
      static_cast<SessionFeature*>(Feature)->End();
  }
  // Withdraws every registration; the services are still bound (the player detaches them
  // after the controller stopped).
  void Unbind() {
    if (!bound_.exchange(false))
      return;
    commands_->RemoveCommandHandler("E2E_Echo", this, true);
    commands_->RemoveCommandHandler("E2E_Ask", this, true);
    commands_->RemoveExceptionObserver(this);
    data_->RemoveExceptionObserver(this);
    data_->UnregisterDataReceiver(kTicket);
    data_->ReturnTransportAdmission(admission_);
    runner_.reset();  // its registrations go while the service lives
    std::list<std::unique_ptr<PMJob>> jobs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs)
      job->Stop();
  }

  const int number_;
  const Sink sink_;
  // Set before Start, on the player's thread; read afterwards.
  CommandService* commands_ = nullptr;
  DataService* data_ = nullptr;
  std::atomic<bool> bound_{false};
  std::atomic<bool> ending_{false};
  unsigned int admission_ = 0;
  std::unique_ptr<PMJobRunner> runner_;
  AskHandler asks_{this};
  talk_base::Thread worker_;
  std::mutex mutex_;  // guards jobs_ and works_
  std::list<std::unique_ptr<PMJob>> jobs_;
  std::list<std::unique_ptr<JobWork>> works_;
};

// Makes the feature and the controllers (numbered from 1) while it exists.
class SessionFactory : public FacilityFactory {
 public:
  explicit SessionFactory(const Sink& sink) : sink_(sink) {
    FacilityManager::GetFacilityManager()->RegisterFactory(kFeatureName, this);
    FacilityManager::GetFacilityManager()->RegisterFactory(kControllerName, this);
  }
  ~SessionFactory() override {
    FacilityManager::GetFacilityManager()->UnregisterFactory(kFeatureName);
    FacilityManager::GetFacilityManager()->UnregisterFactory(kControllerName);
  }
  void* CreateFacility(const std::string& name) override {
    if (name == kFeatureName)
      return static_cast<RERirezaFeature*>(new SessionFeature());
    return static_cast<PMPlaybackController*>(new SessionController(++made_, sink_));
  }

 private:
  const Sink sink_;
  std::atomic<int> made_{0};
};

}  // namespace e2etest

#endif  // TESTS_LANDOMAIN_ENDTOENDSESSION_H_
