/*
 * Turns each video-frame request (low four bits zero) into one pace token.
 */
#include "session-control/ConferenceControl/VRVideoPumper.h"

#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"

VRVideoPumper::VRVideoPumper() {}

VRVideoPumper::~VRVideoPumper() {}

void VRVideoPumper::OnDataRequest(int type, void*) {
  if ((type & 0xF) == 0)
    PushToken(VS_PACE_NOTHING);
}
