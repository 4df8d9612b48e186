// The status display as the tests see it: registered as "GUIStatusInfoExecutor" for its lifetime,
// it keeps the arguments of every "PM_OP_StatusInfo_Update" it is asked to run.
#ifndef TESTS_SUPPORT_MEDIA_STATUSINFOEXECUTOR_H_
#define TESTS_SUPPORT_MEDIA_STATUSINFOEXECUTOR_H_

#include <mutex>
#include <string>
#include <vector>

#include "common/PMOperation.h"

class StatusInfoExecutor : public PMOperationExecutor {
 public:
  // The test's thread.
  StatusInfoExecutor();
  ~StatusInfoExecutor() override;

  // Any thread (the reporting stage's). Deletes |operation| without running it.
  void ExecOperation(PMOperation* operation, bool synchronous) override;
  // Any thread. Keeps a copy of |args| of "PM_OP_StatusInfo_Update" and answers true; any other
  // name is counted and refused.
  bool ExecSelfOperation(const std::string& name,
                         PMDictionary* args,
                         PMDictionary* result) override;

  // Any thread: the updates so far, oldest first, and how many calls had another name.
  std::vector<PMDictionary> Updates();
  int Others();

 private:
  std::mutex mu_;  // guards updates_ and others_
  std::vector<PMDictionary> updates_;
  int others_ = 0;
};

#endif  // TESTS_SUPPORT_MEDIA_STATUSINFOEXECUTOR_H_
