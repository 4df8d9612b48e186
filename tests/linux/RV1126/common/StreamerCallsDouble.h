// The application controller as the netlink handlers see it, recording each call in order:
// "login <address> <port> <feature> <password>", "login refused", "discovery", "signal check".
// Login succeeds once and is refused afterwards, as the controller refuses a login while a
// session is up. Any thread may call it; the test waits for calls.
#ifndef TESTS_LINUX_RV1126_COMMON_STREAMERCALLSDOUBLE_H_
#define TESTS_LINUX_RV1126_COMMON_STREAMERCALLSDOUBLE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "RERireza/BelongingsRecord.h"
#include "linux/RV1126/common/ScreenStreamerCalls.h"

namespace nltest {

class StreamerCallsDouble : public ScreenStreamerCalls {
 public:
  bool Login(BelongingsRecord& record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (logged_in_) {
      calls_.push_back("login refused");
    } else {
      logged_in_ = true;
      last_login_ = record;
      calls_.push_back("login " + record.IP + " " + std::to_string(record.Port) + " " +
                       std::to_string(record.RequestFeature) + " " + record.GetPassword());
    }
    changed_.notify_all();
    return calls_.back() != "login refused";
  }
  void StartDiscovery() override { Record("discovery"); }
  void SendMsgCheckSignal() override { Record("signal check"); }
  int32_t Get_CurrentFeatureState() override { return feature_state.load(); }

  // Blocks until |n| calls have been made (at most |ms|); false on time-out.
  bool WaitForCalls(size_t n, int ms = 30000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return calls_.size() >= n; });
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The record of the last successful login.
  BelongingsRecord last_login() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_login_;
  }

  std::atomic<int32_t> feature_state{5};

 private:
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    changed_.notify_all();
  }

  std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  bool logged_in_ = false;
  BelongingsRecord last_login_;
};

}  // namespace nltest

#endif  // TESTS_LINUX_RV1126_COMMON_STREAMERCALLSDOUBLE_H_
