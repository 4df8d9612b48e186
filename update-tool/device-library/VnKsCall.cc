#include "update-tool/device-library/VnKsCall.h"

#include <cstring>
#include <memory>
#include <vector>

#include "windows/win32/Win32DShow.h"
#include "windows/win32/Win32Seams.h"

namespace {

struct CallBlock {
  void* control;
  uint8_t property[w32::kKsNodePropertyBytes];
  std::vector<uint8_t> data;
  VnKsSuccess success;
};

// The worker's reference keeps the block alive however long the driver call takes.
unsigned CallWorker(void* arg) {
  std::unique_ptr<std::shared_ptr<CallBlock>> ref(static_cast<std::shared_ptr<CallBlock>*>(arg));
  CallBlock& b = **ref;
  ULONG returned = 0;  // not looked at
  HRESULT hr = w32::DShowSeam().Current().KsProperty(b.control, b.property, sizeof(b.property),
                                                     b.data.empty() ? nullptr : b.data.data(),
                                                     static_cast<ULONG>(b.data.size()), &returned);
  return b.success == kVnKsOnlySOk ? hr == S_OK : hr >= 0;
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
  int result = 0;
  DWORD code = 0;
  if (threads.Wait(thread, kVnKsCallWaitMs) == WAIT_OBJECT_0 && threads.ExitCode(thread, &code))
    result = code == 1;
  threads.Close(thread);
  if (result && get && length && data)
    std::memcpy(data, block->data.data(), length);
  return result;
}
