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
  RealConsumerScope();
  ~RealConsumerScope();

  // Any thread: what the consumers' recorders were asked so far, oldest first.
  std::vector<std::string> Calls();
  int Count(const std::string& call);
  // Any thread: whether a consumer built with this scope still holds its recorder.
  bool Live();
  // The calling thread: the live consumer's recorder fails for good (status 1007); the consumer
  // passes the failure up from its worker.
  void Fail();
  // The test's thread: whether the Init of the consumers made from now on fails (their recorder
  // refuses its own).
  void FailInit(bool fail);

 private:
  ConsumerStagesRegistration stages_{kServeRecorder};
  vsctest::ConsumerSettings settings_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIA_REALCONSUMER_H_
