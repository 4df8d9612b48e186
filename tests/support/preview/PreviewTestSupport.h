// Helpers of the preview tests: running a function on a thread, a data service whose sends are
// recorded and whose results the test chooses, and a stream that collects what is written.
#ifndef TESTS_SUPPORT_PREVIEW_PREVIEWTESTSUPPORT_H_
#define TESTS_SUPPORT_PREVIEW_PREVIEWTESTSUPPORT_H_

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
void RunOn(talk_base::Thread* thread, std::function<void()> work);

// Returns once every message posted to |thread| before the call has been handled (false after
// |ms| without that).
bool Flush(talk_base::Thread* thread, int ms = 10000);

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
  unsigned int GetTransportAdmission(PMDataHandler* handler) override;
  unsigned int GetTransportAdmission(unsigned int receiver_ticket,
                                     PMDataHandler* handler,
                                     unsigned int exchange_id) override;
  bool SetReceiverTicket(unsigned int, unsigned int) override { return true; }
  void ReturnTransportAdmission(unsigned int admission) override;
  int SendData(unsigned int admission, unsigned char* data, unsigned int length) override;
  unsigned int RegisterDataReceiver(unsigned int, PMDataHandler* handler) override;
  void UnregisterDataReceiver(unsigned int ticket) override;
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
  void Tell(unsigned int admission, unsigned int event);

  std::vector<Sent> Sends();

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
  bool AddCommandHandler(const std::string& name, PMCommandHandler* handler, bool local) override;
  void RemoveCommandHandler(const std::string& name, PMCommandHandler* handler, bool) override;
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
  int Dispatch(const std::string& name, PMDictionary args);

 private:
  std::mutex mu_;
  std::map<std::string, PMCommandHandler*> handlers_;
};

// Collects what is written; fails every write once |failAfter| bytes were taken. One thread.
class SinkStream : public talk_base::StreamInterface {
 public:
  talk_base::StreamState GetState() const override { return talk_base::SS_OPEN; }
  talk_base::StreamResult Read(void*, size_t, size_t*, int*) override { return talk_base::SR_EOS; }
  talk_base::StreamResult Write(const void* data, size_t len, size_t* written, int* error) override;
  void Close() override {}

  std::string bytes;
  size_t failAfter = static_cast<size_t>(-1);
};

}  // namespace previewtest

#endif  // TESTS_SUPPORT_PREVIEW_PREVIEWTESTSUPPORT_H_
