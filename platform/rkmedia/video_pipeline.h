// The stand-in's video road: the video input, scaler and encoder channels, their bindings, the
// output callback and the output thread that makes and delivers access units once the road from
// the video input to the encoder is complete.
#ifndef PLATFORM_RKMEDIA_VIDEO_PIPELINE_H_
#define PLATFORM_RKMEDIA_VIDEO_PIPELINE_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/rkmedia/rkmedia.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "platform/rkmedia/video_source.h"

namespace rkmedia_standin {

// One per process. The SDK calls below may come from any thread but the output thread; each
// returns 0 or -1 (bad argument, a channel that does not exist or already exists, a source that
// cannot be made).
class VideoPipeline {
 public:
  static VideoPipeline& Get();

  int SetViAttr(int pipe, int channel, const RkViAttr* attr);
  int EnableVi(int pipe, int channel);
  int DisableVi(int pipe, int channel);
  int CreateRga(int channel, const RkRgaAttr* attr);
  int DestroyRga(int channel);
  int CreateVenc(int channel, const RkVencAttr* attr);
  int DestroyVenc(int channel);
  int Bind(const RkChannel* source, const RkChannel* destination);
  int UnBind(const RkChannel* source, const RkChannel* destination);
  int RegisterOutCb(const RkChannel* channel, RkOutCallback callback);
  // Any thread, the output callback included; never block beyond the delivery lock.
  void SetWaitAck(bool on);
  void ReceivedAck();
  // Any thread, the output callback included; never block beyond the delivery lock. 0, or -1
  // without an encoder channel or with a zero term. SetFps paces the frames after the next one at
  // |outNum|/|outDen| (never faster than the source); SetBitrate takes effect at the next key
  // frame.
  int SetFps(int channel, int outNum, int outDen, int inNum, int inDen);
  int SetBitrate(int channel, uint32_t bitRate);

  // The test seam (rkmedia_test_seam.h). Reset joins the output thread.
  void Reset();
  void SetDelivery(rkmedia_test::Delivery delivery);
  void Step(int count);
  bool WaitEmitted(size_t count, int timeoutMs);
  bool WaitHeldForAck(int timeoutMs);
  bool WaitFlowControlled(int timeoutMs);
  bool WaitOutputStopping(int timeoutMs);
  std::vector<rkmedia_test::EmittedUnit> Emitted();
  void ClearEmitted();
  int64_t ThreadCpuNs();
  rkmedia_test::ChannelState Channels();
  // The channels made and not yet destroyed (an enabled video input counts).
  int MadeChannels();

 private:
  typedef std::pair<int, int> ChannelKey;  // module, channel

  VideoPipeline();

  // Callers hold api_mu_.
  bool Exists(const ChannelKey& key) const;
  bool Linked(int from, int to) const;
  void DropLinks(int module);
  // Whether frames can flow: video input on, encoder made, callback set, and the input bound to
  // the encoder directly or through the scaler.
  bool Flows() const;
  // Starts the output thread when frames can flow, stops and joins it when they cannot.
  void StartOrStopOutput();
  void StopOutput();

  // Output thread.
  void OutputLoop(double fps);
  // Waits for leave to make the next frame; false when told to stop.
  bool AwaitTurn(std::chrono::steady_clock::time_point due);
  // |index| and |madeUs|: the unit's number and when its picture was made.
  void Deliver(const std::vector<uint8_t>& unit, uint64_t index, int64_t madeUs);

  // Serialises the set-up and tear-down calls; guards the channel state down to output_.
  std::mutex api_mu_;
  bool vi_attr_set_ = false;
  bool vi_enabled_ = false;
  RkViAttr vi_attr_;
  bool rga_created_ = false;
  RkRgaAttr rga_attr_;
  bool venc_created_ = false;
  RkVencAttr venc_attr_;
  // Made with the encoder channel; the output thread alone uses it while it runs.
  std::unique_ptr<VideoSource> source_;
  // Units source_ has made; the output thread alone counts while it runs.
  uint64_t units_made_ = 0;
  // Whether the emitted units' records get their MD5; set before the output thread starts.
  bool unit_digests_ = true;
  // The encoder channel's codec is H.265; set with the channel, read by the output thread.
  bool hevc_ = false;
  // The bit rate in force; the output thread alone changes it while it runs.
  uint32_t bit_rate_ = 0;
  std::vector<std::pair<ChannelKey, ChannelKey>> links_;
  bool callback_set_ = false;
  std::thread output_;

  // Guards what the output thread shares with the callers, down to the end.
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  // From the output thread's start to its join.
  bool output_running_ = false;
  rkmedia_test::Delivery delivery_ = rkmedia_test::Delivery::kFreeRunning;
  int credits_ = 0;
  bool wait_ack_ = false;
  bool ack_owed_ = false;
  bool held_for_ack_ = false;
  // A caller waits for the output thread to end.
  bool stopping_ = false;
  RkOutCallback callback_ = nullptr;
  // The encoder channel exists (a copy of venc_created_ that the output callback may read).
  bool venc_live_ = false;
  // RK_MPI_VENC_SetFps's output rate, 0: none; the source's rate caps it.
  double rate_cap_ = 0;
  // RK_MPI_VENC_SetBitrate's rate waiting for the next key frame, 0: none.
  uint32_t pending_bit_rate_ = 0;
  std::deque<rkmedia_test::EmittedUnit> emitted_;
  size_t emitted_total_ = 0;
  int64_t cpu_ns_ = 0;
};

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_VIDEO_PIPELINE_H_
