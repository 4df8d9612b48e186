// The process-wide queue of transport-stream audio frames, which an audio receiver whose player
// board names the transport-stream source reads instead of its channel.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSTSAUDIOBUFFER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSTSAUDIOBUFFER_H_

#include <atomic>

#include "PMVideoStream/VideoStreamProducer/PMFifo2.h"

class VideoData;

// Null until a transport-stream demultiplexer makes the queue; each queued record carries one
// reference for the queue.
extern std::atomic<PMFifo2<VideoData*>*> TSAudioBuffer;

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSTSAUDIOBUFFER_H_
