// A session controller's command channel with a scripted peer, as the peer command fuzzer and
// the tests drive it: the controller serves the session's command channel on the calling thread
// (its sockets are LAN streams of a socket manager that becomes the thread's socket server, as a
// LAN hub arranges), with a command service over a command manager; the peer plays the far ends
// of two socket pairs on a thread of its own.
//
// PlayDocument: the peer sends one command document, then a well-formed sentinel command that no
// handler serves, and reads the returns until the sentinel's has come (the channel is served in
// order, but a handler that pumps the thread may let the sentinel overtake).
//
// Threads: everything on the controller's thread except the peer, which touches only the raw
// far ends and its Exchange until it has finished.
#ifndef TESTS_SUPPORT_CONFERENCE_PEERCOMMANDHARNESS_H_
#define TESTS_SUPPORT_CONFERENCE_PEERCOMMANDHARNESS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RERireza/CommandManager.h"
#include "RERireza/CommandMsgTranslator.h"
#include "fuzz/FuzzSupport.h"
#include "session-control/ConferenceControl/PBCSessionController.h"
#include "tests/support/MapStreamHub.h"

namespace peercommands {

// The names the stored fuzz inputs were made against.
const char kSentinel[] = "FuzzSentinel";
const char kSentinelReturn[] = "FuzzSentinelReturn";
// How long the peer waits for the next return; only a fault makes it pass.
const int kReturnWaitMs = 20000;
// Room for the values of an answer in a return document.
const size_t kReturnValuesRoom = 1024;

// The one translator of the harness, made at first use and kept for the process.
XMLCommandMsgTranslator* Translator();

// Writes all of |len| bytes unless the connection fails.
void WriteAll(int fd, const unsigned char* p, size_t len);

// What the peer sent and got back.
struct Exchange {
  std::string document;
  // The peer's reading of its own document, as the controller's receiver reads it.
  bool decoded = false;
  std::string name;
  std::string returnName;  // empty: no return asked for
  // The returns by name, in arrival order.
  std::vector<std::pair<std::string, PMDictionary>> returns;
  bool complete = false;  // every return awaited came

  // |document| with each "$N" replaced by |name|.
  void SetDocument(std::string text, const std::string& commandName);
  // The values of the return the document asked for, or null (none asked, or none came).
  const PMDictionary* Answer() const;
};

// The peer: sends the document and the sentinel, takes the returns, then calls |finished|.
void Peer(int fromService, int toService, Exchange* exchange, std::function<void()> finished);

// The session's command channel of one controller on the calling thread. One thread makes it,
// attaches and detaches the controller and destroys it.
class CommandChannel {
 public:
  CommandChannel();
  // Closes this side's streams before the command service and the hub go.
  ~CommandChannel();
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // False when the system gave no socket pairs.
  bool ok() const { return ok_; }
  int peerIn() const { return channels_.peerIn; }
  int peerOut() const { return channels_.peerOut; }

  // Makes the calling thread |controller|'s thread, serving the channel's sockets, and gives the
  // controller the command service (which registers its peer commands). False when the thread
  // could not be wrapped.
  // One body for both controllers, through their base: two identical template copies were
  // folded into one by GCC at -O2, which then warned that the smaller controller was read as the
  // larger.
  bool Attach(PBCSessionController& controller);
  // Withdraws the controller's commands and observer, drops what is still queued for it and
  // gives the thread back.
  template <class Controller>
  void Detach(Controller& controller) {
    commandService_.SetStreamHub(nullptr);
    for (size_t i = 0; i < Controller::kPeerCommandCount; ++i)
      commandService_.RemoveCommandHandler(Controller::kPeerCommands[i].name, &controller, true);
    commandService_.RemoveExceptionObserver(&controller);
    controller.Clear(nullptr);
    controller.set_socketserver(nullptr);
    controller.UnwrapCurrent();
  }

  // The attached controller's thread: plays |exchange| against it, serving the thread until the
  // peer has finished (bounded). |inspect| runs then, with the controller still attached. False
  // when the peer did not get every return it awaited.
  template <class Controller>
  bool Play(Controller& controller, Exchange* exchange, const std::function<void()>& inspect) {
    bool done = false;
    std::thread peer(Peer, channels_.peerOut, channels_.peerIn, exchange, [&done, &controller] {
      __atomic_store_n(&done, true, __ATOMIC_RELEASE);
      controller.Post(&controller, Controller::MSG_WAKE_UP);
    });
    const bool served = controller.ProcessMessagesUntil(done, kReturnWaitMs + 5000);
    peer.join();
    if (inspect)
      inspect();
    return served && exchange->complete;
  }

  // Every channel's set-up shares these: made once, kept for the process.
  static PMSocketManager* Manager();
  static PMCommandManager* Commands();

 private:
  pmfuzz::LanChannels channels_;
  pmtest::MapStreamHub hub_;
  CommandServiceImp commandService_;
  bool ok_ = false;
};

}  // namespace peercommands

#endif  // TESTS_SUPPORT_CONFERENCE_PEERCOMMANDHARNESS_H_
