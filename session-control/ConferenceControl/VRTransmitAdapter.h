// The video-mode transmit adapter: the producer's main transmitter in video mode. It takes the
// reader's encoded H.264 and AAC frames in the streaming gate's place, has a writer mux them into
// one MPEG transport stream (or record them to a file), paces the muxed video to the byte rate
// the receiver reports and sends the bytes on video channel 0 in the media frame layout:
//
//   offset  size  field
//   0       4     payload length n, little-endian
//   4       4     send time in ms (getTimestamp) with bit 0 clear, little-endian
//   8       n     transport-stream bytes
//
// or, with the broadcast options on, as datagrams of at most 30000 bytes. Nothing goes on the
// audio channel.
//
// One class serves both controllers: VRTransmitAdapter ("VS_Transmitter_VR_Adapter", the
// multi-mode controller's, broadcast options read from its configuration) and
// CS_VRTransmitAdapter ("CS_VS_Transmitter_VR_Adapter", the conference service's, broadcast
// always off).
//
// Threads: the producer's building thread calls Init, SetStreamHub, Start and Destroy; the
// producer's reader thread calls OnDataReady; the worker thread muxes and sends; OnPropertyChange
// comes on whichever thread sets "PM_VS_Current_BPS". Made with new; after Start only Destroy
// gives it up (it frees itself); before Start the owner may delete it.
//
// The worker's life is a VSStageLifecycle: it waits on its wake-up for the recording to start
// and for each packet (a push wakes it), the stop of the recording is a suspension it answers and
// stays parked in, and Destroy's waits for it are bounded.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_VRTRANSMITADAPTER_H_
#define SESSION_CONTROL_CONFERENCECONTROL_VRTRANSMITADAPTER_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "PMVideoStream/VideoStreamCommon/VSStageLifecycle.h"
#include "PMVideoStream/VideoStreamProducer/VSTransmitter.h"
#include "base/criticalsection.h"
#include "base/event.h"
#include "base/sigslot.h"
#include "common/PMMTList.h"
#include "common/PMPropertyObserver.h"
#include "common/PMSignalThread.h"
#include "session-control/ConferenceControl/PMAVPacket.h"

class AVWriter;
class PMConfigurable;
class PMLanBCAnnouncer2;
class PMStream;
class PMStreamHub;
class VSBulletinBoard;
class VSMP4AACFrameTranslator;
class VSMP4H264FrameTranslator;

class VRTransmitAdapter : public VSTransmitter, public PMSignalThread, public PMPropertyObserver {
 public:
  // The largest datagram of the broadcast options.
  static constexpr uint32_t kDatagramPiece = 30000;
  // The packets kept before recording starts, and the queue's bounds once it has: the reader
  // waits when it finds more than kQueueHigh queued and goes on when a pop leaves kQueueLow.
  static constexpr int kQueueKeep = 16;
  static constexpr int kQueueHigh = 15;
  static constexpr int kQueueLow = 7;

  // The datagram sender of the broadcast options: (bytes, length, handle) -> negative on error.
  typedef int (*DatagramSend)(const void* data, unsigned int length, int handle);

  // (type, data): one per video frame handed in, queued or dropped, (0, null); the owner
  // connects its video pumper, which hands the streaming gate one pace token for each, so that
  // the reader, which asks for a token before each frame, may hand in the next.
  sigslot::signal2<int, void*, sigslot::multi_threaded_local> SignalVideoDataRequest;

  // The multi-mode controller's adapter: broadcast options and output file name from
  // g_VRTransmitAdapterConfig. The creator binds it to its controller.
  VRTransmitAdapter();

  // The building thread. Prepares the queue, the writer and the rate observer; false (and no
  // observer) when the writer cannot be made, opened or started. Blocks only for the announcer's
  // socket set-up.
  bool Init() override;
  // The building thread. A null hub is ignored; otherwise keeps it (not owned) and takes its
  // streams of types 2 and 0x80 (either may be null).
  void SetStreamHub(PMStreamHub* hub) override;
  // The building thread: starts the worker, which waits until recording starts.
  void Start() override;
  // The building thread. Stops the recording (in file mode the queued packets are written
  // first; the worker's answer is awaited at most VSStageLifecycle::kStopWaitMs, and without one
  // the writer is stopped once the worker has ended), then the worker (its loop's end awaited as
  // long again); with |wait| blocks until the worker has returned, and the object is gone on
  // return.
  void Destroy(bool wait) override;
  // The reader's thread. Type 1: AudioPackage; low four bits 0: VideoPackage; the record stays
  // the caller's. Once recording has started, blocks while the worker is more than kQueueHigh
  // packets behind, until its pops leave kQueueLow, the recording stops or the worker is asked
  // to stop; never before.
  void OnDataReady(int type, void* record) override;
  // Re-emits on SignalVideoDataRequest.
  void OnDataRequest(int type, void* data) override;
  // "PM_VS_Current_BPS": the byte budget per second of muxed video (0: none).
  void OnPropertyChange(const std::string& name, PMObj& old_value, PMObj& new_value) override;

  // Worker thread: 200 writes the queued packets to the file, 201 drops them; after either the
  // worker parks and answers the recording's stop.
  void OnMessage(talk_base::Message* msg) override;

  // Any thread; for tests. Replaces the datagram sender (the LAN domain's Multicast by default);
  // returns the previous one.
  static DatagramSend SetDatagramSend(DatagramSend send);

  // Any thread. Component state: 1000 constructed, 1001 initialised, 1002 running, 1003 stop
  // asked, 1004 stopped.
  int32_t state() const { return m_Life.State(); }

 protected:
  // |broadcast_options|: whether the broadcast keys of |config| are read at all. |config| (not
  // owned, outlives the adapter) gives the output file name.
  VRTransmitAdapter(bool broadcast_options, PMConfigurable* config);
  // Frees the queued packets, the announcer, the writer and the translators; removes the rate
  // observer when Destroy did not.
  ~VRTransmitAdapter() override;

  void OnWorkStart() override;
  void DoWork() override;
  void OnWorkStop() override;
  void OnWorkDone() override;

 private:
  enum { kMsgWriteRest = 200, kMsgDropRest = 201 };

  void InitBroadcast();
  // Reader's thread: OnDataReady's work under the queue lock for a frame of |length| bytes at
  // |bytes|.
  void TakeFrame(bool video, void* record, const uint8_t* bytes, uint32_t length);
  // Reader's thread: whether the frame's kind has its stream information (parsing the first
  // frame of each kind).
  bool TakeVideoInfo(const uint8_t* data, uint32_t length);
  bool TakeAudioInfo(const uint8_t* data, uint32_t length);
  void StopRecording();
  void SendPacket(PMAVPacket* packet);
  void WriteVideoToNetwork(const uint8_t* data, uint32_t length);
  void SendDatagrams(const uint8_t* data, uint32_t length, uint32_t type);
  void RateControl();
  void FreePacket(PMAVPacket* packet);
  void DropQueue();
  void WriteRest();

  const bool broadcast_options_;
  PMConfigurable* const config_;

  PMMTList<PMAVPacket*>* m_pQueue;    // owned
  VSBulletinBoard* m_pBoard;          // not owned
  PMStreamHub* m_pHub;                // not owned
  PMStream* m_pVideoStream;           // the hub's
  PMStream* m_pAudioStream;           // the hub's; never written
  AVWriter* m_pWriter;                // owned
  VSMP4H264FrameTranslator* m_pH264;  // owned; reader's thread
  VSMP4AACFrameTranslator* m_pAAC;    // owned; reader's thread

  // Armed: the writer accepted the start. Started: the first frame after complete stream
  // information opened the output; set under queue_lock_. Info complete: both translators exist.
  std::atomic<bool> armed_;
  std::atomic<bool> started_;
  bool info_complete_;  // reader's thread
  bool file_mode_;      // set by Init
  // Set when a packet was dropped before recording started; one log line per recording.
  bool dropped_logged_;  // guarded by queue_lock_
  // The recording's stop was not answered: the destructor, which runs once the worker has
  // ended, stops the writer. Building thread.
  bool writer_stop_owed_;

  // The state and the worker's wake-up: a push or the recording's start wakes it, and the stop
  // of the recording is the suspension it answers.
  VSStageLifecycle m_Life;
  // Auto reset: the worker's pop left kQueueLow packets, the recording stopped, a stop was
  // asked or the worker's loop ended; the reader waiting for room looks again.
  talk_base::Event queue_space_event_;
  // Taken by OnDataReady and StopRecording: the wait for space, the start of the recording and
  // the push are one step for the reader, and a stop sees a consistent started flag.
  talk_base::CriticalSection queue_lock_;

  std::atomic<uint32_t> rate_limit_;
  bool observing_;  // building thread
  // Worker only.
  bool window_restart_;
  uint32_t window_start_;
  uint32_t window_bytes_;
  int datagram_handle_;
  // The video channel was left out of step by a write that stopped part-way: nothing more is
  // sent on it. Worker only.
  bool channel_torn_;

  bool broadcast_;
  PMLanBCAnnouncer2* m_pAnnouncer;  // owned
  FILE* backup_file_;               // owned
};

#endif  // SESSION_CONTROL_CONFERENCECONTROL_VRTRANSMITADAPTER_H_
