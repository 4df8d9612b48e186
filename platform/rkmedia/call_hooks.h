// The one place every SDK call of the stand-in passes through first, so that tests can make a
// chosen call fail.
#ifndef PLATFORM_RKMEDIA_CALL_HOOKS_H_
#define PLATFORM_RKMEDIA_CALL_HOOKS_H_

#include <functional>
#include <string>

#include "platform/rkmedia/rkmedia_test_seam.h"

namespace rkmedia_standin {

// Any thread. True when a failure was set for |call| (and is not used up): |result| then holds
// the value the call returns instead of doing anything.
bool InjectedFailure(const char* call, int* result);
// The same for a logged call: a conditional failure that holds for |record| first, then the
// failures by name.
bool InjectedFailure(const rkmedia_test::CallRecord& record, int* result);

// The first |skip| calls of |call| go through before the |times| failures.
void SetFailure(const std::string& call, int result, int times, int skip);
void SetConditionalFailure(const std::string& call,
                           std::function<bool(const rkmedia_test::CallRecord&)> when,
                           int result,
                           int times);
void ClearFailures();

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_CALL_HOOKS_H_
