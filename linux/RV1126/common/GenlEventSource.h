// Where the HDMI-bridge and Wi-Fi handlers get their generic-netlink events from: each set-up step
// and each receive of a libnl socket, as one interface. On the device it is a libnl socket
// (LibnlEventSource); tests hand the same handlers messages that libnl built and dispatches.
//
// One handler thread makes every call but Wake, which any thread may make at any time.
#ifndef LINUX_RV1126_COMMON_GENLEVENTSOURCE_H_
#define LINUX_RV1126_COMMON_GENLEVENTSOURCE_H_

#include <netlink/handlers.h>

#include <vector>

struct nl_sock;

class GenlEventSource {
 public:
  virtual ~GenlEventSource() {}

  // Each returns 0 (ResolveGroup: the group's id, not negative) or a negative libnl error code,
  // as the libnl call named in its comment does.

  // nl_socket_alloc: -NLE_NOMEM when no socket can be had. Frees a socket allocated before.
  virtual int Allocate() = 0;
  // genl_connect.
  virtual int Connect() = 0;
  // genl_ctrl_resolve_grp: the multicast group |group| of the family |family|.
  virtual int ResolveGroup(const char* family, const char* group) = 0;
  // nl_socket_disable_seq_check.
  virtual void DisableSequenceCheck() = 0;
  // nl_socket_add_memberships: joins every group of |groups|.
  virtual int AddMemberships(const std::vector<int>& groups) = 0;
  // nl_socket_modify_cb(NL_CB_VALID, NL_CB_CUSTOM): |callback| is called with |arg| for each
  // valid message that Receive dispatches, on the calling thread.
  virtual int SetValidCallback(nl_recvmsg_msg_cb_t callback, void* arg) = 0;
  // nl_recvmsgs_default, after waiting until events have arrived or Wake has been called: blocks
  // until one of them. -NLE_AGAIN when woken without events (and at once after any Wake).
  // -NLE_NOMEM when the kernel dropped events because they were not read in time (ENOBUFS).
  virtual int Receive() = 0;
  // Any thread; never blocks. Ends the wait of Receive now and makes every later one return
  // at once.
  virtual void Wake() = 0;
  // nl_socket_free; nothing when no socket is allocated.
  virtual void Free() = 0;
  // The libnl socket while allocated; null when none, or when the source has no real one.
  virtual nl_sock* socket() { return nullptr; }
};

// The device's source: a libnl socket, non-blocking once connected, waited for together with a
// wake-up pipe.
class LibnlEventSource : public GenlEventSource {
 public:
  LibnlEventSource();
  // Frees the socket and closes the pipe.
  ~LibnlEventSource() override;

  int Allocate() override;
  int Connect() override;
  int ResolveGroup(const char* family, const char* group) override;
  void DisableSequenceCheck() override;
  int AddMemberships(const std::vector<int>& groups) override;
  int SetValidCallback(nl_recvmsg_msg_cb_t callback, void* arg) override;
  int Receive() override;
  void Wake() override;
  void Free() override;
  nl_sock* socket() override { return sk_; }

 private:
  nl_sock* sk_ = nullptr;
  int wake_[2] = {-1, -1};  // a pipe: a byte in it means Wake was called
};

#endif  // LINUX_RV1126_COMMON_GENLEVENTSOURCE_H_
