// One request's hosting, handed from the reception's thread to the player thread: copies of the
// request and the answer, the error, what the request check made, and the event that lets the
// requester's answer go. Either side may be the last to let go of it: the requester gives up
// after a bounded wait, and the player thread then releases what the check made instead of
// hosting it.
#ifndef RERIREZA_RERIREZAHOSTING_H_
#define RERIREZA_RERIREZAHOSTING_H_

#include <memory>

#include "RERireza/RERireza.h"
#include "base/criticalsection.h"
#include "base/event.h"

struct RERireza::HostingCall {
  HostingCall() : domain(nullptr), error(0), released(true, false), abandoned(false) {}
  // Whatever was never hosted goes with the call.
  ~HostingCall() { RERireza::ReleasePending(&pending); }

  PMLiveDomain* domain;             // not owned
  AuthRequest request;              // the player thread's copy
  AuthResponse response;            // the player thread's copy until released
  int error;                        // the hosting result, read once released
  PendingHost pending;              // owned by the call until the player thread takes it
  talk_base::Event released;        // set when response and error may be read
  talk_base::CriticalSection lock;  // guards abandoned against the release
  bool abandoned;                   // the requester stopped waiting
};

#endif  // RERIREZA_RERIREZAHOSTING_H_
