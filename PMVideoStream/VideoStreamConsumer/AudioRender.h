// The platform's native audio output, which the consumer's audio render stages drive. The system
// holds no implementation: the platform layer supplies one (by a facility name).
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_AUDIORENDER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_AUDIORENDER_H_

#include <cstdint>

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "base/sigslot.h"

class VS_PipelineData;

// The facility name under which the platform registers its audio output.
extern const char kAudioRenderRv1126Name[];  // "Audio_Render_Rv1126"

// Init, Deinit, Start and Stop come from the consumer's set-up thread, or from the
// "GUIThreadExecutor" thread when a stage restarts the output; WritePacket and the four time
// queries from the audio packet thread. An implementation guards its own state accordingly.
class AudioRender {
 public:
  // Pull mode: (kind, request) asks, on a thread of the output's choosing, for data; the stage
  // in front fills the record |request| points at (a VS_PipelineData of the output's own).
  sigslot::signal2<int, void*> SignalDataRequest;

  // Frees the output; the owner (the platform desktop) calls it once playback has stopped.
  virtual ~AudioRender() {}

  // True when the output is ready for |sampleRate| Hz and |frameSize| samples per frame; with
  // |pull| it asks for data through SignalDataRequest instead of taking WritePacket calls.
  virtual bool Init(int sampleRate, int frameSize) = 0;
  virtual bool Init(int sampleRate, int frameSize, bool pull) = 0;
  // As above, from a whole configuration record (word 7 carries the pull flag); |config| stays
  // the caller's.
  virtual bool Init(VSAudioConfig& config) = 0;
  // True when the output is closed; an Init may follow.
  virtual bool Deinit() = 0;
  // Playback begins; the clocks of the time queries start at 0.
  virtual void Start() = 0;
  // Playback stops; blocks until the output's own thread (if any) no longer emits.
  virtual void Stop() = 0;

  // False when the output's queue is full. |packet| stays the caller's: an output that keeps it
  // beyond the call takes a reference of its own. Never blocks on a full queue.
  virtual bool WritePacket(VS_PipelineData* packet) = 0;
  // Audio written and not yet heard, in the stream's time-stamp units (milliseconds).
  virtual uint32_t GetLatency() = 0;
  // Milliseconds of audio played, and written, since Start.
  virtual uint32_t GetPlayedTime() = 0;
  virtual uint32_t GetWrittenTime() = 0;
  // The duration of one audio frame in milliseconds.
  virtual uint32_t GetFrameDuration() = 0;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_AUDIORENDER_H_
