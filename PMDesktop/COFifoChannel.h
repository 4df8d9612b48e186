// A stream over a fixed-size byte cache whose reads wait for data: the HID channel of a shared
// desktop original, which nothing writes, so its reader waits until the channel stops.
#ifndef PMDESKTOP_COFIFOCHANNEL_H_
#define PMDESKTOP_COFIFOCHANNEL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/criticalsection.h"
#include "base/event.h"
#include "base/stream.h"
#include "common/PMStream.h"

// One reader thread and any number of writers; Stop and AbortWait from any thread. Init comes
// before any read or write.
class COFifoChannel : public PMStream {
 public:
  // |name| appears in the log lines. State 1000, no cache.
  explicit COFifoChannel(const std::string& name);
  ~COFifoChannel() override;

  // The owner's thread, once: a cache of |size| bytes; state 1001; true.
  virtual bool Init(int size);
  // State 1002; true.
  virtual bool Start();
  // Any thread; never blocks. State 1004; a waiting read ends with SR_BLOCK and error 11.
  virtual void Stop();
  // Any thread; writes |len| bytes into the cache, waiting (polling every ms) for room while
  // running. SR_ERROR at once for a block larger than the cache, or once stopped while waiting.
  virtual talk_base::StreamResult SendData(const void* data, size_t len);

  talk_base::StreamState GetState() const override;
  // Non-blocking: SR_ERROR with error 88 once stopped, else the cache's own result.
  talk_base::StreamResult Read(void* buffer, size_t len, size_t* read, int* error) override;
  // The reader; blocks without time-out (the time-out arguments are not used) until |len|
  // bytes have been read (SR_SUCCESS), or, with SR_BLOCK and error 11, until the channel stops
  // or AbortWait ends the wait. SR_ERROR with error 88 when stopped.
  talk_base::StreamResult SyncRead(void* buffer,
                                   size_t len,
                                   size_t* read,
                                   int* error,
                                   int seconds,
                                   int microseconds) override;
  // The reader: SyncRead until |len| bytes arrived; gives up with error -1 after |tries|
  // consecutive passes that brought nothing (0: no limit).
  talk_base::StreamResult SyncReadAll(void* buffer,
                                      size_t len,
                                      size_t* read,
                                      int* error,
                                      int tries,
                                      int seconds,
                                      int microseconds) override;
  // Ends one wait of the reader.
  void AbortWait() override;
  // Stop.
  void Close() override;
  // Nothing is written through the stream interface: SR_ERROR.
  talk_base::StreamResult Write(const void* data, size_t len, size_t* written, int* error) override;
  talk_base::StreamResult SyncWrite(const void* data,
                                    size_t len,
                                    size_t* written,
                                    int* error,
                                    int seconds,
                                    int microseconds) override;
  talk_base::StreamResult SyncWriteAll(const void* data,
                                       size_t len,
                                       size_t* written,
                                       int* error) override;

  // Any thread: whether a reader found the cache empty and has not finished waiting.
  bool HasWaiter();

 private:
  const std::string m_Name;
  std::unique_ptr<talk_base::FifoBuffer> m_Cache;
  size_t m_CacheSize;
  std::atomic<uint32_t> m_State;
  std::atomic<bool> m_KeepWaiting;
  talk_base::Event m_WaitEvent;
  talk_base::CriticalSection m_Lock;  // guards m_Waiter, the decision to wait on, cache writes
  talk_base::Event* m_Waiter;
};

#endif  // PMDESKTOP_COFIFOCHANNEL_H_
