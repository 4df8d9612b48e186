// talk_base::StreamInterface for as long as the base layer does not carry it
// yet: the stream results, states and events, the non-blocking operations and
// the event signal that PMStream builds on. Once base/stream.h exists it is
// used instead and this header only forwards to it.
#ifndef COMMON_STREAMINTERFACEFALLBACK_H_
#define COMMON_STREAMINTERFACEFALLBACK_H_

#if __has_include("base/stream.h")
#include "base/stream.h"
#else

#include <cstddef>

#include "base/messagehandler.h"
#include "base/messagequeue.h"
#include "base/sigslot.h"
#include "base/thread.h"

namespace talk_base {

enum StreamState { SS_CLOSED = 0, SS_OPENING = 1, SS_OPEN = 2 };
enum StreamResult { SR_ERROR = 0, SR_SUCCESS = 1, SR_BLOCK = 2, SR_EOS = 3 };
enum StreamEvent { SE_OPEN = 1, SE_READ = 2, SE_WRITE = 4, SE_CLOSE = 8 };

// A byte stream with non-blocking Read and Write. Events (SE_* bits) are
// raised through SignalEvent on the thread that detects them, or posted to a
// thread with PostEvent and raised there.
class StreamInterface : public MessageHandler {
 public:
  ~StreamInterface() override {}

  virtual StreamState GetState() const = 0;
  // Non-blocking. SR_SUCCESS with *read set, SR_BLOCK when nothing waits,
  // SR_EOS at the end, SR_ERROR with *error. read and error may be null.
  virtual StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) = 0;
  virtual StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) = 0;
  virtual void Close() = 0;

  // Optional buffer and position operations; the defaults say "not
  // supported".
  virtual const void* GetReadData(size_t* data_len) {
    if (data_len)
      *data_len = 0;
    return NULL;
  }
  virtual void ConsumeReadData(size_t /*used*/) {}
  virtual void* GetWriteBuffer(size_t* buf_len) {
    if (buf_len)
      *buf_len = 0;
    return NULL;
  }
  virtual void ConsumeWriteBuffer(size_t /*used*/) {}
  virtual bool SetPosition(size_t /*position*/) { return false; }
  virtual bool GetPosition(size_t* /*position*/) const { return false; }
  virtual bool GetSize(size_t* /*size*/) const { return false; }
  virtual bool GetAvailable(size_t* /*size*/) const { return false; }
  virtual bool GetWriteRemaining(size_t* /*size*/) const { return false; }
  virtual bool ReserveSize(size_t /*size*/) { return true; }

  // (stream, SE_* bits, error).
  sigslot::signal3<StreamInterface*, int, int> SignalEvent;

  // Any thread; never blocks. Raises SignalEvent on `thread` (not owned).
  void PostEvent(Thread* thread, int events, int err) {
    thread->Post(this, kMsgPostEvent,
                 new TypedMessageData<std::pair<int, int> >(std::make_pair(events, err)));
  }

 protected:
  StreamInterface() {}

  // The posting thread's queue: raises a posted event.
  void OnMessage(Message* msg) override {
    if (msg->message_id == kMsgPostEvent) {
      TypedMessageData<std::pair<int, int> >* pe =
          static_cast<TypedMessageData<std::pair<int, int> >*>(msg->pdata);
      SignalEvent(this, pe->data().first, pe->data().second);
    }
    delete msg->pdata;
    msg->pdata = NULL;
  }

 private:
  enum { kMsgPostEvent = 0xF000 };
  DISALLOW_COPY_AND_ASSIGN(StreamInterface);
};

}  // namespace talk_base

#endif  // __has_include("base/stream.h")

#endif  // COMMON_STREAMINTERFACEFALLBACK_H_
