#include "LanDomain/PMLanChannelCreatorCallAssistant.h"

#include "LanDomain/PMLanChannelCreator.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/MessageArg.h"
#include "common/PMLanStream.h"

namespace {

enum { MSG_CREATE_CHANNEL = 0 };

// (manager, address, token, type, reason, result out, error, unused): the record the main
// thread reads; it stays the caller's, who waits for the call to end.
typedef MessageArg8<PMSocketManager*,
                    talk_base::SocketAddress,
                    int,
                    PMStreamTypeFlag,
                    int,
                    PMStream**,
                    int*,
                    void*>
    CreateArgs;

}  // namespace

PMLanChannelCreatorCallAssistant::PMLanChannelCreatorCallAssistant() {}

PMLanChannelCreatorCallAssistant::~PMLanChannelCreatorCallAssistant() {}

PMStream* PMLanChannelCreatorCallAssistant::CreateChannel(PMSocketManager* manager,
                                                          const talk_base::SocketAddress& address,
                                                          int token,
                                                          PMStreamTypeFlag type,
                                                          int reason,
                                                          int* error) {
  talk_base::Thread* main = talk_base::ThreadManager::GetMainThread();
  if (!main) {
    LOG_F(LS_ERROR) << "no main thread";
    return NULL;
  }
  PMStream* result = NULL;
  CreateArgs args(manager, address, token, type, reason, &result, error, NULL);
  // Send waits for the handler to have run, and gives up when the main thread quits first.
  main->Send(this, MSG_CREATE_CHANNEL, &args);
  return result;
}

void PMLanChannelCreatorCallAssistant::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != MSG_CREATE_CHANNEL)
    return;
  CreateArgs* args = static_cast<CreateArgs*>(msg->pdata);
  *args->arg6 =
      execCreateChannel(args->arg1, args->arg2, args->arg3, args->arg4, args->arg5, args->arg7);
}

PMStream* PMLanChannelCreatorCallAssistant::execCreateChannel(
    PMSocketManager* manager,
    const talk_base::SocketAddress& address,
    int token,
    PMStreamTypeFlag type,
    int reason,
    int* /*error*/) {
  return PMLanChannelCreator::OpenChannel(__PRETTY_FUNCTION__, manager, address, token, type,
                                          reason);
}
