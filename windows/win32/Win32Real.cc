// The real adapters of the Win32 seams: the Win32 calls as they stand. Compiled for Windows only;
// elsewhere the Real*() accessors give null and the portable adapters are used.
#include "windows/win32/Win32Seams.h"

#ifdef _WIN32
#include <objbase.h>
#include <process.h>

#include <cstdint>

#include "base/threadregistry.h"

namespace w32 {
namespace {

HANDLE MutexCreate(const char* name) {
  return CreateMutexA(nullptr, FALSE, name);
}
DWORD MutexWait(HANDLE h, DWORD ms) {
  return WaitForSingleObject(h, ms);
}
BOOL MutexRelease(HANDLE h) {
  return ReleaseMutex(h);
}

// What a worker runs: the routine, then its end counted, before its handle is signalled.
struct Launch {
  unsigned (*routine)(void*);
  void* arg;
};

unsigned __stdcall RunCounted(void* pv) {
  const Launch launch = *static_cast<Launch*>(pv);
  delete static_cast<Launch*>(pv);
  const unsigned code = launch.routine(launch.arg);
  // Nobody joins it: it stops counting as its routine returns.
  talk_base::ThreadEnded();
  return code;
}

HANDLE ThreadStart(unsigned (*routine)(void*), void* arg) {
  Launch* launch = new Launch{routine, arg};
  talk_base::ThreadStarted();
  const uintptr_t h = _beginthreadex(nullptr, 0, RunCounted, launch, 0, nullptr);
  if (h == 0) {
    talk_base::ThreadEnded();
    delete launch;
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(h);
}
DWORD ThreadWait(HANDLE h, DWORD ms) {
  return WaitForSingleObject(h, ms);
}
BOOL ThreadExitCode(HANDLE h, DWORD* code) {
  DWORD c = 0;
  if (!GetExitCodeThread(h, &c) || c == STILL_ACTIVE)
    return FALSE;
  *code = c;
  return TRUE;
}
BOOL ThreadClose(HANDLE h) {
  return CloseHandle(h);
}

HRESULT ComInitialize() {
  return CoInitialize(nullptr);
}
void ComUninitialize() {
  CoUninitialize();
}

void TimeSleep(DWORD ms) {
  ::Sleep(ms);
}
DWORD TimeTickCount() {
  return ::GetTickCount();
}

const MutexCalls kRealMutex = {MutexCreate, MutexWait, MutexRelease};
const ThreadCalls kRealThread = {ThreadStart, ThreadWait, ThreadExitCode, ThreadClose};
const ComCalls kRealCom = {ComInitialize, ComUninitialize};
const TimeCalls kRealTime = {TimeSleep, TimeTickCount};

}  // namespace

const MutexCalls* RealMutex() {
  return &kRealMutex;
}
const ThreadCalls* RealThread() {
  return &kRealThread;
}
const ComCalls* RealCom() {
  return &kRealCom;
}
const TimeCalls* RealTime() {
  return &kRealTime;
}

}  // namespace w32

#else

namespace w32 {
const MutexCalls* RealMutex() {
  return nullptr;
}
const ThreadCalls* RealThread() {
  return nullptr;
}
const ComCalls* RealCom() {
  return nullptr;
}
const TimeCalls* RealTime() {
  return nullptr;
}
}  // namespace w32

#endif
