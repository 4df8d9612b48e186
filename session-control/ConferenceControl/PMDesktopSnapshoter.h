// Takes single still pictures of the local desktop for the preview service: it sets up a
// platform desktop of its own (facility category 19) on the main thread, as the desktop features
// do, and copies one picture of the requested size out of the desktop's video frame reader,
// 4 bytes per pixel. The reader must capture raw pictures through the three-rectangle capture;
// a reader of encoded video (the device's HDMI reader) makes every snapshot fail.
//
// Threads: made, used and deleted on one thread (the preview service's); Init and Start block it
// until "GUIThreadExecutor" (the main thread) has run their work, and must not be called on the
// main thread itself.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_PMDESKTOPSNAPSHOTER_H_
#define SESSION_CONTROL_CONFERENCECONTROL_PMDESKTOPSNAPSHOTER_H_

#include <cstdint>
#include <string>

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "base/sigslot.h"
#include "common/PMOperation.h"

class Desktop;
class VideoFrameReader;

class PMDesktopSnapshoter : public PMOperationDefs, public sigslot::has_slots<> {
 public:
  // States of m_State.
  enum { kCreated = 1000, kInitialising = 1001, kRunning = 1002, kStopped = 1004 };

  PMDesktopSnapshoter();
  // Deletes the platform desktop (stopped first unless Stop ran).
  virtual ~PMDesktopSnapshoter();

  // Main thread, by the executor.
  void OnExecute(const std::string& name, PMDictionary* arguments, PMDictionary* result) override;
  void OnReturn(const std::string& name, PMDictionary* result) override;

  // Sets the platform desktop up on the main thread and waits for it. False when there is no
  // executor, no desktop, its Init failed or it has no frame reader (the desktop is deleted).
  virtual bool Init();
  // Starts the desktop, then its frame reader, on the main thread; waits for it.
  virtual void Start();
  // Stops the desktop once; later calls do nothing.
  virtual void Stop();
  // Fills |data| with a picture of |rect|'s size (malloc'd, the caller frees it with free) and
  // |size| with width x height x 4. False, with |data| null and |size| 0, when no picture could
  // be taken. A portrait source is pillar-boxed, centred, into the requested size.
  virtual bool Snapshot(unsigned char** data, uint32_t* size, PMSRect& rect);
  virtual void OnComponentStateChanged(void* component, int state);

  int state() const { return m_State; }

 private:
  bool HosterInit();
  void HosterStart();

  Desktop* m_pDesktop;
  VideoFrameReader* m_pFrameReader;  // the desktop's; not owned
  int m_State;
  bool m_isInitialized;
};

#endif  // SESSION_CONTROL_CONFERENCECONTROL_PMDESKTOPSNAPSHOTER_H_
