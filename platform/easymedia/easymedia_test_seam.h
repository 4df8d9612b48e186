// The test seam of the flow library stand-in: tests pace the capture, make creations fail, hand
// packets of a chosen size down the chain and look at the calls made. System code never includes
// this header.
//
// The capture flow's sound and the encoder's back end follow the media SDK stand-in's settings
// (rkmedia_test_seam.h): the tone of its audio input; AAC from libavcodec's encoder at the
// parameter's bit rate where the encode back end is built and chosen, else the frames of the file
// given to rkmedia_test::SetAacReplayFixture, over and over. Either way the encoder hands on raw
// access units, ADTS headers taken off, 1024 samples each.
//
// Every function may be called from any thread.
#ifndef PLATFORM_EASYMEDIA_EASYMEDIA_TEST_SEAM_H_
#define PLATFORM_EASYMEDIA_EASYMEDIA_TEST_SEAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rkmedia/rkmedia_test_seam.h"

namespace easymedia_test {

// One call the system made, as it made it.
struct FlowCall {
  // "CreateFlow", "AddDownFlow", "RemoveDownFlow", "SetAudioHandler" or "Release" (the last
  // handle of a flow went).
  std::string call;
  std::string type;   // the flow's type (CreateFlow: as asked for)
  std::string name;   // its "name" parameter, if any
  std::string param;  // CreateFlow: the parameter text
  // AddDownFlow, RemoveDownFlow: the flow below, by type.
  std::string downType;
  int outSlot = -1;
  int inSlot = -1;
  bool handlerSet = false;  // SetAudioHandler was given a handler
  bool ok = false;          // CreateFlow made a flow; AddDownFlow / SetAudioHandler returned true
};

// Puts every setting back: free-running capture, no failures, nothing logged, counters at 0.
// Flows that still exist keep running.
void Reset();

// How the capture flow lets its buffers go: at 1024/48000 s each, or as StepBuffers allows.
void SetDelivery(rkmedia_test::Delivery delivery);
void StepBuffers(int count);

// Makes the next |times| (-1: every) creation of a flow whose type or "name" parameter is |what|
// ("link_flow", "alsa_capture_stream", "ffmpeg_aud", ...) return null.
void FailCreate(const std::string& what, int times = -1);

// Hands a packet of |size| bytes (byte i holds i mod 256) to what is below every live encoder
// flow, on the calling thread, time-stamped 0. False when no encoder flow exists.
bool InjectPacket(size_t size);

// Counts since Reset: buffers the capture flows made, packets the encoder flows put out (injected
// ones included), packets link flows handed to a handler.
uint64_t CapturedBuffers();
uint64_t EncodedPackets();
uint64_t HandledPackets();
// Blocks until HandledPackets() reaches |count| or |timeoutMs| passed; true in the first case.
bool WaitHandled(uint64_t count, int timeoutMs);

// Flows that exist now.
int LiveFlows();

// The calls made since Reset, oldest first.
std::vector<FlowCall> Calls();

}  // namespace easymedia_test

#endif  // PLATFORM_EASYMEDIA_EASYMEDIA_TEST_SEAM_H_
