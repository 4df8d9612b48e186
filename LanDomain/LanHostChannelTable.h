// The channels that a host set-up through the channel creator expects from its peer, and which
// of them the hub has accepted: the LAN domain's side of the hub's accept signals.
#ifndef LANDOMAIN_LANHOSTCHANNELTABLE_H_
#define LANDOMAIN_LANHOSTCHANNELTABLE_H_

#include <cstddef>
#include <cstdint>
#include <map>

#include "base/criticalsection.h"
#include "base/event.h"
#include "base/sigslot.h"
#include "common/PMStream.h"

// Threads: PrepareChannelVector, Connect, Disconnect and WaitReady on the host set-up's thread;
// the accept slots on the channel creator's thread while the hub is connected. One set-up at a
// time.
class LanHostChannelTable : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  LanHostChannelTable();
  // Disconnects from any hub, waiting for an accept being handled.
  ~LanHostChannelTable() override;

  // Starts a table for |wanted|: the transporter channel (0x4000) when |transporter|, then HID
  // (4), the video channels (with 1), command out and in (16, 8), data out and in (64, 32) and
  // audio (2), each requested one only when the transporter does not take it (|taken|, with
  // |transporter| only). An empty table is complete at once.
  void PrepareChannelVector(PMStreamTypeFlag wanted, bool transporter, PMStreamTypeFlag taken);
  // Connects the accept slots to |hub|'s accept signals, or disconnects them (waiting for an
  // accept being handled; afterwards none comes).
  void Connect(PMStreamHub* hub);
  void Disconnect(PMStreamHub* hub);
  // Blocks until every expected channel has been accepted and kept by the hub, or until the
  // system tick is |limit_ms| past |start|. True when that happened.
  bool WaitReady(uint32_t start, uint32_t limit_ms);
  // Any thread. Whether every expected channel has been accepted and kept.
  bool IsReady();
  // Forgets the table.
  void Clear();

  // The channel creator's thread: slot of SignalBeforeChannelAccepted. For a set-up channel
  // (reason 1) accepts an expected type that has not come yet, in event mode for the
  // transporter, command and data types and in blocking mode for the others; refuses any other
  // (a stray or repeated type does not undo a complete table). Other reasons are left to the
  // transporter.
  void BeforeChannelAccepted(PMStreamTypeFlag type,
                             bool* accept,
                             PMStream::OperationMode* mode,
                             int reason);
  // The channel creator's thread: slot of SignalAfterChannelAccepted. Once the table is
  // complete, the last set-up channel's being kept makes the table ready and wakes WaitReady.
  void AfterChannelAccepted(PMStream* stream, PMStreamTypeFlag type, int reason);
  // Marks |type| accepted when it is expected and has not come yet (*accept true, "Accept
  // stream - type : " logged); *accept false otherwise. True when every expected type has come.
  bool AcceptVTypeChannel(PMStreamTypeFlag type, bool* accept);

  // The mode a session serves a channel of |type| in, on both sides: events (the hub's session
  // socket manager) for the transporter, command and data types, blocking for the others.
  static PMStream::OperationMode ChannelMode(PMStreamTypeFlag type);

 private:
  // Guards the table and the flags, written on the creator's thread and read on the set-up's.
  talk_base::CriticalSection crit_;
  std::map<PMStreamTypeFlag, bool> table_;  // type -> accepted
  size_t accepted_;
  bool complete_;  // every expected type accepted
  bool ready_;     // complete, and the last one kept by the hub
  talk_base::Event ready_event_;
};

#endif  // LANDOMAIN_LANHOSTCHANNELTABLE_H_
