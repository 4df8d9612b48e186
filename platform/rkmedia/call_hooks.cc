#include "platform/rkmedia/call_hooks.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/rkmedia/standin_environment.h"

namespace rkmedia_standin {

namespace {

struct Failure {
  int result = 0;
  int times = 0;  // -1: until cleared
  int skip = 0;   // calls that still go through first
};

struct ConditionalFailure {
  std::string call;
  // Shared, so that a check runs outside the table's lock on a copy that outlives a clear.
  std::shared_ptr<std::function<bool(const rkmedia_test::CallRecord&)>> when;
  int result = 0;
  int times = 0;  // -1: until cleared
};

struct FailureTable {
  std::mutex mu;
  std::map<std::string, Failure> failures;     // guarded by mu
  std::vector<ConditionalFailure> conditions;  // guarded by mu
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

bool InjectedFailure(const rkmedia_test::CallRecord& record, int* result) {
  ApplyEnvironmentOnce();
  std::vector<ConditionalFailure> candidates;
  {
    std::lock_guard<std::mutex> lock(Table().mu);
    for (const ConditionalFailure& c : Table().conditions) {
      if (c.call == record.call)
        candidates.push_back(c);
    }
  }
  for (const ConditionalFailure& c : candidates) {
    if (!(*c.when)(record))
      continue;
    std::lock_guard<std::mutex> lock(Table().mu);
    auto& conditions = Table().conditions;
    for (auto it = conditions.begin(); it != conditions.end(); ++it) {
      if (it->when != c.when)
        continue;
      // Used up by another thread meanwhile, or cleared: it no longer applies.
      *result = it->result;
      if (it->times > 0 && --it->times == 0)
        conditions.erase(it);
      return true;
    }
  }
  return InjectedFailure(record.call.c_str(), result);
}

void SetConditionalFailure(const std::string& call,
                           std::function<bool(const rkmedia_test::CallRecord&)> when,
                           int result,
                           int times) {
  if (times == 0 || !when)
    return;
  ConditionalFailure c;
  c.call = call;
  c.when = std::make_shared<std::function<bool(const rkmedia_test::CallRecord&)>>(std::move(when));
  c.result = result;
  c.times = times;
  std::lock_guard<std::mutex> lock(Table().mu);
  Table().conditions.push_back(std::move(c));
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
  Table().conditions.clear();
}

}  // namespace rkmedia_standin
