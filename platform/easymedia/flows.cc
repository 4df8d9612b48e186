// The three kinds of flow the capture server makes, and CreateFlow.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "platform/easymedia/easymedia.h"
#include "platform/easymedia/standin_state.h"
#include "platform/rkmedia/aac_encoder.h"
#include "platform/rkmedia/adts.h"
#include "platform/rkmedia/audio_input.h"
#include "platform/rkmedia/standin_environment.h"
#include "platform/rkmedia/standin_settings.h"

namespace easymedia_standin {

namespace {

using easymedia::Flow;

// The first frame of buffer |frame| in microseconds, computed in unsigned 64-bit. Example: buffer
// 3 of 1024 samples at 48000 Hz gives 3*1024*1000000/48000 = 64000.
int64_t FrameTimeUs(uint64_t frame, int samples, int rate) {
  return static_cast<int64_t>(frame * static_cast<uint64_t>(samples) * 1000000 /
                              static_cast<uint64_t>(rate));
}

// "alsa_capture_stream": the tone, S16 interleaved, one buffer of |samples| frames at a time on
// a thread of its own, paced like a capture device or as the seam steps it.
class CaptureFlow : public Flow {
 public:
  CaptureFlow(const std::string& name, int channels, int rate, int samples)
      : Flow("source_stream", name), channels_(channels), rate_(rate), samples_(samples) {
    // The thread starts last in the constructor body, so channels_, rate_, samples_ and stop_ are
    // already set when Run reads them.
    thread_ = std::thread([this] { Run(); });
  }
  ~CaptureFlow() override {
    State& st = TheState();
    {
      // stop_ is set under the shared lock that AwaitTurn checks. notify_all wakes the thread
      // whether it waits for a credit or a deadline, and join finishes it before the members go.
      std::lock_guard<std::mutex> lock(st.mu);
      stop_ = true;
    }
    st.cv.notify_all();
    thread_.join();
  }

 protected:
  void Input(const std::string&, int64_t) override {}

 private:
  // Waits for leave to make the next buffer; false when told to stop.
  bool AwaitTurn(std::chrono::steady_clock::time_point due) {
    State& st = TheState();
    std::unique_lock<std::mutex> lock(st.mu);
    for (;;) {
      if (stop_)
        return false;
      // In stepped mode each buffer uses one credit from the seam, and without one the thread
      // sleeps until the cv is signalled.
      if (st.delivery == rkmedia_test::Delivery::kStepped) {
        if (st.credits > 0) {
          --st.credits;
          break;
        }
        st.cv.wait(lock);
      } else {
        // In free-running mode the thread waits until |due|; an early wake-up only loops back and
        // checks again.
        if (std::chrono::steady_clock::now() >= due)
          break;
        st.cv.wait_until(lock, due);
      }
    }
    // Counted under the same lock as the turn, before the buffer is made.
    ++st.captured;
    return true;
  }

  void Run() {
    using Clock = std::chrono::steady_clock;
    // One buffer's duration, e.g. 1024 frames at 48000 Hz is about 21.3 ms.
    const Clock::duration period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(samples_) / rate_));
    Clock::time_point due = Clock::now();
    std::string pcm(static_cast<size_t>(samples_) * channels_ * 2, '\0');
    for (uint64_t buffer = 0; AwaitTurn(due); ++buffer) {
      // Taking the max with now stops a stall, or a pause in stepped mode, from being made up by a
      // burst of back-to-back buffers.
      due = std::max(due + period, Clock::now());
      int16_t* samples = reinterpret_cast<int16_t*>(&pcm[0]);
      for (int i = 0; i < samples_; ++i) {
        // The tone index runs on across buffers, so the wave is continuous, and every channel gets
        // the same sample.
        const int16_t v = rkmedia_standin::ToneSampleAt(
            buffer * static_cast<uint64_t>(samples_) + i, static_cast<uint32_t>(rate_));
        for (int ch = 0; ch < channels_; ++ch)
          samples[i * channels_ + ch] = v;
      }
      // Output holds the downstream lock, so the encoder's Input runs on this thread before the
      // next turn.
      Output(pcm, FrameTimeUs(buffer, samples_, rate_));
    }
  }

  const int channels_;
  const int rate_;
  const int samples_;
  bool stop_ = false;  // guarded by TheState().mu
  std::thread thread_;
};

// "ffmpeg_aud": AAC LC, raw access units out, from the encoder or the recorded frames.
class EncoderFlow : public Flow {
 public:
  EncoderFlow(const std::string& name,
              int channels,
              int rate,
              std::unique_ptr<rkmedia_standin::AacEncoder> encoder,
              std::vector<std::string> recorded)
      : Flow("audio_enc", name),
        channels_(channels),
        rate_(rate),
        encoder_(std::move(encoder)),
        recorded_(std::move(recorded)) {}

 protected:
  // On the capture flow's thread.
  void Input(const std::string& pcm, int64_t) override {
    // Only buffers of exactly one encoder frame are taken, e.g. 1024*2*2 = 4096 bytes for stereo;
    // any other size is ignored.
    const size_t bytes = static_cast<size_t>(rkmedia_standin::AacEncoder::kFrameSamples) *
                         static_cast<size_t>(channels_) * 2;
    if (pcm.size() != bytes)
      return;
    std::string frame;
    if (encoder_) {
      std::vector<uint8_t> adts;
      // The encoder's 7-byte ADTS header is cut off to leave a raw access unit, and shorter output
      // is discarded.
      if (!encoder_->Encode(reinterpret_cast<const int16_t*>(pcm.data()), &adts) || adts.size() < 7)
        return;
      frame.assign(adts.begin() + 7, adts.end());
    } else {
      // The recorded frames replay in a loop; MakeFlow never builds this flow with an empty list.
      frame = recorded_[next_ % recorded_.size()];
      ++next_;
    }
    {
      State& st = TheState();
      std::lock_guard<std::mutex> lock(st.mu);
      ++st.encoded;
    }
    // Timestamps follow the count of frames sent, not the input timestamp, so a skipped buffer
    // leaves no gap.
    Output(frame, FrameTimeUs(made_++, rkmedia_standin::AacEncoder::kFrameSamples, rate_));
  }

 private:
  const int channels_;
  const int rate_;
  std::unique_ptr<rkmedia_standin::AacEncoder> encoder_;
  const std::vector<std::string> recorded_;
  size_t next_ = 0;
  uint64_t made_ = 0;
};

// "link_flow": every packet to the audio handler.
class LinkFlow : public Flow {
 public:
  explicit LinkFlow(const std::string& name) : Flow("link_flow", name) {}

 protected:
  void Input(const std::string& packet, int64_t timestampUs) override {
    // mu_ stays held across the handler call, so SetHandler waits for a running call to finish.
    std::lock_guard<std::mutex> lock(mu_);
    if (!handler_)
      return;
    // The handler takes a non-const pointer, so it gets a copy rather than the const packet.
    std::string copy = packet;
    handler_(reinterpret_cast<unsigned char*>(&copy[0]), static_cast<unsigned int>(copy.size()),
             timestampUs);
    State& st = TheState();
    {
      std::lock_guard<std::mutex> state(st.mu);
      ++st.handled;
    }
    // The notify comes after the count rises, so a seam wait on |handled| sees the new value.
    st.cv.notify_all();
  }
  bool IsLink() const override { return true; }
  void SetHandler(easymedia::AudioHandler handler) override {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(handler);
  }

 private:
  // Held while the handler runs, so that a new handler never overlaps the old one.
  std::mutex mu_;
  easymedia::AudioHandler handler_;  // guarded by mu_
};

bool ShouldFail(const std::string& type, const std::string& name) {
  State& st = TheState();
  std::lock_guard<std::mutex> lock(st.mu);
  // The type is checked before the name, and empty strings are skipped. One match fails the
  // creation and uses up at most one count. E.g. {"audio_enc": 2} fails two creations and is then
  // erased, while -1 never reaches zero and so fails all of them.
  for (const std::string& what : {type, name}) {
    auto it = st.failures.find(what);
    if (what.empty() || it == st.failures.end())
      continue;
    if (it->second > 0 && --it->second == 0)
      st.failures.erase(it);
    return true;
  }
  return false;
}

// A positive decimal parameter, or |fallback| when it is missing; 0 when it is no number.
int IntParam(const std::map<std::string, std::string>& params, const char* key, int fallback) {
  auto it = params.find(key);
  if (it == params.end())
    return fallback;
  const std::string& text = it->second;
  // At most nine digits keeps atoi within int. "0" passes and returns 0, while "-5" or "12k" also
  // give 0, which the callers refuse.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::atoi(text.c_str());
}

std::string Param(const std::map<std::string, std::string>& params, const char* key) {
  auto it = params.find(key);
  return it == params.end() ? "" : it->second;
}

// The recorded AAC frames without their ADTS headers (7 bytes, 9 with a CRC).
std::vector<std::string> RecordedFrames(const std::string& path) {
  // A missing file reads as empty and yields no frames.
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> frames;
  for (const auto& f : rkmedia_standin::SplitAdtsFrames(
           reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
    // The protection_absent bit in the second header byte means no CRC, so 7 bytes; otherwise 9. A
    // frame with no payload is skipped.
    const size_t header = (bytes[f.begin + 1] & 0x01) ? 7 : 9;
    if (f.size > header)
      frames.push_back(bytes.substr(f.begin + header, f.size - header));
  }
  return frames;
}

std::shared_ptr<Flow> MakeFlow(const std::string& type,
                               const std::string& name,
                               const std::map<std::string, std::string>& params) {
  // Defaults are two channels and 48000 Hz when the keys are absent.
  const int channels = IntParam(params, "channel_num", 2);
  const int rate = IntParam(params, "sample_rate", 48000);
  if (type == "source_stream" && name == "alsa_capture_stream") {
    const int samples = IntParam(params, "frame_num", 1024);
    // sample_format has no default, so a missing key refuses the capture flow.
    if (Param(params, "sample_format") != easymedia::SampleFmtToString(easymedia::SAMPLE_FMT_S16) ||
        channels < 1 || channels > 2 || rate <= 0 || samples <= 0 || samples > 65536)
      return nullptr;
    return std::make_shared<CaptureFlow>(name, channels, rate, samples);
  }
  if (type == "audio_enc" && name == "ffmpeg_aud") {
    const std::string input = Param(params, "input_data_type");
    const int bitRate = IntParam(params, "bitrate", 128000);
    if (Param(params, "output_data_type") != "audio:aac" ||
        (input != easymedia::SampleFmtToString(easymedia::SAMPLE_FMT_S16) &&
         input != easymedia::SampleFmtToString(easymedia::SAMPLE_FMT_FLTP)) ||
        channels < 1 || channels > 2 || rate <= 0 || bitRate <= 0)
      return nullptr;
    // The backend is read once at creation; later changes affect only flows created afterwards.
    const rkmedia_standin::SourceSettings settings = rkmedia_standin::CurrentSettings();
    std::unique_ptr<rkmedia_standin::AacEncoder> encoder;
    std::vector<std::string> recorded;
    std::string error;
    if (settings.backend == rkmedia_test::Backend::kEncode) {
      encoder = rkmedia_standin::AacEncoder::Open(rate, channels, &error, bitRate);
      if (!encoder)
        return nullptr;
    } else {
      recorded = RecordedFrames(settings.aacReplayFile);
      if (recorded.empty())
        return nullptr;
    }
    auto flow = std::make_shared<EncoderFlow>(name, channels, rate, std::move(encoder),
                                              std::move(recorded));
    State& st = TheState();
    std::lock_guard<std::mutex> lock(st.mu);
    // Expired entries are pruned before the push, so the list holds only flows that may still be
    // alive.
    st.encoders.erase(std::remove_if(st.encoders.begin(), st.encoders.end(),
                                     [](const std::weak_ptr<Flow>& f) { return f.expired(); }),
                      st.encoders.end());
    st.encoders.push_back(flow);
    return flow;
  }
  // A link flow takes any name but needs a non-empty input_data_type.
  if (type == "link_flow" && !Param(params, "input_data_type").empty())
    return std::make_shared<LinkFlow>(name);
  return nullptr;
}

}  // namespace

State& TheState() {
  // Never deleted, so capture threads and flows still running during static destruction can reach
  // it.
  static State* state = new State;  // used up to the process's exit
  return *state;
}

void LogCall(const easymedia_test::FlowCall& call) {
  State& st = TheState();
  std::lock_guard<std::mutex> lock(st.mu);
  st.calls.push_back(call);
}

}  // namespace easymedia_standin

namespace easymedia {

std::shared_ptr<Flow> CreateFlow(const char* type, const char* param) {
  // The environment is applied before the first creation, so the backend and any failures it sets
  // are in place.
  rkmedia_standin::ApplyEnvironmentOnce();
  const std::string kind = type ? type : "";
  const std::string text = param ? param : "";
  const std::map<std::string, std::string> params = easymedia_standin::ParseParams(text);
  easymedia_test::FlowCall call;
  call.call = "CreateFlow";
  call.type = kind;
  call.name = easymedia_standin::Param(params, "name");
  call.param = text;
  std::shared_ptr<Flow> flow;
  // A scheduled failure builds nothing, and the log shows the call with ok false.
  if (!easymedia_standin::ShouldFail(kind, call.name))
    flow = easymedia_standin::MakeFlow(kind, call.name, params);
  call.ok = flow != nullptr;
  easymedia_standin::LogCall(call);
  return flow;
}

}  // namespace easymedia
