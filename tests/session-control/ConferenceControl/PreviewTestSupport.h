// Helpers of the preview tests: running a function on a thread, a data service whose sends are
// recorded and whose results the test chooses, and a stream that collects what is written.
#ifndef TESTS_SESSION_CONTROL_CONFERENCECONTROL_PREVIEWTESTSUPPORT_H_
#define TESTS_SESSION_CONTROL_CONFERENCECONTROL_PREVIEWTESTSUPPORT_H_

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "RERireza/CommandService.h"
#include "RERireza/DataService.h"
#include "base/event.h"
#include "base/messagehandler.h"
#include "base/stream.h"
#include "base/thread.h"

namespace previewtest {

// Runs |work| on |thread| and returns when it has run (inline when already there).
inline void RunOn(talk_base::Thread* thread, std::function<void()> work) {
  struct Call : talk_base::MessageHandler {
    std::function<void()> work;
    void OnMessage(talk_base::Message*) override { work(); }
  } call;
  call.work = std::move(work);
  thread->Send(&call);
}

// Returns once every message posted to |thread| before the call has been handled (false after
// |ms| without that).
inline bool Flush(talk_base::Thread* thread, int ms = 10000) {
  struct Mark : talk_base::MessageHandler {
    talk_base::Event reached{false, false};
    void OnMessage(talk_base::Message*) override { reached.Set(); }
  } mark;
  thread->Post(&mark);
  return mark.reached.Wait(ms);
}

// One send as the service saw it.
struct Sent {
  unsigned int admission;
  std::string bytes;
};

// Admissions are numbered from 7, receiver tickets from 40. SendData records the bytes and
// answers the next scripted result (the length when the script is empty); a result of 0 first
// tells the admission's handler event 8 on the calling thread, as the real service does after a
// failed write. Any thread.
class ScriptedDataService : public DataService {
 public:
  unsigned int GetTransportAdmission(PMDataHandler* handler) override {
    return GetTransportAdmission(0, handler, 0);
  }
  unsigned int GetTransportAdmission(unsigned int receiver_ticket,
                                     PMDataHandler* handler,
                                     unsigned int exchange_id) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (refuseAdmissions)
      return 0;
    unsigned int admission = next_admission_++;
    admissions.push_back({admission, receiver_ticket, exchange_id});
    handlers_[admission] = handler;
    return admission;
  }
  bool SetReceiverTicket(unsigned int, unsigned int) override { return true; }
  void ReturnTransportAdmission(unsigned int admission) override {
    std::lock_guard<std::mutex> lock(mu_);
    returned.push_back(admission);
  }
  int SendData(unsigned int admission, unsigned char* data, unsigned int length) override {
    int result = static_cast<int>(length);
    PMDataHandler* handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      sent.push_back({admission, std::string(reinterpret_cast<char*>(data), length)});
      if (!results.empty()) {
        result = results.front();
        results.pop_front();
      }
      handler = handlers_[admission];
    }
    if (result == 0 && handler)
      handler->OnDataEvent(this, admission, PMDATA_EVENT_FAILED, nullptr, 0, talk_base::SR_ERROR);
    return result;
  }
  unsigned int RegisterDataReceiver(unsigned int, PMDataHandler* handler) override {
    std::lock_guard<std::mutex> lock(mu_);
    handlers_[next_receiver_] = handler;
    return next_receiver_++;
  }
  void UnregisterDataReceiver(unsigned int ticket) override {
    std::lock_guard<std::mutex> lock(mu_);
    unregistered.push_back(ticket);
  }
  bool AddExceptionObserver(PMDataHandler*) override { return true; }
  void RemoveExceptionObserver(PMDataHandler*) override {}
  bool CanSendData() override { return true; }
  bool CanReceiveData() override { return true; }
  void SetExecThread(talk_base::Thread*) override {}

  struct Admission {
    unsigned int admission;
    unsigned int receiver_ticket;
    unsigned int exchange_id;
  };
  // Read and scripted by the test while no other thread uses the service.
  std::vector<Admission> admissions;
  std::vector<unsigned int> returned;
  std::vector<unsigned int> unregistered;
  std::vector<Sent> sent;
  std::deque<int> results;
  bool refuseAdmissions = false;

  // Tells the handler of |admission| |event| on the calling thread, as the service does.
  void Tell(unsigned int admission, unsigned int event) {
    PMDataHandler* handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      handler = handlers_[admission];
    }
    if (handler)
      handler->OnDataEvent(
          this, admission, event, nullptr, 0,
          event == PMDATA_EVENT_FAILED ? talk_base::SR_ERROR : talk_base::SR_SUCCESS);
  }

  std::vector<Sent> Sends() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent;
  }

 private:
  std::mutex mu_;
  std::map<unsigned int, PMDataHandler*> handlers_;
  unsigned int next_admission_ = 7;
  unsigned int next_receiver_ = 40;
};

// Local handlers by name, called as the receiving thread would.
class HandlerTable : public CommandService {
 public:
  bool IssueCommand(const std::string&,
                    PMDictionary&,
                    PMCommandHandler*,
                    uint32_t,
                    void**) override {
    return false;
  }
  bool AddCommandHandler(const std::string& name, PMCommandHandler* handler, bool local) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!local)
      return false;
    handlers_[name] = handler;
    return true;
  }
  void RemoveCommandHandler(const std::string& name, PMCommandHandler* handler, bool) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (handlers_[name] == handler)
      handlers_.erase(name);
  }
  bool AddExceptionObserver(PMCommandHandler*) override { return true; }
  void RemoveExceptionObserver(PMCommandHandler*) override {}
  void AbortCommand(void*) override {}
  bool CanSendCommand() override { return true; }
  bool CanReceiveCommand() override { return true; }
  PMJob* IssueJob(const std::string&, PMDictionary&, PMJobEventHandler*) override {
    return nullptr;
  }
  PMJob* NewJobHolder(const std::string&) override { return nullptr; }

  // The reply's "ErrorCode", or 99 when nobody handles |name|.
  int Dispatch(const std::string& name, PMDictionary args) {
    PMCommandHandler* handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = handlers_.find(name);
      if (it == handlers_.end())
        return 99;
      handler = it->second;
    }
    PMDictionary result;
    handler->OnCommand(name, &args, &result);
    return static_cast<int>(result["ErrorCode"]);
  }

 private:
  std::mutex mu_;
  std::map<std::string, PMCommandHandler*> handlers_;
};

// Collects what is written; fails every write once |failAfter| bytes were taken. One thread.
class SinkStream : public talk_base::StreamInterface {
 public:
  talk_base::StreamState GetState() const override { return talk_base::SS_OPEN; }
  talk_base::StreamResult Read(void*, size_t, size_t*, int*) override { return talk_base::SR_EOS; }
  talk_base::StreamResult Write(const void* data,
                                size_t len,
                                size_t* written,
                                int* error) override {
    size_t room = failAfter > bytes.size() ? failAfter - bytes.size() : 0;
    if (room == 0) {
      if (error)
        *error = 5;
      return talk_base::SR_ERROR;
    }
    size_t n = len < room ? len : room;
    bytes.append(static_cast<const char*>(data), n);
    if (written)
      *written = n;
    return talk_base::SR_SUCCESS;
  }
  void Close() override {}

  std::string bytes;
  size_t failAfter = static_cast<size_t>(-1);
};

}  // namespace previewtest

#endif  // TESTS_SESSION_CONTROL_CONFERENCECONTROL_PREVIEWTESTSUPPORT_H_
