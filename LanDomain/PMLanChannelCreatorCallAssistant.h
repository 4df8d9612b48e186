// Opens a channel on the process's main thread for a caller on another thread.
#ifndef LANDOMAIN_PMLANCHANNELCREATORCALLASSISTANT_H_
#define LANDOMAIN_PMLANCHANNELCREATORCALLASSISTANT_H_

#include "base/messagehandler.h"
#include "base/socketaddress.h"
#include "common/PMStream.h"

class PMSocketManager;

// The main thread is the one registered with talk_base::ThreadManager::SetMainThread. The
// assistant is made and deleted by its user; it must outlive its calls.
class PMLanChannelCreatorCallAssistant : public talk_base::MessageHandler {
 public:
  PMLanChannelCreatorCallAssistant();
  ~PMLanChannelCreatorCallAssistant() override;

  // Any thread but the main thread's own message handling (there it runs at once). Runs
  // execCreateChannel on the main thread and blocks until it has returned, or until the main
  // thread quits (a quitting main thread ends the wait: null). Null at once when no main
  // thread is registered. Arguments and result as PMLanChannelCreator::CreateChannel; the
  // caller owns the stream.
  PMStream* CreateChannel(PMSocketManager* manager,
                          const talk_base::SocketAddress& address,
                          int token,
                          PMStreamTypeFlag type,
                          int reason,
                          int* error);
  // The main thread. Handles message 0 (the carried creation); ignores every other id.
  void OnMessage(talk_base::Message* msg) override;
  // The main thread; blocks as PMLanChannelCreator::CreateChannel does. The same exchange,
  // leaving the socket's buffer, packet bound and type of service as they are; the stream
  // carries the peer's protocol version. |error| is never written.
  PMStream* execCreateChannel(PMSocketManager* manager,
                              const talk_base::SocketAddress& address,
                              int token,
                              PMStreamTypeFlag type,
                              int reason,
                              int* error);
};

#endif  // LANDOMAIN_PMLANCHANNELCREATORCALLASSISTANT_H_
