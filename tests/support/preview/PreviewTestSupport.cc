#include "tests/support/preview/PreviewTestSupport.h"

#include <utility>

namespace previewtest {

void RunOn(talk_base::Thread* thread, std::function<void()> work) {
  struct Call : talk_base::MessageHandler {
    std::function<void()> work;
    void OnMessage(talk_base::Message*) override { work(); }
  } call;
  call.work = std::move(work);
  // Send blocks until OnMessage has run, which keeps the stack-held handler alive for as long as
  // the thread uses it.
  thread->Send(&call);
}

bool Flush(talk_base::Thread* thread, int ms) {
  struct Mark : talk_base::MessageHandler {
    talk_base::Event reached{false, false};
    void OnMessage(talk_base::Message*) override { reached.Set(); }
  } mark;
  // Post queues the mark behind everything posted earlier, so its handling proves those messages
  // were handled first.
  thread->Post(&mark);
  return mark.reached.Wait(ms);
}

unsigned int ScriptedDataService::GetTransportAdmission(PMDataHandler* handler) {
  // Passes receiver ticket 0 and exchange id 0, which is what the admissions record then shows.
  return GetTransportAdmission(0, handler, 0);
}

unsigned int ScriptedDataService::GetTransportAdmission(unsigned int receiver_ticket,
                                                        PMDataHandler* handler,
                                                        unsigned int exchange_id) {
  std::lock_guard<std::mutex> lock(mu_);
  // A refused request returns 0 without using up a number, so the next granted admission keeps the
  // sequence 7, 8, and so on.
  if (refuseAdmissions)
    return 0;
  unsigned int admission = next_admission_++;
  admissions.push_back({admission, receiver_ticket, exchange_id});
  handlers_[admission] = handler;
  return admission;
}

void ScriptedDataService::ReturnTransportAdmission(unsigned int admission) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only recorded: the handler stays mapped, so Tell still reaches it afterwards.
  returned.push_back(admission);
}

int ScriptedDataService::SendData(unsigned int admission,
                                  unsigned char* data,
                                  unsigned int length) {
  int result = static_cast<int>(length);
  PMDataHandler* handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    sent.push_back({admission, std::string(reinterpret_cast<char*>(data), length)});
    if (!results.empty()) {
      result = results.front();
      results.pop_front();
    }
    // operator[] yields null for a number never handed out, so an unknown admission gets no
    // failure event.
    handler = handlers_[admission];
  }
  // The failure event is delivered before SendData returns 0, matching the order the tests expect
  // from the real service.
  if (result == 0 && handler)
    handler->OnDataEvent(this, admission, PMDATA_EVENT_FAILED, nullptr, 0, talk_base::SR_ERROR);
  return result;
}

unsigned int ScriptedDataService::RegisterDataReceiver(unsigned int, PMDataHandler* handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_[next_receiver_] = handler;
  return next_receiver_++;
}

void ScriptedDataService::UnregisterDataReceiver(unsigned int ticket) {
  std::lock_guard<std::mutex> lock(mu_);
  unregistered.push_back(ticket);
}

void ScriptedDataService::Tell(unsigned int admission, unsigned int event) {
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

std::vector<Sent> ScriptedDataService::Sends() {
  std::lock_guard<std::mutex> lock(mu_);
  return sent;
}

bool HandlerTable::AddCommandHandler(const std::string& name,
                                     PMCommandHandler* handler,
                                     bool local) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!local)
    return false;
  handlers_[name] = handler;
  return true;
}

void HandlerTable::RemoveCommandHandler(const std::string& name, PMCommandHandler* handler, bool) {
  std::lock_guard<std::mutex> lock(mu_);
  // Removes the entry only when it still maps to this handler, so removing a replaced handler
  // leaves its successor in place.
  if (handlers_[name] == handler)
    handlers_.erase(name);
}

int HandlerTable::Dispatch(const std::string& name, PMDictionary args) {
  PMCommandHandler* handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = handlers_.find(name);
    if (it == handlers_.end())
      return 99;
    handler = it->second;
  }
  PMDictionary result;
  // The handler runs on the calling thread with a fresh reply dictionary.
  handler->OnCommand(name, &args, &result);
  return static_cast<int>(result["ErrorCode"]);
}

talk_base::StreamResult SinkStream::Write(const void* data,
                                          size_t len,
                                          size_t* written,
                                          int* error) {
  // Example: failAfter 10 with 8 bytes held leaves room 2, so a 5-byte write takes 2 and succeeds,
  // and the next write fails.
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

}  // namespace previewtest
