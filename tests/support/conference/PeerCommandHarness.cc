/*
 * Implements the harness's scripted peer and the channel it talks over. The peer checks its own
 * document the way the receiver would, sends it if it fits a packet, and then sends the sentinel
 * command, which asks for a return. It then reads framed returns from the service side until it
 * has the one or two it waits for, records whether they all came, and calls |finished|.
 * CommandChannel opens a pair of LAN channels on the process-wide socket manager and maps them as
 * the command-in and command-out streams of its own hub. It binds a command service over the
 * shared command manager to that hub, and Attach makes the calling thread the controller's, with
 * that manager as its socket server.
 */
#include "tests/support/conference/PeerCommandHarness.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "RERireza/PMPacketHeader.h"
#include "RERireza/PMPacketTypes.h"
#include "RERireza/PMServiceNames.h"

namespace peercommands {

namespace {

// Frames |body| as one packet of |type| and writes all of it. When the builder returns no packet,
// nothing is sent and the caller is not told.
void WritePacket(int fd, uint16_t type, const std::string& body) {
  size_t length = 0;
  unsigned char* packet = PMBuildPacket(type, false, body.data(), body.size(), &length);
  if (!packet)
    return;
  WriteAll(fd, packet, length);
  free(packet);
}

}  // namespace

XMLCommandMsgTranslator* Translator() {
  static XMLCommandMsgTranslator* translator = new XMLCommandMsgTranslator();
  return translator;
}

// Loops because send may take only part of the buffer. EINTR retries; any other error, or a send
// of zero bytes, stops without a report. MSG_NOSIGNAL keeps a closed far end from raising SIGPIPE.
void WriteAll(int fd, const unsigned char* p, size_t len) {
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

void Exchange::SetDocument(std::string text, const std::string& commandName) {
  // The search resumes past the inserted name, so a name that itself contains "$N" is not expanded
  // again. For example, "$N-$N" with "Ping" becomes "Ping-Ping".
  for (size_t at = text.find("$N"); at != std::string::npos;
       at = text.find("$N", at + commandName.size()))
    text.replace(at, 2, commandName);
  document = std::move(text);
}

const PMDictionary* Exchange::Answer() const {
  // The sentinel's return never counts as the answer. Otherwise the answer is the first return
  // that came under the asked name.
  if (returnName.empty() || returnName == kSentinelReturn)
    return nullptr;
  const auto answer = std::find_if(returns.begin(), returns.end(),
                                   [this](const auto& r) { return r.first == returnName; });
  return answer == returns.end() ? nullptr : &answer->second;
}

void Peer(int fromService, int toService, Exchange* exchange, std::function<void()> finished) {
  PMDictionary args;
  bool wantReturn = false;
  std::string name;
  // Only a document that decodes as a command, wants a return and carries a string "EventCallName"
  // sets returnName. Any other document is awaited like one that asks for nothing.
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
    // Builds an empty return under the name to measure it. If it cannot be built, or leaves less
    // than kReturnValuesRoom bytes of a packet for values, no answer is awaited.
    PMDictionary none;
    const size_t frame =
        Translator()
            ->ToCommandMsg(CommandMsgTranslator::MSG_FORM_RETURN, exchange->returnName, none, false)
            .size();
    if (frame == 0 || frame > PMPACKET_MAX_BODY - kReturnValuesRoom)
      exchange->returnName.clear();
  }
  // An oversized document is skipped, but the sentinel still goes out, so the peer always waits
  // for at least its return.
  if (exchange->document.size() <= PMPACKET_MAX_BODY)
    WritePacket(toService, PMMSG_TYPE_COMMAND, exchange->document);
  PMDictionary sentinelArgs;
  sentinelArgs["EventCallName"] = PMObj(kSentinelReturn);
  WritePacket(toService, PMMSG_TYPE_COMMAND,
              Translator()->ToCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND, kSentinel,
                                         sentinelArgs, true));

  // One return for the sentinel, plus one when the document's answer is awaited.
  const size_t awaited = exchange->returnName.empty() ? 1 : 2;
  while (exchange->returns.size() < awaited) {
    PMPacketHeader header;
    std::memset(&header, 0, sizeof(header));
    // Each return is a header followed by GetLength() bytes of body. A read that times out or
    // falls short, or a body that does not decode as a return, ends the loop with fewer returns.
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
  // complete is true only with exactly the awaited count. |finished| runs either way, so the
  // controller's serving loop can end.
  exchange->complete = exchange->returns.size() == awaited;
  finished();
}

// If no channel pair opens, ok_ stays false. Both command stream types are mapped before the
// service is bound to the hub.
CommandChannel::CommandChannel() : commandService_(Commands()) {
  if (!channels_.Open(Manager()))
    return;
  hub_.Set(PMSTREAM_TYPE_COMMAND_IN, channels_.in);
  hub_.Set(PMSTREAM_TYPE_COMMAND_OUT, channels_.out);
  ok_ = commandService_.SetStreamHub(&hub_);
}

// Unbinding first keeps the service off streams that are about to close.
CommandChannel::~CommandChannel() {
  commandService_.SetStreamHub(nullptr);
  channels_.CloseStreams();
}

// The manager that owns the channel's LAN streams must serve the thread, or the controller never
// sees their traffic.
bool CommandChannel::Attach(PBCSessionController& controller) {
  if (!controller.WrapCurrent())
    return false;
  controller.set_socketserver(Manager());
  controller.SetServiceProvider(kRERirezaCommandServiceName, &commandService_);
  return true;
}

PMSocketManager* CommandChannel::Manager() {
  static PMSocketManager* manager = new PMSocketManager();
  return manager;
}

PMCommandManager* CommandChannel::Commands() {
  // Initialised once for the process; a failed Init stops the run through Check.
  static PMCommandManager* commands = [] {
    PMCommandManager* m = new PMCommandManager();
    pmfuzz::Check(m->Init());
    return m;
  }();
  return commands;
}

}  // namespace peercommands
