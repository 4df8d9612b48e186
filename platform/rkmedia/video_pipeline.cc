// The channel calls of the video road. The output thread's side is in video_output.cc.
#include "platform/rkmedia/video_pipeline.h"

#include <algorithm>

#include "base/logging.h"
#include "platform/rkmedia/standin_settings.h"
#include "platform/rkmedia/x265_settings.h"

namespace rkmedia_standin {

namespace {

// Set on the output thread, which must not make set-up or tear-down calls: they may join it.
thread_local bool on_output_thread = false;

}  // namespace

// Allocated once and never deleted, so no destructor runs at exit. Destroying a std::thread member
// that is still joinable would call std::terminate.
VideoPipeline& VideoPipeline::Get() {
  static VideoPipeline* pipeline = new VideoPipeline;  // used up to the process's exit
  return *pipeline;
}

VideoPipeline::VideoPipeline() {}

int VideoPipeline::SetViAttr(int pipe, int channel, const RkViAttr* attr) {
  // A call made on the output thread, for example from the output callback, is refused before
  // api_mu_ is taken. Going on could make StartOrStopOutput join the calling thread itself.
  if (on_output_thread || pipe != 0 || channel != 0 || !attr || attr->width == 0 ||
      attr->height == 0)
    return -1;
  std::lock_guard<std::mutex> lock(api_mu_);
  // The attributes cannot change while the input is enabled. DisableVi clears vi_attr_set_, so
  // SetViAttr must come again before the next EnableVi.
  if (vi_enabled_)
    return -1;
  vi_attr_ = *attr;
  vi_attr_.devicePath = nullptr;  // the caller's text is not ours to keep
  vi_attr_set_ = true;
  return 0;
}

int VideoPipeline::EnableVi(int pipe, int channel) {
  if (on_output_thread || pipe != 0 || channel != 0)
    return -1;
  std::lock_guard<std::mutex> lock(api_mu_);
  if (!vi_attr_set_ || vi_enabled_)
    return -1;
  vi_enabled_ = true;
  // The output starts here only if the encoder, the callback and a complete binding already exist.
  // Otherwise a later call starts it, so the set-up calls may come in any order.
  StartOrStopOutput();
  return 0;
}

int VideoPipeline::DisableVi(int pipe, int channel) {
  if (on_output_thread || pipe != 0 || channel != 0)
    return -1;
  std::lock_guard<std::mutex> lock(api_mu_);
  if (!vi_enabled_)
    return -1;
  vi_enabled_ = false;
  // Clearing vi_attr_set_ makes Exists(VI) false. The input's links are dropped before the flow is
  // recomputed, so a running output thread is joined within this call.
  vi_attr_set_ = false;
  DropLinks(RK_MODULE_VI);
  StartOrStopOutput();
  return 0;
}

// No StartOrStopOutput here: a new scaler has no links yet, so Flows cannot change until Bind.
int VideoPipeline::CreateRga(int channel, const RkRgaAttr* attr) {
  if (on_output_thread || channel != 0 || !attr)
    return -1;
  std::lock_guard<std::mutex> lock(api_mu_);
  if (rga_created_)
    return -1;
  rga_attr_ = *attr;
  rga_created_ = true;
  return 0;
}

int VideoPipeline::DestroyRga(int channel) {
  if (on_output_thread || channel != 0)
    return -1;
  std::lock_guard<std::mutex> lock(api_mu_);
  if (!rga_created_)
    return -1;
  rga_created_ = false;
  // If frames ran VI->RGA->VENC, Flows turns false here and the thread is joined. A direct
  // VI->VENC link, if also bound, keeps it running.
  DropLinks(RK_MODULE_RGA);
  StartOrStopOutput();
  return 0;
}

int VideoPipeline::CreateVenc(int channel, const RkVencAttr* attr) {
  if (on_output_thread || channel != 0 || !attr ||
      (attr->codec != RK_CODEC_H264 && attr->codec != RK_CODEC_H265) ||
      attr->imageType != RK_IMAGE_NV12)
    return -1;
  const bool hevc = attr->codec == RK_CODEC_H265;
  H264Settings settings;
  settings.width = static_cast<int>(attr->width);
  settings.height = static_cast<int>(attr->height);
  // A zero denominator counts as 1. Integer division drops the fraction: 30000/1001 gives fps 29.
  const uint32_t den = attr->dstFrameRateDen ? attr->dstFrameRateDen : 1;
  settings.fps = static_cast<int>(attr->dstFrameRateNum / den);
  settings.gop = static_cast<int>(attr->gop);
  settings.profile = static_cast<int>(attr->profile);
  settings.bitRate = attr->maxBitRate;
  // The settings are checked before any lock is taken. H.265 accepts only profile 77, so an H.265
  // request with profile 66 or 100 fails here.
  if (hevc ? !ValidH265Settings(settings) : !ValidH264Settings(settings))
    return -1;

  std::lock_guard<std::mutex> lock(api_mu_);
  if (venc_created_)
    return -1;
  const SourceSettings source = CurrentSettings();
  std::string error;
  // Encode backends draw the settings' source size at the SDK's size. Replay needs a recording
  // keyed by the exact pair: a 1280x720 channel looks up (1280, 720).
  if (source.backend == rkmedia_test::Backend::kEncode && hevc) {
    source_ =
        MakeHevcEncodeSource(settings, source.width, source.height, source.x265ThreadPool, &error);
  } else if (source.backend == rkmedia_test::Backend::kEncode) {
    source_ = MakeEncodeSource(settings, source.width, source.height, &error);
  } else {
    auto file = source.replayFiles.find(std::make_pair(settings.width, settings.height));
    if (file == source.replayFiles.end())
      error = "no recorded stream of " + std::to_string(settings.width) + "x" +
              std::to_string(settings.height);
    else
      source_ = MakeReplaySource(file->second, &error, hevc);
  }
  // On failure no channel state has been set, so venc_created_ stays false and the call can be
  // retried.
  if (!source_) {
    LOG(LS_ERROR) << "encoder channel not made: " << error;
    return -1;
  }
  venc_attr_ = *attr;
  venc_created_ = true;
  // Unit numbering restarts with each encoder channel.
  units_made_ = 0;
  hevc_ = hevc;
  bit_rate_ = attr->maxBitRate;
  {
    std::lock_guard<std::mutex> data(mu_);
    venc_live_ = true;
    rate_cap_ = 0;
    pending_bit_rate_ = 0;
  }
  return 0;
}

int VideoPipeline::DestroyVenc(int channel) {
  if (on_output_thread || channel != 0)
    return -1;
  std::lock_guard<std::mutex> lock(api_mu_);
  if (!venc_created_)
    return -1;
  venc_created_ = false;
  DropLinks(RK_MODULE_VENC);
  // Clearing the callback makes Flows false, so the StartOrStopOutput below joins the thread. Only
  // after that join is source_ released, since the output thread uses source_ while it runs.
  callback_set_ = false;
  {
    std::lock_guard<std::mutex> data(mu_);
    callback_ = nullptr;
    venc_live_ = false;
  }
  StartOrStopOutput();
  source_.reset();
  return 0;
}

int VideoPipeline::Bind(const RkChannel* source, const RkChannel* destination) {
  if (on_output_thread || !source || !destination || source->device != 0 ||
      destination->device != 0)
    return -1;
  const ChannelKey from(source->module, source->channel);
  const ChannelKey to(destination->module, destination->channel);
  // Only these three module pairs are accepted. Channel numbers other than 0 fail later in Exists.
  const bool road = (from.first == RK_MODULE_VI && to.first == RK_MODULE_RGA) ||
                    (from.first == RK_MODULE_RGA && to.first == RK_MODULE_VENC) ||
                    (from.first == RK_MODULE_VI && to.first == RK_MODULE_VENC);
  if (!road)
    return -1;
  std::lock_guard<std::mutex> lock(api_mu_);
  // Linked compares modules only, so a second link between the same two modules is refused.
  if (!Exists(from) || !Exists(to) || Linked(from.first, to.first))
    return -1;
  links_.emplace_back(from, to);
  StartOrStopOutput();
  return 0;
}

// UnBind matches the exact (module, channel) pair of both ends and does not check the device.
// Removing a link can stop the output.
int VideoPipeline::UnBind(const RkChannel* source, const RkChannel* destination) {
  if (on_output_thread || !source || !destination)
    return -1;
  const ChannelKey from(source->module, source->channel);
  const ChannelKey to(destination->module, destination->channel);
  std::lock_guard<std::mutex> lock(api_mu_);
  auto link = std::find(links_.begin(), links_.end(), std::make_pair(from, to));
  if (link == links_.end())
    return -1;
  links_.erase(link);
  StartOrStopOutput();
  return 0;
}

int VideoPipeline::RegisterOutCb(const RkChannel* channel, RkOutCallback callback) {
  if (on_output_thread || !channel || channel->module != RK_MODULE_VENC || channel->channel != 0)
    return -1;
  std::lock_guard<std::mutex> lock(api_mu_);
  if (!venc_created_)
    return -1;
  // A null callback makes Flows false, which stops the output thread. Replacing one callback with
  // another keeps the thread running; the swap happens under mu_.
  callback_set_ = callback != nullptr;
  {
    std::lock_guard<std::mutex> data(mu_);
    callback_ = callback;
  }
  StartOrStopOutput();
  return 0;
}

// The input counts as existing once its attributes are set, even before EnableVi; Flows checks
// vi_enabled_ separately.
bool VideoPipeline::Exists(const ChannelKey& key) const {
  if (key.second != 0)
    return false;
  switch (key.first) {
    case RK_MODULE_VI:
      return vi_attr_set_;
    case RK_MODULE_RGA:
      return rga_created_;
    case RK_MODULE_VENC:
      return venc_created_;
    default:
      return false;
  }
}

bool VideoPipeline::Linked(int from, int to) const {
  for (const auto& link : links_) {
    if (link.first.first == from && link.second.first == to)
      return true;
  }
  return false;
}

// Every link with the module at either end is removed.
void VideoPipeline::DropLinks(int module) {
  links_.erase(std::remove_if(links_.begin(), links_.end(),
                              [module](const std::pair<ChannelKey, ChannelKey>& link) {
                                return link.first.first == module || link.second.first == module;
                              }),
               links_.end());
}

bool VideoPipeline::Flows() const {
  // The direct link is enough on its own. The scaler road needs the scaler and both of its links,
  // for example VI->RGA plus RGA->VENC.
  const bool road = Linked(RK_MODULE_VI, RK_MODULE_VENC) ||
                    (rga_created_ && Linked(RK_MODULE_VI, RK_MODULE_RGA) &&
                     Linked(RK_MODULE_RGA, RK_MODULE_VENC));
  return vi_enabled_ && venc_created_ && callback_set_ && road;
}

// Acts only on a change: it starts a thread when frames can flow and none runs, and joins one when
// they cannot. The rate and digest choice are read once per start and stay fixed for that thread's
// life.
void VideoPipeline::StartOrStopOutput() {
  const bool flows = Flows();
  if (flows && !output_.joinable()) {
    const SourceSettings settings = CurrentSettings();
    const double fps = settings.fps;
    unit_digests_ = settings.unitDigests;
    {
      std::lock_guard<std::mutex> data(mu_);
      stop_ = false;
      output_running_ = true;
      ack_owed_ = false;
      cpu_ns_ = 0;
    }
    // Anyone waiting on cv_ is woken so it sees the reset flags.
    cv_.notify_all();
    output_ = std::thread([this, fps] {
      // Set before the loop runs, so every SDK call the callback makes from this thread is
      // refused.
      on_output_thread = true;
      OutputLoop(fps);
    });
  } else if (!flows && output_.joinable()) {
    StopOutput();
  }
}

// Callers hold api_mu_, and the lock order is always api_mu_ then mu_. mu_ is released before the
// join because the thread needs it to read stop_.
void VideoPipeline::StopOutput() {
  {
    std::lock_guard<std::mutex> data(mu_);
    stop_ = true;
    stopping_ = true;
  }
  // Wakes a thread waiting for its turn so that it sees stop_ and returns.
  cv_.notify_all();
  output_.join();
  std::lock_guard<std::mutex> data(mu_);
  // Both are cleared only after the join, so output_running_ covers the thread's whole life.
  stopping_ = false;
  output_running_ = false;
}

void VideoPipeline::Reset() {
  std::lock_guard<std::mutex> lock(api_mu_);
  // The thread is stopped before the state it reads is cleared.
  if (output_.joinable())
    StopOutput();
  vi_attr_set_ = vi_enabled_ = rga_created_ = venc_created_ = callback_set_ = false;
  links_.clear();
  source_.reset();
  std::lock_guard<std::mutex> data(mu_);
  stop_ = output_running_ = false;
  delivery_ = rkmedia_test::Delivery::kFreeRunning;
  credits_ = 0;
  wait_ack_ = ack_owed_ = held_for_ack_ = stopping_ = false;
  callback_ = nullptr;
  venc_live_ = false;
  rate_cap_ = 0;
  pending_bit_rate_ = 0;
  emitted_.clear();
  emitted_total_ = 0;
  cpu_ns_ = 0;
}

rkmedia_test::ChannelState VideoPipeline::Channels() {
  std::lock_guard<std::mutex> lock(api_mu_);
  rkmedia_test::ChannelState state;
  state.viEnabled = vi_enabled_;
  state.rgaMade = rga_created_;
  state.vencMade = venc_created_;
  state.bindings = static_cast<int>(links_.size());
  state.callbackSet = callback_set_;
  // This reports the thread object rather than output_running_, read under api_mu_.
  state.outputRunning = output_.joinable();
  return state;
}

int VideoPipeline::MadeChannels() {
  std::lock_guard<std::mutex> lock(api_mu_);
  // The input counts only when enabled: SetViAttr plus CreateVenc gives 1.
  return (vi_enabled_ ? 1 : 0) + (rga_created_ ? 1 : 0) + (venc_created_ ? 1 : 0);
}

}  // namespace rkmedia_standin
