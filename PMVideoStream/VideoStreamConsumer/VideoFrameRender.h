// The platform's native frame render, which the consumer's video render stages drive. The system
// holds no implementation: the platform layer supplies one (facility category 22 or a name).
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VIDEOFRAMERENDER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VIDEOFRAMERENDER_H_

#include "base/sigslot.h"
#include "common/PMDictionary.h"

class AudioRender;
class ImageData;

// The facility category under which the platform registers its frame render.
const int kVideoFrameRenderCategory = 22;

// Init, the display-view calls and GetAudioRender come from the thread that first asks the
// display controller for the render; Start, Stop, Suspend and Resume from the consumer's
// thread; RenderFrame from the delivering thread or the packet render's worker.
class VideoFrameRender {
 public:
  // The display area changed: the map holds "NewRect", a dictionary with the float entries
  // "Width" and "Height". The map stays the emitter's.
  sigslot::signal1<PMDictionary*> SignalDisplayReconfig;

  // Frees the render; the display controller calls it.
  virtual ~VideoFrameRender() {}

  // True when the render can draw into the rectangle.
  virtual bool Init(float x, float y, float width, float height) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // The description of the pictures that will follow; |image| stays the caller's.
  virtual void SetRenderingImage(ImageData* image) = 0;
  // Shows or consumes one item: the record a video render stage was handed (a VideoData frame or
  // a decoder's ImageData picture), or an ImageData packet descriptor from the packet render.
  // The record stays the caller's. False when the render failed.
  virtual bool RenderFrame(void* record) = 0;
  // The display view (may be null), before and after a successful Init.
  virtual void SetDisplayView(void* view) = 0;
  virtual void AttachDisplayView(void* view) = 0;
  // True when the render works again; the packet render then waits for the next IDR frame.
  virtual bool Repair() = 0;
  // An opaque service the consumer hands to a decoder stage; may be null.
  virtual void* GetRenderingService() = 0;
  // An audio output tied to this render, kept by the render; may be null.
  virtual AudioRender* GetAudioRender() = 0;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VIDEOFRAMERENDER_H_
