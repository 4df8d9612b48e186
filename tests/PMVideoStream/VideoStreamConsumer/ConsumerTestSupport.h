// What the consumer's tests share: its settings changed for one test, a pace stream whose writes
// can be told to fail or block, loopback LAN stream pairs, a recorder of the consumer's reports
// and scale signals, and a barrier that holds the consumer's worker.
#ifndef TESTS_PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_CONSUMERTESTSUPPORT_H_
#define TESTS_PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_CONSUMERTESTSUPPORT_H_

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtended.h"
#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtendedConfiguration.h"
#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtendedFactory.h"
#include "RERireza/PMComponentState.h"
#include "base/event.h"
#include "base/messagehandler.h"
#include "common/FacilityManager.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "tests/support/ByteStream.h"
#include "tests/support/net/socket_test_util.h"

namespace vsctest {

// Changes consumer settings for the life of the object; the old values come back afterwards.
class ConsumerSettings {
 public:
  ~ConsumerSettings() {
    for (auto& kv : saved_)
      Post(kv.first, kv.second);
  }
  void Set(const std::string& key, const PMObj& value) {
    if (!saved_.count(key))
      saved_[key] = VideoStreamConsumerExtendedConfiguration::g_VSCConfig.GetConfig(key);
    Post(key, value);
  }

 private:
  static void Post(const std::string& key, const PMObj& value) {
    PMDictionary payload;
    payload["VALUE"] = value;
    VideoStreamConsumerExtendedConfiguration::g_VSCConfig.OnNotified(key, &payload);
  }
  std::map<std::string, PMObj> saved_;
};

// A pace stream for one thread: keeps what is written, and answers the next writes with the
// results queued in |script| (an error with code 88, or a block) instead.
class ScriptedStream : public pmtest::ByteStream {
 public:
  ScriptedStream() : pmtest::ByteStream({}, false) {}
  std::deque<talk_base::StreamResult> script;
  talk_base::StreamResult SyncWriteAll(const void* data,
                                       size_t len,
                                       size_t* count,
                                       int* error) override {
    if (!script.empty()) {
      const talk_base::StreamResult r = script.front();
      script.pop_front();
      if (r == talk_base::SR_ERROR && error)
        *error = 88;
      if (r != talk_base::SR_SUCCESS)
        return r;
    }
    return pmtest::ByteStream::SyncWriteAll(data, len, count, error);
  }
};

// The 32-bit words in |bytes|, in the host's order.
inline std::vector<uint32_t> Words(const std::string& bytes) {
  std::vector<uint32_t> words(bytes.size() / 4);
  if (!words.empty())
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// Both ends of one loopback connection as LAN streams.
struct Connection {
  std::unique_ptr<PMLanStream> near;
  std::unique_ptr<PMLanStream> far;
  explicit Connection(PMSocketManager* manager, int timeoutSeconds = 5) {
    int a = -1, b = -1;
    sockettest::TcpPair(&a, &b);
    near.reset(new PMLanStream(new PMSocket(manager, a)));
    far.reset(new PMLanStream(new PMSocket(manager, b)));
    near->SetTimeoutInterval(timeoutSeconds);
    far->SetTimeoutInterval(timeoutSeconds);
  }
};

// The consumer's 1007 reports and scale signals, from any thread.
struct Reports : public sigslot::has_slots<> {
  std::mutex mu;
  int failures = 0;
  std::vector<int> scales;
  talk_base::Event failed{true, false};
  void OnStatus(void*, int status) {
    std::lock_guard<std::mutex> lock(mu);
    if (status == PMCOMPONENT_STATE_ENDED) {
      ++failures;
      failed.Set();
    }
  }
  void OnScale(int index) {
    std::lock_guard<std::mutex> lock(mu);
    scales.push_back(index);
  }
  void Attach(VideoStreamConsumerExtended* c) {
    c->SignalComponentStatus.connect(this, &Reports::OnStatus);
    c->SignalScale.connect(this, &Reports::OnScale);
  }
  int Failures() {
    std::lock_guard<std::mutex> lock(mu);
    return failures;
  }
  std::vector<int> Scales() {
    std::lock_guard<std::mutex> lock(mu);
    return scales;
  }
};

// Posted to a worker: once it runs there, |reached| is set and the worker waits for |release|.
// Messages posted before it have then all been handled.
class Barrier : public talk_base::MessageHandler {
 public:
  talk_base::Event reached{true, false};
  talk_base::Event release{true, false};
  void OnMessage(talk_base::Message*) override {
    reached.Set();
    release.Wait(-1);
  }
  // Waits until everything posted to |worker| before now has run.
  static bool Drain(talk_base::Thread* worker, int ms = 10000);
};

// Set when a worker reaches it.
struct Marker : public talk_base::MessageHandler {
  talk_base::Event reached{true, false};
  void OnMessage(talk_base::Message*) override { reached.Set(); }
};

inline bool Barrier::Drain(talk_base::Thread* worker, int ms) {
  Marker m;
  worker->Post(&m, 1);
  return m.reached.Wait(ms);
}

// A consumer made through its facility name.
inline VideoStreamConsumerExtended* MakeConsumer() {
  (void)&VideoStreamConsumerExtendedFactory::g_VSConsumerFactory;
  void* made = FacilityManager::GetFacilityManager()->CreateFacility(
      std::string(kVideoStreamerConsumerName));
  return static_cast<VideoStreamConsumerExtended*>(static_cast<PMVideoStreamer*>(made));
}

}  // namespace vsctest

#endif  // TESTS_PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_CONSUMERTESTSUPPORT_H_
