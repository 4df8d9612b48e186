// One pipeline stage on its own, driven by a test: push a record in as the stage in front would,
// step the process clock, pull what the stage emitted. It keeps everything the stage emits on its
// four signals (records copied during the emission, requests, component states), answers the
// stage's requests as told, and runs the stage's timing on the fake tick, held.
#ifndef TESTS_SUPPORT_MEDIA_ONESTAGE_H_
#define TESTS_SUPPORT_MEDIA_ONESTAGE_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/sigslot.h"
#include "tests/support/time/FakeTick.h"

class VSPipelineStage;
class VS_PipelineData;
class VideoData;

namespace talk_base {
class Thread;
}

namespace pmtest {

// One record the stage emitted, copied during the emission.
struct StageOutput {
  int kind = 0;
  std::string bytes;
  uint32_t timestamp = 0;
  uint64_t wide = 0;
  int key = 0;
  uint32_t arrival = 0;
  // The fake tick when the record came out.
  uint32_t at = 0;
};

// Made, driven and destroyed on the test's thread, which it makes a library thread (if it is not
// one yet) so that a stage reports the end of its worker there; the records, requests and states
// come on the stage's threads. Destroy the stage before the harness.
class OneStage : public sigslot::has_slots<> {
 public:
  // How the stage's records are read: the consumer's (VideoData for video, VS_PipelineData for
  // audio) or the producer's (VideoPackage, AudioPackage).
  enum Form { kConsumerRecords, kProducerPackages };

  // Installs the fake tick, held at |start| ms, for the harness's life.
  explicit OneStage(Form form, uint32_t start = 1000);
  ~OneStage() override;

  // Before the stage starts: connects the stage's data, request and status signals.
  void Attach(VSPipelineStage* stage);
  // Before the stage starts. A request with a record gets |status| in its first word (producer
  // packages only; the consumer's requests are left as they are).
  void AnswerRequests(int status);
  // Before the stage starts. Run on the stage's thread after each request is counted, and after
  // each record is kept (for example the stage below asking for the next record).
  void OnEachRequest(std::function<void()> fn) { onRequest_ = std::move(fn); }
  void OnEachOutput(std::function<void()> fn) { onOutput_ = std::move(fn); }

  // The stage in front's thread (the caller's): hands |record| to the stage's OnDataReady.
  void Push(int kind, void* record);
  // A consumer record of |bytes| handed to the stage and given up again, as a receiver does.
  void PushVideo(const std::string& bytes, uint32_t timestamp, uint64_t wide = 0);
  void PushAudio(const std::string& bytes, uint32_t timestamp, uint64_t wide = 0);

  FakeTick* clock() { return clock_.tick(); }
  void Step(uint32_t ms) { clock()->Advance(ms); }

  // Waits at most |realMs| real milliseconds for the next record the stage emitted and takes it.
  bool Pull(StageOutput* out, int realMs = 20000);
  // Records emitted and not pulled yet.
  size_t Waiting();
  // Waits at most |realMs| for the |n|th request since the harness was made.
  bool WaitRequests(int n, int realMs = 20000);
  int Requests();
  // The test's thread: dispatches its messages (the stage's end is reported there) until the
  // stage has reported |state|, at most |realMs|.
  bool PumpUntilStatus(int state, int realMs = 20000);
  std::vector<int> Statuses();

 private:
  void OnData(int kind, void* record);
  void OnRequest(int kind, void* request);
  void OnStatus(void* stage, int state);

  const Form form_;
  ScopedFakeTick clock_;
  talk_base::Thread* wrapped_;
  VSPipelineStage* stage_;
  bool answer_;
  int status_;
  std::function<void()> onRequest_;
  std::function<void()> onOutput_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<StageOutput> outputs_;  // guarded by mu_
  int requests_;                     // guarded by mu_
  std::vector<int> statuses_;        // guarded by mu_
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIA_ONESTAGE_H_
