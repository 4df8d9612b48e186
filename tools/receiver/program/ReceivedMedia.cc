/*
 * Collects what the program is shown. Open empties the output files, opens render.log and
 * registers two facility factories. When asked for a render by the matching name, a factory makes
 * a native render that writes into dir_ and calls back OnFrame or OnAudio. Those callbacks update
 * counters under lock_. NextStatusLine reads the counters and resets the per-interval ones, so
 * each line covers only the time since the previous call.
 */
#include "tools/receiver/program/ReceivedMedia.h"

#include <cinttypes>

#include "PMVideoStream/VideoStreamConsumer/AudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/ImageData.h"
#include "base/logging.h"
#include "platform/native_render/native_audio_output.h"

namespace receiverprogram {

const char kReceivedFrameRenderName[] = "VideoFrameRender_ReceivedFiles";
const char kReceivedAudioRenderName[] = "Audio_Render_ReceivedFiles";

namespace {

const char kVideoFile[] = "/received.h264";
const char kAudioFile[] = "/received.pcm";
const char kRenderLog[] = "/render.log";

// Starts |path| empty; false when it cannot be made.
bool Truncate(const std::string& path) {
  // Mode "wb" creates the file or cuts an existing one, and closing it at once leaves it at zero
  // bytes.
  FILE* file = fopen(path.c_str(), "wb");
  if (!file)
    return false;
  fclose(file);
  return true;
}

}  // namespace

std::string StatusLine(uint64_t frames,
                       uint64_t last_frames,
                       uint64_t last_bytes,
                       double seconds,
                       uint64_t audio_packets) {
  // For example, 30 frames and 250000 bytes over 1.0 s give fps 30.0 and 250000*8/1e6 = 2.00
  // Mbit/s; a non-positive |seconds| gives 0 for both instead of a division.
  const double fps = seconds > 0 ? static_cast<double>(last_frames) / seconds : 0.0;
  const double mbits = seconds > 0 ? static_cast<double>(last_bytes) * 8.0 / 1e6 / seconds : 0.0;
  char line[200];
  snprintf(line, sizeof(line),
           "rx: frames %" PRIu64 " last-second %" PRIu64
           " fps %.1f video %.2f Mbit/s "
           "audio-packets %" PRIu64,
           frames, last_frames, fps, mbits, audio_packets);
  return line;
}

// The frame render of the files; any thread.
class ReceivedMedia::FrameRenderFactory : public FacilityFactory {
 public:
  explicit FrameRenderFactory(ReceivedMedia* media) : media_(media) {}
  void* CreateFacility(const std::string& name) override {
    if (name != kReceivedFrameRenderName)
      return nullptr;
    native_render::NativeFrameRender* render = new native_render::NativeFrameRender();
    // A file that cannot be written is logged by the render; the units are still recorded.
    if (!render->SetOutputFiles(media_->dir_ + kVideoFile, "", true))
      LOG(LS_ERROR) << "Receiver - cannot open " << media_->dir_ << kVideoFile;
    render->SetDigests(true);
    // The lambda holds the raw pointer, so this ReceivedMedia must outlive the render.
    ReceivedMedia* media = media_;
    render->SetCallSink([media](const native_render::RenderCall& call) { media->OnFrame(call); });
    // The void* carries the address of the VideoFrameRender base, so it is to be cast back to that
    // type.
    return static_cast<VideoFrameRender*>(render);
  }

 private:
  ReceivedMedia* media_;
};

// The audio output of the file; any thread.
class ReceivedMedia::AudioRenderFactory : public FacilityFactory {
 public:
  explicit AudioRenderFactory(ReceivedMedia* media) : media_(media) {}
  void* CreateFacility(const std::string& name) override {
    if (name != kReceivedAudioRenderName)
      return nullptr;
    native_render::NativeAudioOutput* output = new native_render::NativeAudioOutput();
    // As with the frame render, a file that fails to open is only logged, and the output is still
    // returned.
    if (!output->SetOutputFile(media_->dir_ + kAudioFile, true))
      LOG(LS_ERROR) << "Receiver - cannot open " << media_->dir_ << kAudioFile;
    ReceivedMedia* media = media_;
    output->SetPlaySink([media](size_t bytes) { media->OnAudio(bytes); });
    return static_cast<AudioRender*>(output);
  }

 private:
  ReceivedMedia* media_;
};

ReceivedMedia::ReceivedMedia(const std::string& dir) : dir_(dir) {}

ReceivedMedia::~ReceivedMedia() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  // frame_factory_ is set only when Open got past every file, so it shows that both factories were
  // registered.
  if (frame_factory_) {
    registry->UnregisterFactory(kReceivedFrameRenderName);
    registry->UnregisterFactory(kReceivedAudioRenderName);
  }
  delete frame_factory_;
  delete audio_factory_;
  if (log_)
    fclose(log_);
}

bool ReceivedMedia::Open(std::string* error) {
  // A failure on either media file stops Open before anything is registered, leaving both
  // factories null.
  for (const char* file : {kVideoFile, kAudioFile}) {
    if (!Truncate(dir_ + file)) {
      *error = "cannot write " + dir_ + file;
      return false;
    }
  }
  log_ = fopen((dir_ + kRenderLog).c_str(), "w");
  if (!log_) {
    *error = "cannot write " + dir_ + kRenderLog;
    return false;
  }
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  frame_factory_ = new FrameRenderFactory(this);
  audio_factory_ = new AudioRenderFactory(this);
  // Registration comes last, so no render can be made before the log is open.
  registry->RegisterFactory(kReceivedFrameRenderName, frame_factory_);
  registry->RegisterFactory(kReceivedAudioRenderName, audio_factory_);
  return true;
}

std::string ReceivedMedia::NextStatusLine(double seconds) {
  std::lock_guard<std::mutex> lock(lock_);
  const std::string line = StatusLine(frames_, last_frames_, last_bytes_, seconds, audio_packets_);
  // Only the per-interval counts reset; frames_ and audio_packets_ keep growing over the object's
  // life.
  last_frames_ = 0;
  last_bytes_ = 0;
  return line;
}

uint64_t ReceivedMedia::frames() {
  std::lock_guard<std::mutex> lock(lock_);
  return frames_;
}

uint64_t ReceivedMedia::audio_packets() {
  std::lock_guard<std::mutex> lock(lock_);
  return audio_packets_;
}

void ReceivedMedia::OnFrame(const native_render::RenderCall& call) {
  // Only access units count: the packet render hands nothing else in stream mode 0.
  if (call.kind != VS_IMAGE_KIND_VIDEO_PACKET || call.size == 0 || call.slice)
    return;
  std::lock_guard<std::mutex> lock(lock_);
  if (log_) {
    // The index written is frames_ before its increment, so the first unit logs 0; fflush writes
    // each line out as it comes.
    fprintf(log_, "%" PRIu64 " %s %" PRId64 "\n", frames_, call.md5.c_str(), call.monotonicUs);
    fflush(log_);
  }
  ++frames_;
  ++last_frames_;
  last_bytes_ += call.size;
}

void ReceivedMedia::OnAudio(size_t) {
  std::lock_guard<std::mutex> lock(lock_);
  ++audio_packets_;
}

}  // namespace receiverprogram
