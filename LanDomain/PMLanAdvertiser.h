// The answering side of LAN discovery: a thread that answers the UDP discovery queries of other
// devices, advertises this device on every subnet when it has been quiet for a while, and answers
// TCP discovery probes for the peer reception.
//
// Every answer and advert goes out as a directed broadcast on every IPv4 interface to the
// answer port, each copy stamped with its interface's address, never back to the asker: peers
// listen for them there and take the stamp as this device's address.
//
// Threads: the owner (the peer reception, on the broker's thread) makes the advertiser, calls
// Init, SetOwnerDomain, SetProcessEvent and Start, later Stop, and destroys it. The advertiser
// thread "PMLanAdvertiser" reads the queries, answers them and sends the adverts. OnDirectProbe
// runs on its caller's thread (the reception thread). The process flag and the owner domain are
// atomic; the owner domain's login, the player's board and the configuration are read through
// their own locks for every answer.
#ifndef LANDOMAIN_PMLANADVERTISER_H_
#define LANDOMAIN_PMLANADVERTISER_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "LanDomain/LanAdvAnswer.h"
#include "LanDomain/LanAdv_Message.h"
#include "base/sigslot.h"
#include "base/socketaddress.h"
#include "base/thread.h"

class PMLiveDomain;
class PMSocket;
class PMSocketManager;
struct PMPacketHeader;
namespace talk_base {
class AsyncSocket;
}

// The advertiser thread's turn: how long it serves queries before it looks at the advert clock,
// and the silence after which it advertises, in milliseconds of the system tick.
const int kPMLanAdvertiserTurnMs = 3000;
const uint32_t kPMLanAdvertiseAfterMs = 5000;

class PMLanAdvertiser : public talk_base::Thread,
                        public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // Owner's thread. Makes the advertiser's socket server and names the thread; queries are read
  // on |query_port| of every local address, and every answer names |reception_port| as this
  // device's probe and authentication port. No socket, not running, not answering.
  PMLanAdvertiser(int query_port, int reception_port);
  // Owner's thread. Stops the thread, then shuts the socket down and deletes it and the socket
  // server.
  ~PMLanAdvertiser() override;

  // Owner's thread, before Start. Opens the UDP socket on the query port with address reuse,
  // served by the advertiser's thread, and reads the hardware address of wlan0 (zeros when it
  // cannot be read). False (logged) when the socket cannot be made or bound.
  bool Init();
  // Owner's thread, before Start. The domain whose login queries and probes must present; its
  // login is read at each query (null, or a domain without a login: nothing is answered).
  void SetOwnerDomain(PMLiveDomain* domain);
  // Any thread; never blocks. Queries are answered only while the flag is set; adverts do not
  // look at it.
  void SetProcessEvent(bool flag);
  // Owner's thread. Ends the loop and blocks until the thread has finished its current answer
  // or advert, then clears the process flag.
  void Stop() override;
  // The advertiser thread: serves queries in turns of kPMLanAdvertiserTurnMs and, after each
  // turn, advertises when quiet (AdvertiseWhenQuiet).
  void Run() override;

  // The advertiser thread (slot of the socket's read event): reads one datagram and, when it is
  // a query of the configured generation, hands it to OnAdvertise with the asker's address at
  // the answer port.
  void OnReadEvent(talk_base::AsyncSocket* socket);
  // The advertiser thread. Answers |query| when the process flag is set, it is not this
  // device's own query, the owner's login user name is not empty and the query carries that
  // user name and the SHA-1 digest of the login password; the answer is extended when the query
  // asks for it and goes to the port of |reply_address| on every interface. Restarts the advert
  // clock whenever an answer was sent or tried.
  void OnAdvertise(talk_base::AsyncSocket* socket,
                   LanAdv_Message& query,
                   const talk_base::SocketAddress& reply_address);
  // The advertiser thread. Broadcasts one advert (the extended answer) to the answer port on
  // every interface, whatever the flag and the login, and restarts the advert clock.
  void AdvertiseSelf();
  // The advertiser thread (or, before Start, the owner's). Advertises when the system tick has
  // moved on more than kPMLanAdvertiseAfterMs since the last answer or advert.
  void AdvertiseWhenQuiet();

  // The caller's thread (the reception thread); blocks only for the hashing. Answers one TCP
  // probe: |body_len| bytes at |body| (only read) must be the XML challenge, carrying this
  // device's login user name and its password in plain text or as its MD5 text, and not this
  // device's own name. Then |*reply| receives the XML response in a block allocated with malloc
  // (the caller frees it), |reply_len| its length, and |header| type 14 and that length;
  // otherwise |*reply| is null and |reply_len| 0, and |header| is left alone.
  void OnDirectProbe(PMPacketHeader& header,
                     unsigned char* body,
                     int body_len,
                     unsigned char** reply,
                     int& reply_len);

  // Who answers now: the player's board, the configuration's flags, the reception port, the
  // protocol version and the hardware address read by Init. Any thread; blocks only for the
  // board's and the configuration's locks.
  LanAdvAnswerInfo AnswerInfo() const;

 private:
  // Whether the owner's login user name is set and equals the 60 bytes at offset 68 of
  // |message|; |password| receives the login password.
  bool UserMatches(const LanAdv_Message& message, std::string* password) const;
  static bool IsOwnMessage(const LanAdv_Message& message);

  std::unique_ptr<PMSocketManager> manager_;
  talk_base::SocketAddress local_address_;
  PMSocket* socket_;  // owned; null until Init
  const int reception_port_;
  std::atomic<bool> process_;
  std::atomic<PMLiveDomain*> owner_;     // not owned
  uint8_t mac_[LANADV_ANSWER_MAC_SIZE];  // written by Init before the thread starts
  // When the last answer or advert went out; the advertiser thread's (the owner's before Start).
  uint32_t last_advert_;
};

#endif  // LANDOMAIN_PMLANADVERTISER_H_
