/*
 * Tracks the channels a host set-up expects from its peer and which of them the hub has accepted.
 * PrepareChannelVector fills the table, Connect hooks the two accept slots to a hub, and WaitReady
 * blocks until the table is ready or time runs out. BeforeChannelAccepted marks each expected type
 * once through AcceptVTypeChannel and records completion in complete_. AfterChannelAccepted then
 * turns a complete table into a ready one and sets ready_event_. The table, accepted_, complete_
 * and ready_ are shared between the creator's thread and the set-up thread under crit_.
 */
#include "LanDomain/LanHostChannelTable.h"

#include <algorithm>
#include <vector>

#include "LanDomain/PMChannelCreateMsg.h"
#include "base/logging.h"
#include "common/PMSystemTick.h"

using talk_base::CritScope;

namespace {

// The longest single wait of WaitReady, so that a tick moved on by another thread is noticed.
const int kWaitSliceMs = 50;

const PMStreamTypeFlag kEventModeTypes = PMSTREAM_TYPE_TRANSPORTER | PMSTREAM_TYPE_COMMAND_IN |
                                         PMSTREAM_TYPE_COMMAND_OUT | PMSTREAM_TYPE_DATA_IN |
                                         PMSTREAM_TYPE_DATA_OUT;

}  // namespace

LanHostChannelTable::LanHostChannelTable()
    : accepted_(0), complete_(false), ready_(false), ready_event_(false, false) {}

LanHostChannelTable::~LanHostChannelTable() {
  disconnect_all();
}

// Event mode applies only when the type has at least one event-mode bit and no other bit. Zero, or
// a mix such as DATA_IN|HID, gives sync mode.
PMStream::OperationMode LanHostChannelTable::ChannelMode(PMStreamTypeFlag type) {
  return (type & kEventModeTypes) != 0 && (type & ~kEventModeTypes) == 0
             ? PMStream::OPERATION_MODE_EVENT
             : PMStream::OPERATION_MODE_SYNC;
}

void LanHostChannelTable::PrepareChannelVector(PMStreamTypeFlag wanted,
                                               bool transporter,
                                               PMStreamTypeFlag taken) {
  // The expected list is built without the lock, so only the table swap below happens under crit_.
  std::vector<PMStreamTypeFlag> expected;
  if (transporter)
    expected.push_back(PMSTREAM_TYPE_TRANSPORTER);
  else
    taken = 0;  // without a transporter every type comes as a channel of its own
  auto add = [&](PMStreamTypeFlag type) {
    if ((wanted & type) && !(taken & type))
      expected.push_back(type);
  };
  add(PMSTREAM_TYPE_HID);
  // Video expands to PMVideoChannelCount(wanted) entries, each typed by PMVideoChannelType(i). The
  // whole group is skipped when the transporter takes video.
  if ((wanted & PMSTREAM_TYPE_VIDEO) && !(taken & PMSTREAM_TYPE_VIDEO)) {
    for (int i = 0; i < PMVideoChannelCount(wanted); ++i)
      expected.push_back(PMVideoChannelType(i));
  }
  for (PMStreamTypeFlag type : {PMSTREAM_TYPE_COMMAND_OUT, PMSTREAM_TYPE_COMMAND_IN,
                                PMSTREAM_TYPE_DATA_OUT, PMSTREAM_TYPE_DATA_IN})
    add(type);
  // Audio counts like every other channel: a set-up that expects only audio is complete when
  // the audio channel came, not before.
  add(PMSTREAM_TYPE_AUDIO);

  CritScope cs(&crit_);
  table_.clear();
  // Repeated types collapse into one map entry, so completion counts distinct types.
  for (PMStreamTypeFlag type : expected)
    table_[type] = false;
  accepted_ = 0;
  // An empty table, with nothing wanted and no transporter, is complete and ready at once, so
  // WaitReady returns true on its first check.
  complete_ = table_.empty();
  ready_ = complete_;
  // Clears a set left over from an earlier set-up, so the first wait of this one is not cut short.
  ready_event_.Reset();
}

void LanHostChannelTable::Connect(PMStreamHub* hub) {
  hub->SignalBeforeChannelAccepted.connect(this, &LanHostChannelTable::BeforeChannelAccepted);
  hub->SignalAfterChannelAccepted.connect(this, &LanHostChannelTable::AfterChannelAccepted);
}

void LanHostChannelTable::Disconnect(PMStreamHub* hub) {
  hub->SignalBeforeChannelAccepted.disconnect(this);
  hub->SignalAfterChannelAccepted.disconnect(this);
}

bool LanHostChannelTable::WaitReady(uint32_t start, uint32_t limit_ms) {
  for (;;) {
    if (IsReady())
      return true;
    // Elapsed time is taken in 64 bits against start. For example, with limit 1000 and 400 ms
    // gone, left is 600 and the wait is 50 ms.
    const int64_t left =
        static_cast<int64_t>(limit_ms) - static_cast<int64_t>(PMTickDiff(PMGetTicks(), start));
    if (left <= 0)
      return false;
    // Whether signalled or timed out, the loop re-checks ready_ under the lock, so the event
    // serves only as a wake-up.
    ready_event_.Wait(static_cast<int>(std::min<int64_t>(left, kWaitSliceMs)));
  }
}

bool LanHostChannelTable::IsReady() {
  CritScope cs(&crit_);
  return ready_;
}

// ready_event_ is left as it is here; the next PrepareChannelVector resets it.
void LanHostChannelTable::Clear() {
  CritScope cs(&crit_);
  table_.clear();
  accepted_ = 0;
  complete_ = false;
  ready_ = false;
}

void LanHostChannelTable::BeforeChannelAccepted(PMStreamTypeFlag type,
                                                bool* accept,
                                                PMStream::OperationMode* mode,
                                                int reason) {
  // A replacement transporter channel is the transporter's to judge.
  if (reason != PMCHANNEL_REASON_SETUP)
    return;
  // AcceptVTypeChannel sets *accept and reports completion under its own lock. The result is
  // merged into complete_ in a second locked step.
  const bool complete = AcceptVTypeChannel(type, accept);
  {
    CritScope cs(&crit_);
    // A refused channel never takes back a completion already reached.
    complete_ = complete_ || complete;
  }
  if (*accept)
    *mode = ChannelMode(type);
}

void LanHostChannelTable::AfterChannelAccepted(PMStream* /*stream*/,
                                               PMStreamTypeFlag /*type*/,
                                               int reason) {
  if (reason != PMCHANNEL_REASON_SETUP)
    return;
  {
    CritScope cs(&crit_);
    // Only the first set-up accept seen with a complete table sets ready_ and the event. Earlier
    // and later calls return without touching them.
    if (!complete_ || ready_)
      return;
    ready_ = true;
  }
  // The event is set after the lock is released.
  ready_event_.Set();
}

bool LanHostChannelTable::AcceptVTypeChannel(PMStreamTypeFlag type, bool* accept) {
  CritScope cs(&crit_);
  std::map<PMStreamTypeFlag, bool>::iterator it = table_.find(type);
  // Unknown types and types already accepted are refused without counting, so a repeat can never
  // complete the table.
  if (it == table_.end() || it->second) {
    *accept = false;
    return false;
  }
  it->second = true;
  *accept = true;
  LOG(LS_INFO) << "Accept stream - type : " << type;
  ++accepted_;
  // The table is complete when the count reaches the number of entries. For example, with 3
  // expected types, the third distinct accept returns true.
  return accepted_ == table_.size();
}
