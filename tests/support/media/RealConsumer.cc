/*
 * Wraps a consumer test: resets the shared stage log on entry and exit, reads it back, and reaches
 * the consumer's recorder double by its name "rec".
 */
#include "tests/support/media/RealConsumer.h"

namespace pmtest {

RealConsumerScope::RealConsumerScope() {
  RERirezaSDK::Init();
  StageRecorder::Get().Reset();
  settings_.Set("PM_VS_Config_EnableRecord", PMObj("on"));
}

RealConsumerScope::~RealConsumerScope() {
  StageRecorder::Get().Reset();
}

std::vector<std::string> RealConsumerScope::Calls() {
  return StageRecorder::Get().Peek();
}

int RealConsumerScope::Count(const std::string& call) {
  int n = 0;
  for (const std::string& c : Calls())
    n += c == call ? 1 : 0;
  return n;
}

bool RealConsumerScope::Live() {
  return ConsumerStageDouble::Find("rec") != nullptr;
}

void RealConsumerScope::Fail() {
  ConsumerStageDouble* recorder = ConsumerStageDouble::Find("rec");
  // When no recorder is found, Fail does nothing.
  if (recorder)
    recorder->Report(1007);
}

void RealConsumerScope::FailInit(bool fail) {
  // Stored as the answer to "rec:Init", which the destructor's Reset clears again.
  StageRecorder::Get().SetAnswer("rec:Init", !fail);
}

}  // namespace pmtest
