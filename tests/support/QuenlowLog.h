// The capture server's log for tests: every text the code logs, kept in order, with a wait for
// a text to appear. Installed for the object's life.
#ifndef TESTS_SUPPORT_QUENLOWLOG_H_
#define TESTS_SUPPORT_QUENLOWLOG_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "capture-server/quenlow_log.h"

namespace pmtest {

class QuenlowLog {
 public:
  QuenlowLog() {
    quenlow::SetLogSink([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(text);
      changed_.notify_all();
    });
  }
  ~QuenlowLog() { quenlow::SetLogSink(nullptr); }
  QuenlowLog(const QuenlowLog&) = delete;
  QuenlowLog& operator=(const QuenlowLog&) = delete;

  // Every text logged so far, one entry per log call.
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  // All of them joined.
  std::string All() {
    std::string all;
    for (const std::string& text : Texts())
      all += text;
    return all;
  }
  // How many logged texts equal |text|.
  size_t Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const std::string& t : texts_)
      n += t == text ? 1 : 0;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.clear();
  }
  // Blocks up to |ms| until a logged text equals |text|; whether one does.
  bool WaitFor(const std::string& text, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const std::string& t : texts_) {
        if (t == text)
          return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;  // guarded by mutex_
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_QUENLOWLOG_H_
