// The HDMI video road of the stream thread: the capture, scaling and H.265 encoding pipeline of
// the media SDK, and the encoder's output callback, which copies every packet into frame_queue
// and, from the queue's depth, lowers or restores the encoder's frame rate and bit rate.
//
// The queue only ever holds a stream that decodes: after a flush, and after any packet that could
// not be queued, nothing is queued until the next random access point (a VPS, or an IDR, CRA or
// BLA slice). The same 30-frame flush bounds the queue while the connection is not up.
#ifndef CAPTURE_SERVER_VIDEO_STREAM_H_
#define CAPTURE_SERVER_VIDEO_STREAM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/easymedia/easymedia.h"
#include "platform/rkmedia/rkmedia.h"

// Callbacks with a short queue since the last lowering or restoring; outlives streams.
extern std::atomic<int> restore_count;

// Stream thread. Reads /userdata/bitrate.txt (creating it with "9" when missing), sets mbps and
// builds the pipeline that g_video_params' sizes choose. 0 on success, -2 when the video input
// cannot be set up, -1 on any other failure; what was made stays for destroy_video_streaming.
int create_video_streaming();

// Stream thread. Tears the pipeline down in its order; 0, or -1 at the first failing step (the
// rest is left). Once it returned 0, venc_output_cb runs no more.
int destroy_video_streaming();

// The SDK's output thread, one call per encoded packet. Never blocks beyond the queue lock;
// releases |buffer| on every path.
void venc_output_cb(RkMediaBuffer* buffer);

// Unused by the program; build and create the SDK's flows of those types. Null when the SDK
// refuses.
std::shared_ptr<easymedia::Flow> create_video_capture_flow(const std::string& device,
                                                           const std::string& outputDataType,
                                                           int width,
                                                           int height);
std::shared_ptr<easymedia::Flow> create_video_encoder_flow(const std::string& inputDataType,
                                                           const std::string& outputDataType,
                                                           const std::string& extraParam);

// Any thread. Empties frame_queue, sets fps_mode to 1 (and waits for the next random access
// point, as after every flush).
void clear_spsinfo();

// The H.265 NAL unit type of a NAL header's first byte.
inline int get_h265_nal_type(uint8_t b) {
  return (b >> 1) & 0x3F;
}

namespace quenlow {

// The leading decimal number of bitrate.txt's content (at most |length| bytes, need not end in
// NUL), as the conversion reads it; clamped so that n x 1,000,000 fits 32 bits.
int ParseBitrateText(const char* text, size_t length);
// The encoder bit rate (bit/s) for the file's number |n| and the stream count.
int BitrateFor(int n, int streamCount);

// True when |data| holds a random access point: a NAL unit, after a 3- or 4-byte start code, of
// type VPS (32) or an IRAP slice (BLA 16-18, IDR 19-20, CRA 21).
bool HoldsRandomAccessPoint(const uint8_t* data, size_t length);

// The part of venc_output_cb after the state and fps_mode checks: queues a copy of |data|,
// flushes, and adapts the encoder by the depth. SDK output thread (and the fuzzer).
void QueueEncodedPacket(const uint8_t* data, size_t length);

// Any thread. Empties frame_queue under its lock and makes the queue wait for the next random
// access point. The number of frames freed.
size_t DropQueuedFrames();

// Test and fuzz harnesses only: the callback's counters and the random-access wait back to
// their start.
void ResetVideoStream();

}  // namespace quenlow

#endif  // CAPTURE_SERVER_VIDEO_STREAM_H_
