// What the video packet render's tests share: the stage on a wrapped main thread with the boards,
// a stand-in frame render, listeners for its statuses and for notifications, and frames.
#ifndef TESTS_PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_PACKETRENDERTESTSUPPORT_H_
#define TESTS_PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_PACKETRENDERTESTSUPPORT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoPacketRender.h"
#include "common/NotificationManager.h"
#include "platform/native_render/native_frame_render.h"
#include "tests/support/videostream/ReceiverTestSupport.h"

namespace rxtest {

// A referenced frame.
inline VideoData* VideoFrame(const std::string& payload, uint64_t pts = 0, uint32_t ts = 0) {
  VideoData* f = new VideoData();
  f->AddRef();
  if (!payload.empty())
    memcpy(f->AllocBuffer(static_cast<int>(payload.size())), payload.data(), payload.size());
  f->wideTimestamp = pts;
  f->timestamp = ts;
  return f;
}

// The values of one notification, in the order they were posted (on any thread).
class Notifications : public PMNotification {
 public:
  Notifications(const std::string& name, const std::string& key) : name_(name), key_(key) {
    NotificationManager::GetNotificationManager()->AddNotification(name_, this);
  }
  ~Notifications() {
    NotificationManager::GetNotificationManager()->RemoveNotification(name_, this);
  }
  void OnNotified(const std::string&, PMDictionary* payload) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      values_.push_back(payload->count(key_) ? static_cast<int>((*payload)[key_]) : -1);
      payloads_.push_back(*payload);
    }
    cv_.notify_all();
  }
  bool WaitCount(size_t n, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return values_.size() >= n; });
  }
  bool WaitFor(int value, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (int v : values_)
        if (v == value)
          return true;
      return false;
    });
  }
  std::vector<int> Values() {
    std::lock_guard<std::mutex> lock(mu_);
    return values_;
  }
  std::vector<PMDictionary> Payloads() {
    std::lock_guard<std::mutex> lock(mu_);
    return payloads_;
  }

 private:
  std::string name_, key_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> values_;
  std::vector<PMDictionary> payloads_;
};

// Statuses and data requests of a stage, from whichever thread emits them.
class StageSignals : public sigslot::has_slots<> {
 public:
  void Attach(VSPipelineStage* stage) {
    stage->SignalComponentStatus.connect(this, &StageSignals::OnStatus);
    stage->SignalDataRequest.connect(this, &StageSignals::OnRequest);
  }
  void OnStatus(void*, int state) {
    std::lock_guard<std::mutex> lock(mu_);
    states_.push_back(state);
    if (state == PMCOMPONENT_STATE_ENDED)
      ended = true;
  }
  void OnRequest(int, void*) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++requests;
    }
    cv_.notify_all();
  }
  // Waits (bounded by |ms|) for |n| requests.
  int Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests;
  }
  bool WaitRequests(int n, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return requests >= n; });
  }
  std::vector<int> States() {
    std::lock_guard<std::mutex> lock(mu_);
    return states_;
  }
  int requests = 0;  // guarded by mu_
  // Read by the pumping thread, which also receives the end.
  bool ended = false;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> states_;
};

// The stage made on a wrapped main thread, in |mode|, over a stand-in frame render.
class PacketRenderFixture {
 public:
  explicit PacketRenderFixture(int mode) : stage(new VSVideoPacketRender()) {
    boards.playerSheet()->SetProperty("PM_VS_Config_Stream_Mode", PMObj(mode));
    signals.Attach(stage);
  }
  ~PacketRenderFixture() {
    if (stage) {
      stage->PreStop();
      stage->Destroy(true);
    }
  }
  // Waits, dispatching the main thread, until the worker reported its end.
  bool PumpUntilEnded(int ms = 10000) {
    return talk_base::Thread::Current()->ProcessMessagesUntil(signals.ended, ms);
  }

  MainThread main;
  Boards boards;
  native_render::NativeFrameRender frames;
  StageSignals signals;
  VSVideoPacketRender* stage;
};

}  // namespace rxtest

#endif  // TESTS_PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_PACKETRENDERTESTSUPPORT_H_
