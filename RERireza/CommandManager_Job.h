// Remote jobs: an operation one peer (the issuer) starts on the other (the runner), which both
// keep talking about while it runs. The runner raises events back to the issuer (packet type 2,
// named with the issuer's event call name "_<id>_E_<job>"), the issuer sends controls to the
// runner (packet type 2, named with the runner's control call name "_<id>_C_<job>"), and the job
// itself starts with one job message (packet type 11, named with the job). PMJobHolder serves
// both sides; PMJobRunner turns incoming job messages into started holders.
#ifndef RERIREZA_COMMANDMANAGER_JOB_H_
#define RERIREZA_COMMANDMANAGER_JOB_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include "RERireza/CommandService.h"
#include "common/PMCallTracker.h"
#include "base/criticalsection.h"
#include "base/event.h"
#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "base/thread.h"
#include "common/PMDictionary.h"
#include "common/PMStream.h"

class PMCommandManager;

// The issuer's receiver of job events. Not owned by the job; must stay valid until the job is
// stopped.
class PMJobEventHandler {
 public:
  // Receiving thread of the issuer's service. |values| and |result| stay the caller's and live
  // for the call. Must not destroy the job (stopping it is fine).
  virtual void OnJobEvent(const std::string& jobName,
                          PMDictionary* values,
                          PMDictionary* result) = 0;

 protected:
  ~PMJobEventHandler() {}
};

// The application's work behind a job. Not owned by the job; must stay valid until the job is
// stopped (OnJobStop is the last call it gets). None of these may destroy the job.
class PMJobImpl {
 public:
  // The thread that calls the job's DoJob (the runner: the receiving thread). |parameters|
  // stays the caller's.
  virtual void DoJob(PMDictionary* parameters) = 0;
  // Receiving thread of the runner's service, for each control message of the job.
  virtual void OnJobControl(PMDictionary* values, PMDictionary* result) = 0;
  // The job's alarm thread, at most once per SetTimeOut.
  virtual void OnJobTimeOut(uint32_t timeOutMs) = 0;
  // The thread that calls the job's Stop; the job forgets the implementation afterwards.
  virtual void OnJobStop() = 0;

 protected:
  ~PMJobImpl() {}
};

class PMJob {
 public:
  PMJob();
  virtual ~PMJob();

  // Any application thread. True when the job is running (see PMJobHolder).
  virtual bool Start() = 0;
  // Any thread but from inside the job's own alarm is allowed; sends nothing to the peer.
  virtual void Stop() = 0;
  // Runner side, any application thread; blocks for one packet write. |values| stays the
  // caller's and keeps the "ControlCallName" entry put into it. True when the event was sent.
  virtual bool RaiseEvent(PMDictionary* values) = 0;
  // Issuer side, any application thread; blocks for one packet write. True when sent.
  virtual bool Control(PMDictionary* values) = 0;
  // Any application thread; |impl| is not owned.
  virtual void SetJobImpl(PMJobImpl* impl);
  virtual PMJobImpl* GetJobImpl();
  // Runs the attached implementation's DoJob on the calling thread, when one is attached.
  virtual void DoJob(PMDictionary* parameters);
  // Any application thread. |ms| 0 disarms; otherwise the implementation hears OnJobTimeOut
  // once, on the alarm's thread, when |ms| pass before the next SetTimeOut or Stop.
  virtual void SetTimeOut(uint32_t ms) = 0;
  virtual uint32_t GetTimeOut() = 0;
  // The job's own dictionary (owned by the job); the caller must not keep it past the job.
  virtual PMDictionary* GetJobParameters() = 0;
  // Replaces the job's parameters with a copy of |parameters|.
  virtual void SetJobParameters(PMDictionary* parameters) = 0;

  // Any thread; never blocks. The next job id of the process; the first is 1.
  static int32_t GetNextJobID();
  static std::atomic<int32_t> g_NextJobID;

 protected:
  std::string jobName_;
  std::string eventCallName_;
  std::string controlCallName_;
  PMJobImpl* jobImpl_;
  // Guards jobImpl_ (never held while the implementation is called). Stop removes the job's
  // registrations and ends its alarm, waiting for calls in progress, before it forgets the
  // implementation, so no other thread calls it afterwards.
  talk_base::CriticalSection implLock_;

 private:
  PMJob(const PMJob&) = delete;
  PMJob& operator=(const PMJob&) = delete;
};

class PMJobHolder : public PMJob,
                    public PMCommandHandler,
                    public talk_base::MessageHandler,
                    public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  // The time-out thread of a job: fires its signal once when |timeOut| ms pass before Stop.
  class Alarm : public talk_base::Thread {
   public:
    explicit Alarm(uint32_t timeOutMs);
    // Stops the alarm first (see Stop).
    ~Alarm() override;

    // Raised on the alarm's own thread, at most once.
    sigslot::signal1<Alarm*, sigslot::multi_threaded_local> SignalTimeOut;

    // Owner's thread; never blocks. Arms and starts the thread. False when it cannot start.
    bool Start();
    // Any thread. Disarms and ends the wait; from another thread it also waits until the
    // alarm's thread (and a time-out call in progress on it) has ended.
    void Stop() override;
    void Run() override;

    uint32_t timeOut() const { return timeOut_; }

   private:
    const uint32_t timeOut_;
    uint32_t start_;              // the system tick at Start; written before the thread starts
    talk_base::Event wakeEvent_;  // automatic reset
    std::atomic<bool> armed_;
  };

  PMJobHolder();
  // Not from inside the job's own callbacks. Removes every registration the job still has with
  // a live service (waiting for a call of it in progress on another thread), stops a running
  // job and ends the alarm. When a channel error on another thread is taking the registrations
  // back at the time, blocks until that has ended (it waits for the job's calls in progress).
  ~PMJobHolder() override;

  // Owner's thread; never blocks. Registers with |service| (not owned; must outlive the
  // registrations, which the job removes on Stop, on a channel error and on destruction): the
  // control call name when set, and the job as exception observer. True.
  bool Init(CommandService* service);
  // Owner's thread. |channel| (owned only when |ownsChannel|) and |channelLock| (not owned, may
  // be null: held around each write). False when a channel is set already.
  bool SetCommandChannel(PMStream* channel,
                         talk_base::CriticalSection* channelLock,
                         bool ownsChannel);
  // Issuer's thread, after Init and SetCommandChannel. With |eventHandler| (not owned) the job
  // takes a new event call name and registers under it; args["EventCallName"] is set to it (or
  // to an empty text) and stays in |args|; the job message is encoded. False when there is no
  // service for an event handler or the message cannot be encoded.
  bool SetJobParameters(const std::string& name,
                        PMDictionary& args,
                        PMJobEventHandler* eventHandler);
  // Set-up of a job the peer starts here (the command service's NewJobHolder and the runner),
  // before Init.
  void SetJobName(const std::string& name);
  void SetControlCallName(const std::string& name);
  void SetEventCallName(const std::string& name);
  std::string GetJobName();
  std::string GetEventCallName();
  std::string GetControlCallName();

  // Issuer: sends the job message (blocks for one packet write). False when not connected or
  // the write failed.
  bool Start() override;
  // Any thread, also from inside the job's own callbacks. Removes the handler entries (the
  // exception observer stays), waiting for the job's calls in progress on other threads and
  // for a removal a channel error is making on another thread; ends the alarm; then tells the
  // implementation OnJobStop and forgets it, and raises SignalJobStopped.
  void Stop() override;
  // Both return false when the job has no channel (never connected, or lost by a channel
  // error) or the message cannot be encoded or written.
  bool RaiseEvent(PMDictionary* values) override;
  bool Control(PMDictionary* values) override;
  void SetTimeOut(uint32_t ms) override;
  uint32_t GetTimeOut() override;
  PMDictionary* GetJobParameters() override;
  void SetJobParameters(PMDictionary* parameters) override;

  // Receiving thread: events (issuer) and controls (runner) of this job.
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override;
  // Where the service reports a channel failure (also the session's end, which closes the
  // channels). The job forgets the service and its channel, raises SignalChannelLost and
  // removes its registrations; it is not stopped.
  void OnCommandError(const std::string& name, int32_t code) override;
  // Any thread. True once the job has lost its channel: no event or control comes any more.
  bool ChannelLost();
  // Does nothing.
  void OnMessage(talk_base::Message* msg) override;

  // Raised at the end of every Stop, on the thread that stopped the job.
  sigslot::signal1<PMJobHolder*, sigslot::multi_threaded_local> SignalJobStopped;
  // Raised when the job loses its channel, on the thread that reports the failure, before the
  // job takes its registrations back (so that its destruction waits for the emission).
  sigslot::signal1<PMJobHolder*, sigslot::multi_threaded_local> SignalChannelLost;

 protected:
  // Creates the alarm of SetTimeOut; tests may make their own.
  virtual Alarm* CreateAlarm(uint32_t ms);

 private:
  bool execIssueJob();
  bool execRaiseEvent(uint8_t* data, int length);
  bool execControl(uint8_t* data, int length);
  // Frames |length| bytes of |data| with |type| and writes the packet under the job's lock and
  // the channel lock. SENT, NOT_CONNECTED or FAILED. A failed write of the service's channel
  // goes to the service's OnSendFailed after both locks are let go, the service kept from
  // deletion meanwhile (BeginUse).
  int SendPacket(uint16_t type, const uint8_t* data, int length, bool logTransfer);
  // Removes the handler entries held with |service| (and the exception-observer entry when
  // |observer|), waiting for calls of this job in progress on other threads when |wait|. The
  // service is kept from deletion until the removals have ended (BeginUse): its unbinding on
  // another thread then finds nothing left to take back and would delete it under them.
  void Unregister(CommandService* service, bool wait, bool observer);
  bool InOwnCall() const;
  void OnAlarmTimeOut(Alarm* alarm);

  PMCommandManager* manager_;
  CommandService* service_;  // null after a channel error; guarded by lock_
  std::atomic<bool> running_;
  PMJobEventHandler* eventHandler_;
  uint8_t* jobMessage_;  // issuer side; malloc'ed by the translator
  int32_t jobMessageLength_;
  PMStream* channel_;                        // guarded by lock_
  talk_base::CriticalSection* channelLock_;  // guarded by lock_
  // Guards the channel fields, the connection state, the names and the parameters; taken
  // before the channel lock.
  talk_base::CriticalSection lock_;
  bool ownsChannel_;
  Alarm* alarm_;  // guarded by alarmLock_
  talk_base::CriticalSection alarmLock_;
  bool connected_;    // guarded by lock_
  bool channelLost_;  // guarded by lock_
  PMDictionary parameters_;
  // What the job registered with which service, so that it can take it back (guarded by
  // lock_).
  CommandService* registeredWith_;
  std::list<std::string> registeredNames_;
  bool observing_;
  // Unregister calls in progress (keyed by this job), recorded under lock_ as they take the
  // registrations.
  PMCallTracker unregistrations_;
};

class PMJobRunner : public PMCommandHandler {
 public:
  PMJobRunner();
  // Not from inside its own OnCommand. Removes every registration it made, blocking (without
  // time-out) until a job message it is taking on in another thread has been handed over.
  virtual ~PMJobRunner();

  // Owner's thread. Serve the jobs of one service (not owned), or those reaching the manager's
  // global table (not owned). Each forgets the other. True.
  virtual bool Init(CommandService* service);
  virtual bool Init(PMCommandManager* manager);
  // Owner's thread. Registers the runner for job |name| where Init said. True.
  virtual bool AddNewJob(const std::string& name);
  // Receiving thread: a job message. Makes a holder, offers it and starts its work.
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override;
  // Receiving thread. Whether the job is taken on; the base takes every job.
  virtual bool OnNewJob(const std::string& name, PMJob* job);

  // Receiving thread. A receiver takes the job over (it then owns it) or sets *reject, in which
  // case the runner destroys it.
  sigslot::signal3<const std::string&, PMJob*, bool*, sigslot::multi_threaded_local> SignalNewJob;

 private:
  CommandService* service_;
  PMCommandManager* manager_;
  std::list<std::string> serviceJobNames_;
  std::list<std::string> managerJobNames_;
};

#endif  // RERIREZA_COMMANDMANAGER_JOB_H_
