// Call-level seams for the Win32 calls the update tool's device library makes: the named mutex,
// worker threads, COM initialisation and the clock. Each seam is a table of plain functions.
//
// Every seam has two adapters:
//  - the real one (Win32Real.cc), compiled only for Windows, which makes the Win32 call as it
//    stands;
//  - the portable one (Win32Portable.cc), compiled everywhere, which behaves like Windows as far
//    as the library relies on it (see each table), so that the library's tests run natively
//    and cross-built alike.
// Current() is the real adapter on Windows and the portable one elsewhere. Tests may Install()
// another table (a counting wrapper that forwards to the one it replaced, say) before they start
// threads that use the seam, and put the old one back after: Install is not meant to race with
// calls through the seam.
//
// Later seams (HID, DirectShow and kernel streaming, storage) follow the same shape: a table of
// functions that carry the exact buffers Windows would carry, a real and a portable adapter, and
// Current()/Install().
//
// Library pm_win32. After these seams: HID (Win32Hid.h), DirectShow and kernel streaming
// (Win32DShow.h), the update drive's storage calls (Win32Storage.h), system and registry calls
// (Win32System.h, Win32RegistrySeam.h) and handles (Win32Handles.h); tests install simulations. The
// Windows types for the portable code are Win32Types.h; the Windows build checks the layout of the
// SDK structures (Win32Layout.cc).
#ifndef WINDOWS_WIN32_WIN32SEAMS_H_
#define WINDOWS_WIN32_WIN32SEAMS_H_

#include <atomic>

#include "windows/win32/Win32Types.h"

namespace w32 {

// One seam: the table in use, with the adapter tables to choose from.
template <typename Table>
class Seam {
 public:
  explicit Seam(const Table* initial) : current_(initial) {}
  const Table& Current() const { return *current_.load(std::memory_order_acquire); }
  // Returns the table it replaced.
  const Table* Install(const Table* table) {
    return current_.exchange(table, std::memory_order_acq_rel);
  }

 private:
  std::atomic<const Table*> current_;
};

// Named mutex (CreateMutexA, WaitForSingleObject, ReleaseMutex). Like Windows' mutex: owned by a
// thread, recursive for its owner, shared by every user of the same name (portable: within the
// process; real: across processes). Wait returns WAIT_OBJECT_0 when owned, WAIT_TIMEOUT after
// `ms` milliseconds (INFINITE waits for ever), WAIT_FAILED for a bad handle. Create and release
// never block; handles are never closed by the library (it keeps one for the process's life).
struct MutexCalls {
  HANDLE (*Create)(const char* name);  // not initially owned; null on failure
  DWORD (*Wait)(HANDLE mutex, DWORD ms);
  BOOL (*Release)(HANDLE mutex);  // FALSE when the calling thread does not own it
};

// Worker threads (_beginthreadex, WaitForSingleObject, GetExitCodeThread, CloseHandle). Start
// returns null when no thread could be started. Wait blocks for at most `ms` and returns
// WAIT_OBJECT_0 once the routine has returned. ExitCode gives the routine's result once it has
// ended (FALSE before). Close drops the handle; a thread still running goes on and ends alone.
struct ThreadCalls {
  HANDLE (*Start)(unsigned (*routine)(void*), void* arg);
  DWORD (*Wait)(HANDLE thread, DWORD ms);
  BOOL (*ExitCode)(HANDLE thread, DWORD* code);
  BOOL (*Close)(HANDLE thread);
};

// COM for the calling thread (CoInitialize(nullptr), CoUninitialize). The portable adapter does
// nothing (S_OK); tests count the calls through a wrapper table.
struct ComCalls {
  HRESULT (*Initialize)();
  void (*Uninitialize)();
};

// Sleep and GetTickCount (milliseconds since start, wrapping at 2^32).
struct TimeCalls {
  void (*Sleep)(DWORD ms);
  DWORD (*TickCount)();
};

Seam<MutexCalls>& MutexSeam();
Seam<ThreadCalls>& ThreadSeam();
Seam<ComCalls>& ComSeam();
Seam<TimeCalls>& TimeSeam();

// The adapters themselves. RealX() is null except on Windows.
const MutexCalls& PortableMutex();
const ThreadCalls& PortableThread();
const ComCalls& PortableCom();
const TimeCalls& PortableTime();
const MutexCalls* RealMutex();
const ThreadCalls* RealThread();
const ComCalls* RealCom();
const TimeCalls* RealTime();

// Portable named mutex test hook: while set, the mutex of that name counts as held by another
// process, so every wait of this process times out after its limit (and waits with INFINITE
// block until it is cleared). Thread-safe.
void PortableMutexSetHeldElsewhere(const char* name, bool held);

}  // namespace w32

#endif  // WINDOWS_WIN32_WIN32SEAMS_H_
