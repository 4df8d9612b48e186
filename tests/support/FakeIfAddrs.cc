/*
 * Builds a fixed interface list from FakeIfEntry records and installs static Get and Free as the
 * interface-list calls while the object lives. A static pointer to the object lets those calls
 * reach its list, its failure flag and its counters. The names, addresses and nodes sit in deques,
 * so the pointers between them stay valid while the lists grow.
 */
#include "tests/support/FakeIfAddrs.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "base/ifaddrscalls.h"

namespace pmtest {

FakeIfAddrs* FakeIfAddrs::current_ = nullptr;

FakeIfAddrs::FakeIfAddrs(const std::vector<FakeIfEntry>& entries, bool fail) : fail_(fail) {
  for (const FakeIfEntry& e : entries) {
    names_.push_back(e.name);
    nodes_.emplace_back();
    ifaddrs& node = nodes_.back();
    node = ifaddrs();
    // ifa_name points into the string just pushed onto the deque, which stays where it is when
    // more names follow.
    node.ifa_name = &names_.back()[0];
    node.ifa_flags = e.flags;
    node.ifa_addr = Sockaddr(e.address);
    node.ifa_netmask = Sockaddr(e.netmask);
  }
  // The nodes are linked only once all of them exist; the last node's ifa_next stays null from its
  // value-initialisation.
  for (size_t i = 0; i + 1 < nodes_.size(); ++i)
    nodes_[i].ifa_next = &nodes_[i + 1];
  current_ = this;
  // A static table outlives every FakeIfAddrs, so the pointer handed to SetIfAddrsCalls is always
  // valid.
  static const talk_base::IfAddrsCalls calls = {&Get, &Free};
  talk_base::SetIfAddrsCalls(&calls);
}

FakeIfAddrs::~FakeIfAddrs() {
  talk_base::SetIfAddrsCalls(nullptr);
  current_ = nullptr;
}

sockaddr* FakeIfAddrs::Sockaddr(const std::string& text) {
  // Empty text gives a null address or netmask.
  if (text.empty())
    return nullptr;
  addresses_.emplace_back();
  sockaddr_storage& storage = addresses_.back();
  storage = sockaddr_storage();
  if (text == "v6") {
    storage.ss_family = AF_INET6;
  } else if (text == "packet") {
    storage.ss_family = AF_PACKET;
  } else {
    sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, text.c_str(), &in->sin_addr);
  }
  return reinterpret_cast<sockaddr*>(&storage);
}

int FakeIfAddrs::Get(ifaddrs** list) {
  ++current_->gets_;
  if (current_->fail_)
    return -1;
  *list = current_->nodes_.empty() ? nullptr : &current_->nodes_[0];
  return 0;
}

// Free only counts; the nodes belong to the object.
void FakeIfAddrs::Free(ifaddrs*) {
  ++current_->frees_;
}

}  // namespace pmtest
