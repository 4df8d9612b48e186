// A generic-netlink event source for tests and fuzz targets: a libnl socket that is never
// connected, whose receive hands libnl datagrams that the test queued (or a receive error), so
// that libnl's own dispatch (message walk, sequence check, valid-message callback) runs on the
// handler's thread exactly as it does for the kernel's datagrams. Each set-up step is recorded
// and may be scripted to fail.
//
// GenlMessage builds a datagram with libnl's message builders.
#ifndef TESTS_SUPPORT_GENLREPLAYSOURCE_H_
#define TESTS_SUPPORT_GENLREPLAYSOURCE_H_

#include <netlink/attr.h>
#include <netlink/errno.h>
#include <netlink/genl/genl.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/socket.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "linux/RV1126/common/GenlEventSource.h"

namespace pmtest {

// One generic-netlink message as a datagram: family |family|, command |cmd|, version 1, port and
// sequence 0, with the attributes |attrs| adds (may be empty).
std::vector<uint8_t> GenlMessage(int family,
                                 uint8_t cmd,
                                 const std::function<void(nl_msg*)>& attrs = nullptr);

class GenlReplaySource : public GenlEventSource {
 public:
  // Results of the set-up steps; 0 succeeds. A group not listed in |groups| resolves to
  // -NLE_OBJ_NOTFOUND.
  struct Script {
    int allocate = 0;
    int connect = 0;
    std::map<std::string, int> groups;  // "family/group" -> id, or a negative code
    int memberships = 0;
    int callback = 0;
  };

  explicit GenlReplaySource(const Script& script);
  ~GenlReplaySource() override;

  int Allocate() override;
  int Connect() override;
  int ResolveGroup(const char* family, const char* group) override;
  void DisableSequenceCheck() override;
  int AddMemberships(const std::vector<int>& groups) override;
  int SetValidCallback(nl_recvmsg_msg_cb_t callback, void* arg) override;
  // Waits for a queued datagram or error, or Wake, and hands it to libnl's receive.
  int Receive() override;
  void Wake() override;
  void Free() override;

  // Queues |datagram| and blocks until the handler's receive has dispatched it (at most |ms|);
  // false on time-out.
  bool Deliver(const std::vector<uint8_t>& datagram, int ms = 30000);
  // As Deliver, for a receive that fails with |code| (negative libnl code).
  bool DeliverError(int code, int ms = 30000);

  // Queues |datagram| without waiting: a Receive on the calling thread dispatches it.
  void Push(const std::vector<uint8_t>& datagram);

  // Blocks until the step |step| has been recorded (at most |ms|).
  bool WaitForStep(const std::string& step, int ms = 30000);
  // Blocks until the handler waits in Receive for the |n|th time (at most |ms|).
  bool WaitForReceive(int n, int ms = 30000);
  std::vector<std::string> steps();
  // The results of the receives that dispatched something, in order.
  std::vector<int> results();
  int receives();

 private:
  struct Item {
    std::vector<uint8_t> datagram;
    int error;
  };

  bool Queue(const Item& item, int ms);

  void Step(const std::string& step);

  // libnl's receive: the current item as one datagram from the kernel (port 0), once; then
  // nothing, which ends a multipart wait.
  static int Recv(nl_sock*, sockaddr_nl* from, unsigned char** buf, ucred** creds);

  const Script script_;
  nl_sock* sk_ = nullptr;
  static thread_local GenlReplaySource* receiving_;
  // The item being received; the handler's thread only.
  Item current_;
  bool current_taken_ = false;

  std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  std::deque<Item> queue_;
  std::vector<std::string> steps_;
  std::vector<int> results_;
  size_t queued_ = 0;  // items ever queued
  int receives_ = 0;
  bool woken_ = false;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_GENLREPLAYSOURCE_H_
