// The transport-stream demuxer stage: its worker feeds the chunks queued in pendingTSPackets to
// its own DemuxClass. It leaves OnServiceRequest open, so only a subclass that supplies it can be
// made; no factory makes it, and whoever makes it connects the demultiplexer's signals.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSTSDEMUXER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSTSDEMUXER_H_

#include <cstdint>

#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"
#include "base/event.h"
#include "common/PMSignalThread.h"

class DemuxClass;
class VSBulletinBoard;

// Threads: the owner's thread calls Init and starts and destroys the worker; the worker runs
// DoWork, and so the demultiplexer and its signals; OnWorkDone comes on the creating thread.
class VSTSDemuxer : public VSPipelineStage, public PMSignalThread {
 public:
  VSTSDemuxer();

  // Takes the calling thread's "VS_BulletinBoard" and makes the demultiplexer (which makes the
  // process-wide queues); true.
  bool Init() override;
  // Ignored.
  void OnDataReady(int type, void* record) override;
  // Any thread: sets the event.
  void OnDataRequest(int type, void* request) override;
  void OnMessage(talk_base::Message* msg) override;

  // Owned; null before Init. Connect its signals before Start.
  DemuxClass* Demux() const { return m_Demux; }

 protected:
  ~VSTSDemuxer() override;

  void OnWorkStart() override;
  // Wakes the worker's wait.
  void OnWorkStop() override;
  void OnWorkDone() override;
  // Until the worker is told to stop: each queued chunk in turn to the demultiplexer, released
  // afterwards; a wait of at most 10 ms while the queue is empty.
  void DoWork() override;

  talk_base::Event m_Event;  // auto reset, signalled at first
  VSBulletinBoard* m_BulletinBoard;
  uint8_t m_Flag1;
  uint8_t m_Flag2;  // cleared by OnWorkStart
  uint32_t m_Word;
  DemuxClass* m_Demux;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSTSDEMUXER_H_
