// Byte streams: the stream interface with its result, state and event codes,
// an in-memory FIFO, and a file stream.

#ifndef BASE_STREAM_H_
#define BASE_STREAM_H_

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "base/criticalsection.h"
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

  // (stream, SE_* bits, error). Raised on the thread that watches the stream while its users
  // disconnect on theirs (a service unbinding under live events): the locked policy makes a
  // disconnect wait for an emission in progress, so no slot runs once its disconnect returned.
  // Slot holders derive from has_slots<sigslot::multi_threaded_local>.
  sigslot::signal3<StreamInterface*, int, int, sigslot::multi_threaded_local> SignalEvent;

  // Any thread; never blocks. Raises SignalEvent on `thread` (not owned).
  void PostEvent(Thread* thread, int events, int err) {
    thread->Post(this, kMsgPostEvent,
                 new TypedMessageData<std::pair<int, int> >(std::make_pair(events, err)));
  }

 protected:
  StreamInterface() {}

  // The posting thread's queue: raises a posted event.
  void OnMessage(Message* msg) override;

 private:
  enum { kMsgPostEvent = 0xF000 };
  DISALLOW_COPY_AND_ASSIGN(StreamInterface);
};

// A bounded in-memory FIFO of bytes. Any thread may read and write; every
// operation holds the buffer's lock briefly and never blocks otherwise. It
// raises no events: readers and writers poll or are told by their owner.
class FifoBuffer : public StreamInterface {
 public:
  // Holds up to `length` bytes.
  explicit FifoBuffer(size_t length);
  ~FifoBuffer() override;

  // Bytes waiting to be read.
  bool GetBuffered(size_t* data_len) const;

  // SS_OPEN until Close.
  StreamState GetState() const override;
  // SR_BLOCK when empty and open, SR_EOS when empty and closed.
  StreamResult Read(void* buffer, size_t bytes, size_t* bytes_read, int* error) override;
  // Writes what fits; SR_BLOCK when full, SR_EOS once closed.
  StreamResult Write(const void* buffer, size_t bytes, size_t* bytes_written, int* error) override;
  // Further writes fail; what is buffered can still be read.
  void Close() override;

  // The contiguous readable bytes (valid until the next write or consume)
  // and their count; then ConsumeReadData with how many were used.
  const void* GetReadData(size_t* data_len) override;
  void ConsumeReadData(size_t used) override;
  // The contiguous writable space and its size; then ConsumeWriteBuffer.
  void* GetWriteBuffer(size_t* buf_len) override;
  void ConsumeWriteBuffer(size_t used) override;
  bool GetWriteRemaining(size_t* size) const override;

 private:
  mutable CriticalSection crit_;  // guards everything below
  StreamState state_;
  std::unique_ptr<char[]> buffer_;
  const size_t buffer_length_;
  size_t data_length_;
  size_t read_position_;
  DISALLOW_COPY_AND_ASSIGN(FifoBuffer);
};

// A file through stdio. One thread at a time; Read and Write block for the
// file I/O.
class FileStream : public StreamInterface {
 public:
  FileStream();
  ~FileStream() override;

  // Opens `filename` with the fopen `mode`; closes a file already open.
  // False with *error (may be null) set to errno on failure.
  virtual bool Open(const std::string& filename, const char* mode, int* error);

  StreamState GetState() const override;
  // SR_EOS at the end of the file.
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override;
  bool SetPosition(size_t position) override;
  bool GetPosition(size_t* position) const override;
  bool GetSize(size_t* size) const override;
  // Bytes from the position to the end.
  bool GetAvailable(size_t* size) const override;
  bool Flush();

 private:
  FILE* file_;
  DISALLOW_COPY_AND_ASSIGN(FileStream);
};

}  // namespace talk_base

#endif  // BASE_STREAM_H_
