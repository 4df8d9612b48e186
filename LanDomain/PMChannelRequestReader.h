// One connection accepted by a listening channel creator while its channel-create request
// arrives. The request is read as the socket manager reports data, never by waiting, so a
// slow or silent peer holds up nobody but itself.
#ifndef LANDOMAIN_PMCHANNELREQUESTREADER_H_
#define LANDOMAIN_PMCHANNELREQUESTREADER_H_

#include <cstddef>
#include <cstdint>

#include "LanDomain/PMChannelCreateMsg.h"
#include "base/sigslot.h"

namespace talk_base {
class AsyncSocket;
}
class PMLanStream;

// Made, used and deleted on the thread that runs the socket manager of the stream's socket
// (the creator's thread); the deadline is checked by that thread too.
class PMChannelRequestReader : public sigslot::has_slots<> {
 public:
  enum Status {
    kReading,   // more bytes are needed
    kComplete,  // a well-formed request has been read (request(), the stream's peer version)
    kRefused,   // the connection must be refused: bad header, ended early, failed or too slow
  };

  // Takes |stream| (owned, with its socket). The request must be complete by |deadline|, a
  // system tick in milliseconds.
  PMChannelRequestReader(PMLanStream* stream, uint32_t deadline);
  // Deletes the stream, which closes the socket unless it was detached.
  ~PMChannelRequestReader() override;

  // Reads what has arrived without waiting and returns the status. Once the status is no
  // longer kReading it stays, and the reader stops listening to its socket.
  Status Read();
  // Refuses the request if it is still being read at tick |now| past the deadline. True when
  // this call refused it.
  bool CheckDeadline(uint32_t now);

  Status status() const { return status_; }
  // Valid once complete.
  const PMChannelCreateRequest& request() const { return request_; }
  // Still the reader's.
  PMLanStream* stream() { return stream_; }

  // (reader): the status left kReading. Emitted on the reader's thread, from inside the
  // socket's event; a slot must not delete the reader there (post the work instead).
  sigslot::signal1<PMChannelRequestReader*> SignalFinished;

 private:
  void OnReadEvent(talk_base::AsyncSocket* socket);
  void OnCloseEvent(talk_base::AsyncSocket* socket, int error);
  // Checks the header once its 6 bytes are in; false refuses.
  bool CheckHeader();
  // The connection ended, failed or ran out of time before the request was complete.
  void Fail();
  void Finish(Status status);

  PMLanStream* stream_;
  const uint32_t deadline_;
  Status status_;
  unsigned char bytes_[PMCHANNEL_CREATE_REQUEST_SIZE];
  size_t got_;
  PMChannelCreateRequest request_;
};

#endif  // LANDOMAIN_PMCHANNELREQUESTREADER_H_
