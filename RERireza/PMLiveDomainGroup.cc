/*
 * Defaults for a domain group: the owner pointer given at construction, the stored error and
 * state, and no channel information to add.
 */
#include "RERireza/PMLiveDomainGroup.h"

PMLiveDomainGroup::PMLiveDomainGroup(PMLiveDomain* owner)
    : owner_domain_(owner), error_(0), state_(0) {}

PMLiveDomainGroup::~PMLiveDomainGroup() {}

int PMLiveDomainGroup::GetError() {
  return error_;
}

int PMLiveDomainGroup::GetState() {
  return state_;
}

PMLiveDomain* PMLiveDomainGroup::GetOwnerDomain() {
  return owner_domain_;
}

buzz::XmlElement* PMLiveDomainGroup::GetChannelInfo() {
  return nullptr;
}
