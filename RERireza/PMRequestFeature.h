// What a client's authentication request asks for, shared by the playback controllers and the
// player's own hook: the feature id as the peer knows it and the option bits.
#ifndef RERIREZA_PMREQUESTFEATURE_H_
#define RERIREZA_PMREQUESTFEATURE_H_

#include <cstdint>

#include "RERireza/BelongingsRecord.h"

// Any thread. The feature id a request asks for, for the feature id the session was made for
// (0 for one the peer has no id for).
inline uint32_t PMRequestFeatureOf(uint32_t featureId) {
  switch (featureId) {
    case 0x1:
    case 0x2:
    case 0x4:
    case 0x40:
    case 0x100:
      return featureId;
    case 0x8:
      return 0x4;
    case 0x800:
      return 0x200;
    case 0x1000:
      return 0x400;
    default:
      return 0;
  }
}

// Any thread. The option bits a request asks for: the feature's supported low bits under the
// record's mask, with the mask's high bits (0xFFFF without a record).
inline uint32_t PMRequestOptions(uint32_t supported, const BelongingsRecord* record) {
  const uint32_t mask = record ? record->FeatureOptionMask : 0xFFFF;
  return (supported & mask & 0xFFFF) | (mask & 0xFFFF0000u);
}

#endif  // RERIREZA_PMREQUESTFEATURE_H_
