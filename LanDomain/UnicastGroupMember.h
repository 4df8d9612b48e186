// One member of a unicast group: a copy of the peer's record, the stream hub of its channels,
// its authentication channel and whether a set-up step failed for it.
#ifndef LANDOMAIN_UNICASTGROUPMEMBER_H_
#define LANDOMAIN_UNICASTGROUPMEMBER_H_

#include "RERireza/BelongingsRecord.h"

class PMLanStream;
class PMLanStreamHub;

// Used on the group's thread only, like the group.
class UnicastGroupMember {
 public:
  // Keeps a copy of |record|; no hub, no channel, not failed.
  explicit UnicastGroupMember(const BelongingsRecord& record);
  // Releases the member's reference on its authentication channel. The hub must have been
  // taken (TakeHub) by the group, which decides when hubs are freed.
  ~UnicastGroupMember();
  UnicastGroupMember(const UnicastGroupMember&) = delete;
  UnicastGroupMember& operator=(const UnicastGroupMember&) = delete;

  BelongingsRecord& record() { return record_; }

  PMLanStreamHub* hub() const { return hub_; }
  // Gives the hub (null or not) to the caller and leaves none.
  PMLanStreamHub* TakeHub();
  // The member keeps |hub| (null: none). Any earlier hub must have been taken.
  void SetHub(PMLanStreamHub* hub);

  PMLanStream* auth_channel() const { return auth_channel_; }
  // The member holds a reference on |channel| (null: none) and releases the one it held:
  // a channel is deleted when its last holder releases it.
  void SetAuthChannel(PMLanStream* channel);

  bool failed() const { return failed_; }
  void set_failed() { failed_ = true; }

 private:
  BelongingsRecord record_;
  PMLanStreamHub* hub_;
  PMLanStream* auth_channel_;  // counted reference
  bool failed_;
};

#endif  // LANDOMAIN_UNICASTGROUPMEMBER_H_
