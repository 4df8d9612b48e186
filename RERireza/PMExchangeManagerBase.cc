#include "RERireza/PMExchangeManagerBase.h"

namespace {

// Exchange ids travel in 16 bits ("ReceiverID" of an envelope and a data packet's exchange
// field); 0 names no exchange.
const uint32_t kMaxExchangeID = 0xFFFF;

}  // namespace

uint32_t PMExchangeIdFamily::Take(uint32_t* last) {
  talk_base::CritScope cs(&lock_);
  for (uint32_t tries = 0; tries < kMaxExchangeID; ++tries) {
    *last = (*last >= kMaxExchangeID) ? 1 : *last + 1;
    if (ids_.insert(*last).second)
      return *last;
  }
  return 0;
}

void PMExchangeIdFamily::Give(uint32_t id) {
  talk_base::CritScope cs(&lock_);
  ids_.erase(id);
}
