/*
 * Hands out the dotted IPv4 hosts of a subnet sweep, one network at a time. SweepNetworks turns an
 * enumeration into an ordered list of distinct three-octet prefixes. Start takes that list, enters
 * the first network and returns a batch taken from both ends. Each later Next continues from the
 * same low_ and high_ bounds, alternating ends by next_low_, and enters the next network once the
 * bounds meet. Before Start, networks_ is empty, so Next reports kExhausted.
 */
#include "LanDomain/PMLanSweepCursor.h"

#include <arpa/inet.h>

#include <algorithm>

#include "base/logging.h"

namespace {

// Passes of the initial fill: up to two probers each.
const int kInitialPasses = 16;
const int kFirstHost = 1;
const int kPastLastHost = 255;

std::string Dotted(uint32 host_order) {
  char text[INET_ADDRSTRLEN] = {0};
  const in_addr a = {htonl(host_order)};
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

// The text up to and including the last dot: "192.168.1." for 192.168.1.0.
std::string ThreeOctets(uint32 host_order) {
  const std::string text = Dotted(host_order);
  return text.substr(0, text.rfind('.') + 1);
}

}  // namespace

PMLanSweepCursor::PMLanSweepCursor()
    : index_(0), low_(kFirstHost), high_(kPastLastHost), next_low_(true) {}

std::vector<PMLanSweepNetwork> PMLanSweepCursor::SweepNetworks(
    const talk_base::NetworkList& networks) {
  std::vector<PMLanSweepNetwork> list;
  std::vector<std::string> seen;
  for (const talk_base::Network* network : networks) {
    LOG(LS_INFO) << network->ToString();
    if (network->prefix_length() == 0)
      continue;
    PMLanSweepNetwork entry;
    entry.prefix = ThreeOctets(network->prefix());
    if (std::find(seen.begin(), seen.end(), entry.prefix) != seen.end())
      continue;
    seen.push_back(entry.prefix);
    entry.own_host = static_cast<int>(network->ip() & 0xff);
    entry.description = network->ToString();
    // The third octet alone, between the second and the third dot.
    const size_t second_dot = entry.prefix.find('.', entry.prefix.find('.') + 1);
    // second_dot is the dot before the third octet, so ".59." matches only a third octet of
    // exactly 59: "10.1.59." matches at index 4, "10.1.159." does not. Each match goes to the
    // front, so several such networks end up in reverse enumeration order.
    if (entry.prefix.compare(second_dot, 4, ".59.") == 0)
      list.insert(list.begin(), entry);
    else
      list.push_back(entry);
  }
  return list;
}

std::vector<std::string> PMLanSweepCursor::Start(const std::vector<PMLanSweepNetwork>& networks) {
  networks_ = networks;
  Enter(0);
  next_low_ = true;
  std::vector<std::string> hosts;
  if (exhausted())
    return hosts;
  const int own = networks_[index_].own_host;
  // Each pass takes one host from the bottom and, if any remain, one from the top. A pass that
  // meets own_host at the bottom is used up without a host. With own_host 100, the 16 passes give
  // 1 to 16 and 254 down to 239, leaving low_ 17 and high_ 239.
  for (int pass = 0; pass < kInitialPasses && low_ < high_; ++pass) {
    if (low_ == own) {
      ++low_;
      continue;
    }
    hosts.push_back(Host(low_));
    ++low_;
    if (low_ < high_) {
      --high_;
      if (high_ != own)
        hosts.push_back(Host(high_));
    }
  }
  return hosts;
}

PMLanSweepCursor::Step PMLanSweepCursor::Next(std::string* host) {
  if (exhausted())
    return kExhausted;
  // A newly entered network starts from whichever end next_low_ names, not always the bottom.
  if (low_ >= high_) {
    Enter(index_ + 1);
    if (exhausted())
      return kExhausted;
  }
  const int own = networks_[index_].own_host;
  // From low_ 17 and high_ 239, a bottom turn gives 17 and a top turn gives 238. Meeting own_host
  // still moves the bound, so that host is passed over with kIdle.
  if (next_low_) {
    next_low_ = false;
    if (low_ == own) {
      ++low_;
      return kIdle;
    }
    *host = Host(low_);
    ++low_;
    return kProbe;
  }
  next_low_ = true;
  --high_;
  if (high_ == own)
    return kIdle;
  *host = Host(high_);
  return kProbe;
}

void PMLanSweepCursor::Enter(size_t index) {
  index_ = index;
  low_ = kFirstHost;
  high_ = kPastLastHost;
}

std::string PMLanSweepCursor::Host(int octet) const {
  return networks_[index_].prefix + std::to_string(octet);
}
