/*
 * Registers itself as an operation executor for its whole life and keeps the standing operations
 * it is handed, by id, under lock_. Play walks a script on the caller's thread, sending each wait
 * step to the pause callback and each other step to Send. Send runs the first standing operation
 * named kHIDSendOperation while holding the lock, so RemoveOperation blocks until a send under way
 * ends.
 */
#include "tools/receiver/program/HIDSender.h"

#include "common/PMOperationManager.h"
#include "linux/RV1126/desktop/DesktopLinuxRV1126Tessaview.h"

namespace receiverprogram {

HIDSender::HIDSender() {
  PMOperationManager::GetOperationManager()->RegisterExecutor(kHIDExecutorName, this);
}

HIDSender::~HIDSender() {
  PMOperationManager::GetOperationManager()->UnregisterExecutor(kHIDExecutorName, this);
}

HIDSender::Outcome HIDSender::Play(const HIDScript& script,
                                   const Pause& pause,
                                   size_t* sent,
                                   const BeforeSend& before_send) {
  size_t events = 0;
  Outcome outcome = kPlayed;
  for (const HIDStep& step : script) {
    // A non-negative wait_ms marks a wait step, so a wait of 0 still asks the pause; a negative
    // one marks an event.
    if (step.wait_ms >= 0) {
      if (!pause(step.wait_ms)) {
        outcome = kCut;
        break;
      }
      continue;
    }
    // The index is the count already sent, so the third event hears 2.
    if (before_send)
      before_send(events);
    if (!Send(step.args)) {
      outcome = kNoDesktop;
      break;
    }
    ++events;
  }
  if (sent)
    *sent = events;
  return outcome;
}

void HIDSender::ExecOperation(PMOperation* operation, bool) {
  operation->ExecOperation();
  delete operation;
}

bool HIDSender::SetOperation(PMOperation* operation, unsigned int id) {
  std::lock_guard<std::mutex> lock(lock_);
  // Duplicate ids add entries rather than replace, and RemoveOperation erases all under that id.
  standing_.emplace(id, std::unique_ptr<PMOperation>(operation));
  return true;
}

bool HIDSender::RemoveOperation(unsigned int id) {
  std::lock_guard<std::mutex> lock(lock_);
  return standing_.erase(id) > 0;
}

bool HIDSender::Send(const PMDictionary& args) {
  std::lock_guard<std::mutex> lock(lock_);
  for (auto& entry : standing_) {
    if (entry.second->GetOperationName() != kHIDSendOperation)
      continue;
    PMDictionary extra = args;
    PMDictionary* result = nullptr;
    entry.second->ExecOperation(&extra, &result);
    delete result;
    return true;
  }
  return false;
}

}  // namespace receiverprogram
