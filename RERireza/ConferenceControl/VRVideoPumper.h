// The pace-token stream of video mode. The video-mode transmit adapter takes the frames, yet the
// streaming gate still paces the reader by pace-control words: the pumper hands the gate one word
// for every video packet the adapter queued, so the gate advances once per frame taken.
//
// Made closed by the conference service's SetupStreamHub together with its hub, started and
// stopped by the service; owned by the service. OnDataRequest comes on the adapter's thread
// (the producer's reader), SyncRead on the gate's thread (one reader at a time), Start and Stop
// on the service thread.
#ifndef RERIREZA_CONFERENCECONTROL_VRVIDEOPUMPER_H_
#define RERIREZA_CONFERENCECONTROL_VRVIDEOPUMPER_H_

#include <atomic>
#include <cstdint>

#include "base/event.h"
#include "base/sigslot.h"
#include "common/PMMTList.h"
#include "common/PMStream.h"

class VRVideoPumper : public PMStream, public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  VRVideoPumper();
  ~VRVideoPumper() override;

  // Any thread; never blocks. Close: Stop.
  talk_base::StreamState GetState() const override;  // 1001 opening, 1002 open, else closed
  void Close() override;

  // The gate's thread. Blocks until a token is queued or the pumper stops (Stop wakes it at
  // once); the token goes into the first four bytes as one little-endian word: SR_SUCCESS with
  // *read 4, whatever |len| beyond 4. SR_ERROR at once when not running or for a buffer shorter
  // than four bytes (nothing written), and when the pumper stops while the read waits. The
  // time-out is not used.
  talk_base::StreamResult SyncRead(void* buffer,
                                   size_t len,
                                   size_t* read,
                                   int* error,
                                   int seconds,
                                   int microseconds) override;

  // The token stream carries no bytes: SR_ERROR, nothing touched.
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

  // Service thread; never block. Init: state 1001, true. Start: state 1002 and the first word
  // 0x66180001 queued, true. Stop: state 1004 unless stopped already; a waiting read ends with
  // SR_ERROR and the tokens left are never returned.
  virtual bool Init();
  virtual bool Start();
  virtual void Stop();

  // Slot of the adapter's request signal (the producer's reader thread); never blocks. While
  // running, a request whose kind has 0 in its low four bits (a video packet, changed or not)
  // queues 0x66180000; anything else is ignored.
  virtual void OnDataRequest(int type, void* data);

 private:
  // Read by the polling reader without a lock.
  std::atomic<int32_t> m_State;
  PMMTList<unsigned int> m_Tokens;
  // Auto reset: a token was queued or the pumper stopped.
  talk_base::Event m_Changed;
};

#endif  // RERIREZA_CONFERENCECONTROL_VRVIDEOPUMPER_H_
