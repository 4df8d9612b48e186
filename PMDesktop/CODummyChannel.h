// A stream that transfers nothing: writes succeed while it runs, reads never do.
#ifndef PMDESKTOP_CODUMMYCHANNEL_H_
#define PMDESKTOP_CODUMMYCHANNEL_H_

#include <atomic>
#include <cstdint>

#include "common/PMStream.h"

// Any thread.
class CODummyChannel : public PMStream {
 public:
  CODummyChannel();
  ~CODummyChannel() override;

  // States 1001, 1002 and 1004.
  virtual bool Init();
  // Start and Stop move m_State, and so decide whether writes report success.
  virtual bool Start();
  virtual void Stop();

  // Reads m_State, which any thread may do without a lock.
  talk_base::StreamState GetState() const override;
  // SR_ERROR.
  talk_base::StreamResult Read(void* buffer, size_t len, size_t* read, int* error) override;
  talk_base::StreamResult SyncRead(void* buffer,
                                   size_t len,
                                   size_t* read,
                                   int* error,
                                   int seconds,
                                   int microseconds) override;
  talk_base::StreamResult SyncReadAll(void* buffer,
                                      size_t len,
                                      size_t* read,
                                      int* error,
                                      int tries,
                                      int seconds,
                                      int microseconds) override;
  // SR_SUCCESS while running, SR_ERROR otherwise; nothing written, no count reported.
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
  // Stop.
  void Close() override;

 private:
  // Picks the write outcome from m_State.
  talk_base::StreamResult WriteResult() const;

  // Atomic, so Stop on one thread and a write or GetState on another need no lock.
  std::atomic<uint32_t> m_State;
};

#endif  // PMDESKTOP_CODUMMYCHANNEL_H_
