/*
 * Keeps a unicast group's members by IP, opens the same channels to each, and offers them as
 * fan-out streams and hubs. GetAuthChannel and SetupChannels connect member by member and mark
 * members that fail. What opened is wrapped in a PMLanUnicastStream or a PMLanUnicastStreamHub. A
 * member hub that is replaced, or whose member is removed, waits in retired_ while any fan-out hub
 * is in hubs_out_. It is freed once the last fan-out hub returns through ReturnStreamHub, or when
 * the group is destroyed.
 */
#include "LanDomain/PMLanUnicastGroup.h"

#include "LanDomain/LanPeerConnect.h"
#include "LanDomain/PMLanStreamHub.h"
#include "LanDomain/PMLanUnicastStreamHub.h"
#include "LanDomain/UnicastGroupMember.h"
#include "base/logging.h"
#include "base/socketaddress.h"
#include "common/PMLanStream.h"
#include "common/PMSystemTick.h"

namespace {

// The signature text of SetupChannelsForEach, used as the prefix of its failure log lines.
const char kSetupChannelsForEach[] =
    "PMLanStreamHub* PMLanUnicastGroup::SetupChannelsForEach(BelongingsRecord&, "
    "PMStreamTypeFlag, PMStreamTypeFlag*)";

// The default connect time-out of a stream, in seconds.
const int kAuthConnectSeconds = 15;

// A short pause between the groups of channels, so that the member takes them in order.
void PauseBetweenChannels() {
  PMDelay(1);
}

}  // namespace

// GetCommonProperties copies these out; only RequestFeature changes later.
PMLanUnicastGroup::PMLanUnicastGroup(PMLiveDomain* domain) : PMLiveDomainGroup(domain) {
  common_.Valid = 1;
  common_.Domain = domain;
  common_.RequestFeature = 0;
}

PMLanUnicastGroup::~PMLanUnicastGroup() {
  // The fan-out hubs first: their streams use the member hubs.
  for (PMStreamHub* hub : hubs_out_)
    delete hub;
  // With hubs_out_ cleared first, RetireHub frees each member hub at once. retired_ then holds
  // only hubs retired earlier, and those are freed last.
  hubs_out_.clear();
  for (auto& entry : members_)
    DeleteMember(entry.second);
  members_.clear();
  FreeRetiredHubs();
}

bool PMLanUnicastGroup::Init() {
  return true;
}

PMStream* PMLanUnicastGroup::GetAuthChannel() {
  PMStreamList* channels = new PMStreamList;
  for (auto& entry : members_) {
    UnicastGroupMember* member = entry.second;
    // Every member is tried, failed ones too, and the member's channel is replaced even by null.
    PMLanStream* channel = GetPeerAuthChannel(member->record());
    member->SetAuthChannel(channel);
    if (!channel) {
      member->set_failed();
      continue;
    }
    channels->push_back(channel);
  }
  // With no channel opened, the empty list is freed; otherwise the list goes to the new fan-out
  // stream.
  if (channels->empty()) {
    delete channels;
    return NULL;
  }
  return new PMLanUnicastStream(channels, true);
}

PMLanStream* PMLanUnicastGroup::GetPeerAuthChannel(BelongingsRecord& record) {
  // A member that cannot be reached must fail here, not at the first write of the fan-out.
  PMLanStream* stream = ConnectLanPeer(
      talk_base::SocketAddress(record.IP, static_cast<int>(record.Port)), kAuthConnectSeconds, 0);
  if (!stream)
    LOG_F(LS_INFO) << "Connect fail";
  return stream;
}

PMStreamHub* PMLanUnicastGroup::SetupChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& obtained) {
  bool any = false;
  for (auto& entry : members_) {
    UnicastGroupMember* member = entry.second;
    if (member->failed())
      continue;
    // obtained is overwritten for each member tried, so it ends with the last one's channels.
    PMLanStreamHub* hub = SetupChannelsForEach(member->record(), wanted, &obtained);
    // The previous hub is retired only after the new one is built. Retiring it defers its freeing
    // while a fan-out hub may still use it.
    RetireHub(member->TakeHub());
    member->SetHub(hub);
    if (!hub)
      member->set_failed();
  }
  // This counts any member with a hub, including one skipped as failed that still has a hub from
  // an earlier call.
  for (const auto& entry : members_)
    any = any || entry.second->hub() != NULL;
  if (!any)
    return NULL;
  PMStreamHub* hub = new PMLanUnicastStreamHub(this);
  // Recorded so that RetireHub defers freeing member hubs until this hub comes back.
  hubs_out_.insert(hub);
  return hub;
}

PMLanStreamHub* PMLanUnicastGroup::SetupChannelsForEach(BelongingsRecord& record,
                                                        PMStreamTypeFlag flags,
                                                        PMStreamTypeFlag* out) {
  PMStreamTypeFlag opened = 0;
  PMLanStreamHub* hub = new PMLanStreamHub(this);
  // Example: a member at port 5000 gets its channels at 5001 and its audio at 5002.
  const talk_base::SocketAddress channels(record.IP, static_cast<int>(record.Port + 1));
  const talk_base::SocketAddress audio(record.IP, static_cast<int>(record.Port + 2));
  // Each type that opens is ORed into opened; a failure is logged with the hub's error.
  auto request = [&](PMStreamTypeFlag type, const talk_base::SocketAddress& to) {
    int error = 0;
    if (hub->RequestConnectedStream(type, to, &error)) {
      opened |= type;
      return true;
    }
    LOG(LS_ERROR) << kSetupChannelsForEach << ": "
                  << "RequestConnectedStream with error: " << error;
    return false;
  };

  bool failed = false;
  // The do/while(false) lets each stage leave with break and still reach the clean-up below.
  do {
    if ((flags & PMSTREAM_TYPE_HID) && !request(PMSTREAM_TYPE_HID, channels)) {
      failed = true;
      break;
    }
    // A failed video channel stops the video loop and marks failure, but the command, data and
    // audio requests still run. VIDEO is added only when all count channels opened.
    if (flags & PMSTREAM_TYPE_VIDEO) {
      const int count = PMVideoChannelCount(flags);
      bool all = true;
      for (int i = 0; i < count; ++i) {
        const PMStreamTypeFlag type = PMVideoChannelType(i);
        LOG(LS_INFO) << "Request stream - type : " << type;
        if (!request(type, channels)) {
          // The channels after it still follow; the member fails at the end.
          failed = true;
          all = false;
          break;
        }
      }
      if (count > 0 && all)
        opened |= PMSTREAM_TYPE_VIDEO;
    }
    PauseBetweenChannels();
    bool command_failed = false;
    for (PMStreamTypeFlag type : {PMSTREAM_TYPE_COMMAND_IN, PMSTREAM_TYPE_COMMAND_OUT}) {
      if (!(flags & type))
        continue;
      LOG(LS_INFO) << "Request stream - type : " << type;
      if (!request(type, channels)) {
        command_failed = true;
        break;
      }
    }
    // A failed command channel ends the set-up, and the hub is freed below.
    if (command_failed) {
      failed = true;
      break;
    }
    PauseBetweenChannels();
    bool data_failed = false;
    for (PMStreamTypeFlag type : {PMSTREAM_TYPE_DATA_IN, PMSTREAM_TYPE_DATA_OUT}) {
      if ((flags & type) && !request(type, channels)) {
        data_failed = true;
        break;
      }
    }
    // A data channel that cannot be opened ends the set-up with what is open, without audio.
    if (data_failed)
      break;
    PauseBetweenChannels();
    if (flags & PMSTREAM_TYPE_AUDIO) {
      LOG(LS_INFO) << "Request stream - type : " << PMSTREAM_TYPE_AUDIO;
      if (!request(PMSTREAM_TYPE_AUDIO, audio))
        failed = true;
    }
  } while (false);

  // Example: with HID and COMMAND_IN asked for and the command channel failing, the open HID
  // channel goes with the hub, and out is 0.
  if (failed) {
    delete hub;  // with every channel opened so far
    hub = NULL;
    opened = 0;
  }
  if (out)
    *out = opened;
  return hub;
}

PMStreamHub* PMLanUnicastGroup::OpenHostChannels(PMStreamTypeFlag /*wanted*/,
                                                 PMStreamTypeFlag& /*obtained*/) {
  return NULL;
}

void PMLanUnicastGroup::ReturnStreamHub(PMStreamHub* hub) {
  // erase gives 0 for a hub this group did not hand out or that already came back, so that hub is
  // left alone.
  if (!hub || hubs_out_.erase(hub) == 0)
    return;
  delete hub;
  // With the last fan-out hub back, no stream can reach a retired member hub any more.
  if (hubs_out_.empty())
    FreeRetiredHubs();
}

bool PMLanUnicastGroup::AddMember(BelongingsRecord* record) {
  // A duplicate IP is refused, so members_ keeps one member per IP.
  if (!record || record->Valid != 1 || record->Domain != GetOwnerDomain() ||
      members_.count(record->IP))
    return false;
  members_[record->IP] = new UnicastGroupMember(*record);
  return true;
}

bool PMLanUnicastGroup::RemoveMember(BelongingsRecord* record) {
  if (!record)
    return false;
  auto it = members_.find(record->IP);
  if (it == members_.end())
    return false;
  // The member's hub is retired, not freed, while fan-out hubs are out.
  DeleteMember(it->second);
  members_.erase(it);
  return true;
}

bool PMLanUnicastGroup::GetCommonProperties(BelongingsRecord& record) {
  record = common_;
  return true;
}

bool PMLanUnicastGroup::SetCommonProperties(BelongingsRecord& record) {
  // A 0 cannot clear the feature id; it leaves the current one in place.
  if (record.RequestFeature != 0)
    common_.RequestFeature = record.RequestFeature;
  return true;
}

PMStreamList* PMLanUnicastGroup::GetStreams(PMStreamTypeFlag type) {
  PMStreamList* streams = NULL;
  for (const auto& entry : members_) {
    PMLanStreamHub* hub = entry.second->hub();
    PMStream* stream = hub ? hub->GetStream(type) : NULL;
    if (!stream)
      continue;
    // The list is made at the first stream found, so null means no member has a stream of this
    // type.
    if (!streams)
      streams = new PMStreamList;
    streams->push_back(stream);
  }
  return streams;
}

void PMLanUnicastGroup::RetireHub(PMLanStreamHub* hub) {
  if (!hub)
    return;
  // While a fan-out hub is out, its streams may use this member hub, so the hub waits in retired_.
  if (hubs_out_.empty())
    delete hub;
  else
    retired_.push_back(hub);
}

void PMLanUnicastGroup::FreeRetiredHubs() {
  for (PMLanStreamHub* hub : retired_)
    delete hub;
  retired_.clear();
}

void PMLanUnicastGroup::DeleteMember(UnicastGroupMember* member) {
  RetireHub(member->TakeHub());
  delete member;
}
