/*
 * Holds a copy of one member's record, a hub pointer that the group sets and takes (never freed
 * here), and a counted reference on the member's authentication channel.
 */
#include "LanDomain/UnicastGroupMember.h"

#include "LanDomain/PMLanStreamHub.h"
#include "common/PMLanStream.h"

UnicastGroupMember::UnicastGroupMember(const BelongingsRecord& record)
    : record_(record), hub_(NULL), auth_channel_(NULL), failed_(false) {}

UnicastGroupMember::~UnicastGroupMember() {
  SetAuthChannel(NULL);
}

PMLanStreamHub* UnicastGroupMember::TakeHub() {
  PMLanStreamHub* hub = hub_;
  hub_ = NULL;
  return hub;
}

void UnicastGroupMember::SetHub(PMLanStreamHub* hub) {
  hub_ = hub;
}

void UnicastGroupMember::SetAuthChannel(PMLanStream* channel) {
  // AddRef comes before the old Release, so passing in the channel already held never drops its
  // count to zero in between.
  if (channel)
    channel->AddRef();
  PMLanStream* old = auth_channel_;
  auth_channel_ = channel;
  if (old)
    old->Release();
}
