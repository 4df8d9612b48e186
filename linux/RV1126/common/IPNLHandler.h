// The address handler: a thread that follows the kernel's IPv4 address events (rtnetlink) and,
// when the Wi-Fi interface wlan0 gets an address, logs in to the paired receiver whose address is
// stored, or starts discovery of receivers when none is stored. At start, with a stored address
// and an address on wlan0 already, it logs in at once.
//
// Only messages that the kernel sent (sender port 0) are acted on: any local process can send a
// datagram to the handler's socket.
//
// An rtnetlink datagram holds messages, each 4-byte aligned:
//   offset  size  content
//   0       4     nlmsg_len: the message's length, header included
//   4       2     nlmsg_type: RTM_NEWADDR 20, RTM_DELADDR 21; NLMSG_DONE 3, NLMSG_ERROR 2
//   6       2     flags
//   8       4     sequence number
//   12      4     sender's port id
//   16      8     struct ifaddrmsg: family, prefix length, flags, scope, interface index (4)
//   24      ...   route attributes: 2-byte length (header included), 2-byte type, data, each
//                 4-byte aligned; IFA_LABEL (3) holds the interface name
#ifndef LINUX_RV1126_COMMON_IPNLHANDLER_H_
#define LINUX_RV1126_COMMON_IPNLHANDLER_H_

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/event.h"
#include "base/thread.h"
#include "linux/RV1126/common/ScreenStreamerCalls.h"

// A descriptor, as the handler's calls name it.
typedef int SOCKET;

// Made, started, stopped and destroyed by one owning thread (the program's entry); Run runs on
// the handler's own thread, which blocks in the controller's Login while a login is carried out.
class IPNLHandler : public talk_base::Thread {
 public:
  // |streamer| (not owned) must outlive the thread; it becomes m_Streamer.
  explicit IPNLHandler(ScreenStreamerCalls* streamer);
  // Stops the thread.
  ~IPNLHandler() override;

  // The handler's thread: the start-up login, then the address events until Stop.
  void Run() override;
  // Owning thread. Ends the wait for events and blocks until Run has returned: at once, unless
  // the thread is inside the controller's Login, which it finishes first. The handler is not
  // started again afterwards.
  void Stop() override;

  // Any thread. Blocks until the thread listens for address events (or found that it cannot) or
  // |cms| ms have passed (-1: no limit); false on time-out.
  bool WaitUntilListening(int cms);
  // Any thread, while the thread listens: the port id the kernel gave the handler's socket;
  // 0 when it has none.
  uint32_t PortId();

  // The controller of the handler made last; msg_handler's controller on the device.
  static ScreenStreamerCalls* m_Streamer;

 private:
  std::atomic<int> m_Socket;  // the rtnetlink socket; -1 when it is not open
  std::atomic<bool> stop_;
  int wake_[2];                 // a pipe: a byte in it ends the wait for events
  talk_base::Event listening_;  // manual reset: set once the socket is open or has failed
};

// Any thread; never blocks. A non-blocking rtnetlink socket bound to the IPv4 address events
// (RTMGRP_IPV4_IFADDR) with a port id the kernel chooses; -1 when it cannot be had (logged when
// the bind failed).
SOCKET open_netlink();

// A message handler of read_netlink: the controller, the sender's address and one message.
typedef int (*NetlinkMessageHandler)(ScreenStreamerCalls*, sockaddr_nl*, nlmsghdr*);

// The handler's thread (any thread with a socket of its own). One receive of at most 4096 bytes
// from |sock| and the walk of its messages (DispatchNetlinkDatagram). Never blocks on a
// non-blocking socket. Returns 0 (nothing waiting: EAGAIN, too), -1 when the walk met an error
// message, or the negative result of a receive that failed (logged).
int read_netlink(SOCKET sock, ScreenStreamerCalls* streamer, NetlinkMessageHandler handler);

// Any thread. Walks the messages of the datagram |data| (|size| bytes, 4-byte aligned, read
// only) from |sender| and hands each to |handler| with |streamer|: stops when fewer than 16 bytes
// remain, at a length below 16 or beyond the datagram, and at NLMSG_DONE. Returns -1 at
// NLMSG_ERROR (the rest of the datagram is dropped), else 0.
int DispatchNetlinkDatagram(const void* data,
                            size_t size,
                            sockaddr_nl* sender,
                            ScreenStreamerCalls* streamer,
                            NetlinkMessageHandler handler);

// The handler's thread. Acts on one message from |sender|: RTM_NEWADDR on wlan0 logs in to the
// stored receiver through |streamer| (blocking until the login is done) or starts discovery;
// RTM_DELADDR is logged. Ignores messages not sent by the kernel and messages too short for the
// address record. Returns 0.
int msg_handler(ScreenStreamerCalls* streamer, sockaddr_nl* sender, nlmsghdr* msg);

// Any thread. Clears nothing: stores into |tb| (max + 1 entries) the address of each attribute
// of the |len| bytes from |rta| whose type is at most |max|, later ones replacing earlier ones;
// stops at an attribute shorter than its header or longer than what remains.
void parse_rtattr(rtattr* tb[], int max, rtattr* rta, int len);

#endif  // LINUX_RV1126_COMMON_IPNLHANDLER_H_
