// The transport-stream receiver stage: a video receiver whose worker ends at once. It leaves the
// receiver's Init(channel, stream), Start, Destroy and IsSuspended open, so only a subclass that
// supplies them can be made; no factory makes it.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSTSRECEIVER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSTSRECEIVER_H_

#include <cstdint>

#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver.h"
#include "base/event.h"
#include "common/PMSignalThread.h"

class VSBulletinBoard;

// Threads: the owner's thread calls Init and STOP and starts and destroys the worker; the worker
// runs DoWork; OnDataRequest comes on the asking stage's thread; OnWorkDone on the creating
// thread. Made with new and given up through PMSignalThread::Destroy.
class VSTSReceiver : public VSVideoReceiver, public PMSignalThread {
 public:
  VSTSReceiver();

  using VSVideoReceiver::Init;
  // Takes the calling thread's "VS_BulletinBoard"; true.
  bool Init() override;
  // Ignored.
  void OnDataReady(int type, void* record) override;
  // Any thread: sets the event.
  void OnDataRequest(int type, void* request) override;
  // Clears the second flag.
  void STOP();
  void OnMessage(talk_base::Message* msg) override;

  VSBulletinBoard* BulletinBoard() const { return m_BulletinBoard; }

 protected:
  ~VSTSReceiver() override;

  void OnWorkStart() override;
  void OnWorkStop() override;
  void OnWorkDone() override;
  // Logs its stop and returns.
  void DoWork() override;

  talk_base::Event m_Event;  // auto reset, signalled at first
  VSBulletinBoard* m_BulletinBoard;
  uint8_t m_Flag1;  // cleared by OnWorkStart
  uint8_t m_Flag2;  // cleared by STOP
  uint32_t m_Word;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSTSRECEIVER_H_
