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

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RERireza/CommandManager.h"
#include "RERireza/CommandMsgTranslator.h"
#include "RERireza/PMPacketHeader.h"
#include "RERireza/PMPacketTypes.h"
#include "RERireza/PMServiceNames.h"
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

inline XMLCommandMsgTranslator* Translator() {
  static XMLCommandMsgTranslator* translator = new XMLCommandMsgTranslator();
  return translator;
}

// Writes all of |len| bytes unless the connection fails.
inline void WriteAll(int fd, const unsigned char* p, size_t len) {
  while (len > 0) {
    ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    p += n;
    len -= static_cast<size_t>(n);
  }
}

inline void WritePacket(int fd, uint16_t type, const std::string& body) {
  size_t length = 0;
  unsigned char* packet = PMBuildPacket(type, false, body.data(), body.size(), &length);
  if (!packet)
    return;
  WriteAll(fd, packet, length);
  free(packet);
}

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
  void SetDocument(std::string text, const std::string& commandName) {
    for (size_t at = text.find("$N"); at != std::string::npos;
         at = text.find("$N", at + commandName.size()))
      text.replace(at, 2, commandName);
    document = std::move(text);
  }
  // The values of the return the document asked for, or null (none asked, or none came).
  const PMDictionary* Answer() const {
    if (returnName.empty() || returnName == kSentinelReturn)
      return nullptr;
    const auto answer = std::find_if(returns.begin(), returns.end(),
                                     [this](const auto& r) { return r.first == returnName; });
    return answer == returns.end() ? nullptr : &answer->second;
  }
};

// The peer: sends the document and the sentinel, takes the returns, then calls |finished|.
inline void Peer(int fromService,
                 int toService,
                 Exchange* exchange,
                 std::function<void()> finished) {
  PMDictionary args;
  bool wantReturn = false;
  std::string name;
  if (!exchange->document.empty() && exchange->document.size() <= PMPACKET_MAX_BODY &&
      Translator()->FromCommandMsg(
          CommandMsgTranslator::MSG_FORM_COMMAND, exchange->document.data(),
          static_cast<int>(exchange->document.size()), name, args, wantReturn)) {
    exchange->decoded = true;
    exchange->name = name;
    PMDictionary::const_iterator call = args.find("EventCallName");
    if (wantReturn && call != args.end() && call->second.GetType() == OT_STR)
      exchange->returnName = call->second.GetStr();
  }
  // A return name so long that the return cannot fit a packet leaves the command unanswered.
  if (!exchange->returnName.empty()) {
    PMDictionary none;
    const size_t frame =
        Translator()
            ->ToCommandMsg(CommandMsgTranslator::MSG_FORM_RETURN, exchange->returnName, none, false)
            .size();
    if (frame == 0 || frame > PMPACKET_MAX_BODY - kReturnValuesRoom)
      exchange->returnName.clear();
  }
  if (exchange->document.size() <= PMPACKET_MAX_BODY)
    WritePacket(toService, PMMSG_TYPE_COMMAND, exchange->document);
  PMDictionary sentinelArgs;
  sentinelArgs["EventCallName"] = PMObj(kSentinelReturn);
  WritePacket(toService, PMMSG_TYPE_COMMAND,
              Translator()->ToCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND, kSentinel,
                                         sentinelArgs, true));

  const size_t awaited = exchange->returnName.empty() ? 1 : 2;
  while (exchange->returns.size() < awaited) {
    PMPacketHeader header;
    std::memset(&header, 0, sizeof(header));
    if (!pmfuzz::ReadAll(fromService, reinterpret_cast<char*>(&header), sizeof(header),
                         kReturnWaitMs))
      break;
    std::vector<char> body(header.GetLength());
    if (!pmfuzz::ReadAll(fromService, body.data(), body.size(), kReturnWaitMs))
      break;
    std::string returned;
    PMDictionary values;
    bool ignored = false;
    if (!Translator()->FromCommandMsg(CommandMsgTranslator::MSG_FORM_RETURN, body.data(),
                                      static_cast<int>(body.size()), returned, values, ignored))
      break;
    exchange->returns.emplace_back(returned, values);
  }
  exchange->complete = exchange->returns.size() == awaited;
  finished();
}

// The session's command channel of one controller on the calling thread. One thread makes it,
// attaches and detaches the controller and destroys it.
class CommandChannel {
 public:
  CommandChannel() : commandService_(Commands()) {
    if (!channels_.Open(Manager()))
      return;
    hub_.Set(PMSTREAM_TYPE_COMMAND_IN, channels_.in);
    hub_.Set(PMSTREAM_TYPE_COMMAND_OUT, channels_.out);
    ok_ = commandService_.SetStreamHub(&hub_);
  }
  // Closes this side's streams before the command service and the hub go.
  ~CommandChannel() {
    commandService_.SetStreamHub(nullptr);
    channels_.CloseStreams();
  }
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
  bool Attach(PBCSessionController& controller) {
    if (!controller.WrapCurrent())
      return false;
    controller.set_socketserver(Manager());
    controller.SetServiceProvider(kRERirezaCommandServiceName, &commandService_);
    return true;
  }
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
  static PMSocketManager* Manager() {
    static PMSocketManager* manager = new PMSocketManager();
    return manager;
  }
  static PMCommandManager* Commands() {
    static PMCommandManager* commands = [] {
      PMCommandManager* m = new PMCommandManager();
      pmfuzz::Check(m->Init());
      return m;
    }();
    return commands;
  }

 private:
  pmfuzz::LanChannels channels_;
  pmtest::MapStreamHub hub_;
  CommandServiceImp commandService_;
  bool ok_ = false;
};

}  // namespace peercommands

#endif  // TESTS_SUPPORT_CONFERENCE_PEERCOMMANDHARNESS_H_
