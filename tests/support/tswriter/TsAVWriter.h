// A writer for the video-mode transmit adapter over libavformat's MPEG transport-stream muxer,
// registered as "VS_Utility_AVWriter_ffmpeg" for tests that run video mode end to end and let
// ffprobe judge what arrives. Tests only; the program has no writer.
//
// What it does with the adapter's calls:
//   Open         makes an "mpegts" output; file mode writes to the named file, stream mode
//                collects the muxed bytes in memory
//   Start        accepts (both flags are ignored)
//   Set*Header   declares the H.264 stream and the AAC stream (rate and channels from the first
//                ADTS header); the frames themselves carry their parameter sets and ADTS headers
//   Begin*       writes the stream header (PAT and PMT)
//   Make*Packet  records length, key flag and time; video times are the frames' millisecond
//                stamps, audio times count 1024 samples per frame from the first
//   Write*Packet writes the packet to the file
//   Mux*Packet   muxes the packet and hands out the transport-stream bytes it produced (a fresh
//                buffer, freed by ReleaseMuxed); the first buffer also carries PAT and PMT
//   Stop         writes the trailer and closes the output
// All calls come from one thread at a time (the adapter's order); none blocks beyond the file
// writes.
#ifndef TESTS_SUPPORT_TSWRITER_TSAVWRITER_H_
#define TESTS_SUPPORT_TSWRITER_TSAVWRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/FacilityManager.h"
#include "session-control/ConferenceControl/AVWriter.h"

struct AVFormatContext;
struct AVIOContext;

namespace pmtest {

class TsAVWriter : public AVWriter {
 public:
  TsAVWriter();
  ~TsAVWriter() override;

  bool Open(VSBulletinBoard* board, const std::string& file_name) override;
  bool Start(bool video, bool audio) override;
  void Stop() override;
  void SetVideoHeader(const uint8_t* data, uint32_t length) override;
  void SetAudioHeader(const uint8_t* data, uint32_t length) override;
  void BeginFile() override;
  void BeginStream(int* flags) override;
  PMAVPacket* MakeVideoPacket(uint8_t* data, uint32_t length, const int32_t* key_and_time) override;
  PMAVPacket* MakeAudioPacket(uint8_t* data, uint32_t length, uint32_t time) override;
  void WriteVideoPacket(PMAVPacket* packet) override;
  void WriteAudioPacket(PMAVPacket* packet) override;
  uint32_t MuxVideoPacket(PMAVPacket* packet, uint8_t** out) override;
  uint32_t MuxAudioPacket(PMAVPacket* packet, uint8_t** out) override;
  void ReleaseMuxed(uint8_t* data, uint32_t length) override;

  // libavformat's output: keeps the muxed bytes until the next Mux call hands them out.
  static int OnWrite(void* opaque, const uint8_t* data, int size);

 private:
  bool WriteHeader();
  void Write(PMAVPacket* packet);
  uint32_t TakeMuxed(uint8_t** out);
  void Close();

  AVFormatContext* context_ = nullptr;
  AVIOContext* memory_ = nullptr;  // stream mode
  std::string file_name_;
  bool header_written_ = false;
  int video_index_ = -1;
  int audio_index_ = -1;
  int sample_rate_ = 0;
  bool have_first_video_ = false;
  uint32_t first_video_ms_ = 0;
  int64_t audio_frames_ = 0;
  std::vector<uint8_t> pending_;  // muxed bytes not yet handed out
};

// Serves "VS_Utility_AVWriter_ffmpeg" with TsAVWriter objects while it lives.
class TsAVWriterFactory : public FacilityFactory {
 public:
  TsAVWriterFactory();
  ~TsAVWriterFactory() override;
  void* CreateFacility(const std::string& name) override;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_TSWRITER_TSAVWRITER_H_
