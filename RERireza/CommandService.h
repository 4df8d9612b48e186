// The command endpoint of one connection to a peer: issues named commands over the connection's
// command-out stream (type 0x10), hands the commands and returns that arrive on its command-in
// stream (type 0x8) to the handlers registered for their names, and tells its exception
// observers when a channel fails.
#ifndef RERIREZA_COMMANDSERVICE_H_
#define RERIREZA_COMMANDSERVICE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/criticalsection.h"
#include "base/event.h"
#include "base/sigslot.h"
#include "common/PMCallTracker.h"
#include "common/PMDictionary.h"
#include "common/PMStream.h"

class CommandExecutor;
class CommandReceiver;
class PMCommandManager;
class PMJob;
class PMJobEventHandler;
class PMMessageDeliverer;

// Receives commands, command returns and channel errors. Handlers belong to whoever registers
// them; nothing deletes a handler through this interface.
class PMCommandHandler {
 public:
  // Called on the thread that received the command (a receive stream's event thread). |args|
  // and |result| stay the caller's and live for the call; |result| may be null (returns).
  virtual void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) = 0;
  // Called on the thread that detected the failure. Does nothing by default.
  virtual void OnCommandError(const std::string& name, int32_t code) {
    (void)name;
    (void)code;
  }

 protected:
  ~PMCommandHandler() {}
};

// Completion marker of one call of a local handler, shared between the dispatching thread and a
// thread that revokes the handler. Always made on the heap; the last Release deletes it.
class PMSemaphore {
 public:
  PMSemaphore();

  // Any thread; never block.
  int32_t AddRef();
  int32_t InterlockedDecrement(int32_t& counter);
  void Release();
  // Dispatching thread: the handler call has returned.
  void SetDone();
  // Revoking thread: blocks until SetDone (without time-out).
  void WaitDone();

 private:
  ~PMSemaphore();

  int32_t count_;
  talk_base::Event done_;            // manual reset: once set it stays set
  talk_base::CriticalSection lock_;  // guards count_
};

class CommandService {
 public:
  virtual ~CommandService() {}

  // Any thread; blocks for the write of one packet. Sends the command |name| with |args| to the
  // peer. With a |handler| (not owned; must stay registered-alive until its return or an abort)
  // the peer's return reaches handler->OnCommand on the receiving thread. |args| keeps the
  // "EventCallName" entry put into it. exchangeId 0 sends directly and stores the handle for
  // AbortCommand in *out (when out is not null). True when the packet was written.
  virtual bool IssueCommand(const std::string& name,
                            PMDictionary& args,
                            PMCommandHandler* handler,
                            uint32_t exchangeId,
                            void** out) = 0;
  // Any thread; never blocks. Local registrations belong to this connection; others go to the
  // command manager's global table. The handler is not owned.
  virtual bool AddCommandHandler(const std::string& name,
                                 PMCommandHandler* handler,
                                 bool local) = 0;
  // Any thread. A local registration goes without waiting (see RevokeCommandHandler for the
  // waiting form); a global one as PMCommandManager::RemoveCommandHandler, which blocks until
  // the handler's calls in progress on other threads have returned.
  virtual void RemoveCommandHandler(const std::string& name,
                                    PMCommandHandler* handler,
                                    bool local) = 0;
  // Any thread; never blocks. Observers (not owned) hear OnCommandError("", code) when a command
  // channel fails. Adding one twice gives false.
  virtual bool AddExceptionObserver(PMCommandHandler* observer) = 0;
  // Any thread, holding no lock the observer's OnCommandError may take. Once it returns the
  // observer is called no more and may be deleted: it blocks, without time-out, until the
  // observer's calls in progress on other threads have returned. A call on the calling thread
  // (an observer removing itself from inside its own OnCommandError) is not waited for.
  virtual void RemoveExceptionObserver(PMCommandHandler* observer) = 0;
  // Any thread but the receiving one inside the command's own return handler; blocks until a
  // running return handler of the command has returned. |handle| is what IssueCommand stored.
  virtual void AbortCommand(void* handle) = 0;
  virtual bool CanSendCommand() = 0;
  virtual bool CanReceiveCommand() = 0;
  // Remote jobs. Null when they cannot be made.
  virtual PMJob* IssueJob(const std::string& name,
                          PMDictionary& args,
                          PMJobEventHandler* eventHandler) = 0;
  virtual PMJob* NewJobHolder(const std::string& name) = 0;
};

// The one implementation. Made, bound, unbound and deleted by the command manager on the player
// core's thread; the other operations come from any thread (see each).
class CommandServiceImp : public CommandService,
                          public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  // |manager| (not owned) owns the translator and the global handler table.
  explicit CommandServiceImp(PMCommandManager* manager);
  // Deletes, without stopping them, the receiver and every executor still listed; the manager
  // unbinds first. Blocks, without time-out, while another thread is inside a use marked with
  // BeginUse (a job reporting its failed write, or taking its registrations back).
  ~CommandServiceImp() override;

  // Player core's thread. Binds to the hub's streams 0x10 and 0x8 (not owned) and starts the
  // receiver; false when either is missing. With null: closes both streams, stops and deletes
  // the pending executors and the receiver, waiting for a return handler running on the
  // receiving thread, and disconnects the job holders registered here (they may outlive the
  // service); true.
  bool SetStreamHub(PMStreamHub* hub);
  PMStreamHub* GetStreamHub();

  bool IssueCommand(const std::string& name,
                    PMDictionary& args,
                    PMCommandHandler* handler,
                    uint32_t exchangeId,
                    void** out) override;
  bool AddCommandHandler(const std::string& name, PMCommandHandler* handler, bool local) override;
  void RemoveCommandHandler(const std::string& name,
                            PMCommandHandler* handler,
                            bool local) override;
  bool AddExceptionObserver(PMCommandHandler* observer) override;
  void RemoveExceptionObserver(PMCommandHandler* observer) override;
  void AbortCommand(void* handle) override;
  bool CanSendCommand() override;
  bool CanReceiveCommand() override;
  PMJob* IssueJob(const std::string& name,
                  PMDictionary& args,
                  PMJobEventHandler* eventHandler) override;
  PMJob* NewJobHolder(const std::string& name) override;
  // Relays a message to this service's peer through message exchange |exchangeId|.
  virtual bool DeliverMessage(std::string messageId, std::string payload, uint32_t exchangeId);

  // Receiving thread. Runs the most recently registered local handler of |name| (true), or else
  // the manager's global table with args["FromCMDService"] = this service (its result). Blocks
  // for as long as the handler runs. |args| and |result| stay the caller's.
  bool CallCommandHandler(const std::string& name, PMDictionary* args, PMDictionary* result);
  // Any thread except from inside |handler|'s own OnCommand. Removes the first local
  // registration of |handler| and blocks until a call of it through this table in progress has
  // returned.
  void RevokeCommandHandler(PMCommandHandler* handler);
  // Receiving thread. The internal command "DeliverMessage"; false for any other name.
  bool HandleInternalCommand(const std::string& name, PMDictionary* args, PMDictionary* result);
  bool DeliverMessageByExchange(uint32_t exchangeId, std::string messageId, std::string payload);
  bool DeliverMessageBySelf(uint32_t senderId, std::string messageId, std::string payload);
  // Any thread. Calls every exception observer's OnCommandError("", code), in order of
  // registration, from a copy of the list and without a lock held; blocks for as long as they
  // run. An observer removed meanwhile is skipped, and each call is recorded so that its
  // removal waits for it.
  void NotifyException(int32_t code);
  // Any thread, after a write of one packet on |channel| (the send channel it was given) failed,
  // with neither the send lock nor a lock of the writer held; never blocks beyond the observers.
  // A failure that left the channel closed (a torn or stalled write ends it for good) means
  // every later command fails too: the exception observers hear ("", PMCMD_CHANNEL_FAILURE), once
  // per binding. A write refused while the channel stays usable is not reported.
  void OnSendFailed(PMStream* channel);
  // Slot of a direct command's finished signal, on the thread where the command completed.
  void OnCommandRunFinished(CommandExecutor* executor);
  // Any thread that knows the service alive at that moment: it holds a registration with it and
  // calls this under the lock by which it would forget the service on a failure report. Never
  // blocks beyond a short lock. Until the matching EndUse (on the same thread) the service's
  // destruction on another thread waits, so that what the caller does with the service after
  // letting go of its lock still finds it.
  void BeginUse();
  void EndUse();

  PMCommandManager* GetCommandManager() { return manager_; }

 private:
  PMCommandManager* manager_;
  // The hub's 0x10 and 0x8; null while unbound. Read once per use: unbinding clears them while
  // other threads issue.
  std::atomic<PMStream*> sendChannel_;
  std::atomic<PMStream*> receiveChannel_;
  PMStreamHub* streamHub_;
  // Held by every writer of sendChannel_ around the write of one whole packet.
  talk_base::CriticalSection sendLock_;
  talk_base::CriticalSection handlerLock_;    // guards localHandlers_, runningHandlers_
  talk_base::CriticalSection executorLock_;   // guards executors_
  talk_base::CriticalSection delivererLock_;  // guards pendingDeliverers_
  std::list<CommandExecutor*> executors_;     // owned; direct commands not finished yet
  std::multimap<std::string, PMCommandHandler*> localHandlers_;
  CommandReceiver* receiver_;                // owned; null while unbound
  talk_base::CriticalSection observerLock_;  // guards exceptionObservers_
  std::list<PMCommandHandler*> exceptionObservers_;
  // Observer calls in progress, recorded under observerLock_ when each call is taken.
  PMCallTracker observerCalls_;
  // Uses between BeginUse and EndUse, keyed by this service.
  PMCallTracker uses_;
  // Relayed commands that wait for their return, by message id; owned.
  std::map<std::string, PMMessageDeliverer*> pendingDeliverers_;
  // One entry per local handler call in progress.
  std::multimap<PMCommandHandler*, PMSemaphore*> runningHandlers_;
  // True once the send channel's failure was reported, and while unbound or unbinding (the
  // closing then is ours, not a failure); cleared by binding.
  std::atomic<bool> sendFailureReported_;

  // A listed executor whose Start has not returned yet: its issuer still uses it, so an abort
  // from another thread waits for the start to end, and one from the issuer's own thread (a
  // channel failure reported during the write) is carried out by the issuer after the start.
  struct StartingCommand {
    CommandExecutor* executor;
    std::thread::id issuer;
    bool abortRequested;
    bool finished;  // completed (and possibly deleted) during its start
  };
  std::mutex startingMutex_;  // guards starting_; never held while calling out
  std::condition_variable startEnded_;
  std::list<StartingCommand> starting_;

  // Takes the executor out of executors_ (true when it was there).
  bool TakeExecutor(CommandExecutor* executor);
  // Start of a listed executor, with the abort hand-over above. Start's result.
  bool StartListed(CommandExecutor* executor);
  // False when the abort was handed to the issuer; else returns once no start of it runs.
  bool WaitForStartEnded(CommandExecutor* executor);
  // NotifyException, to every observer or only to the job holders among them.
  void NotifyObservers(int32_t code, bool jobsOnly);

  CommandServiceImp(const CommandServiceImp&) = delete;
  CommandServiceImp& operator=(const CommandServiceImp&) = delete;
};

#endif  // RERIREZA_COMMANDSERVICE_H_
