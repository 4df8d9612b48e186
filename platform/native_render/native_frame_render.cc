/*
 * NativeFrameRender receives records from the video render stages through RenderFrame and reads
 * each one as ImageData or VideoData, according to the record type set beforehand. It can digest
 * the bytes to an MD5. Video-packet bytes that begin with the sync byte go to the TS file;
 * VideoData frames, and descriptors that begin with a start code, go to the Annex B file. Each
 * call then becomes a RenderCall, which is either handed to the sink or appended to the record
 * that Calls and WaitCalls read. The settings and the record share mu_, while the lifecycle
 * counters are atomics updated without it.
 */
#include "platform/native_render/native_frame_render.h"

#include <time.h>

#include <chrono>

#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "base/digest.h"
#include "base/logging.h"

namespace native_render {

const char kNativeFrameRenderName[] = "VideoFrameRender_Native";

namespace {

// Microseconds on CLOCK_MONOTONIC, which wall-clock changes do not move; for example, 5 s and
// 250000 ns give 5000250.
int64_t MonotonicUs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

const unsigned char kTransportStreamSync = 0x47;

// Accepts both the three-byte 00 00 01 form and the four-byte 00 00 00 01 form; the size checks
// keep a short buffer from being read past its end.
bool StartsWithStartCode(const unsigned char* data, size_t size) {
  return (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
         (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

}  // namespace

NativeFrameRender::NativeFrameRender()
    : annexB_(nullptr),
      ts_(nullptr),
      type_(kImageData),
      renderResult_(true),
      repairResult_(true),
      digests_(false),
      hasImage_(false),
      starts_(0),
      stops_(0),
      suspends_(0),
      resumes_(0),
      repairs_(0) {}

NativeFrameRender::~NativeFrameRender() {
  if (annexB_)
    fclose(annexB_);
  if (ts_)
    fclose(ts_);
}

// Both names are opened with the same mode; when the second open fails, the first file stays open
// and false is returned.
bool NativeFrameRender::SetOutputFiles(const std::string& annexB,
                                       const std::string& transportStream,
                                       bool append) {
  const char* mode = append ? "ab" : "wb";
  std::lock_guard<std::mutex> lock(mu_);
  // An empty name leaves the current pointer as it is, which is null unless an earlier call opened
  // a file.
  if (!annexB.empty() && !(annexB_ = fopen(annexB.c_str(), mode)))
    return false;
  if (!transportStream.empty() && !(ts_ = fopen(transportStream.c_str(), mode)))
    return false;
  return true;
}

void NativeFrameRender::SetDigests(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  digests_ = on;
}

void NativeFrameRender::SetCallSink(CallSink sink) {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = std::move(sink);
}

void NativeFrameRender::SetRecordType(RecordType type) {
  std::lock_guard<std::mutex> lock(mu_);
  type_ = type;
}

void NativeFrameRender::SetRenderResult(bool ok) {
  std::lock_guard<std::mutex> lock(mu_);
  renderResult_ = ok;
}

void NativeFrameRender::SetRepairResult(bool ok) {
  std::lock_guard<std::mutex> lock(mu_);
  repairResult_ = ok;
}

void NativeFrameRender::EmitDisplayReconfig(float width, float height) {
  PMDictionary rect;
  rect["Width"] = PMObj(width);
  rect["Height"] = PMObj(height);
  PMDictionary map;
  map["NewRect"] = PMObj(rect);
  SignalDisplayReconfig(&map);
}

// Only the size is checked: any positive width and height succeed, and the position is ignored.
bool NativeFrameRender::Init(float, float, float width, float height) {
  return width > 0 && height > 0;
}

void NativeFrameRender::Start() {
  ++starts_;
}

void NativeFrameRender::Stop() {
  ++stops_;
}

void NativeFrameRender::Suspend() {
  ++suspends_;
}

void NativeFrameRender::Resume() {
  ++resumes_;
}

void NativeFrameRender::SetRenderingImage(ImageData* image) {
  std::lock_guard<std::mutex> lock(mu_);
  // A null image clears the flag but keeps the previous copy in image_; RenderingImage then
  // reports that there is none.
  hasImage_ = image != nullptr;
  if (image)
    image_ = *image;
}

bool NativeFrameRender::RenderFrame(void* record) {
  if (!record)
    return false;
  // Value-initialised, so kind stays 0, slice stays false and md5 stays empty unless set below.
  RenderCall call{};
  // Taken before the lock, so time spent waiting on mu_ does not shift the recorded time.
  call.monotonicUs = MonotonicUs();
  std::unique_lock<std::mutex> lock(mu_);
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (type_ == kVideoData) {
    VideoData* frame = static_cast<VideoData*>(record);
    data = frame->buffer;
    size = frame->length;
    call.timestamp = static_cast<int64_t>(frame->wideTimestamp);
  } else {
    ImageData* image = static_cast<ImageData*>(record);
    data = image->data;
    // A negative descriptor size counts as no bytes: nothing is digested or written, and a size of
    // 0 is recorded.
    size = image->size > 0 ? static_cast<size_t>(image->size) : 0;
    call.timestamp = image->timestamp;
    call.kind = image->kind;
  }
  // Truncated to 32 bits for the record only; the digest and the write below use the full size.
  call.size = static_cast<uint32_t>(size);
  if (digests_ && data && size > 0)
    call.md5 = talk_base::MD5(std::string(reinterpret_cast<const char*>(data), size));
  // Only records of the video-packet kind reach a file; every other kind is only recorded.
  if (data && size > 0 && call.kind == VS_IMAGE_KIND_VIDEO_PACKET) {
    // The sync-byte test comes first, so a record that starts with 0x47 goes to the TS file even
    // when type_ is kVideoData.
    if (data[0] == kTransportStreamSync) {
      call.slice = true;
      Write(ts_, data, size);
    } else if (type_ == kVideoData || StartsWithStartCode(data, size)) {
      Write(annexB_, data, size);
    }
  }
  // Read under the lock, so a concurrent SetRenderResult applies either wholly before this call or
  // wholly after it.
  const bool result = renderResult_;
  // With a sink set, the call is neither stored nor signalled on cv_, so WaitCalls waits out its
  // whole bound.
  if (sink_) {
    // The sink is set before the first call and never changes after it: a copy is not needed.
    const CallSink& sink = sink_;
    lock.unlock();
    sink(call);
    return result;
  }
  calls_.push_back(call);
  lock.unlock();
  cv_.notify_all();
  return result;
}

// Flushes after each write, so the file holds every frame handed over so far; a short write is
// logged and not reported to the caller.
void NativeFrameRender::Write(FILE* file, const unsigned char* data, size_t size) {
  if (file && fwrite(data, 1, size, file) != size)
    LOG(LS_ERROR) << "Native frame render - file write failed";
  if (file)
    fflush(file);
}

void NativeFrameRender::SetDisplayView(void*) {}

void NativeFrameRender::AttachDisplayView(void*) {}

bool NativeFrameRender::Repair() {
  // Counted before the lock is taken, so the count can already include a call that is still
  // waiting for its result.
  ++repairs_;
  std::lock_guard<std::mutex> lock(mu_);
  return repairResult_;
}

void* NativeFrameRender::GetRenderingService() {
  return nullptr;
}

AudioRender* NativeFrameRender::GetAudioRender() {
  return nullptr;
}

std::vector<RenderCall> NativeFrameRender::Calls() {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

bool NativeFrameRender::WaitCalls(size_t n, int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is checked before any wait, so a count already reached returns true at once;
  // false means ms passed with fewer than n calls stored.
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return calls_.size() >= n; });
}

bool NativeFrameRender::RenderingImage(ImageData* out) {
  std::lock_guard<std::mutex> lock(mu_);
  // |out| is left untouched when no image was given.
  if (hasImage_)
    *out = image_;
  return hasImage_;
}

}  // namespace native_render
