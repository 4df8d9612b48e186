/*
 * Lets a test drive a handler's netlink loop from outside. Set-up calls record steps and return
 * scripted results. Deliver and Push queue items, and Receive on the handler's thread takes one
 * item and runs libnl's dispatch, whose receive hook Recv reaches the source through the
 * thread-local receiving_. Steps, results and receive counts are kept under one mutex and
 * announced on one condition, so a test can wait for any of them.
 */
#include "tests/support/GenlReplaySource.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>

namespace pmtest {

std::vector<uint8_t> GenlMessage(int family,
                                 uint8_t cmd,
                                 const std::function<void(nl_msg*)>& attrs) {
  nl_msg* msg = nlmsg_alloc();
  genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, 0, cmd, 1);
  if (attrs)
    attrs(msg);
  const nlmsghdr* header = nlmsg_hdr(msg);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(header);
  // nlmsg_len covers header and payload, so the copy holds the whole message before the libnl
  // message is freed.
  std::vector<uint8_t> datagram(bytes, bytes + header->nlmsg_len);
  nlmsg_free(msg);
  return datagram;
}

// Recv is a static libnl hook with no user argument, so Receive sets this around its dispatch to
// tell Recv which source is receiving.
thread_local GenlReplaySource* GenlReplaySource::receiving_ = nullptr;

GenlReplaySource::GenlReplaySource(const Script& script) : script_(script) {}

GenlReplaySource::~GenlReplaySource() {
  Free();
}

int GenlReplaySource::Allocate() {
  Step("allocate");
  // Freeing first means a second Allocate leaves no earlier socket behind; a scripted failure then
  // returns with no socket at all.
  Free();
  if (script_.allocate < 0)
    return script_.allocate;
  sk_ = nl_socket_alloc();
  if (!sk_)
    return -NLE_NOMEM;
  nl_cb* cb = nl_socket_get_cb(sk_);
  // Every receive libnl makes on this socket now calls Recv instead of reading the kernel;
  // nl_cb_put drops the reference nl_socket_get_cb took.
  nl_cb_overwrite_recv(cb, &GenlReplaySource::Recv);
  nl_cb_put(cb);
  return 0;
}

int GenlReplaySource::Connect() {
  Step("connect");
  return script_.connect;
}

int GenlReplaySource::ResolveGroup(const char* family, const char* group) {
  const std::string key = std::string(family) + "/" + group;
  Step("resolve " + key);
  const auto it = script_.groups.find(key);
  return it == script_.groups.end() ? -NLE_OBJ_NOTFOUND : it->second;
}

void GenlReplaySource::DisableSequenceCheck() {
  Step("sequence check off");
  nl_socket_disable_seq_check(sk_);
}

int GenlReplaySource::AddMemberships(const std::vector<int>& groups) {
  std::string step = "join";
  for (int g : groups)
    step += " " + std::to_string(g);
  Step(step);
  return script_.memberships;
}

int GenlReplaySource::SetValidCallback(nl_recvmsg_msg_cb_t callback, void* arg) {
  Step("callback");
  if (script_.callback < 0)
    return script_.callback;
  return nl_socket_modify_cb(sk_, NL_CB_VALID, NL_CB_CUSTOM, callback, arg);
}

int GenlReplaySource::Receive() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++receives_;
  changed_.notify_all();
  // The count rises before the wait, so WaitForReceive sees the handler blocked here; woken_ is
  // never cleared, so after Wake each receive with nothing queued returns -NLE_AGAIN.
  changed_.wait(lock, [this] { return woken_ || !queue_.empty(); });
  if (queue_.empty())
    return -NLE_AGAIN;
  current_ = queue_.front();
  current_taken_ = false;
  queue_.pop_front();
  // Unlocked during dispatch so test threads can queue and read while the handler's callback runs.
  lock.unlock();
  receiving_ = this;
  const int rc = nl_recvmsgs_default(sk_);
  receiving_ = nullptr;
  lock.lock();
  // One result per dispatched item, in queue order, which Queue's ticket counts on.
  results_.push_back(rc);
  changed_.notify_all();
  return rc;
}

void GenlReplaySource::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  woken_ = true;
  changed_.notify_all();
}

void GenlReplaySource::Free() {
  if (sk_) {
    Step("free");
    nl_socket_free(sk_);
    sk_ = nullptr;
  }
}

bool GenlReplaySource::Deliver(const std::vector<uint8_t>& datagram, int ms) {
  return Queue(Item{datagram, 0}, ms);
}

bool GenlReplaySource::DeliverError(int code, int ms) {
  return Queue(Item{{}, code}, ms);
}

void GenlReplaySource::Push(const std::vector<uint8_t>& datagram) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++queued_;
  queue_.push_back(Item{datagram, 0});
  changed_.notify_all();
}

bool GenlReplaySource::WaitForStep(const std::string& step, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    for (const std::string& s : steps_)
      if (s == step)
        return true;
    return false;
  });
}

bool GenlReplaySource::WaitForReceive(int n, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return receives_ >= n; });
}

std::vector<std::string> GenlReplaySource::steps() {
  std::lock_guard<std::mutex> lock(mutex_);
  return steps_;
}

std::vector<int> GenlReplaySource::results() {
  std::lock_guard<std::mutex> lock(mutex_);
  return results_;
}

int GenlReplaySource::receives() {
  std::lock_guard<std::mutex> lock(mutex_);
  return receives_;
}

bool GenlReplaySource::Queue(const Item& item, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The ticket counts every item ever queued, this one included; items are dispatched in order,
  // each adding one result, so with two queued before it the ticket is 3 and the wait ends at the
  // third result.
  const size_t ticket = ++queued_;
  queue_.push_back(item);
  changed_.notify_all();
  return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return results_.size() >= ticket; });
}

void GenlReplaySource::Step(const std::string& step) {
  std::lock_guard<std::mutex> lock(mutex_);
  steps_.push_back(step);
  changed_.notify_all();
}

int GenlReplaySource::Recv(nl_sock*, sockaddr_nl* from, unsigned char** buf, ucred** creds) {
  GenlReplaySource* self = receiving_;
  memset(from, 0, sizeof(*from));
  from->nl_family = AF_NETLINK;
  *creds = nullptr;
  *buf = nullptr;
  // A second call for the same item hands back nothing, which ends libnl's receive loop for this
  // dispatch.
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

}  // namespace pmtest
