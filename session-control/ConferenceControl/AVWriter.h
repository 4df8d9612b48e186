// The writer that the video-mode transmit adapter muxes through: created by the facility name
// "VS_Utility_AVWriter_ffmpeg", which nothing in the program registers.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_AVWRITER_H_
#define SESSION_CONTROL_CONFERENCECONTROL_AVWRITER_H_

#include <cstdint>
#include <string>

#include "session-control/ConferenceControl/PMAVPacket.h"

class VSBulletinBoard;

// The facility name of the writer.
extern const char kAVWriterFacility[];

// Owned by the adapter, which deletes it. Open, Start, SetVideoHeader, SetAudioHeader and
// MakeVideoPacket/MakeAudioPacket are called on the producer's threads (building and reader);
// BeginFile/BeginStream on the reader's thread; WriteVideoPacket, WriteAudioPacket, the two Mux
// calls and ReleaseMuxed on the adapter's worker; Stop on the thread that destroys the adapter,
// after the worker has acknowledged the stop. The adapter never calls two of them at once, but
// from different threads one after the other.
class AVWriter {
 public:
  virtual ~AVWriter() {}

  // |board| is the producer's board (not owned); |file_name| empty means stream mode. True when
  // ready.
  virtual bool Open(VSBulletinBoard* board, const std::string& file_name) = 0;
  // True arms the recording; the adapter passes true for both.
  virtual bool Start(bool video, bool audio) = 0;
  // Ends the recording; called once.
  virtual void Stop() = 0;
  // The first frame of each kind whose stream information parsed; the bytes stay the caller's.
  virtual void SetVideoHeader(const uint8_t* data, uint32_t length) = 0;
  virtual void SetAudioHeader(const uint8_t* data, uint32_t length) = 0;
  // Opens the file output (file mode) or the muxed output (stream mode) when recording starts.
  virtual void BeginFile() = 0;
  virtual void BeginStream(int* flags) = 0;
  // A new record over |data| (the adapter's copy, not taken over by the writer). |key_and_time|
  // points at the frame record's key flag followed by its 32-bit time stamp; |time| is 0.
  virtual PMAVPacket* MakeVideoPacket(uint8_t* data,
                                      uint32_t length,
                                      const int32_t* key_and_time) = 0;
  virtual PMAVPacket* MakeAudioPacket(uint8_t* data, uint32_t length, uint32_t time) = 0;
  // File mode: writes the packet.
  virtual void WriteVideoPacket(PMAVPacket* packet) = 0;
  virtual void WriteAudioPacket(PMAVPacket* packet) = 0;
  // Stream mode: the transport-stream bytes the packet produced in *out (the writer's; 0 bytes
  // when it produced none), handed back with ReleaseMuxed.
  virtual uint32_t MuxVideoPacket(PMAVPacket* packet, uint8_t** out) = 0;
  virtual uint32_t MuxAudioPacket(PMAVPacket* packet, uint8_t** out) = 0;
  virtual void ReleaseMuxed(uint8_t* data, uint32_t length) = 0;
};

#endif  // SESSION_CONTROL_CONFERENCECONTROL_AVWRITER_H_
