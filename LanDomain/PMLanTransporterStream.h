// One stream type of a message transporter (8 and 16 command in and out, 32 and 64 data in and
// out) seen as a PMStream: what a service writes to it goes out whole on the transporter's
// channel, and each message the transporter receives for the type is held here until the
// service has read it inside the stream's read event.
#ifndef LANDOMAIN_PMLANTRANSPORTERSTREAM_H_
#define LANDOMAIN_PMLANTRANSPORTERSTREAM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/criticalsection.h"
#include "common/PMStream.h"

class PMLanMSGTransporter;

// Made, started, stopped and deleted by its transporter. Writes come from any thread and are
// handed to the transporter (see each). The transporter's thread puts a received message in
// with SetReceiveBuffer and raises SE_READ; the service reads it synchronously inside that
// event. Reads never wait.
class PMLanTransporterStream : public PMStream {
 public:
  enum {
    STATE_INITIALISED = 1001,
    STATE_RUNNING = 1002,
    STATE_STOPPED = 1004,
  };

  PMLanTransporterStream();
  ~PMLanTransporterStream() override;

  // The transporter's owner, before use. |transporter| (not owned) outlives the stream. State
  // initialised; true.
  virtual bool Init(PMStreamTypeFlag type, PMLanMSGTransporter* transporter);
  // Any thread; never blocks. State running; true.
  virtual bool Start();
  // Any thread; never blocks. State stopped: reads fail, writes are refused.
  virtual void Stop();

  // Any thread; never blocks. SS_OPENING while initialised, SS_OPEN while running, else
  // SS_CLOSED.
  talk_base::StreamState GetState() const override;
  // Never used on this stream: SR_ERROR.
  talk_base::StreamResult Read(void* buffer, size_t len, size_t* read, int* error) override;
  // Any thread; never blocks. |data| must be exactly one packet (6-byte header and the body its
  // length gives); the transporter sends a copy of it (on its own thread when called from
  // another). SR_SUCCESS with *written = len once handed over (a failed send is told later by
  // SE_WRITE with the error); SR_ERROR with error 22 for anything but one whole packet, 88
  // when stopped.
  talk_base::StreamResult Write(const void* data, size_t len, size_t* written, int* error) override;
  // Any thread. Stop.
  void Close() override;

  // The transporter's thread, inside the read event. SR_ERROR (error 88) unless running;
  // SR_BLOCK (error 11) at once when nothing is held; otherwise copies up to |len| held bytes
  // (count out, error 0) and returns SR_SUCCESS. The time-out is not used. The held message is
  // released once its last byte was read.
  talk_base::StreamResult SyncRead(void* buffer,
                                   size_t len,
                                   size_t* read,
                                   int* error,
                                   int seconds,
                                   int microseconds) override;
  // Any thread; blocks as PMLanMSGTransporter::SyncSendPacket (at most about 2 s from another
  // thread). One whole packet, as Write; SR_SUCCESS only when it was written.
  talk_base::StreamResult SyncWrite(const void* data,
                                    size_t len,
                                    size_t* written,
                                    int* error,
                                    int seconds,
                                    int microseconds) override;
  // SyncRead without a time-out; |tries| is not used.
  talk_base::StreamResult SyncReadAll(void* buffer,
                                      size_t len,
                                      size_t* read,
                                      int* error,
                                      int tries,
                                      int seconds,
                                      int microseconds) override;
  // As SyncWrite, through PMLanMSGTransporter::SyncSendPacketAll.
  talk_base::StreamResult SyncWriteAll(const void* data,
                                       size_t len,
                                       size_t* written,
                                       int* error) override;
  // Any thread; never blocks. The transporter channel's peer version.
  void GetPeerVersion(unsigned char& major, unsigned char& minor) override;

  // The transporter's thread. Holds a copy of |length| bytes of |message| (one message, header
  // included) for reading from its start; an unread rest of the previous message is lost.
  // False, holding nothing, when there is no memory for it.
  bool SetReceiveBuffer(const void* message, uint32_t length);
  // The transporter's thread. The same in two steps, so that a message is read straight into
  // the stream: room for |length| bytes (null when there is no memory), which holds nothing
  // readable until CommitReceive says how many bytes of it make the message (0: none). An unread
  // rest of the previous message is lost. The room is kept from message to message.
  char* ReceiveSpace(uint32_t length);
  void CommitReceive(uint32_t length);

  PMStreamTypeFlag type() const { return type_; }

 private:
  // The packet's type when |data| is exactly one whole packet; false otherwise.
  static bool PacketType(const void* data, size_t len, uint32_t* type);
  // Refuses what Write and the synchronous writes cannot take; SR_SUCCESS when it can go.
  talk_base::StreamResult CheckWrite(const void* data, size_t len, uint32_t* type, int* error);
  // SyncWrite (|all| false) or SyncWriteAll.
  talk_base::StreamResult SyncSend(bool all,
                                   const void* data,
                                   size_t len,
                                   size_t* written,
                                   int* error,
                                   int seconds,
                                   int microseconds);

  PMStreamTypeFlag type_;
  PMLanMSGTransporter* transporter_;
  std::atomic<int> state_;
  // Guards buffer_, size_ and pos_: filled and read on the transporter's thread, but a reader
  // on another thread must find it whole or empty.
  talk_base::CriticalSection crit_;
  // The held message is the first size_ bytes; reading has reached pos_. Its room stays
  // allocated, so that a stream of large messages does not give memory back and fault it in
  // again for each one.
  std::vector<char> buffer_;
  uint32_t size_;
  uint32_t pos_;

  PMLanTransporterStream(const PMLanTransporterStream&) = delete;
  PMLanTransporterStream& operator=(const PMLanTransporterStream&) = delete;
};

#endif  // LANDOMAIN_PMLANTRANSPORTERSTREAM_H_
