#include "update-tool/device-library/DevLibState.h"

#include "platform/win32/Win32Seams.h"

namespace {

void DiscardTrace(const char*, va_list) {}

std::atomic<VnTraceHook> g_trace{DiscardTrace};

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
  g_trace.store(hook ? hook : DiscardTrace);
}

void VnTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_trace.load()(format, args);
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
