/*
 * Sleeps a socket-less thread on one auto-reset event that WakeUp sets and Wait awaits.
 */
#include "base/nullsocketserver.h"

namespace talk_base {

NullSocketServer::NullSocketServer() : event_(false, false) {}

NullSocketServer::~NullSocketServer() {}

bool NullSocketServer::Wait(int cms, bool /*process_io*/) {
  event_.Wait(cms);
  return true;
}

void NullSocketServer::WakeUp() {
  event_.Set();
}

}  // namespace talk_base
