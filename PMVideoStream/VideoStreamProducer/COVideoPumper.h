// The token stream that paces a pipeline whose output goes to a frame pool: the pool pushes one
// pace-control word for each frame its readers want, and the pipeline's gate reads them as if a
// receiver had sent them. It lives beside the pool because the pool pushes into it and the media
// library includes no feature header.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_COVIDEOPUMPER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_COVIDEOPUMPER_H_

#include <atomic>
#include <cstdint>

#include "base/event.h"
#include "common/PMMTList.h"
#include "common/PMStream.h"

// The stream state of a copy-channel state word: 1001 opening, 1002 open, any other closed.
talk_base::StreamState COStreamState(uint32_t state);

// Made by whoever builds the stream hub, started before the pool pushes, stopped by the hub's
// CloseAll. PushToken may come from any thread; SyncRead from one reader thread at a time.
class COVideoPumper : public PMStream {
 public:
  COVideoPumper();
  ~COVideoPumper() override;

  // Any thread. State 1001; true.
  virtual bool Init();
  // Any thread. State 1002, then the first word 0x66180001 is queued; an abort left from an
  // earlier run is dropped. True.
  virtual bool Start();
  // Any thread; never blocks. State 1004 (tokens are dropped, a waiting read ends with an error).
  virtual void Stop();

  // Any thread; never blocks. Queues |token| while running; drops it otherwise.
  void PushToken(uint32_t token);

  // 1001 opening, 1002 open, anything else closed.
  talk_base::StreamState GetState() const override;
  // The reading thread; waits until a token is queued (PushToken wakes it). A token goes into the
  // first four bytes as one little-endian word: SR_SUCCESS, *read 4. SR_ERROR when not running,
  // when stopped while waiting, or (error 22) for a buffer shorter than four bytes. SR_BLOCK with
  // error 11 once per AbortWait, so that a reader's owner can end the wait; a read that returns a
  // token spends a pending abort as well. The time-out is not used.
  talk_base::StreamResult SyncRead(void* buffer,
                                   size_t len,
                                   size_t* read,
                                   int* error,
                                   int seconds,
                                   int microseconds) override;
  // Any thread; never blocks. Ends the read that waits now, or the next one (unless that one
  // finds a token at once).
  void AbortWait() override;
  // Stop.
  void Close() override;

  // The token stream is read with SyncRead only: SR_ERROR, nothing touched.
  talk_base::StreamResult Read(void* buffer, size_t len, size_t* read, int* error) override;
  talk_base::StreamResult Write(const void* data, size_t len, size_t* written, int* error) override;
  talk_base::StreamResult SyncWrite(const void* data,
                                    size_t len,
                                    size_t* written,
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
  talk_base::StreamResult SyncWriteAll(const void* data,
                                       size_t len,
                                       size_t* written,
                                       int* error) override;

  uint32_t State() const { return m_State.load(); }

 private:
  PMMTList<uint32_t> m_Tokens;
  std::atomic<uint32_t> m_State;
  std::atomic<bool> m_Abort;
  // Auto reset: a token was queued, the stream stopped, or a wait was ended.
  talk_base::Event m_Changed;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_COVIDEOPUMPER_H_
