// One frame queued by the video-mode transmit adapter for its writer.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_PMAVPACKET_H_
#define SESSION_CONTROL_CONFERENCECONTROL_PMAVPACKET_H_

#include <cstdint>

// The writer makes the record (MakeVideoPacket, MakeAudioPacket) and alone reads its two words;
// the adapter sets the media type and the copy, and frees the copy (delete[]) and then the record
// (delete) once the packet was written, muxed or discarded.
struct PMAVPacket {
  uintptr_t m_WriterWord1;
  uintptr_t m_WriterWord2;
  uint32_t m_Type;  // 0 video, 1 audio
  uint8_t* m_Data;  // the adapter's heap copy of the frame bytes
};

#endif  // SESSION_CONTROL_CONFERENCECONTROL_PMAVPACKET_H_
