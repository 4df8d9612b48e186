// The stream hub that a unicast group's channel set-up returns: it hands out, per stream type,
// one fan-out stream over that type's channel of every member.
#ifndef LANDOMAIN_PMLANUNICASTSTREAMHUB_H_
#define LANDOMAIN_PMLANUNICASTSTREAMHUB_H_

#include <map>

#include "base/sigslot.h"
#include "common/PMStream.h"

class PMLanUnicastGroup;
class PMLanUnicastStream;

// Made, used and freed on the group's thread; takes no lock. Fan-out streams stay the hub's
// (callers must not delete them) until ReturnConnectedStream or the hub's end. The hub uses the
// group's member hubs, so it must come back (Dispose) while the group lives.
class PMLanUnicastStreamHub : public PMStreamHub, public sigslot::has_slots<> {
 public:
  // |group| (not owned) made the hub and is its owner handle.
  explicit PMLanUnicastStreamHub(PMLanUnicastGroup* group);
  // Deletes every fan-out stream it made (not the member streams behind them).
  ~PMLanUnicastStreamHub() override;

  // Hands the hub back to the group (ReturnStreamHub), which frees it: not used afterwards.
  void Dispose() override;
  // Never blocks. The fan-out stream of |type| (0x800 is looked up as 0x80, 0x1000 as 2, and
  // the stream is kept under that type): the one made before, or a new one over the members'
  // streams of the type; null when no member has one.
  PMStream* GetStream(PMStreamTypeFlag type) override;
  // Deletes |stream| if it is one of the hub's fan-out streams; otherwise nothing.
  void ReturnConnectedStream(PMStream* stream) override;
  // Closes every fan-out stream, and so every member stream behind them; they stay the hub's.
  void CloseAll() override;

 private:
  PMLanUnicastGroup* const group_;
  std::map<PMStreamTypeFlag, PMLanUnicastStream*> cache_;  // owned
};

#endif  // LANDOMAIN_PMLANUNICASTSTREAMHUB_H_
