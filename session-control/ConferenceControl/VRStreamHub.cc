/*
 * Answers a video-mode feature's stream requests: pace control gets the local pumper, byte-rate
 * reports get the outer hub's pace-control stream, and every other type goes to the outer hub.
 */
#include "session-control/ConferenceControl/VRStreamHub.h"

#include "session-control/ConferenceControl/VRVideoPumper.h"

VRStreamHub::VRStreamHub(VRVideoPumper* pumper, PMStreamHub* outer, void* owner)
    : PMStreamHub(owner), m_pVideoPumper(pumper), m_pOuterHub(outer) {}

VRStreamHub::~VRStreamHub() {}

void VRStreamHub::Dispose() {}

PMStream* VRStreamHub::GetStream(PMStreamTypeFlag type) {
  switch (type) {
    case PMSTREAM_TYPE_PACE_CONTROL:
      return m_pVideoPumper;
    case PMSTREAM_TYPE_BITRATE_REPORT:
      // The receiver sends its byte-rate reports on its pace-control channel.
      return m_pOuterHub ? m_pOuterHub->GetStream(PMSTREAM_TYPE_PACE_CONTROL) : nullptr;
    default:
      return m_pOuterHub ? m_pOuterHub->GetStream(type) : nullptr;
  }
}

void VRStreamHub::ReturnConnectedStream(PMStream*) {}

// Only the pumper is closed; the outer hub's streams are left to their owner.
void VRStreamHub::CloseAll() {
  if (m_pVideoPumper)
    m_pVideoPumper->Close();
}
