#include "platform/rkmedia/call_hooks.h"

#include <map>
#include <mutex>

#include "platform/rkmedia/standin_environment.h"

namespace rkmedia_standin {

namespace {

struct Failure {
  int result = 0;
  int times = 0;  // -1: until cleared
  int skip = 0;   // calls that still go through first
};

struct FailureTable {
  std::mutex mu;
  std::map<std::string, Failure> failures;  // guarded by mu
};

FailureTable& Table() {
  static FailureTable* table = new FailureTable;  // used up to the process's exit
  return *table;
}

}  // namespace

bool InjectedFailure(const char* call, int* result) {
  // The first SDK call of a program that runs on its own takes the set-up from outside.
  ApplyEnvironmentOnce();
  std::lock_guard<std::mutex> lock(Table().mu);
  auto it = Table().failures.find(call);
  if (it == Table().failures.end())
    return false;
  if (it->second.skip > 0) {
    --it->second.skip;
    return false;
  }
  *result = it->second.result;
  if (it->second.times > 0 && --it->second.times == 0)
    Table().failures.erase(it);
  return true;
}

void SetFailure(const std::string& call, int result, int times, int skip) {
  std::lock_guard<std::mutex> lock(Table().mu);
  if (times == 0) {
    Table().failures.erase(call);
    return;
  }
  Table().failures[call] = Failure{result, times, skip > 0 ? skip : 0};
}

void ClearFailures() {
  std::lock_guard<std::mutex> lock(Table().mu);
  Table().failures.clear();
}

}  // namespace rkmedia_standin
