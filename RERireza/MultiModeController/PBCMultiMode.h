// The simpler playback controller: one feature for one peer, and one session command, the switch
// of the stream mode between presentation (the streaming gate's framed H.264 and AAC) and video
// (a transport stream through the video-mode transmit adapter). A switch is a transaction with
// the peer: the side asked locally holds its streams, tells the peer "SetStreamModeBegin", stops
// its feature, tells the peer "SetStreamModeDone", reconfigures and restarts; the peer holds its
// streams under a transaction alarm between the two commands.
//
// A session controller (PBCSessionController.h): the thread, the hubs, the services, the peer
// calls and the frame of the transaction are the base's; this class adds its one local command,
// its two peer commands, its restart and its own settings (PBCMultiMode.cc's profile).
//
// Threads: made, initialised and given its hubs and services on the player's thread; Start and
// Stop on the player's thread; Run, OnMessage, the peer's commands and their returns on the
// controller's own thread (it serves the session's sockets and its scheduler); OnExecute and
// OnReturn on the main thread ("GUIThreadExecutor"); OnFeatureStatusChanged on any thread; the
// alarm's time-out on the alarm's thread (it only posts).
#ifndef RERIREZA_MULTIMODECONTROLLER_PBCMULTIMODE_H_
#define RERIREZA_MULTIMODECONTROLLER_PBCMULTIMODE_H_

#include <string>

#include "RERireza/ConferenceControl/PBCSessionController.h"
#include "common/MessageArg.h"

class PBCMultiMode : public PBCSessionController {
 public:
  // The ids of the controller thread's messages and their payloads (owned by the message); 22
  // and 23 are the session controller's (MSG_WAKE_UP, MSG_TRANSACTION_TIME_OUT).
  enum {
    MSG_SET_STREAM_MODE = 1,         // SetStreamModeArgs; the map belongs to the message
    MSG_FEATURE_STATUS_CHANGED = 3,  // MessageArg2<void*, int>
  };
  typedef MessageArg3<std::string, PMDictionary*, PMCommandHandler*> SetStreamModeArgs;

  // The two peer commands, in the order they are registered.
  static const PBCPeerCommand kPeerCommands[];
  static const size_t kPeerCommandCount;

  // Creator's thread.
  PBCMultiMode();
  // The player's thread, after the 1007. Ends the thread if it still runs (clearing its socket
  // server), then the session controller deletes its part.
  ~PBCMultiMode() override;

  // Controller's thread: dispatches by id and frees the payload.
  void OnMessage(talk_base::Message* msg) override;

  // Creator's thread. Video-as-set-up mode and the video settings; the feature takes the
  // bit-rate-report requirement (0x2000), its own video size and its default options. False
  // when it refuses the requirement.
  bool SetupFeature(BelongingsRecord* record, RERirezaFeature* feature) override;
  // Any thread. Only "PM_PBC_CMD_Set_StreamMode" with a numeric "Mode": copies the arguments,
  // posts message 1 and returns true; the reply "PM_PBC_CMD_Set_StreamModeReturn" reaches
  // |handler| (not owned; must live until then) on the controller's thread. False otherwise,
  // nothing posted.
  bool Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler) override;
  // The controller's thread body.
  void Run() override;
  // Main thread: "Restart_Feature" (other names are ignored): restarts the feature with this
  // controller current for the thread; leaves the transaction alarm alone (see the .cc).
  void OnExecute(const std::string& name, PMDictionary* arguments, PMDictionary* result) override;
  void OnReturn(const std::string& name, PMDictionary* result) override;

 protected:
  // The steps of a request after the refusals: "ErrorCode" 0, -6 (a peer command that could
  // not be sent or was not answered within the peer-return bound), -1 (the pumper did not
  // start; the controller goes on) or the peer's code; every failure but the pumper's ends the
  // controller. Blocks, pumping this thread, for the peer's replies, and for the restart on the
  // main thread.
  int ChangeStreamMode(int mode,
                       const PMDictionary& args,
                       const std::string& name,
                       bool* stop) override;
  // Message 1's map is deleted with the queue.
  void DiscardMessage(talk_base::Message* msg) override;
  // This controller in PBCMultiModeFactory; a TransactionAlarm.
  void MarkCurrent(bool current) override;
  CSTransactionAlarm* NewTransactionAlarm(int timeOutMs) override;
  // The peer's two commands; |result| gets "ErrorCode". Never throws on the peer's values.
  void CMD_SetStreamModeBegin(PMDictionary* args, PMDictionary* result);
  void CMD_SetStreamModeDone(PMDictionary* args, PMDictionary* result);
};

#endif  // RERIREZA_MULTIMODECONTROLLER_PBCMULTIMODE_H_
