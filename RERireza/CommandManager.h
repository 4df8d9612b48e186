// The process-wide entry to the command services: the one message translator, one command
// service per stream hub of a connected peer, the global handler table, and authorized commands
// over the player core's authentication channel.
#ifndef RERIREZA_COMMANDMANAGER_H_
#define RERIREZA_COMMANDMANAGER_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/CommandExecutor.h"
#include "RERireza/CommandMsgTranslator.h"
#include "RERireza/CommandReceiver.h"
#include "RERireza/CommandService.h"
#include "RERireza/PMBroker.h"
#include "base/criticalsection.h"
#include "base/sigslot.h"
#include "common/PMCallTracker.h"
#include "common/PMDictionary.h"
#include "common/PMStream.h"

class PMCommandManager : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  // Player core's thread. Becomes the process-wide manager.
  PMCommandManager();
  // Player core's thread, after every hub was removed and every authorized command ended.
  virtual ~PMCommandManager();

  // Player core's thread, before any hub is added. Creates the translator; true.
  bool Init();
  // Player core's thread. The broker (not owned) through which authorized commands get their
  // channel; it must outlive the manager.
  void SetBroker(PMBroker* broker);

  // Player core's thread. Creates and binds a service for |hub| (not owned); false (no service)
  // when the hub lacks the stream types 0x10 or 0x8. The service stays the manager's.
  bool AddStreamHub(PMStreamHub* hub);
  bool AddStreamHub(PMStreamHub* hub, CommandService** out);
  // Player core's thread. Unbinds and deletes the first service of |hub|; blocks while its
  // receiver finishes the packet in hand.
  void RemoveStreamHub(PMStreamHub* hub);
  // Player core's thread. The single service's answers; false / null unless exactly one service
  // exists. The hub argument is not consulted.
  bool CanSendCommand();
  bool CanReceiveCommand();
  CommandService* GetCommandService(PMStreamHub* hub);
  // Player core's thread. Through the first service; false / null / nothing without one.
  bool IssueCommand(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  PMJob* IssueJob(const std::string& name, PMDictionary& args, PMJobEventHandler* eventHandler);
  void DispatchError(int32_t code);

  // Any thread; never blocks. The global table; handlers are not owned.
  bool AddCommandHandler(const std::string& name, PMCommandHandler* handler);
  // Any thread, holding no lock the handler's OnCommand may take. Removes the first
  // registration of |handler| under |name|, then blocks, without time-out, until the handler's
  // calls through this table in progress on other threads have returned (so that, once no
  // other registration of it is left, it may be deleted). A call on the calling thread (a
  // handler removing itself from inside its own OnCommand) is not waited for.
  void RemoveCommandHandler(const std::string& name, PMCommandHandler* handler);
  // Receiving thread. Runs the most recently registered global handler of |name| (true), false
  // when there is none. Blocks for as long as the handler runs; the call is recorded so that
  // the handler's removal waits for it.
  bool CallCommandHandler(const std::string& name, PMDictionary* args, PMDictionary* result);

  // Any thread; blocks while the broker connects. Sends the command with the record's user
  // name and password on a new authentication channel; the answer reaches handler->OnCommand on
  // the executor's own thread. False when no channel could be had or encoding failed.
  bool IssueAuthorizedCommand(BelongingsRecord& record,
                              const std::string& name,
                              PMDictionary& args,
                              PMCommandHandler* handler);
  // Slot of an authorized executor's finished signal, on the executor's thread.
  void OnCommandRunFinished(CommandExecutor* executor);

  // Any thread. The process-wide manager, null when none exists.
  static PMCommandManager* GetCommandManager();
  // Any thread (the LAN transporter's). The return document for the command document |data|
  // (|length| bytes) carrying |result|: its length, the block (malloc'ed, caller frees) in *out;
  // 0 when the command asked for no return or does not parse.
  static int CreateCommandReturn(uint8_t* data, int length, PMDictionary& result, uint8_t** out);

  // Any thread, while the manager lives.
  CommandMsgTranslator* GetTranslator() { return translator_; }

  static std::atomic<PMCommandManager*> g_pCommandManager;

 private:
  CommandMsgTranslator* translator_;
  talk_base::CriticalSection handlerLock_;   // guards globalHandlers_
  talk_base::CriticalSection executorLock_;  // guards authorizedExecutors_
  std::multimap<std::string, PMCommandHandler*> globalHandlers_;
  // Global handler calls in progress, recorded under handlerLock_ when each call is taken.
  PMCallTracker handlerCalls_;
  std::list<CommandExecutor*> authorizedExecutors_;
  std::list<CommandServiceImp*> services_;  // owned; player core's thread only
  PMBroker* broker_;

  PMCommandManager(const PMCommandManager&) = delete;
  PMCommandManager& operator=(const PMCommandManager&) = delete;
};

#endif  // RERIREZA_COMMANDMANAGER_H_
