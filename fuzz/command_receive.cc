// Feeds peer bytes to a command service's receive channel as the device gets them: the input goes
// into one end of a socket pair whose other end is the command-in stream, served by a socket
// manager's event loop on this thread, so every byte passes through the receiver's header and
// body reads, the document decoding, the dispatch to local handlers (and the global table, the
// relayed "DeliverMessage" envelope) and the returns written on either channel. The whole input
// is the peer's byte stream, closed at its end; the peer keeps taking whatever comes back.
// Handlers check what they are given.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "RERireza/CommandManager.h"
#include "base/logging.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/MapStreamHub.h"

namespace {

using pmfuzz::Check;

// "Echo" answers with a copy of every argument (so any decoded kind goes back through the
// encoder); "SetVolume" reads its arguments the way device handlers do, checking kinds first.
class Handler : public PMCommandHandler {
 public:
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override {
    Check(args != NULL && result != NULL);
    if (name == "Echo") {
      for (PMDictionary::iterator i = args->begin(); i != args->end(); ++i) {
        if (i->second.GetType() != OT_PTR)
          (*result)[i->first] = i->second;
      }
      return;
    }
    Check(name == "SetVolume");
    int level = 0;
    PMDictionary::iterator i = args->find("Level");
    if (i != args->end()) {
      int kind = i->second.GetType();
      if (kind == OT_S32 || kind == OT_U32 || kind == OT_F32 || kind == OT_F64)
        level = static_cast<int>(i->second);
      else if (kind == OT_STR)
        level = i->second.IntValue();
    }
    bool muted = false;
    i = args->find("Muted");
    if (i != args->end() && i->second.GetType() == OT_BLN)
      muted = static_cast<bool>(i->second);
    std::string label;
    i = args->find("Label");
    if (i != args->end()) {
      if (i->second.GetType() == OT_STR)
        label = i->second.GetStr();
      else if (i->second.GetType() == OT_WSTR)
        label = i->second.ToStr();
    }
    i = args->find("Blob");
    if (i != args->end() && i->second.GetType() == OT_BYTES) {
      unsigned char* bytes = NULL;
      int count = i->second.GetBytes(&bytes);
      Check(count >= 0 && (count == 0 || bytes != NULL));
      volatile unsigned char sum = 0;
      for (int k = 0; k < count; ++k)
        sum = static_cast<unsigned char>(sum + bytes[k]);
    }
    i = args->find("Inner");
    if (i != args->end() && i->second.GetType() == OT_DIC)
      (*result)["InnerCount"] = PMObj(static_cast<int>(i->second.GetDic()->size()));
    (*result)["Level"] = PMObj(muted ? 0 : level);
    (*result)["Label"] = PMObj(label.c_str());
    // A kind the handler did not check: the conversion throws, and the receiver must take that.
    i = args->find("Strict");
    if (i != args->end())
      (*result)["Strict"] = PMObj(static_cast<int>(i->second));
  }
};

// Sees the channel's end, which every input reaches through the peer's close, and ends the
// event loop's wait there (a wait lasts its whole time otherwise).
class Observer : public PMCommandHandler {
 public:
  explicit Observer(PMSocketManager* manager) : manager_(manager) {}
  void OnCommand(const std::string&, PMDictionary*, PMDictionary*) override {}
  void OnCommandError(const std::string& name, int32_t code) override {
    Check(name.empty() && code != 0);
    failed = true;
    manager_->WakeUp();
  }
  bool failed = false;

 private:
  PMSocketManager* manager_;
};

// The peer: writes the input while taking what comes back on both channels (so neither side
// waits on a full socket), ends its writing side, then reads until both streams are gone.
void Peer(int in_peer, int out_peer, const uint8_t* data, size_t size) {
  size_t off = 0;
  bool in_open = true, out_open = true, write_done = false;
  if (size == 0) {
    shutdown(in_peer, SHUT_WR);
    write_done = true;
  }
  char sink[4096];
  while (in_open || out_open) {
    pollfd fds[2] = {
        {in_open ? in_peer : -1, static_cast<short>(POLLIN | (write_done ? 0 : POLLOUT)), 0},
        {out_open ? out_peer : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (!write_done && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = send(in_peer, data + off, size - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0)
        off += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || off == size) {
        shutdown(in_peer, SHUT_WR);
        write_done = true;
      }
    }
    for (int k = 0; k < 2; ++k) {
      if (!(fds[k].revents & (POLLIN | POLLERR | POLLHUP)))
        continue;
      ssize_t n = recv(k == 0 ? in_peer : out_peer, sink, sizeof(sink), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        if (k == 0) {
          in_open = false;
          if (!write_done) {
            shutdown(in_peer, SHUT_WR);
            write_done = true;
          }
        } else {
          out_open = false;
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PMSocketManager* manager = new PMSocketManager();
  static PMCommandManager* commands = [] {
    // Every refused packet is logged; a million inputs would spend their time printing.
    talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
    PMCommandManager* m = new PMCommandManager();
    Check(m->Init());
    return m;
  }();
  pmfuzz::LanChannels channels;
  if (!channels.Open(manager))
    return 0;
  pmtest::MapStreamHub hub;
  hub.Set(PMSTREAM_TYPE_COMMAND_IN, channels.in);
  hub.Set(PMSTREAM_TYPE_COMMAND_OUT, channels.out);

  CommandServiceImp service(commands);
  Handler handler;
  Observer observer(manager);
  Check(service.AddCommandHandler("Echo", &handler, true));
  Check(service.AddCommandHandler("SetVolume", &handler, true));
  Check(service.AddExceptionObserver(&observer));
  Check(service.SetStreamHub(&hub));

  std::thread peer(Peer, channels.peerIn, channels.peerOut, data, size);
  // Every input ends in the peer's close, which the receiver reports to the observers.
  for (int i = 0; i < 2000 && !observer.failed; ++i)
    manager->Wait(500, true);
  Check(observer.failed);

  service.SetStreamHub(NULL);
  service.RemoveExceptionObserver(&observer);
  service.RemoveCommandHandler("Echo", &handler, true);
  service.RemoveCommandHandler("SetVolume", &handler, true);
  channels.CloseStreams();  // the peer's last reads end
  peer.join();
  return 0;
}
