/*
 * Relays envelopes between the two command services joined to an exchange. The manager's
 * DeliverMessage copies the message into a posted message; the exchange thread takes it in
 * OnRelayMessage, finds the exchange by id and has it hand the envelope to the joint opposite the
 * sender. The constructor publishes the manager through an atomic pointer, and the destructor
 * clears that pointer only while it still names this instance.
 */
#include "RERireza/PMMessageExchangeManager.h"

#include "RERireza/CommandService.h"
#include "base/logging.h"
#include "common/MessageArg.h"

namespace {

// The family's own message; ids 2..5 are the base's.
enum {
  MSG_DELIVER = 1,
};

typedef MessageArg4<CommandService*, uint32_t, std::string, std::string> RelayArgs;

}  // namespace

// ---- PMMessageExchangeOne2One ------------------------------------------------------------------

PMMessageExchangeOne2One::PMMessageExchangeOne2One() : PMExchangeOne2One("Message") {}

bool PMMessageExchangeOne2One::DeliverMessage(CommandService* sender,
                                              std::string& msgId,
                                              std::string& payload) {
  // The target is joints[1] only when the sender is joints[0]; any other sender, null included,
  // goes to joints[0]. For example, a sender at place 1 reaches place 0.
  CommandService* target = (sender && joints[0] == sender) ? joints[1] : joints[0];
  if (!target) {
    LOG(LS_INFO) << "Message exchange finds target failed!!! no target!";
    return false;
  }
  // Delivery with an exchange id is a member of CommandServiceImp, so a joint of any other kind
  // cannot be reached.
  CommandServiceImp* imp = dynamic_cast<CommandServiceImp*>(target);
  if (!imp) {
    LOG(LS_ERROR) << "Message exchange " << exchangeID << " - joint is no command service";
    return false;
  }
  return imp->DeliverMessage(msgId, payload, exchangeID);
}

// ---- PMMessageExchangeManager ------------------------------------------------------------------

std::atomic<PMMessageExchangeManager*> PMMessageExchangeManager::g_pExchangeManager(NULL);

PMMessageExchangeManager::PMMessageExchangeManager() : PMExchangeManagerBase("Message") {
  g_pExchangeManager = this;
}

PMMessageExchangeManager::~PMMessageExchangeManager() {
  PMMessageExchangeManager* self = this;
  // Swapping only while the pointer still equals this leaves a newer manager published.
  g_pExchangeManager.compare_exchange_strong(self, NULL);
}

PMMessageExchangeManager* PMMessageExchangeManager::GetExchangeManager() {
  return g_pExchangeManager;
}

bool PMMessageExchangeManager::DeliverMessage(CommandService* sender,
                                              uint32_t id,
                                              std::string& msgId,
                                              std::string& payload) {
  if (!thread) {
    LOG(LS_ERROR) << "Message exchange manager - no exchange thread";
    return true;
  }
  // The texts are copied into the posted arguments, so the caller's strings may go away once this
  // returns.
  thread->Post(
      this, MSG_DELIVER,
      new talk_base::ScopedMessageData<RelayArgs>(new RelayArgs(sender, id, msgId, payload)));
  return true;
}

void PMMessageExchangeManager::OnRelayMessage(talk_base::Message* msg) {
  if (msg->message_id == MSG_DELIVER) {
    RelayArgs* a = static_cast<talk_base::ScopedMessageData<RelayArgs>*>(msg->pdata)->data().get();
    execDeliverMessage(a->arg1, a->arg2, a->arg3, a->arg4);
  }
}

void PMMessageExchangeManager::execDeliverMessage(CommandService* sender,
                                                  uint32_t id,
                                                  std::string& msgId,
                                                  std::string& payload) {
  // An id with no open exchange is logged and the message is dropped.
  std::map<uint32_t, PMMessageExchange*>::iterator it = exchanges.find(id);
  if (it == exchanges.end()) {
    LOG(LS_INFO) << "Unable to find the Msg exchange, id:" << id;
    return;
  }
  it->second->DeliverMessage(sender, msgId, payload);
}
