#include "update-tool/device-library/DevLibState.h"

#include <mutex>

#include "windows/win32/Win32Seams.h"

namespace {

void DiscardTrace(const char*, va_list) {}

// A plain pointer under a lock: va_list's attributes keep the hook's type out of std::atomic
// under mingw-w64.
std::mutex g_trace_lock;  // guards g_trace
VnTraceHook g_trace = DiscardTrace;

VnTraceHook TraceHook() {
  std::lock_guard<std::mutex> hold(g_trace_lock);
  return g_trace;
}

VnLibState& State() {
  static VnLibState* state = new VnLibState;  // process-wide, never destroyed
  return *state;
}

// The library mutex is created before main, as the library's own start-up; every process that
// uses the same name shares it.
struct MutexAtStart {
  MutexAtStart() { State().mutex = w32::MutexSeam().Current().Create(kVnMutexName); }
} g_mutex_at_start;

}  // namespace

VnLibState& VnLib() {
  return State();
}

bool VnLibLock(DWORD ms) {
  DWORD r = w32::MutexSeam().Current().Wait(State().mutex, ms);
  // An abandoned mutex (its owner ended holding it) is owned now, as on Windows.
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

void VnLibUnlock() {
  w32::MutexSeam().Current().Release(State().mutex);
}

void VnSetTraceHook(VnTraceHook hook) {
  std::lock_guard<std::mutex> hold(g_trace_lock);
  g_trace = hook ? hook : DiscardTrace;
}

void VnTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceHook()(format, args);
  va_end(args);
}

bool VnIndexValid(uint32_t index) {
  int32_t count = State().count.load();
  return index < static_cast<uint32_t>(kVnMaxDevices) && count > 0 &&
         index < static_cast<uint32_t>(count);
}

void VnSetEntryPath(VnDeviceEntry& entry, const char16_t* path) {
  int i = 0;
  for (; path && i < kVnPathChars - 1 && path[i]; ++i)
    entry.path[i] = path[i];
  entry.path[i] = 0;
}
