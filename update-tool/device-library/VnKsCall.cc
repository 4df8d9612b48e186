#include "update-tool/device-library/VnKsCall.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "windows/win32/Win32DShow.h"
#include "windows/win32/Win32Seams.h"

namespace {

struct CallBlock {
  void* control;
  uint8_t property[w32::kKsNodePropertyBytes];
  std::vector<uint8_t> data;  // the worker's copy; the caller reads it once `answered`
  VnKsSuccess success;
  std::mutex lock;  // guards the members below
  std::condition_variable changed;
  bool begun = false;  // the worker is in the driver call, since `begin`
  std::chrono::steady_clock::time_point begin;
  bool answered = false;  // the driver call returned; `ok` is its outcome
  bool ok = false;
};

// The worker's reference keeps the block alive however long the driver call takes.
unsigned CallWorker(void* arg) {
  std::unique_ptr<std::shared_ptr<CallBlock>> ref(static_cast<std::shared_ptr<CallBlock>*>(arg));
  CallBlock& b = **ref;
  {
    std::lock_guard<std::mutex> hold(b.lock);
    b.begun = true;
    b.begin = std::chrono::steady_clock::now();
    b.changed.notify_all();
  }
  ULONG returned = 0;  // not looked at
  HRESULT hr = w32::DShowSeam().Current().KsProperty(b.control, b.property, sizeof(b.property),
                                                     b.data.empty() ? nullptr : b.data.data(),
                                                     static_cast<ULONG>(b.data.size()), &returned);
  const bool ok = b.success == kVnKsOnlySOk ? hr == S_OK : hr >= 0;
  std::lock_guard<std::mutex> hold(b.lock);
  b.answered = true;
  b.ok = ok;
  b.changed.notify_all();
  return ok;
}

// The call's outcome once the worker's thread has been waited for kVnKsCallWaitMs: when it has
// not ended by then, the worker is given the limit from the moment it began the driver call
// (a thread's start is the machine's time, not the device's), and a call that returned in time
// counts even if its thread has not ended yet.
bool Answer(CallBlock& b, bool thread_ended) {
  std::unique_lock<std::mutex> hold(b.lock);
  if (!thread_ended) {
    b.changed.wait(hold, [&b] { return b.begun; });  // a started thread begins
    b.changed.wait_until(hold, b.begin + std::chrono::milliseconds(kVnKsCallWaitMs),
                         [&b] { return b.answered; });
  }
  return b.answered && b.ok;
}

}  // namespace

int VnKsCall(void* control,
             const GUID& set,
             ULONG node,
             ULONG selector,
             bool get,
             void* data,
             ULONG length,
             VnKsSuccess success) {
  auto block = std::make_shared<CallBlock>();
  block->control = control;
  w32::KsNodeProperty(set, selector, get ? w32::kKsFlagTopologyGet : w32::kKsFlagTopologySet, node,
                      block->property);
  block->success = success;
  if (length && data)
    block->data.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
  else
    block->data.assign(length, 0);

  const w32::ThreadCalls& threads = w32::ThreadSeam().Current();
  auto* worker_ref = new std::shared_ptr<CallBlock>(block);
  HANDLE thread = threads.Start(&CallWorker, worker_ref);
  if (!thread) {
    delete worker_ref;
    return 0;
  }
  const bool ended = threads.Wait(thread, kVnKsCallWaitMs) == WAIT_OBJECT_0;
  threads.Close(thread);
  const bool ok = Answer(*block, ended);
  if (ok && get && length && data)
    std::memcpy(data, block->data.data(), length);
  return ok ? 1 : 0;
}
