// The stream hub that a desktop original's pipeline gets from its first copy: it opens no
// channel and only hands out the streams attached to it beforehand, by stream type.
#ifndef PMDESKTOP_COSTREAMHUB_H_
#define PMDESKTOP_COSTREAMHUB_H_

#include <cstdint>
#include <list>

#include "base/sigslot.h"
#include "base/socketaddress.h"
#include "common/PMStream.h"

// Built on one thread before the pipeline uses it; afterwards its list does not change, so it
// takes no lock. Owns the attached streams.
class COStreamHub : public PMStreamHub, public sigslot::has_slots<> {
 public:
  COStreamHub();
  // Deletes every attached stream.
  ~COStreamHub() override;

  // Nothing.
  void Dispose() override;
  // The stream of the newest entry with exactly |type| (lent, no reference added), or null. A
  // request for 0x1000 with no 0x1000 stream attached is served as one for 0x2.
  PMStream* GetStream(PMStreamTypeFlag type) override;
  // Nothing.
  void ReturnConnectedStream(PMStream* stream) override;
  // Close on every attached stream, newest first.
  void CloseAll() override;
  // False when this (type, stream) pair is attached already; otherwise the hub takes |stream|.
  bool AttachStream(unsigned int type, PMStream* stream) override;
  // Forgets the first entry with this pair (the stream is not deleted); false when none.
  bool DeattachStream(unsigned int type, PMStream* stream) override;

  uint32_t AttachedTypes() const { return m_AttachedTypes; }

 private:
  struct Entry {
    uint32_t type;
    talk_base::SocketAddress address;  // nothing reads it
    PMStream* stream;
  };
  std::list<Entry> m_Entries;  // newest first
  uint32_t m_AttachedTypes;
};

#endif  // PMDESKTOP_COSTREAMHUB_H_
