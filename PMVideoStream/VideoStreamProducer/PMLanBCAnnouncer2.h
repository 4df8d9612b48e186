// The broadcast announcer of the video-mode transmission: a small UDP responder that answers a
// datagram beginning with "RD814" with a 1024-byte datagram to port 8086 of the sender,
// carrying the video width and height of the stream being transmitted and three words of its
// audio configuration.
//
// Reply, 1024 bytes (four-byte values least significant byte first, at unaligned offsets):
//   0    3     'Y' 'Y' 'Y'
//   3    u32   video width
//   7    u32   video height
//   11   u32   word 2 of the audio configuration (bits per sample)
//   15   u32   word 3 (channels)
//   19   u32   word 1 (sample rate)
//   23   1001  zero
// Without a video board bytes 3 to 22 are zero too.
//
// It lives in the producer's folder, not the LAN domain's, because it reads the producer's
// board; it sends with the LAN domain's utilities.
//
// Threads: the owner (the video-mode transmit adapter) makes it, calls Init, SetProcessEvent,
// SetVSBulletinBoard and Start, later Stop, and destroys it; the announcer thread
// "PMLanBCAnnouncer2" reads and answers. The process flag and the board pointer are atomic;
// the board's values are read without a lock while the pipeline may change them, as single
// 32-bit words.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_PMLANBCANNOUNCER2_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_PMLANBCANNOUNCER2_H_

#include <atomic>
#include <cstddef>
#include <memory>

#include "base/sigslot.h"
#include "base/socketaddress.h"
#include "base/thread.h"

class PMSocket;
class PMSocketManager;
class VSBulletinBoard;
namespace talk_base {
class AsyncSocket;
}

// Where replies go, whatever port the announcer listens on, and their size.
const int kPMLanBCReplyPort = 8086;
const size_t kPMLanBCReplySize = 1024;

class PMLanBCAnnouncer2 : public talk_base::Thread,
                          public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // Owner's thread. Makes the socket server and names the thread; announcements are read on
  // |port| of every local address. No socket, not running, not answering.
  explicit PMLanBCAnnouncer2(int port);
  // Owner's thread. Stops the thread, then shuts the socket down and deletes it and the socket
  // server.
  ~PMLanBCAnnouncer2() override;

  // Owner's thread, before Start. Opens the UDP socket with address reuse, served by the
  // announcer's thread. False (logged) when it cannot be made or bound.
  bool Init();
  // Any thread; never blocks. Announcements are answered only while the flag is set.
  void SetProcessEvent(bool flag);
  // Any thread; never blocks. The board whose values replies carry (not owned; it must outlive
  // the announcer's use of it), or null.
  void SetVSBulletinBoard(VSBulletinBoard* board);
  // Owner's thread. Ends the loop, blocks until the thread has finished its current reply,
  // then clears the process flag.
  void Stop() override;

  // The announcer thread (slot of the socket's read event): reads one datagram of at most 1024
  // bytes and, while the flag is set and it has at least 5 bytes, hands it to OnAnnounce with
  // the sender's address at port 8086.
  void OnReadEvent(talk_base::AsyncSocket* socket);
  // The announcer thread. Answers |data| (at least 5 bytes) when it begins with "RD814": one
  // reply datagram to |reply_address| from a fresh UDP socket allowed to broadcast. Blocks only
  // for the send.
  void OnAnnounce(talk_base::AsyncSocket* socket,
                  unsigned char* data,
                  const talk_base::SocketAddress& reply_address);

  // Any thread. The reply for |board| (may be null) into |reply| (kPMLanBCReplySize bytes).
  static void BuildReply(const VSBulletinBoard* board, unsigned char* reply);

 private:
  std::unique_ptr<PMSocketManager> manager_;
  talk_base::SocketAddress local_address_;
  PMSocket* socket_;  // owned; null until Init
  std::atomic<bool> process_;
  std::atomic<VSBulletinBoard*> board_;  // not owned
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_PMLANBCANNOUNCER2_H_
