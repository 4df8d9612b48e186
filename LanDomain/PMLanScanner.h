// The UDP discovery client: a thread that broadcasts the discovery query on every IPv4
// interface at a fixed interval and receives the answers on its own UDP socket.
//
// Threads: the owner (the peer tracer, on the thread that starts and stops scanning) makes the
// scanner, calls Init, SetQueryInfo and Start, later Stop, and destroys it; the scanner thread
// "PMLanScanner" sends the queries, reads the answers and emits SignalAdvMessage. The
// configuration is read through its own lock; nothing else is shared.
#ifndef LANDOMAIN_PMLANSCANNER_H_
#define LANDOMAIN_PMLANSCANNER_H_

#include <atomic>
#include <memory>

#include "LanDomain/LanAdvQuery.h"
#include "LanDomain/LanAdv_Message.h"
#include "base/sigslot.h"
#include "base/socketaddress.h"
#include "base/thread.h"

class PMSocket;
class PMSocketManager;
namespace talk_base {
class AsyncSocket;
}

class PMLanScanner : public talk_base::Thread, public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // Makes the scanner's socket server and names the thread; |interval_ms| is the time between
  // two queries. Not running.
  explicit PMLanScanner(int interval_ms);
  // Stops the thread (see Stop), then deletes the socket and the socket server.
  ~PMLanScanner() override;

  // Owner's thread, before Start; does not block. Opens the UDP socket on any address and the
  // port "PM_LanDomain_Config_DA_Port", with address reuse, served by the scanner's thread.
  // False (logged) when the socket cannot be made or bound.
  bool Init();
  // Owner's thread, before Start. Who asks: the name, device id and login that every query of
  // this scanner carries (a copy is kept).
  void SetQueryInfo(const LanAdvQueryInfo& info);
  // Owner's thread. Starts the thread, whose first query leaves at once. False when the thread
  // cannot be started.
  virtual bool Start();
  // Owner's thread. Ends the query loop and blocks until the thread has finished its current
  // broadcast (the wait between queries ends at once).
  void Stop() override;
  // The scanner thread: the query loop.
  void Run() override;
  // Any thread. The interval of the loop's next wait.
  void SetScanInterval(int interval_ms);

  // The scanner thread (slot of the socket's read event): reads one datagram and emits
  // SignalAdvMessage when it is an answer of the expected type.
  void OnReadEvent(talk_base::AsyncSocket* socket);

  // (sender, answer): an accepted answer, on the scanner thread. The sender's IP is the answer's
  // interface address when that field is not zero. Both live only during the emission.
  sigslot::signal2<const talk_base::SocketAddress&, LanAdv_Message&> SignalAdvMessage;

 private:
  std::unique_ptr<PMSocketManager> manager_;
  talk_base::SocketAddress bind_address_;
  PMSocket* socket_;  // owned; null until Init
  std::atomic<int> interval_ms_;
  std::atomic<bool> running_;
  // Set on the scanner thread when it starts with bit 0x10000 of the protocol selector; read
  // there only.
  bool accept_all_;
  LanAdvQueryInfo info_;  // written before Start, read by the scanner thread
};

#endif  // LANDOMAIN_PMLANSCANNER_H_
