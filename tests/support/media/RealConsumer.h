// The real consumer ("VideoStreamer_Consumer") in a feature's tests. Over a hub without media
// streams it builds no media stage; the scope has it make a recorder, a recording double whose
// log shows what became of the consumer ("rec:Init" in its Init, "rec:Start" on its worker after
// Start, "rec:PreStop", "rec:Destroy" in its teardown, "rec:Deleted" at the latest when it is
// freed) and through which the test makes a stage fail.
#ifndef TESTS_SUPPORT_MEDIA_REALCONSUMER_H_
#define TESTS_SUPPORT_MEDIA_REALCONSUMER_H_

#include <string>
#include <vector>

#include "linux/RERireza_SDK/RERirezaSDK.h"
#include "tests/support/media/ConsumerStages.h"
#include "tests/support/videostream/ConsumerTestSupport.h"

namespace pmtest {

// Made and destroyed on the test's thread while no consumer exists.
class RealConsumerScope {
 public:
  // The test must link the SDK, whose Init keeps the consumer's factory in static builds.
  RealConsumerScope() {
    RERirezaSDK::Init();
    StageRecorder::Get().Reset();
    settings_.Set("PM_VS_Config_EnableRecord", PMObj("on"));
  }
  ~RealConsumerScope() { StageRecorder::Get().Reset(); }

  // Any thread: what the consumers' recorders were asked so far, oldest first.
  std::vector<std::string> Calls() { return StageRecorder::Get().Peek(); }
  int Count(const std::string& call) {
    int n = 0;
    for (const std::string& c : Calls())
      n += c == call ? 1 : 0;
    return n;
  }
  // Any thread: whether a consumer built with this scope still holds its recorder.
  bool Live() { return ConsumerStageDouble::Find("rec") != nullptr; }
  // The calling thread: the live consumer's recorder fails for good (status 1007); the consumer
  // passes the failure up from its worker.
  void Fail() {
    ConsumerStageDouble* recorder = ConsumerStageDouble::Find("rec");
    if (recorder)
      recorder->Report(1007);
  }
  // The test's thread: whether the Init of the consumers made from now on fails (their recorder
  // refuses its own).
  void FailInit(bool fail) { StageRecorder::Get().SetAnswer("rec:Init", !fail); }

 private:
  ConsumerStagesRegistration stages_{kServeRecorder};
  vsctest::ConsumerSettings settings_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIA_REALCONSUMER_H_
