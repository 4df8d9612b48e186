// A headless dialog for the update sequence's tests: a thread of its own plays the dialog's
// thread, every UpdateUi call is recorded as one line of an event log, and SendUpdateMessage
// from a worker waits until that thread has run OnUpdateMessage, as SendMessage does.
//
// Log lines: "status:<text>", "range:<n>", "pos:<n>", "caption:<text>", "enable:<id>:<0|1>",
// "box:<text>", "code:<hex>". Progress positions can be left out of the log (SetLogProgress).
#ifndef TESTS_SUPPORT_UPDATE_TOOL_HEADLESSUI_H_
#define TESTS_SUPPORT_UPDATE_TOOL_HEADLESSUI_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update-tool/flasher/UpdateSequence.h"
#include "update-tool/flasher/UpdateState.h"

namespace sim {

// A short name of an update code for a test's expected list ("?" for a code not listed).
inline std::string UpdateCodeName(uint32_t code) {
  switch (code) {
    case UPD_PROGRAM_ROOTFS:
      return "program rootfs";
    case UPD_VERIFY_ROOTFS:
      return "verify rootfs";
    case UPD_PROGRAM_BOOT:
      return "program boot";
    case UPD_VERIFY_BOOT:
      return "verify boot";
    case UPD_DRIVE_NOT_FOUND:
      return "not found";
    case UPD_DRIVE_FOUND:
      return "found";
    case UPD_FIND_DRIVE:
      return "find drive";
    case UPD_LT7911D:
      return "lt7911d";
    case UPD_MCU:
      return "mcu";
    case UPD_STEP_DONE:
      return "step done";
    case UPD_END:
      return "end";
    default:
      return "?";
  }
}

class HeadlessUi : public UpdateUi {
 public:
  explicit HeadlessUi(UpdateState* state) : state_(state) {
    state_->ui = this;
    dialog_ = std::thread([this] { Loop(); });
  }
  ~HeadlessUi() override {
    JoinWorkers();
    {
      std::lock_guard<std::mutex> hold(lock_);
      quit_ = true;
      changed_.notify_all();
    }
    dialog_.join();
  }

  // Runs `task` on the dialog's thread and waits for it.
  void Run(std::function<void()> task) {
    if (std::this_thread::get_id() == dialog_.get_id()) {
      task();
      return;
    }
    bool done = false;
    std::unique_lock<std::mutex> hold(lock_);
    tasks_.push_back([&] {
      task();
      std::lock_guard<std::mutex> inner(lock_);
      done = true;
      changed_.notify_all();
    });
    changed_.notify_all();
    changed_.wait(hold, [&] { return done; });
  }

  // Waits (real time, bounded) until `n` message boxes were shown; false on time-out.
  bool WaitBoxes(int n, int seconds = 60) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(seconds), [&] { return boxes_ >= n; });
  }

  // Waits for every worker the sequence started, serving their reports meanwhile.
  void JoinWorkers() {
    for (;;) {
      std::vector<HANDLE> handles;
      Run([&] { handles.swap(state_->started); });
      if (handles.empty())
        return;
      for (HANDLE h : handles) {
        w32::ThreadSeam().Current().Wait(h, INFINITE);
        w32::ThreadSeam().Current().Close(h);
      }
    }
  }

  std::vector<std::string> Log() const {
    std::lock_guard<std::mutex> hold(lock_);
    return log_;
  }
  std::vector<std::string> Boxes() const { return Texts("box:"); }
  std::vector<uint32_t> Codes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return codes_;
  }
  // The codes so far by UpdateCodeName.
  std::vector<std::string> CodeNames() const {
    std::vector<std::string> names;
    for (uint32_t code : Codes())
      names.push_back(UpdateCodeName(code));
    return names;
  }
  // Every status text so far, in order (a text set twice in a row stands twice).
  std::vector<std::string> Statuses() const { return Texts("status:"); }
  std::string Caption() const {
    std::lock_guard<std::mutex> hold(lock_);
    return caption_;
  }
  bool Enabled(int id) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = enabled_.find(id);
    return it != enabled_.end() && it->second;
  }
  std::vector<std::string> Traces() const {
    std::lock_guard<std::mutex> hold(lock_);
    return traces_;
  }
  void SetLogProgress(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    log_progress_ = on;
  }
  // Called on the dialog's thread with each code before it is handled (a test's probe).
  void OnCode(std::function<void(uint32_t)> probe) { probe_ = std::move(probe); }
  // Called on the dialog's thread with each code after it was handled, while the reporting
  // worker still waits in SendUpdateMessage.
  void AfterCode(std::function<void(uint32_t)> probe) { after_ = std::move(probe); }
  // Called on the worker's thread with each status text after it was logged (a fault injected
  // at a chosen point of a step). Set before the worker starts.
  void OnStatus(std::function<void(const std::string&)> probe) { status_probe_ = std::move(probe); }

  // UpdateUi.
  void SetStatus(const std::string& text) override {
    Add("status:" + text);
    if (status_probe_)
      status_probe_(text);
  }
  void SetProgressRange(uint32_t upper) override { Add("range:" + std::to_string(upper)); }
  void SetProgressPos(uint32_t position) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (log_progress_)
      log_.push_back("pos:" + std::to_string(position));
  }
  void SetConnectCaption(const char* text) override {
    std::lock_guard<std::mutex> hold(lock_);
    caption_ = text;
    log_.push_back(std::string("caption:") + text);
  }
  void EnableButton(int id, bool enable) override {
    std::lock_guard<std::mutex> hold(lock_);
    enabled_[id] = enable;
    log_.push_back("enable:" + std::to_string(id) + ":" + (enable ? "1" : "0"));
  }
  void ShowMessage(const std::string& text) override {
    std::lock_guard<std::mutex> hold(lock_);
    log_.push_back("box:" + text);
    ++boxes_;
    changed_.notify_all();
  }
  void SendUpdateMessage(uint32_t code) override {
    Run([this, code] {
      {
        std::lock_guard<std::mutex> hold(lock_);
        codes_.push_back(code);
        char text[16];
        snprintf(text, sizeof(text), "%08X", code);
        log_.push_back(std::string("code:") + text);
      }
      if (probe_)
        probe_(code);
      OnUpdateMessage(state_, code);
      if (after_)
        after_(code);
    });
  }
  void Log(const std::string& text) override {
    std::lock_guard<std::mutex> hold(lock_);
    traces_.push_back(text);
  }

 private:
  // The log's lines of one kind (`prefix`) in order, without the prefix.
  std::vector<std::string> Texts(const std::string& prefix) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> texts;
    for (const std::string& line : log_)
      if (line.rfind(prefix, 0) == 0)
        texts.push_back(line.substr(prefix.size()));
    return texts;
  }
  void Add(std::string line) {
    std::lock_guard<std::mutex> hold(lock_);
    log_.push_back(std::move(line));
  }
  void Loop() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [this] { return quit_ || !tasks_.empty(); });
      if (tasks_.empty())
        return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      hold.unlock();
      task();
      hold.lock();
    }
  }

  UpdateState* state_;
  std::function<void(uint32_t)> probe_;
  std::function<void(uint32_t)> after_;
  std::function<void(const std::string&)> status_probe_;
  mutable std::mutex lock_;  // guards every member below
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::vector<std::string> log_;
  std::vector<uint32_t> codes_;
  std::vector<std::string> traces_;
  std::map<int, bool> enabled_;
  std::string caption_ = "Connect";
  int boxes_ = 0;
  bool log_progress_ = true;
  std::thread dialog_;
};

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_HEADLESSUI_H_
