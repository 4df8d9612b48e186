// Command executors: each carries one outgoing command from its encoding until its return has
// reached the issuer's handler, and then goes away. The threadless variant sends a type-3 packet
// on a service's send channel and completes when the peer's type-5 return comes back through the
// service's handler table; the threaded variant sends an authorized type-2 packet on an
// authentication channel of its own and reads the answer on its own thread.
#ifndef RERIREZA_COMMANDEXECUTOR_H_
#define RERIREZA_COMMANDEXECUTOR_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "RERireza/CommandMsgTranslator.h"
#include "RERireza/CommandService.h"
#include "base/criticalsection.h"
#include "base/sigslot.h"
#include "base/thread.h"
#include "common/PMDictionary.h"
#include "common/PMStream.h"

class PMCommandManager;

class CommandExecutor {
 public:
  CommandExecutor();
  virtual ~CommandExecutor();

  // Issuer's thread, before Start. Stores the service (not owned) and its manager.
  virtual bool Init(CommandService* service, bool flag);
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // Issuer's thread, before Start; never block. Encodes the command (false when that fails).
  // |args| stays the caller's; |handler| is not owned.
  virtual bool SetCommand(const std::string& name,
                          PMDictionary& args,
                          PMCommandHandler* handler) = 0;
  virtual bool SetAuthorizedCommand(const std::string& name,
                                    PMDictionary& args,
                                    PMCommandHandler* handler,
                                    const std::string& userName,
                                    const std::string& password) = 0;
  // Issuer's thread, before Start. |stream| is owned when |ownsStream|; |writeLock| (not owned,
  // may be null) is held around each write. False when a stream is set already.
  virtual bool SetCommandChannel(PMStream* stream,
                                 talk_base::CriticalSection* writeLock,
                                 bool ownsStream);
  virtual bool SetAutoRelease(bool flag);

 protected:
  PMCommandManager* manager_;
  CommandService* service_;
  bool started_;
  PMCommandHandler* handler_;
  unsigned char* commandData_;  // malloc'ed by the translator; freed by the destructor
  int32_t commandLength_;
  PMStream* stream_;
  talk_base::CriticalSection* writeLock_;
  bool ownsStream_;
  std::string commandName_;

  // The manager's translator, or null.
  CommandMsgTranslator* Translator();
  // Issuer's thread. False, changing nothing, without a translator. Otherwise takes |handler|
  // (not owned) when given, encodes the command form of |name| and |args|, asking for a return
  // when there is a handler, into commandData, replacing an earlier one, and records the name;
  // false when encoding fails.
  bool EncodeCommand(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  // Deletes the stream when it is owned; leaves it alone otherwise.
  void DropStream();
};

typedef sigslot::signal1<CommandExecutor*, sigslot::multi_threaded_local> CommandFinishedSignal;

class ThreadlessCommandExecutor : public CommandExecutor, public PMCommandHandler {
 public:
  ThreadlessCommandExecutor();
  ~ThreadlessCommandExecutor() override;

  // Raised once when the command is complete: after the write when no return is wanted (on the
  // issuer's thread), else after the return reached the handler (on the receiving thread).
  CommandFinishedSignal SignalCommandFinished;

  bool Init(CommandService* service, bool autoRelease) override;
  // Issuer's thread. Blocks for the write of one packet (the send lock may be held by other
  // writers meanwhile). With auto-release and a complete command, the executor is deleted
  // before Start returns; after a true result with a return pending, the caller must not touch
  // it (the receiving thread may complete and delete it at any moment). True when written.
  bool Start() override;
  // Any thread, once the return can no longer arrive (see CommandServiceImp::AbortCommand).
  void Stop() override;
  bool SetCommand(const std::string& name, PMDictionary& args, PMCommandHandler* handler) override;
  // Not supported here: false.
  bool SetAuthorizedCommand(const std::string& name,
                            PMDictionary& args,
                            PMCommandHandler* handler,
                            const std::string& userName,
                            const std::string& password) override;
  bool SetAutoRelease(bool flag) override;
  // The service's handler table, on the receiving thread (or re-entrantly on the writing thread
  // during the write). Hands a return named returnCallName to the issuer's handler.
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override;

  // Any thread; never blocks. The next command id; the first is 1.
  static uint32_t GetNextCommandID();
  // The encoded command (still the executor's) through |out|; its length.
  int32_t GetCommandData(unsigned char** out);
  std::string GetReturnCallName();

  static std::atomic<uint32_t> g_NextCMDID;

 private:
  bool execIssueCommand();
  // Caller holds lock_. Raises the finished signal and, with auto-release, stops the executor:
  // true when the caller must then delete it, once it has let go of the lock.
  bool Complete();

  std::string returnCallName_;
  bool autoRelease_;
  // Serialises the issuing write against the arrival of the return (recursive: a return may
  // arrive on the writing thread during the write).
  talk_base::CriticalSection lock_;
  bool issuing_;
  bool returnedWhileIssuing_;
  bool returned_;  // a return was handed over already; later ones are ignored
};

class ThreadedCommandExecutor : public CommandExecutor, public talk_base::Thread {
 public:
  ThreadedCommandExecutor();
  ~ThreadedCommandExecutor() override;

  // Raised once, on the executor's own thread, at the end of its run.
  CommandFinishedSignal SignalCommandFinished;

  bool Init(CommandService* service, bool flag) override;
  // Issuer's thread. Stores the manager (not owned); true.
  virtual bool Init(PMCommandManager* manager);
  // Issuer's thread; never blocks. Starts the run; the object deletes itself when the run ends,
  // so the caller must not touch it after a true result, except to Stop it while it is known to
  // run (before its finished signal was raised).
  bool Start() override;
  // From another thread, while the run is known to be in progress: ends a write or read of the
  // command in progress at once (the handler then hears the "ErrorCode" of that failure), waits
  // for the run to end, which is then no longer than the handler's call, and deletes the
  // executor: the caller must not touch it afterwards. On a run that never started it does
  // nothing (the owner deletes the executor). The caller must not hold a lock that a slot of the
  // finished signal takes. On the executor's own thread: only marks it stopped; the run ends as
  // it would.
  void Stop() override;
  bool SetCommand(const std::string& name, PMDictionary& args, PMCommandHandler* handler) override;
  // Issuer's thread, before Start. Encodes the command with |userName| and the MD5 hex digest
  // of |password| (empty for an empty password).
  bool SetAuthorizedCommand(const std::string& name,
                            PMDictionary& args,
                            PMCommandHandler* handler,
                            const std::string& userName,
                            const std::string& password) override;
  // The executor's own thread: writes the command, reads the answer when a handler waits for
  // it, hands the answer (or the "ErrorCode" of what failed) to the handler and finishes.
  void Run() override;

 private:
  // The executor's own thread. Writes the command packet (blocks up to 10 s); true when written.
  bool WriteCommand();
  // The executor's own thread. Reads and decodes the answer into |name| and |result| (blocks up
  // to the read waits), or stores the "ErrorCode" of what failed in |result|.
  void ReadAnswer(std::string* name, PMDictionary* result);
  // The executor's own thread, at the end of the run: deletes an owned stream, raises the
  // finished signal and leaves the object's deletion to an outside Stop waiting for it, or to
  // the thread once Run returns.
  void Finish();
  // The executor's own thread, around each write or read of the channel: false (and no I/O) once
  // an outside Stop has begun.
  bool EnterIo();
  void LeaveIo();

  // Guards started_, stopper_, inIo_ and the stream's deletion, so that an outside Stop's
  // wake-ups never reach a deleted stream.
  talk_base::CriticalSection stopLock_;
  bool stopper_;            // an outside Stop waits for the run and deletes the executor
  bool inIo_;               // the run is writing or reading the channel
  talk_base::Event ended_;  // set when the run has finished with the executor (for stopper_)
};

#endif  // RERIREZA_COMMANDEXECUTOR_H_
