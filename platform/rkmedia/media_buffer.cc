/*
 * Keeps a registry of every live media buffer under one lock. NewMediaBuffer adds each buffer as
 * it is handed out. RK_MPI_MB_ReleaseBuffer removes a buffer and deletes it, and
 * RK_MPI_MB_TsNodeDump marks one as dumped; both first check that the buffer is in the registry.
 * The same lock guards the dump counters that tests read and reset, and each buffer's dumped flag.
 */
#include "platform/rkmedia/media_buffer.h"

#include <mutex>
#include <unordered_set>
#include <utility>

#include "platform/rkmedia/call_hooks.h"

namespace rkmedia_standin {

namespace {

// Every buffer handed out and not yet released, so that releasing a stranger fails instead of
// freeing it.
struct LiveBuffers {
  std::mutex mu;
  std::unordered_set<RkMediaBuffer*> buffers;  // guarded by mu
  rkmedia_test::BufferDumps dumps;             // guarded by mu
};

LiveBuffers& Live() {
  // Never destroyed, so a release or count made while static objects are torn down at exit still
  // finds the registry and its mutex alive.
  static LiveBuffers* live = new LiveBuffers;  // used up to the process's exit
  return *live;
}

}  // namespace

RkMediaBuffer* NewMediaBuffer(std::vector<uint8_t> bytes) {
  // Allocated before the lock is taken, so the lock is held only for the set insertion.
  RkMediaBuffer* buffer = new RkMediaBuffer{std::move(bytes)};
  std::lock_guard<std::mutex> lock(Live().mu);
  Live().buffers.insert(buffer);
  return buffer;
}

size_t OutstandingMediaBuffers() {
  std::lock_guard<std::mutex> lock(Live().mu);
  return Live().buffers.size();
}

rkmedia_test::BufferDumps MediaBufferDumps() {
  std::lock_guard<std::mutex> lock(Live().mu);
  return Live().dumps;
}

void ResetMediaBufferDumps() {
  std::lock_guard<std::mutex> lock(Live().mu);
  Live().dumps = rkmedia_test::BufferDumps();
}

}  // namespace rkmedia_standin

size_t RK_MPI_MB_GetSize(RkMediaBuffer* buffer) {
  // A null buffer reads as size 0 rather than being dereferenced.
  return buffer ? buffer->bytes.size() : 0;
}

void* RK_MPI_MB_GetPtr(RkMediaBuffer* buffer) {
  // An empty vector's data() may be any pointer, so an empty buffer gives null, as a null buffer
  // does.
  return buffer && !buffer->bytes.empty() ? buffer->bytes.data() : nullptr;
}

int RK_MPI_MB_ReleaseBuffer(RkMediaBuffer* buffer) {
  int injected;
  // An injected failure returns before the registry is touched, so the buffer stays outstanding
  // and can still be released later.
  if (rkmedia_standin::InjectedFailure("RK_MPI_MB_ReleaseBuffer", &injected))
    return injected;
  {
    std::lock_guard<std::mutex> lock(rkmedia_standin::Live().mu);
    // erase finds nothing for a pointer never handed out or already released, so a second release
    // returns -1 without touching the freed memory.
    if (rkmedia_standin::Live().buffers.erase(buffer) == 0)
      return -1;
    if (buffer->dumped)
      ++rkmedia_standin::Live().dumps.releasedDumped;
    else
      ++rkmedia_standin::Live().dumps.releasedUndumped;
  }
  // Deleted after the lock is dropped; the buffer is already out of the set, so no other call
  // reaches it through the registry.
  delete buffer;
  return 0;
}

int RK_MPI_MB_TsNodeDump(RkMediaBuffer* buffer) {
  int injected;
  if (rkmedia_standin::InjectedFailure("RK_MPI_MB_TsNodeDump", &injected))
    return injected;
  std::lock_guard<std::mutex> lock(rkmedia_standin::Live().mu);
  // Only a registered buffer is dereferenced; any other pointer is counted as a stranger and left
  // alone.
  if (rkmedia_standin::Live().buffers.count(buffer) == 0) {
    ++rkmedia_standin::Live().dumps.strangers;
    return -1;
  }
  buffer->dumped = true;
  ++rkmedia_standin::Live().dumps.dumps;
  return 0;
}
