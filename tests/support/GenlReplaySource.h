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
#include <stdlib.h>
#include <string.h>

#include <chrono>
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
inline std::vector<uint8_t> GenlMessage(int family,
                                        uint8_t cmd,
                                        const std::function<void(nl_msg*)>& attrs = nullptr) {
  nl_msg* msg = nlmsg_alloc();
  genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, 0, cmd, 1);
  if (attrs)
    attrs(msg);
  const nlmsghdr* header = nlmsg_hdr(msg);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(header);
  std::vector<uint8_t> datagram(bytes, bytes + header->nlmsg_len);
  nlmsg_free(msg);
  return datagram;
}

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

  explicit GenlReplaySource(const Script& script) : script_(script) {}
  ~GenlReplaySource() override { Free(); }

  int Allocate() override {
    Step("allocate");
    Free();
    if (script_.allocate < 0)
      return script_.allocate;
    sk_ = nl_socket_alloc();
    if (!sk_)
      return -NLE_NOMEM;
    nl_cb* cb = nl_socket_get_cb(sk_);
    nl_cb_overwrite_recv(cb, &GenlReplaySource::Recv);
    nl_cb_put(cb);
    return 0;
  }
  int Connect() override {
    Step("connect");
    return script_.connect;
  }
  int ResolveGroup(const char* family, const char* group) override {
    const std::string key = std::string(family) + "/" + group;
    Step("resolve " + key);
    const auto it = script_.groups.find(key);
    return it == script_.groups.end() ? -NLE_OBJ_NOTFOUND : it->second;
  }
  void DisableSequenceCheck() override {
    Step("sequence check off");
    nl_socket_disable_seq_check(sk_);
  }
  int AddMemberships(const std::vector<int>& groups) override {
    std::string step = "join";
    for (int g : groups)
      step += " " + std::to_string(g);
    Step(step);
    return script_.memberships;
  }
  int SetValidCallback(nl_recvmsg_msg_cb_t callback, void* arg) override {
    Step("callback");
    if (script_.callback < 0)
      return script_.callback;
    return nl_socket_modify_cb(sk_, NL_CB_VALID, NL_CB_CUSTOM, callback, arg);
  }
  // Waits for a queued datagram or error, or Wake, and hands it to libnl's receive.
  int Receive() override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++receives_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return woken_ || !queue_.empty(); });
    if (queue_.empty())
      return -NLE_AGAIN;
    current_ = queue_.front();
    current_taken_ = false;
    queue_.pop_front();
    lock.unlock();
    receiving_ = this;
    const int rc = nl_recvmsgs_default(sk_);
    receiving_ = nullptr;
    lock.lock();
    results_.push_back(rc);
    changed_.notify_all();
    return rc;
  }
  void Wake() override {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    changed_.notify_all();
  }
  void Free() override {
    if (sk_) {
      Step("free");
      nl_socket_free(sk_);
      sk_ = nullptr;
    }
  }

  // Queues |datagram| and blocks until the handler's receive has dispatched it (at most |ms|);
  // false on time-out.
  bool Deliver(const std::vector<uint8_t>& datagram, int ms = 30000) {
    return Queue(Item{datagram, 0}, ms);
  }
  // As Deliver, for a receive that fails with |code| (negative libnl code).
  bool DeliverError(int code, int ms = 30000) { return Queue(Item{{}, code}, ms); }

  // Queues |datagram| without waiting: a Receive on the calling thread dispatches it.
  void Push(const std::vector<uint8_t>& datagram) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++queued_;
    queue_.push_back(Item{datagram, 0});
    changed_.notify_all();
  }

  // Blocks until the step |step| has been recorded (at most |ms|).
  bool WaitForStep(const std::string& step, int ms = 30000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const std::string& s : steps_)
        if (s == step)
          return true;
      return false;
    });
  }
  // Blocks until the handler waits in Receive for the |n|th time (at most |ms|).
  bool WaitForReceive(int n, int ms = 30000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return receives_ >= n; });
  }
  std::vector<std::string> steps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return steps_;
  }
  // The results of the receives that dispatched something, in order.
  std::vector<int> results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }
  int receives() {
    std::lock_guard<std::mutex> lock(mutex_);
    return receives_;
  }

 private:
  struct Item {
    std::vector<uint8_t> datagram;
    int error;
  };

  bool Queue(const Item& item, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t ticket = ++queued_;
    queue_.push_back(item);
    changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return results_.size() >= ticket; });
  }

  void Step(const std::string& step) {
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(step);
    changed_.notify_all();
  }

  // libnl's receive: the current item as one datagram from the kernel (port 0), once; then
  // nothing, which ends a multipart wait.
  static int Recv(nl_sock*, sockaddr_nl* from, unsigned char** buf, ucred** creds) {
    GenlReplaySource* self = receiving_;
    memset(from, 0, sizeof(*from));
    from->nl_family = AF_NETLINK;
    *creds = nullptr;
    *buf = nullptr;
    if (!self || self->current_taken_)
      return 0;
    self->current_taken_ = true;
    if (self->current_.error < 0)
      return self->current_.error;
    // libnl frees the buffer only after a receive of at least one byte.
    const size_t size = self->current_.datagram.size();
    if (size == 0)
      return 0;
    *buf = static_cast<unsigned char*>(malloc(size));
    if (!*buf)
      return -NLE_NOMEM;
    memcpy(*buf, self->current_.datagram.data(), size);
    return static_cast<int>(size);
  }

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

inline thread_local GenlReplaySource* GenlReplaySource::receiving_ = nullptr;

}  // namespace pmtest

#endif  // TESTS_SUPPORT_GENLREPLAYSOURCE_H_
