// The one place every SDK call of the stand-in passes through first, so that tests can make a
// chosen call fail.
#ifndef PLATFORM_RKMEDIA_CALL_HOOKS_H_
#define PLATFORM_RKMEDIA_CALL_HOOKS_H_

#include <string>

namespace rkmedia_standin {

// Any thread. True when a failure was set for |call| (and is not used up): |result| then holds
// the value the call returns instead of doing anything.
bool InjectedFailure(const char* call, int* result);

// The first |skip| calls of |call| go through before the |times| failures.
void SetFailure(const std::string& call, int result, int times, int skip);
void ClearFailures();

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_CALL_HOOKS_H_
