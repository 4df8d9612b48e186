// A frame reader that hands out the frames a test queues, one per capture call, and records the
// calls the reader stage makes on it. Its list is safe against a reader stage's worker walking it
// while another thread replaces the buffers (as a display reconfiguration does).
#ifndef TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_SCRIPTEDFRAMEREADER_H_
#define TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_SCRIPTEDFRAMEREADER_H_

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"
#include "base/event.h"
#include "tests/support/time/WaitUntil.h"

namespace vstest {

class ScriptedFrameReader : public VideoFrameReader {
 public:
  struct Buffer : public VSFrameBuffer {
    std::string bytes;
    uint32_t time = 0;
    VSFramePacketData packet;
    bool full = false;
    VSFramePacketData* GetPacketData() override {
      if (!full)
        return nullptr;
      packet.size = static_cast<uint32_t>(bytes.size());
      packet.data = reinterpret_cast<unsigned char*>(&bytes[0]);
      packet.timestamp = &time;
      return &packet;
    }
  };
  class List : public VSFrameBufferList {
   public:
    explicit List(ScriptedFrameReader* owner) : owner_(owner) {}
    bool Init() override { return true; }
    bool SetupBuffers(int count, PMSRect, PMSRect output) override {
      owner_->Record("ListSetupBuffers " + Size(output));
      if (owner_->refuseListSetup)
        return false;
      std::lock_guard<std::mutex> lock(mu_);
      buffers_.clear();
      for (int i = 0; i < count; ++i)
        buffers_.emplace_back(new Buffer());
      current_ = 0;
      return true;
    }
    VSFrameBuffer* GetFirst() override {
      std::lock_guard<std::mutex> lock(mu_);
      current_ = 0;
      return buffers_.empty() ? nullptr : buffers_[0].get();
    }
    VSFrameBuffer* GetCurrent() override {
      std::lock_guard<std::mutex> lock(mu_);
      return buffers_.empty() ? nullptr : buffers_[current_].get();
    }
    void Next() override {
      std::lock_guard<std::mutex> lock(mu_);
      if (!buffers_.empty())
        current_ = (current_ + 1) % buffers_.size();
    }

   private:
    ScriptedFrameReader* const owner_;
    std::mutex mu_;
    std::vector<std::unique_ptr<Buffer>> buffers_;
    size_t current_ = 0;
  };

  ScriptedFrameReader() : list_(this) {}

  bool Init() override { return true; }
  void Start() override { Record("Start"); }
  void Stop() override { Record("Stop"); }
  void Suspend() override {}
  void Resume() override {}
  PMSRect GetFrameSize() override { return PMSRect(); }
  VSFrameBufferList* GetFrameBufferList() override { return &list_; }
  VSFrameBufferList* SetupBuffers(int count, PMSRect output) override {
    Record("SetupBuffers " + Size(output));
    if (refuseSetup)
      return nullptr;
    list_.SetupBuffers(count, output, output);
    return &list_;
  }
  bool CaptureFrameToFrameBuffer(VSFrameBuffer* buffer) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (frames_.empty() || !buffer)
      return false;
    Buffer* b = static_cast<Buffer*>(buffer);
    b->bytes = frames_.front().first;
    b->time = frames_.front().second;
    b->full = true;
    frames_.pop_front();
    ++taken_;
    return true;
  }
  void Reconfigure(unsigned int, int) override {}
  void Reconfigure(int code) override { Record("Reconfigure " + std::to_string(code)); }
  using VideoFrameReader::Reconfigure;
  bool AnnouncesFrames() const override { return announce; }

  // Any thread. Announced when |announce| is set, as a reader with a delivering thread does.
  void Queue(const std::string& bytes, uint32_t time) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      frames_.emplace_back(bytes, time);
    }
    if (announce)
      SignalFrameReady();
  }
  int Taken() {
    std::lock_guard<std::mutex> lock(mu_);
    return taken_;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  // Waits at most |ms| until |call| has been made (the reader stage's worker makes some of them).
  bool WaitCall(const std::string& call, int ms) {
    return pmtest::WaitUntil(
        [&] {
          const std::vector<std::string> made = Calls();
          return std::find(made.begin(), made.end(), call) != made.end();
        },
        ms, [this](int pause) { called.Wait(pause); });
  }
  // Set whenever a call is recorded.
  talk_base::Event called{false, false};
  bool refuseSetup = false;
  bool refuseListSetup = false;
  // Before the reader stage starts.
  bool announce = false;

 private:
  static std::string Size(PMSRect r) {
    return std::to_string(static_cast<int>(r.width)) + "x" +
           std::to_string(static_cast<int>(r.height));
  }
  void Record(const std::string& call) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(call);
    }
    called.Set();
  }

  List list_;
  std::mutex mu_;
  std::deque<std::pair<std::string, uint32_t>> frames_;
  int taken_ = 0;
  std::vector<std::string> calls_;
};

}  // namespace vstest

#endif  // TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_SCRIPTEDFRAMEREADER_H_
