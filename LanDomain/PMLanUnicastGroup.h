// A unicast group: several peers of one LAN domain handled as one session. The same channels
// are opened to every member, and each stream type is offered as one fan-out stream that goes
// to all members. Members' channels are plain TCP connections beside the member's port (port
// + 1, audio port + 2), without a channel creator, acceptor token or message transporter.
#ifndef LANDOMAIN_PMLANUNICASTGROUP_H_
#define LANDOMAIN_PMLANUNICASTGROUP_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "LanDomain/PMLanUnicastStream.h"
#include "RERireza/BelongingsRecord.h"
#include "RERireza/PMLiveDomainGroup.h"
#include "base/sigslot.h"

class PMLanStream;
class PMLanStreamHub;
class UnicastGroupMember;

// The group's name for PMLiveDomain::NewGroup.
#define PM_LANDOMAIN_GROUP_UNICAST "PM_LanDomain_Group_Unicast"

// Made, used and deleted on one thread (the one that runs the player's broadcast road); takes
// no lock. A member that cannot be reached for authentication or channel set-up is marked
// failed and left out; the group fails only when no member succeeds.
//
// Ownership: the group owns its members, their hubs and their references on their
// authentication channels. A member hub that is replaced (a later SetupChannels) or whose
// member is removed is freed once no fan-out hub that may use it is out; every fan-out hub
// comes back through its Dispose (ReturnStreamHub), and the group frees any still out when it
// is destroyed.
class PMLanUnicastGroup : public PMLiveDomainGroup {
 public:
  // |domain| (not owned) is the owner domain; members must have been found through it.
  explicit PMLanUnicastGroup(PMLiveDomain* domain);
  // Frees the fan-out hubs still out, the members with their hubs, and the replaced hubs.
  ~PMLanUnicastGroup() override;

  // True.
  bool Init() override;
  // Blocks while connecting, up to 15 s per member. Opens a new authentication channel to every
  // member (failed ones too), in member order, replacing the member's earlier one; a member
  // that cannot be reached is marked failed. A new fan-out stream over the opened channels,
  // owned by the caller (it holds a reference on each channel), or null when none opened.
  PMStream* GetAuthChannel() override;
  // Blocks while connecting. Sets up |wanted|'s channels for every member not marked failed, in
  // member order (SetupChannelsForEach); a member for which that fails is marked failed. A new
  // fan-out hub (give it back with Dispose), or null when no member has a hub. |obtained| ends
  // as the channels of the last member tried.
  PMStreamHub* SetupChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& obtained) override;
  // Groups do not host: null, |obtained| untouched.
  PMStreamHub* OpenHostChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& obtained) override;
  // Frees |hub| if it is a fan-out hub of this group that is still out (its fan-out streams go
  // with it); any other hub is left alone.
  void ReturnStreamHub(PMStreamHub* hub) override;
  // Keeps a member with a copy of |record| under its IP: false (nothing kept) unless the
  // record's Valid is 1, its IP is not a member yet and its Domain is the owner domain.
  bool AddMember(BelongingsRecord* record) override;
  // Removes and frees the member of |record|'s IP; false when there is none.
  bool RemoveMember(BelongingsRecord* record) override;
  // Copies the common properties (Valid 1, the owner domain, the feature id set last) into
  // |record|: true.
  bool GetCommonProperties(BelongingsRecord& record) override;
  // Takes |record|'s RequestFeature into the common properties when it is not 0: true.
  bool SetCommonProperties(BelongingsRecord& record) override;

  // Blocks up to 15 s. A new stream connected (no-delay) to |record|'s IP and Port, owned by
  // the caller, or null (logged "Connect fail").
  PMLanStream* GetPeerAuthChannel(BelongingsRecord& record);
  // Blocks while connecting (up to 2 s per channel). Opens |flags|' channels to |record|'s IP
  // in this order: HID (4), the video channels (with 1; their count from the highest of 0x80 to
  // 0x400), command in and out (8, 0x10), data in and out (0x20, 0x40) at Port + 1, audio (2)
  // at Port + 2. A new hub owned by the caller holding them, with |out| the types opened (1
  // when every video channel opened); a failed data channel ends the set-up there, with the
  // hub. Any other failure frees everything opened: null and |out| 0.
  PMLanStreamHub* SetupChannelsForEach(BelongingsRecord& record,
                                       PMStreamTypeFlag flags,
                                       PMStreamTypeFlag* out);
  // Never blocks. A new list (owned by the caller) of every member hub's stream of |type|, in
  // member order, members without a hub or stream left out; null when there is none. The
  // streams stay the member hubs'.
  PMStreamList* GetStreams(PMStreamTypeFlag type);

  // (reason, type, stream): every fan-out stream listens to it; nothing raises it.
  sigslot::signal3<int, PMStreamTypeFlag, PMStream*> SignalChannelChange;

 private:
  // Frees |hub| now, or once no fan-out hub is out.
  void RetireHub(PMLanStreamHub* hub);
  void FreeRetiredHubs();
  void DeleteMember(UnicastGroupMember* member);

  std::map<std::string, UnicastGroupMember*> members_;  // by IP; owned
  BelongingsRecord common_;
  std::set<PMStreamHub*> hubs_out_;       // fan-out hubs handed out, owned until they come back
  std::vector<PMLanStreamHub*> retired_;  // owned; freed once hubs_out_ is empty
};

#endif  // LANDOMAIN_PMLANUNICASTGROUP_H_
