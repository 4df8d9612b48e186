// The test seam of the media SDK stand-in: tests set the synthetic source up, let frames go one
// at a time, make calls fail and look at what was delivered. System code never includes this
// header.
//
// Every function may be called from any thread. Settings apply to the next pipeline built (the
// encoder channel's creation), delivery controls apply at once. A setting made here wins over
// the stand-in's environment variables (standin_environment.h), and Reset puts the built-in
// defaults back, whatever the environment says.
#ifndef PLATFORM_RKMEDIA_RKMEDIA_TEST_SEAM_H_
#define PLATFORM_RKMEDIA_RKMEDIA_TEST_SEAM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rkmedia/rkmedia.h"

namespace rkmedia_test {

// Where encoded video comes from.
enum class Backend {
  // A synthetic HDMI picture encoded with libx264 or libx265, as the encoder channel's codec
  // says (native builds only).
  kEncode,
  // A recorded Annex B stream of the encoder's size, cut into access units (see
  // AddReplayFixture).
  kReplay,
};

// How frames and audio buffers are let go.
enum class Delivery {
  // At the source's rate.
  kFreeRunning,
  // Only as many as StepFrames / StepAudioBuffers allowed, as fast as they can be made.
  kStepped,
};

// One access unit as the output callback received it.
struct EmittedUnit {
  uint32_t size = 0;
  std::string md5;   // lowercase hex of the unit's bytes; empty with SetUnitDigests(false)
  // Holds an IDR slice (H.264) or is a random access point: an IDR, CRA or BLA picture (H.265).
  bool idr = false;
  // Its number among the units its encoder channel made, from 0: the synthetic picture's frame
  // number (encode), the count of units replayed so far (replay).
  uint64_t index = 0;
  int64_t madeUs = 0;       // CLOCK_MONOTONIC microseconds when its picture was made
  int64_t deliveredUs = 0;  // CLOCK_MONOTONIC microseconds when the callback was called
  // Its place in the one order that the units and the call log share (see CallRecord).
  uint64_t sequence = 0;
  // The encoder's bit rate (bit/s) in force when the unit was made: the channel's attribute, then
  // each RK_MPI_VENC_SetBitrate from the key frame after it on. The replay back end's recorded
  // units keep their size; only this number changes.
  uint32_t bitRate = 0;
};

// One set-up or tear-down call the system made, as it made it: the arguments and attribute
// records it passed and what the call returned (an injected failure's result included). Fields
// that the call does not take keep their defaults.
struct CallRecord {
  // The name as in rkmedia.h: "RK_MPI_VENC_CreateChn", "easymedia::setSupportWaitAck", ...
  std::string call;
  int pipe = -1;     // the video input calls
  int channel = -1;  // the channel calls
  // RK_MPI_SYS_Bind and RK_MPI_SYS_UnBind: both records; RK_MPI_SYS_RegisterOutCb: |source|.
  RkChannel source;
  RkChannel destination;
  bool callbackSet = false;  // RK_MPI_SYS_RegisterOutCb was given a callback
  // The attribute records, with the texts they point to copied beside them (the pointers are
  // null here).
  RkViAttr vi;
  std::string viDevicePath;
  RkRgaAttr rga;
  RkVencAttr venc;
  RkAiAttr ai;
  std::string aiDeviceName;
  // easymedia::setSupportWaitAck's two arguments.
  bool waitAckOn = false;
  bool notVideoMode = false;
  // RK_MPI_VENC_SetFps: output and input rate as numerator and denominator.
  int fpsOutNum = 0;
  int fpsOutDen = 0;
  int fpsInNum = 0;
  int fpsInDen = 0;
  // RK_MPI_VENC_SetBitrate, bit/s.
  uint32_t bitRate = 0;
  uint32_t minBitRate = 0;
  uint32_t maxBitRate = 0;
  int result = 0;
  // Taken as the call returns, from the counter the emitted units take theirs from as their
  // callback is called: a unit delivered after a call returned has a higher number.
  uint64_t sequence = 0;
};

// The channels that exist now.
struct ChannelState {
  bool viEnabled = false;
  bool rgaMade = false;
  bool vencMade = false;
  int bindings = 0;
  bool callbackSet = false;
  bool outputRunning = false;  // the output thread runs
};

// Tears every channel down (joining the SDK's threads) and puts every setting back to its
// default: the encode back end where it is built, else replay; 1920x1080 at 60 frames/s;
// free-running delivery; PCM audio; libx265 on one thread; no failures, no fixtures, nothing
// recorded.
void Reset();

// True when this build has the encode back end.
bool HaveEncodeBackend();
// False (and nothing changes) when |backend| is not built.
bool SetBackend(Backend backend);
Backend GetBackend();

// The HDMI source: the picture's size and rate as the video input sees it.
void SetSource(int width, int height, double fps);

// Whether each emitted unit's record gets its MD5 (on by default). The digest costs the output
// thread tens of microseconds a unit before the callback; a benchmark of what the callback does,
// whose frames go as fast as they are acknowledged, turns it off.
void SetUnitDigests(bool on);

void SetVideoDelivery(Delivery delivery);
// Stepped delivery: lets |count| more frames go.
void StepFrames(int count);
// Blocks until at least |count| units were delivered in all (since Reset or ClearEmitted) or
// |timeoutMs| passed; true in the first case.
bool WaitEmitted(size_t count, int timeoutMs);
// Blocks until the output thread holds a made frame back because wait-for-acknowledge is on and
// the last frame is not acknowledged, or |timeoutMs| passed; true in the first case.
bool WaitHeldForAck(int timeoutMs);
// Blocks until the road is whole, its output thread runs and the encoder waits for
// acknowledgements (easymedia::setSupportWaitAck(true, ...)), or |timeoutMs| passed; true in the
// first case. A capture reader turns the wait on only after its last binding, so frames let go
// before this may leave unpaced. After a rebuild, it tells of the new road only once the old
// one's tear-down has begun (the tear-down turns the wait off first).
bool WaitFlowControlled(int timeoutMs);
// Blocks until a call that ends the output thread (unbind, destroy, disable) waits for it to
// leave the output callback, or |timeoutMs| passed; true in the first case.
bool WaitOutputStopping(int timeoutMs);
// The units delivered since Reset or ClearEmitted (the most recent 10000 of them).
std::vector<EmittedUnit> EmittedUnits();
void ClearEmitted();
// CPU time (CLOCK_THREAD_CPUTIME_ID) the current output thread has used, in nanoseconds, as of
// its last delivered frame; 0 when none runs.
int64_t VideoThreadCpuNs();

// libx265's thread pool for the encode back end's next H.265 encoder channel: off (the default,
// one encoder thread, as tests want it) or on (x265's pool, for runs on a PC that want speed).
void SetX265ThreadPool(bool on);

// Replay back end: the Annex B file of frames of |width| x |height|, cut as H.264 or H.265 as the
// encoder channel's codec says (one file per size: give the one of the codec the test uses). An
// encoder channel of a size that has no file cannot be created. False when the file cannot be read
// or holds no access unit.
bool AddReplayFixture(int width, int height, const std::string& path);

// Audio input: PCM (1024 S16LE stereo frames a buffer at 48 kHz as configured: a 1 kHz tone
// whose first four bytes carry the buffer's 32-bit number, little-endian) or ADTS AAC, one frame
// a buffer: the same tone (without numbers) through libavcodec's aac encoder with the encode
// back end, the frames of the file given to SetAacReplayFixture, over and over, with replay.
// Audio input cannot start with AAC chosen when neither is there.
enum class AudioFormat { kPcmTone, kAdtsAac };
void SetAudioFormat(AudioFormat format);
// Replay back end: the ADTS file whose frames audio input hands out. False when the file cannot
// be read or holds no frame.
bool SetAacReplayFixture(const std::string& path);
void SetAudioDelivery(Delivery delivery);
// Stepped delivery: lets |count| more buffers go.
void StepAudioBuffers(int count);
// Blocks until a fetch waits on audio input with nothing to hand out, or |timeoutMs| passed.
bool WaitAudioFetchBlocked(int timeoutMs);
// The same, once at least |buffers| buffers were handed out since the stream started: a thread
// that fetches again only after it has dealt with its last buffer has dealt with them all.
bool WaitAudioFetchBlockedAfter(uint64_t buffers, int timeoutMs);
// The sample value the tone has at sample frame |n| of a |rate| Hz stream (both channels).
int16_t ToneSample(uint64_t n, uint32_t rate);

// Makes the call named |call| (its name as in rkmedia.h, e.g. "RK_MPI_VENC_CreateChn") return
// |result| without effect, |times| times (-1: until cleared), once the first |skip| calls of it
// went through as usual (the second unbinding of a tear-down, say).
void FailCall(const std::string& call, int result, int times = -1, int skip = 0);
// Makes the call named |call| return |result| without effect whenever |when| holds for the
// record of the call as it is about to be logged (arguments and attribute records filled,
// |result| still 0), |times| times (-1: until cleared); checked before FailCall's failures.
// |when| runs on the calling thread with no lock of the stand-in held. Example: a video input
// that cannot take 3840 wide:
//   FailCallWhen("RK_MPI_VI_SetChnAttr",
//                [](const CallRecord& r) { return r.vi.width == 3840; }, -1);
void FailCallWhen(const std::string& call,
                  std::function<bool(const CallRecord&)> when,
                  int result,
                  int times = -1);
// Clears both kinds of failure.
void ClearFailures();

// Media buffers handed out and not yet released.
size_t OutstandingMediaBuffers();

// What RK_MPI_MB_TsNodeDump saw since Reset.
struct BufferDumps {
  uint64_t dumps = 0;             // calls on a buffer handed out and not yet released
  uint64_t strangers = 0;         // calls on a buffer that was not (or no longer) handed out
  uint64_t releasedDumped = 0;    // buffers released after their dump
  uint64_t releasedUndumped = 0;  // buffers released without a dump before
};
BufferDumps MediaBufferDumps();

// The set-up and tear-down calls and RK_MPI_VENC_SetFps / RK_MPI_VENC_SetBitrate made since
// Reset or ClearCallLog, oldest first (the most recent 10000 of them). The media-buffer calls,
// the audio fetch and easymedia::receivedAck are not logged.
std::vector<CallRecord> CallLog();
void ClearCallLog();
// easymedia::receivedAck calls since Reset.
uint64_t ReceivedAckCount();
// The video road's channels as they stand.
ChannelState Channels();

}  // namespace rkmedia_test

#endif  // PLATFORM_RKMEDIA_RKMEDIA_TEST_SEAM_H_
