// What a client's authentication request asks for and takes from the answer, shared by the
// playback controllers and the player's own hooks: the feature id as the peer knows it, the
// option bits, and the video size the peer gives.
#ifndef RERIREZA_PMREQUESTFEATURE_H_
#define RERIREZA_PMREQUESTFEATURE_H_

#include <cstdint>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/Broker_MSG_Auth.h"
#include "base/logging.h"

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

// Any thread. The video size of |answer| into |width| and |height| (logged) and true; false,
// nothing written, when the answer gives none.
inline bool PMAnswerVideoSize(const Broker_MSG_Auth::PayloadType::AuthResponseType& answer,
                              unsigned int* width,
                              unsigned int* height) {
  if (answer.VideoWidthHeight == 0)
    return false;
  *width = answer.VideoWidth();
  *height = answer.VideoHeight();
  LOG(LS_INFO) << "Authentication - Video Resolution: Using peer's resolution " << *width << " x "
               << *height;
  return true;
}

#endif  // RERIREZA_PMREQUESTFEATURE_H_
