// A client of a select loop: a descriptor, the events it wants watched, and
// the callbacks through which the loop delivers them.

#ifndef BASE_DISPATCHER_H_
#define BASE_DISPATCHER_H_

#include "base/basictypes.h"

namespace talk_base {

// Event flags.
enum DispatcherEvent {
  DE_READ = 0x01,     // data, or the end of the stream, can be read
  DE_WRITE = 0x02,    // data can be written
  DE_CONNECT = 0x04,  // a non-blocking connect has finished
  DE_CLOSE = 0x08,    // the connection ended, or a connect failed
  DE_ACCEPT = 0x10,   // a listening socket has a connection waiting
};

// Every operation is called by the loop's thread with the loop's lock held.
class Dispatcher {
 public:
  virtual ~Dispatcher() {}
  // The DE_* events to watch.
  virtual uint32 GetRequestedEvents() = 0;
  // Before OnEvent: brings the object's state up to date with `ff`.
  virtual void OnPreEvent(uint32 ff) = 0;
  // Delivers the events `ff`; `err` is the descriptor's pending error.
  virtual void OnEvent(uint32 ff, int err) = 0;
  // The descriptor to watch; -1 when there is none.
  virtual int GetDescriptor() = 0;
  // Called when the descriptor is readable: true when that means the peer
  // ended the connection rather than that data waits.
  virtual bool IsDescriptorClosed() = 0;
};

}  // namespace talk_base

#endif  // BASE_DISPATCHER_H_
