// The last stage of the producer on the transmitter's road: frames the readers' video and audio
// frames onto the session's media channels, paces the video reader by the receiver's pace-control
// words, turns the receiver's scale and key-frame requests into geometry announcements for the
// pipeline, sends the configuration packets when needed, and writes small packets while the
// peer answers slowly.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSSTREAMINGGATE_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSSTREAMINGGATE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "PMVideoStream/VideoStreamProducer/VSGateChannel.h"
#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"
#include "PMVideoStream/VideoStreamProducer/VSScaleInfo.h"
#include "base/criticalsection.h"
#include "base/sigslot.h"
#include "base/threadannotations.h"
#include "common/PMStream.h"

class PMStreamHub;
class PMPropertySheet;
class VSBulletinBoard;
struct VideoPackage;

// The producer makes the gate directly, initialises it on the thread where it registered
// "VS_BulletinBoard", connects it, hands it the hub and deletes it with the pipeline. Then the
// gate runs on the threads that call it: the video reader's worker (GateControl, video frames),
// the audio capture thread (audio frames), the producer's thread (Init, AddStreamHub,
// OnAudioConfigChanged, the display reconfiguration), the producer's pace-control thread
// (ReadPaceControlMsg) and the transporter's alive supervision (OnOverAliveResponseThreshold).
// Each medium has a channel of its own, so video and audio writes never meet on one connection.
//
// The gate's lock guards the geometry record (with its emissions) and the audio configuration
// words; it is never held across a read or write of a stream. It reports (gate, 1007) on
// SignalComponentStatus at most once in its life.
class VSStreamingGate : public VSPipelineStage {
 public:
  // (VSScaleInfo*): the geometry record, valid during the emission. Emitted on the thread of
  // GateControl, BypassGateControl or ReadPaceControlMsg, under the gate's lock.
  // Held because the slots read the gate's own record, which no other thread may change meanwhile.
  sigslot::signal1<void*> SignalVideoReconfig;

  VSStreamingGate();
  // Releases nothing the hub handed out.
  ~VSStreamingGate() override;

  // The building thread, with "VS_BulletinBoard" registered on it (see the .cc for the steps).
  // False when the thread has no board or the board no feature board.
  bool Init() override PM_LOCKS_EXCLUDED(lock_);
  // The producer's thread. The display reconfiguration: whether "PM_VS_CONFIG_VideoWidth" and
  // "PM_VS_CONFIG_VideoHeight", where present, equal the source size; always true; takes the
  // size (a missing key counts as 0) and, when it differs, sends a video configuration packet
  // before the next video frame.
  bool IsCurrentConfig(PMDictionary& config) override PM_LOCKS_EXCLUDED(lock_);
  bool CanAdoptConfig(PMDictionary& config) override;
  bool AdoptConfig(PMDictionary& config) override PM_LOCKS_EXCLUDED(lock_);
  // While forwarding: the record of kind 0 (a VideoPackage) or 1 (an AudioPackage) is framed on
  // the emitting thread; other kinds are ignored.
  void OnDataReady(int kind, void* record) override PM_LOCKS_EXCLUDED(lock_);
  // Nothing.
  void OnDataRequest(int kind, void* request) override;
  void OnServiceRequest(std::string name, void** service) override;

  // The building thread. Init(), then |forward| says whether OnDataReady takes the readers'
  // data; |unused| has no effect.
  virtual bool Init(bool unused, bool forward) PM_LOCKS_EXCLUDED(lock_);
  // The video reader's worker, before each video frame. Blocks until the receiver's next
  // pace-control word arrives (no time-out; AbortWait or Close on the pace stream from another
  // thread ends it with false) and acts on it. False when the pace channel failed.
  virtual bool GateControl() PM_LOCKS_EXCLUDED(lock_);
  // Makes the first announcement if none was made yet; true.
  virtual bool BypassGateControl() PM_LOCKS_EXCLUDED(lock_);
  // Any thread, when the pipeline is torn down: ends a GateControl waiting for its word and makes
  // every later one fail at once, so that the video reader's loop can end.
  void AbortPaceControlWait();
  // The producer's pace-control thread; blocks up to the stream's read time-out. One byte-rate
  // report into |word|: 0 with the word, 1 when the read timed out (word 0), -1 without a
  // byte-rate stream or when the read failed.
  virtual int ReadPaceControlMsg(unsigned int& word) PM_LOCKS_EXCLUDED(lock_);
  // The producer's thread, when it starts and before the audio reader runs: sends |setting|
  // (host order, not changed) on the audio-configuration stream and keeps its values.
  virtual void OnAudioConfigChanged(tAudioClientSetting* setting) PM_LOCKS_EXCLUDED(lock_);
  // (event, VSAudioConfig*): when the rate, bits or frame size differ from the kept values, keeps
  // the new ones and sends an audio configuration packet before the next audio frame.
  virtual void OnAudioReconfig(int event, void* config) PM_LOCKS_EXCLUDED(lock_);
  // Video and audio framing (see the .cc); the record is a VideoPackage or an AudioPackage.
  virtual void OnVideoDataReady(void* record) PM_LOCKS_EXCLUDED(lock_);
  virtual void OnAudioDataReady(void* record) PM_LOCKS_EXCLUDED(lock_);
  virtual void OnVideoDataReady_SyncFrame(void* record);
  // No pace-control mode selects it; frames as OnAudioDataReady.
  virtual void OnAudioDataReady_SyncFrame(void* record);

  // The producer's thread, after a successful Init. Keeps |hub| (not owned), takes its streams
  // and follows its alive state.
  void AddStreamHub(PMStreamHub* hub);
  // Slot of the hub's alive-threshold signal: small packets while the peer answers late.
  void OnOverAliveResponseThreshold(bool on);

  // Any thread; for tests and the producer. A copy of the geometry record.
  VSScaleInfo GetScaleInfo() PM_LOCKS_EXCLUDED(lock_);
  bool IsExiting() const { return exiting_.load(); }
  bool IsSmallPacketMode() const { return smallPacket_.load(); }

 private:
  typedef void (VSStreamingGate::*Handler)(void*);

  // The first announcement, when still pending (flags OR 1, emit, log at |severity|).
  void AnnounceFirst(bool verbose) PM_LOCKS_EXCLUDED(lock_);
  // Emits the geometry record.
  void EmitScaleInfo() PM_EXCLUSIVE_LOCKS_REQUIRED(lock_);
  void LogScale(bool verbose) PM_EXCLUSIVE_LOCKS_REQUIRED(lock_);
  // One pace word from the pace stream, waiting without limit. False when the channel failed or
  // the wait was ended from outside; *timedOut when the stream gave no word (held).
  bool ReadPaceWord(uint32_t* word, bool* timedOut);
  // Gives up: exiting, and (gate, 1007) the first time.
  void Exit(const char* why);
  // The video channel of |index|, or null.
  VSGateChannel* VideoChannel(int32_t index);
  // Closes every channel over |stream| once one of them tore.
  void CloseChannelsOf(VSGateChannel* torn);
  bool SendVideoConfig() PM_LOCKS_EXCLUDED(lock_);
  bool SendAudioConfig() PM_LOCKS_EXCLUDED(lock_);
  // The channel of |frame| when it has a stream and |len| bytes of data, else null (logged).
  VSGateChannel* VideoChannelFor(const VideoPackage* frame, uint32_t len);
  // Writes header and payload from one heap buffer, in |piece|-byte writes when not 0.
  void WriteVideoFrame(VSGateChannel* channel,
                       const VSFrameHeader& header,
                       const uint8_t* payload,
                       uint32_t len,
                       size_t piece);

  VSBulletinBoard* board_;
  PMStreamHub* hub_;
  int videoChannels_;
  VSGateChannel video_[kPMMaxVideoChannels];
  VSGateChannel audio_;
  VSGateChannel audioConfig_;
  PMStream* pace_;
  PMStream* byteRate_;
  // Bytes of a pace word or a byte-rate report that arrived before a read ended early.
  uint8_t paceCarry_[kVSPaceWordSize];
  size_t paceCarryLen_;
  uint8_t rateCarry_[kVSPaceWordSize];
  size_t rateCarryLen_;

  Handler videoHandler_;
  Handler audioHandler_;

  talk_base::CriticalSection lock_;
  VSScaleInfo scaleInfo_ PM_GUARDED_BY(lock_);
  uint32_t audioSampleRate_ PM_GUARDED_BY(lock_);
  uint16_t audioBitRate_ PM_GUARDED_BY(lock_);
  uint16_t audioFrameSize_ PM_GUARDED_BY(lock_);
  bool sendAudioConfig_ PM_GUARDED_BY(lock_);

  bool forward_;
  std::atomic<bool> first_;
  std::atomic<bool> sendVideoConfig_;
  std::atomic<bool> exiting_;
  std::atomic<bool> reported_;
  std::atomic<bool> smallPacket_;
  std::atomic<bool> paceAborted_;
  // A pace read is under way (the video reader's worker); AbortPaceControlWait wakes only then.
  std::atomic<bool> paceReading_;
  int headingCounter_;            // the video reader's worker only
  uint32_t firstAudioTimestamp_;  // the audio thread only
  // The audio frame being written: header and room for the largest payload (the audio thread).
  uint8_t audioBuffer_[kVSFrameHeaderSize + kVSAudioPayloadMax];
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSSTREAMINGGATE_H_
