// Message exchanges: a process-wide manager that links two command services of this device, each
// serving a different peer, so that a "DeliverMessage" envelope one peer addresses to the
// exchange reaches the other peer. Every exchange operation runs on the "Msg Data Exchange
// Thread"; the conference control opens, finds, joins and leaves exchanges from its own threads.
#ifndef RERIREZA_PMMESSAGEEXCHANGEMANAGER_H_
#define RERIREZA_PMMESSAGEEXCHANGEMANAGER_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "RERireza/PMExchangeManagerBase.h"
#include "base/messagehandler.h"
#include "base/thread.h"

class CommandService;

// One exchange of the message family (ids, observers and joints: see PMExchangeBase).
class PMMessageExchange : public PMExchangeBase<CommandService> {
 public:
  // Hands the envelope to the joint opposite |sender|; blocks for one packet write on the
  // target's channel. False when there is no target.
  virtual bool DeliverMessage(CommandService* sender, std::string& msgId, std::string& payload) = 0;
};

// The one kind of exchange: two places, filled from place 0.
class PMMessageExchangeOne2One : public PMExchangeOne2One<PMMessageExchange, CommandService> {
 public:
  PMMessageExchangeOne2One();

  bool DeliverMessage(CommandService* sender, std::string& msgId, std::string& payload) override;
};

class PMMessageExchangeManager
    : public PMExchangeManagerBase<PMMessageExchange, PMMessageExchangeOne2One, CommandService> {
 public:
  // Any thread. Becomes the process-wide manager.
  PMMessageExchangeManager();
  // After the exchange thread stopped. Destroys the exchanges still open; clears the
  // process-wide pointer when it is this manager.
  ~PMMessageExchangeManager() override;

  // Any thread (a command service's receiving thread); never blocks. Copies the texts and has
  // the exchange thread relay them; true (a relay that cannot be done is logged and dropped).
  virtual bool DeliverMessage(CommandService* sender,
                              uint32_t id,
                              std::string& msgId,
                              std::string& payload);

  // Any thread. The process-wide manager; null before one is made.
  static PMMessageExchangeManager* GetExchangeManager();
  static std::atomic<PMMessageExchangeManager*> g_pExchangeManager;

 private:
  // Exchange thread.
  void OnRelayMessage(talk_base::Message* msg) override;
  void execDeliverMessage(CommandService* sender,
                          uint32_t id,
                          std::string& msgId,
                          std::string& payload);
};

#endif  // RERIREZA_PMMESSAGEEXCHANGEMANAGER_H_
