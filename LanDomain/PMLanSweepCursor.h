// Which host of the subnet sweep a prober takes next. Every network is swept as the 254 hosts
// 1 to 254 of its first three octets, whatever its prefix length; this device's own host and
// host 255 are never probed. The initial fill starts the pool from both ends of the first
// network (at most 16 passes: 1 to 16 and 254 down to 239), then each prober that comes free
// takes the next host, alternately from the bottom and from the top of what remains, so the
// sweep closes in from both ends of each network before it moves to the next.
//
// A plain value owned by the sweep tracer's thread: no lock, never blocks.
#ifndef LANDOMAIN_PMLANSWEEPCURSOR_H_
#define LANDOMAIN_PMLANSWEEPCURSOR_H_

#include <string>
#include <vector>

#include "base/network.h"

// One network to sweep: the text of its first three octets with the trailing dot
// ("192.168.1."), and the last octet of this device's address in it.
struct PMLanSweepNetwork {
  std::string prefix;
  int own_host;
  std::string description;  // for log lines
};

class PMLanSweepCursor {
 public:
  // What a prober that came free does next.
  enum Step {
    kProbe,      // probe the host given
    kIdle,       // it met this device's own host: it stays idle
    kExhausted,  // the last network is used up: it stays idle until the sweep ends
  };

  PMLanSweepCursor();

  // The networks to sweep from an enumeration, in sweep order: networks with prefix length 0
  // are left out, a network whose first three octets an earlier one gave is swept once, and a
  // network whose third octet is 59 goes to the front. Each network's description is logged.
  static std::vector<PMLanSweepNetwork> SweepNetworks(const talk_base::NetworkList& networks);

  // Starts a sweep of |networks| (not empty) at the first network and returns the hosts of the
  // initial fill, in the order their probers start.
  std::vector<std::string> Start(const std::vector<PMLanSweepNetwork>& networks);
  // The hand-over for a prober that came free: kProbe with the dotted host in |host|, kIdle, or
  // kExhausted once every network is used up (and from then on).
  Step Next(std::string* host);
  // Whether every host of every network has been handed out.
  bool exhausted() const { return index_ >= networks_.size(); }

 private:
  void Enter(size_t index);
  std::string Host(int octet) const;

  std::vector<PMLanSweepNetwork> networks_;
  size_t index_;
  int low_;   // the next host from the bottom
  int high_;  // the lowest host already handed out from the top: low_ to high_ - 1 remain
  bool next_low_;
};

#endif  // LANDOMAIN_PMLANSWEEPCURSOR_H_
