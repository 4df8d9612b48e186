// A platform source of video frames (here already-encoded packets) that the producer's video
// reader stages take their frames from.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VIDEOFRAMEREADER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VIDEOFRAMEREADER_H_

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamProducer/VSFrameBuffer.h"
#include "base/sigslot.h"

// Events of SignalFrameReaderReconfig.
enum {
  // The source is being reconfigured: take no frames until a later event.
  VS_FRAME_READER_RECONFIG_BEGIN = 0,
  // 101 to 104 and 110: the reconfiguration is finished; 107 is ignored by the readers.
  VS_FRAME_READER_RECONFIG_DONE_FIRST = 101,
  VS_FRAME_READER_RECONFIG_DONE_LAST = 104,
  VS_FRAME_READER_RECONFIG_IGNORED = 107,
  VS_FRAME_READER_RECONFIG_DONE_OTHER = 110,
};

// One reader stage's worker thread drives a reader (SetupBuffers, Start, the capture calls,
// Stop); the implementation's own threads deliver frames into it, and CaptureFrameToFrameBuffer
// must be safe against that delivery. Nothing here takes a lock.
class VideoFrameReader {
 public:
  // Emitted by the implementation, on whichever thread learns of it, when its source changes:
  // (event, data), events as above, data null unless an implementation says otherwise. Video
  // reader stages connect their OnFrameReaderReconfig to it. Connections may be made and dropped
  // on another thread than the one that emits.
  sigslot::signal2<int, void*, sigslot::multi_threaded_local> SignalFrameReaderReconfig;
  // Emitted by a reader whose frames arrive on a thread of its own, on that thread, each time a
  // frame has become ready for CaptureFrameToFrameBuffer(VSFrameBuffer*), so that a reader stage
  // waits for it instead of asking again and again. Connections as above.
  sigslot::signal0<sigslot::multi_threaded_local> SignalFrameReady;

  VideoFrameReader();
  virtual ~VideoFrameReader();

  virtual bool Init() = 0;
  // Starts capturing: frames begin to arrive.
  virtual void Start() = 0;
  // Stops capturing.
  virtual void Stop() = 0;
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // The source frame; empty for readers of encoded frames.
  virtual PMSRect GetFrameSize() = 0;
  // The list SetupBuffers made (owned by the reader); null by default.
  virtual VSFrameBufferList* GetFrameBufferList();
  // Makes a list of |count| buffers for output frames of |output|'s size and returns it (owned by
  // the reader); null by default, which makes a reader stage fail its start.
  virtual VSFrameBufferList* SetupBuffers(int count, PMSRect output);
  // Raw-frame readers: captures into |pixels| with scaling; false by default.
  virtual bool CaptureFrameToPixelBuffer(unsigned char* pixels,
                                         PMSRect source,
                                         PMSRect region,
                                         PMSRect output);
  // Raw-frame readers: fills |buffer| with the next frame, scaling |source| into |output|; false
  // by default.
  virtual bool CaptureFrameToFrameBuffer(VSFrameBuffer* buffer,
                                         PMSRect source,
                                         PMSRect region,
                                         PMSRect output);
  // Hands the next frame to |buffer| (one of the reader's own) and returns true, or returns false
  // at once when none is ready, leaving the buffer as it was. Never blocks. False by default.
  virtual bool CaptureFrameToFrameBuffer(VSFrameBuffer* buffer);
  // Any thread. Whether the reader emits SignalFrameReady for every frame; false by default, and
  // a reader stage then asks again after a pause of a millisecond.
  virtual bool AnnouncesFrames() const;
  virtual void Reconfigure(unsigned int what, int code) = 0;
  // Tells the reader of reconfiguration |code|; nothing by default.
  virtual void OnReconfigure(unsigned int what, int code);
  // Acts on the stored reconfiguration code; nothing by default.
  virtual void Reconfigure();
  // Stores |code| and acts on it; nothing by default.
  virtual void Reconfigure(int code);

 private:
  VideoFrameReader(const VideoFrameReader&) = delete;
  VideoFrameReader& operator=(const VideoFrameReader&) = delete;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VIDEOFRAMEREADER_H_
