// The process-wide queues of a transport stream. TSAudioBuffer holds its audio frames, which an
// audio receiver whose player board names the transport-stream source reads instead of its channel.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSTSAUDIOBUFFER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSTSAUDIOBUFFER_H_

#include <atomic>

#include "PMVideoStream/VideoStreamCommon/PMFifo2.h"

class VideoData;

// Null until a transport-stream demultiplexer makes the queue; each queued record carries one
// reference for the queue.
extern std::atomic<PMFifo2<VideoData*>*> TSAudioBuffer;
// The transport-stream chunks the demuxer stage feeds to its demultiplexer, and the video frames
// of a transport stream; made with TSAudioBuffer, never deleted (a reader may hold them).
extern std::atomic<PMFifo2<VideoData*>*> pendingTSPackets;
extern std::atomic<PMFifo2<VideoData*>*> TSVideoBuffer;

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSTSAUDIOBUFFER_H_
