// Several peers of one live domain handled as one: authenticated to and given channels together.
#ifndef RERIREZA_PMLIVEDOMAINGROUP_H_
#define RERIREZA_PMLIVEDOMAINGROUP_H_

#include "base/sigslot.h"
#include "common/PMStream.h"

namespace buzz {
class XmlElement;
}
class BelongingsRecord;
class PMLiveDomain;

// Runs on the thread that connects a session unless an operation says otherwise.
class PMLiveDomainGroup {
 public:
  // |owner| is not owned.
  explicit PMLiveDomainGroup(PMLiveDomain* owner);
  virtual ~PMLiveDomainGroup();

  virtual bool Init() = 0;
  // The error code and state members (0 unless an implementation changes them), and the owner
  // given to the constructor. Any thread; do not block.
  virtual int GetError();
  virtual int GetState();
  virtual PMLiveDomain* GetOwnerDomain();
  // A new stream for authenticating to the group, owned by the caller, or null. Blocks while
  // connecting.
  virtual PMStream* GetAuthChannel() = 0;
  // As the domain's SetupChannels and OpenHostChannels, for the whole group.
  virtual PMStreamHub* SetupChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& obtained) = 0;
  virtual PMStreamHub* OpenHostChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& obtained) = 0;
  virtual void ReturnStreamHub(PMStreamHub* hub) = 0;
  // A new element owned by the caller, or null (the base).
  virtual buzz::XmlElement* GetChannelInfo();
  // |peer| stays the caller's; a group keeps copies.
  virtual bool AddMember(BelongingsRecord* peer) = 0;
  virtual bool RemoveMember(BelongingsRecord* peer) = 0;
  // Fills |record| with the properties shared by all members.
  virtual bool GetCommonProperties(BelongingsRecord& record) = 0;
  virtual bool SetCommonProperties(BelongingsRecord& record) = 0;

  // (domain, state): emitted on the thread that changes the state, synchronously.
  sigslot::signal2<PMLiveDomain*, int> SignalGroupStatusChanged;

 protected:
  PMLiveDomain* owner_domain_;  // not owned
  int error_;
  int state_;
};

#endif  // RERIREZA_PMLIVEDOMAINGROUP_H_
