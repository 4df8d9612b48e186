#include "platform/rkmedia/call_hooks.h"

#include <map>
#include <mutex>

namespace rkmedia_standin {

namespace {

struct Failure {
  int result = 0;
  int times = 0;  // -1: until cleared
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
  std::lock_guard<std::mutex> lock(Table().mu);
  auto it = Table().failures.find(call);
  if (it == Table().failures.end())
    return false;
  *result = it->second.result;
  if (it->second.times > 0 && --it->second.times == 0)
    Table().failures.erase(it);
  return true;
}

void SetFailure(const std::string& call, int result, int times) {
  std::lock_guard<std::mutex> lock(Table().mu);
  if (times == 0) {
    Table().failures.erase(call);
    return;
  }
  Table().failures[call] = Failure{result, times};
}

void ClearFailures() {
  std::lock_guard<std::mutex> lock(Table().mu);
  Table().failures.clear();
}

}  // namespace rkmedia_standin
