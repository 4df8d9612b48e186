// What the consumer's tests share: its settings changed for one test, a pace stream whose writes
// can be told to fail or block, loopback LAN stream pairs, a recorder of the consumer's reports
// and scale signals, and a barrier that holds the consumer's worker.
#ifndef TESTS_SUPPORT_VIDEOSTREAM_CONSUMERTESTSUPPORT_H_
#define TESTS_SUPPORT_VIDEOSTREAM_CONSUMERTESTSUPPORT_H_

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
  ~ConsumerSettings();
  void Set(const std::string& key, const PMObj& value);

 private:
  static void Post(const std::string& key, const PMObj& value);
  std::map<std::string, PMObj> saved_;
};

// A pace stream for one thread: keeps what is written, and answers the next writes with the
// results queued in |script| (an error with code 88, or a block) instead.
class ScriptedStream : public pmtest::ByteStream {
 public:
  ScriptedStream();
  std::deque<talk_base::StreamResult> script;
  talk_base::StreamResult SyncWriteAll(const void* data,
                                       size_t len,
                                       size_t* count,
                                       int* error) override;
};

// The 32-bit words in |bytes|, in the host's order.
std::vector<uint32_t> Words(const std::string& bytes);

// Both ends of one loopback connection as LAN streams.
struct Connection {
  std::unique_ptr<PMLanStream> near;
  std::unique_ptr<PMLanStream> far;
  explicit Connection(PMSocketManager* manager, int timeoutSeconds = 5);
};

// The consumer's 1007 reports and scale signals, from any thread.
struct Reports : public sigslot::has_slots<> {
  std::mutex mu;
  int failures = 0;
  std::vector<int> scales;
  talk_base::Event failed{true, false};
  void OnStatus(void*, int status);
  void OnScale(int index);
  void Attach(VideoStreamConsumerExtended* c);
  int Failures();
  std::vector<int> Scales();
};

// Posted to a worker: once it runs there, |reached| is set and the worker waits for |release|.
// Messages posted before it have then all been handled.
class Barrier : public talk_base::MessageHandler {
 public:
  talk_base::Event reached{true, false};
  talk_base::Event release{true, false};
  void OnMessage(talk_base::Message*) override;
  // Waits until everything posted to |worker| before now has run.
  static bool Drain(talk_base::Thread* worker, int ms = 10000);
};

// Set when a worker reaches it.
struct Marker : public talk_base::MessageHandler {
  talk_base::Event reached{true, false};
  void OnMessage(talk_base::Message*) override;
};

// A consumer made through its facility name.
VideoStreamConsumerExtended* MakeConsumer();

}  // namespace vsctest

#endif  // TESTS_SUPPORT_VIDEOSTREAM_CONSUMERTESTSUPPORT_H_
