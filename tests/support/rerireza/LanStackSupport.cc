/*
 * Builds one Side of the LAN stack and links two Sides with loopback TCP pairs. The constructor
 * initialises the command manager and starts the execution thread. Attach fills the stream slots.
 * Bind binds both services and only then starts the loop thread, so events arrive after both
 * bindings. Shutdown undoes this in the core's order and runs at most once.
 */
#include "tests/support/rerireza/LanStackSupport.h"

#include <sys/socket.h>

namespace lanstack {

Side::Side() : loop_(&sockets_), data_(NULL) {
  commands_.Init();
  exec_.Start();
}

Side::~Side() {
  Shutdown();
}

void Side::Attach(int i, int fd) {
  // Attaching a slot again resets the stream it held before.
  streams_[i].reset(new PMLanStream(sockets_.WrapSocket(fd)));
  streams_[i]->SetPeerVersion(2, 0);
  hub_.Set(kTypes[i], streams_[i].get());
}

// On the first failed binding this returns false and the loop thread is left unstarted.
bool Side::Bind(bool ownCommandService) {
  if (ownCommandService) {
    own_.reset(new CommandServiceImp(&commands_));
    if (!own_->SetStreamHub(&hub_))
      return false;
    command_ = own_.get();
  } else {
    CommandService* s = NULL;
    if (!commands_.AddStreamHub(&hub_, &s))
      return false;
    command_ = static_cast<CommandServiceImp*>(s);
  }
  // The data service gets its execution thread before it is bound to the hub.
  data_.SetExecThread(&exec_);
  if (!data_.SetStreamHub(&hub_))
    return false;
  loop_.Start();
  return true;
}

void Side::UnbindCommands() {
  if (own_) {
    own_->SetStreamHub(NULL);
    own_.reset();
  } else if (command_) {
    commands_.RemoveStreamHub(&hub_);
  }
  command_ = NULL;
}

void Side::StopEvents() {
  loop_.Stop();
}

void Side::UnbindData() {
  data_.SetStreamHub(NULL);
}

void Side::Shutdown() {
  // done_ makes a second call, such as the destructor's after an explicit Shutdown, do nothing.
  if (done_)
    return;
  done_ = true;
  UnbindCommands();
  StopEvents();
  UnbindData();
  exec_.Stop();
  // Streams are deleted last, after the loop stopped and both services were unbound, so no event
  // or service still refers to them.
  for (auto& s : streams_)
    s.reset();
}

bool Link(Side* a, Side* b, int bufferBytes) {
  // Slots follow kTypes: 0 command-in, 1 command-out, 2 data-in, 3 data-out. {1, 0} joins a's
  // command-out to b's command-in, and {3, 2} joins a's data-out to b's data-in.
  const int pairs[4][2] = {{1, 0}, {0, 1}, {3, 2}, {2, 3}};  // (a's slot, b's slot)
  for (const auto& p : pairs) {
    int fa = -1, fb = -1;
    if (!cmdtest::MakeTcpPair(&fa, &fb))
      return false;
    // A zero or negative size leaves the system's buffer sizes as they are.
    if (bufferBytes > 0) {
      for (int fd : {fa, fb}) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof(bufferBytes));
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
      }
    }
    a->Attach(p[0], fa);
    b->Attach(p[1], fb);
  }
  return true;
}

}  // namespace lanstack
