// The transport-stream demultiplexer: takes an MPEG-2 transport stream in chunks of any size,
// finds its program through the PAT and the PMT, reassembles the PES packets of one H.264 video
// stream and one AAC audio stream, and hands out each video PES payload and each AAC frame as a
// VideoData record on one of its two output signals.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_DEMUXCLASS_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_DEMUXCLASS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/VSTSAudioBuffer.h"
#include "base/sigslot.h"

class VSBulletinBoard;
class VideoData;

typedef unsigned char BYTE;

struct DemuxTSHeader {
  int sync_byte;
  int transport_error_indicator;
  int payload_unit_start_indicator;
  int transport_priority;
  int PID;
  int transport_scrambling_control;
  int adaptation_field_control;
  int continuity_counter;
};

struct DemuxAdaptationField {
  int adaptation_field_length;
  int discontinuity_indicator;
  int random_access_indicator;
  int elementary_stream_priority_indicator;
  int PCR_flag;
  int OPCR_flag;
  int splicing_point_flag;
  int transport_private_data_flag;
  int adaptation_field_extension_flag;
};

struct DemuxPESHeader {
  uint32_t packet_start_code_prefix;
  int stream_id;
  int PES_packet_length;
  int marker_bits;
  int PES_scrambling_control;
  int PES_priority;
  int data_alignment_indicator;
  int copyright;
  int original_or_copy;
  int PTS_DTS_flags;
  int ESCR_flag;
  int ES_rate_flag;
  int DSM_trick_mode_flag;
  int additional_copy_info_flag;
  int PES_CRC_flag;
  int PES_extension_flag;
  int PES_header_data_length;
  uint64_t PTS;  // milliseconds
  uint64_t DTS;  // milliseconds
};

// One thread feeds chunks and receives the signals (emitted synchronously from
// packetBufferToAnalyzeTS). Made with new: its buffers are several megabytes.
class DemuxClass : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // Sizes of the fixed buffers.
  static constexpr int kRemainderSize = 1000;
  static constexpr int kVideoBufferSize = 4194304;
  static constexpr int kAudioBufferSize = 4096;
  static constexpr int kAssemblySize = 4500000;
  // The audio previous time before the first audio PES.
  static constexpr uint64_t kAudioTimeUnset = 99999999;
  // One AAC frame (1024 samples) at 48 kHz, the rate of the frames the pattern finds, in
  // microseconds: the spacing of the frames of the first audio PES.
  static constexpr uint64_t kAacFrameMicros = 1024ull * 1000000ull / 48000ull;

  // Makes the process-wide queues when they do not exist yet.
  DemuxClass();
  virtual ~DemuxClass();

  // The thread whose "VS_BulletinBoard" the audio records take their buffer functions from.
  bool init();
  // Releases every queued record of the three queues and drops buffered data and continuity
  // state; the PIDs and the found flags stay.
  void AllInitial();
  // Any later packet is refused with -1.
  bool stop();

  // Feeds one chunk (not kept). Every record is emitted before this returns. False when the
  // chunk ended without a valid packet start.
  bool packetBufferToAnalyzeTS(BYTE* data, int length);
  // Parses one packet of |length| bytes (of which at most 188 are read): -1 refused, 0 a
  // PSI/NIT packet that set nothing, 1 handled, 2 video continuity break, 3 audio continuity
  // break, 4 not a packet.
  int analyzeTS(BYTE* packet, int length);
  // Loads the TS header of |packet| (at least 4 bytes): true when it starts with 0x47 and its
  // PID is one this demultiplexer knows.
  bool checkPacketStatus(BYTE* packet);
  // The first offset of a PAT packet start followed by another sync byte 188 bytes on; -1 when
  // none.
  int checkTSRawData(BYTE* data, int length);

  void insertTSHeader(BYTE* packet);
  void insertAdaptionFidle(BYTE* field);
  // |available| bytes from |pes| can be read. 9 + PES_header_data_length.
  int insertPESHeader(BYTE* pes, int available);
  bool analyzePATToGetPMTPID(BYTE* payload, int length);
  bool analyzePMTToGetPESPID(BYTE* payload, int length);
  void clearTSHeader();

  // (0, record): the record carries one reference of the demultiplexer's for the length of the
  // call; a slot that keeps it takes its own.
  sigslot::signal2<int, VideoData*, sigslot::single_threaded> SignalVideoData;
  sigslot::signal2<int, VideoData*, sigslot::single_threaded> SignalAudioData;

  int PMTPID() const { return m_PMTPID; }
  int NITPID() const { return m_NITPID; }
  int VideoPID() const { return m_VideoPID; }
  int AudioPID() const { return m_AudioPID; }
  const DemuxTSHeader& TSHeader() const { return m_TSHeader; }

 private:
  // One piece of input that fits the assembly buffer beside the remainder.
  bool AnalyzePiece(const BYTE* data, int length);
  // The PAT and the PMT in 188-byte steps from |*pos|: false when the assembly ran out first
  // (its tail is kept).
  bool Synchronise(int* pos);
  void KeepRemainder(int from);
  bool Accepted(int pos);
  int AnalyzeVideo(BYTE* payload, int payloadLength);
  int AnalyzeAudio(BYTE* payload, int payloadLength);
  bool DeliverVideo();
  bool EmitRecord(const BYTE* data,
                  size_t length,
                  uint32_t timestamp,
                  bool boardFunctions,
                  bool audio);
  void AppendVideo(const BYTE* payload, int length);
  void AppendAudio(const BYTE* payload, int length);
  void CheckAudioComplete();

  std::vector<BYTE> m_Remainder;
  int m_RemainderLength;
  DemuxTSHeader m_TSHeader;
  DemuxAdaptationField m_AdaptationField;
  bool m_PATFound;
  bool m_PMTFound;
  int m_VideoCounts;
  bool m_VideoErrorOccursFlag;
  int m_AudioCounts;
  bool m_AudioErrorOccursFlag;
  uint64_t m_VideoPTS;
  uint64_t m_VideoDTS;
  uint64_t m_AudioPreviousTime;  // microseconds
  uint64_t m_AudioPESTime;       // microseconds
  int m_PMTPID;
  int m_NITPID;
  int m_VideoPID;
  int m_AudioPID;
  int m_ExtraPID[2];
  DemuxPESHeader m_PESHeader;
  int m_AudioPESSize;
  std::vector<BYTE> m_VideoBuffer;
  size_t m_VideoBufferLength;
  size_t m_VideoBufferMax;
  // Bytes the current video PES brought beyond the buffer: it is delivered empty.
  size_t m_VideoOverflow;
  std::vector<BYTE> m_AudioBuffer;
  size_t m_AudioBufferLength;
  VSBulletinBoard* m_BulletinBoard;
  std::vector<BYTE> m_Assembly;
  int m_AssemblyLength;
  bool m_Synced;
  bool m_Running;
  // Where the frames of the audio PES start (at most one per 4 bytes of the buffer).
  std::vector<size_t> m_FrameStarts;

  DemuxClass(const DemuxClass&) = delete;
  DemuxClass& operator=(const DemuxClass&) = delete;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_DEMUXCLASS_H_
