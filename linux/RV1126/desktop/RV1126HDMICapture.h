// The device end of HDMI capture on the media SDK: the video pipeline (video input 0 -> RGA 0 ->
// H.264 encoder 0, frames leaving through video_packet_cb), its tear-down, and the start of HDMI
// audio input. The frame reader calls these from its Start, Stop and restartRk, under its
// pipeline lock; they take no lock of their own.
#ifndef LINUX_RV1126_DESKTOP_RV1126HDMICAPTURE_H_
#define LINUX_RV1126_DESKTOP_RV1126HDMICAPTURE_H_

#include <cstdint>

#include "platform/rkmedia/rkmedia.h"

// Audio input's buffers, which the audio reader announces as its frames: this many stereo 16-bit
// sample frames, at the bridge's sampling rate or, when it reports none, at the default rate.
const uint32_t kRV1126AudioSamplesPerBuffer = 1024;
const int kRV1126AudioDefaultRate = 48000;

// Builds the video pipeline for a |srcWidth| x |srcHeight| source at |fps| frames/s, encoding at
// |outWidth| x |outHeight|; frame rate and maximum bit rate follow from the output's pixel count
// and whether the frame reader is in video mode for |fps|. Each step's name is logged as it ran.
// 0 when all stood; otherwise the failing step's SDK result, after its error line and after the
// steps done before it were undone in reverse order, so that no channel is left. Blocks while the
// SDK makes its channels.
int start_rk_frame(int srcWidth, int srcHeight, float fps, int outWidth, int outHeight);

// Tears the video pipeline down: flow control off, then unbind, unbind, destroy, destroy,
// disable, each step's name logged after its call. The first failing step prints its error with
// the SDK's result to standard output and the rest are skipped. Returns once no callback runs
// any more (for the steps that stood). Always 0.
int stop_rk_frame();

// Sets up and starts audio input channel 0 at the bridge's sampling rate, 48000 Hz when it reports
// none. 0 when the channel runs, -1 after an error line.
int start_rk_audio();

// The encoder's output callback, on the SDK's output thread: copies the frame for the frame
// reader (which takes the copy, or it is freed here) and gives the media buffer back in every
// case. With no reader the frame is only given back.
void video_packet_cb(RkMediaBuffer* buffer);

#endif  // LINUX_RV1126_DESKTOP_RV1126HDMICAPTURE_H_
