// The frame render the device's platform would supply: it takes what the consumer's video render
// stages hand it, writes video access units in order to an Annex B file and transport-stream
// slices to a TS file, and records every call.
#ifndef PLATFORM_NATIVE_RENDER_NATIVE_FRAME_RENDER_H_
#define PLATFORM_NATIVE_RENDER_NATIVE_FRAME_RENDER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/ImageData.h"
#include "PMVideoStream/VideoStreamConsumer/VideoFrameRender.h"

namespace native_render {

// The facility name under which the render registers beside category 22.
extern const char kNativeFrameRenderName[];  // "VideoFrameRender_Native"

// One RenderFrame call.
struct RenderCall {
  int64_t timestamp;    // the record's 64-bit time stamp
  uint32_t size;        // bytes handed over
  uint32_t kind;        // the descriptor's kind; 0 for a VideoData frame
  int64_t monotonicUs;  // CLOCK_MONOTONIC microseconds of the call
  bool slice;           // a transport-stream slice
  std::string md5;      // lowercase hex MD5 of the bytes handed over; empty unless asked for
};

// Every operation may come from any thread; one lock guards the record and the files.
class NativeFrameRender : public VideoFrameRender {
 public:
  // What RenderFrame is handed: ImageData descriptors (the packet render's, or a decoder's
  // pictures) or the VideoData frames of a receiver feeding the video render stage directly.
  enum RecordType { kImageData, kVideoData };

  NativeFrameRender();
  ~NativeFrameRender() override;

  // Called with each RenderCall on the rendering thread, after the call's bytes were written and
  // without the render's lock held.
  typedef std::function<void(const RenderCall&)> CallSink;

  // Before the first RenderFrame. Files to write to (empty: none), truncated or, with |append|,
  // continued; false when one cannot be opened.
  bool SetOutputFiles(const std::string& annexB,
                      const std::string& transportStream,
                      bool append = false);
  void SetRecordType(RecordType type);
  // Before the first RenderFrame. Each call's bytes are digested into its md5 (off at first:
  // it costs a pass over every frame).
  void SetDigests(bool on);
  // Before the first RenderFrame. The calls go to |sink| instead of the record: a program that
  // runs for hours keeps none of them, and Calls and WaitCalls then see none.
  void SetCallSink(CallSink sink);
  // What RenderFrame and Repair return from now on (true at first).
  void SetRenderResult(bool ok);
  void SetRepairResult(bool ok);
  // Emits SignalDisplayReconfig with {"NewRect": {"Width", "Height"}} on the calling thread.
  void EmitDisplayReconfig(float width, float height);

  bool Init(float x, float y, float width, float height) override;
  void Start() override;
  void Stop() override;
  void Suspend() override;
  void Resume() override;
  void SetRenderingImage(ImageData* image) override;
  // Video records (a VideoData, or a kind-0 descriptor starting with an Annex B start code) go
  // to the Annex B file; descriptors starting with the transport-stream sync byte to the TS
  // file; audio descriptors are only recorded.
  bool RenderFrame(void* record) override;
  void SetDisplayView(void* view) override;
  void AttachDisplayView(void* view) override;
  bool Repair() override;
  // Null: the stand-in offers no rendering service and no audio output of its own.
  void* GetRenderingService() override;
  AudioRender* GetAudioRender() override;

  // Any thread. A copy of the calls so far; waits (bounded by |ms|) for at least |n|.
  std::vector<RenderCall> Calls();
  bool WaitCalls(size_t n, int ms);
  // Counts of Start, Stop, Suspend, Resume and Repair calls.
  int starts() const { return starts_.load(); }
  int stops() const { return stops_.load(); }
  int suspends() const { return suspends_.load(); }
  int resumes() const { return resumes_.load(); }
  int repairs() const { return repairs_.load(); }
  // The last description given to SetRenderingImage and whether there was one.
  bool RenderingImage(ImageData* out);

 private:
  void Write(FILE* file, const unsigned char* data, size_t size);

  std::mutex mu_;  // guards everything below but the counters
  std::condition_variable cv_;
  FILE* annexB_;
  FILE* ts_;
  RecordType type_;
  bool renderResult_;
  bool repairResult_;
  bool digests_;
  CallSink sink_;
  std::vector<RenderCall> calls_;
  bool hasImage_;
  ImageData image_;
  std::atomic<int> starts_, stops_, suspends_, resumes_, repairs_;
};

}  // namespace native_render

#endif  // PLATFORM_NATIVE_RENDER_NATIVE_FRAME_RENDER_H_
