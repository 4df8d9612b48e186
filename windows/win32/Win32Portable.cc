// The portable adapters of the Win32 seams (see Win32Seams.h).
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/threadregistry.h"
#include "windows/win32/Win32Seams.h"

namespace w32 {
namespace {

// A named mutex of the process-wide registry. Ownership follows Windows: the owning thread may
// wait again (recursion counted) and must release as often.
struct NamedMutex {
  std::mutex lock;  // guards every field below
  std::condition_variable changed;
  std::thread::id owner;
  unsigned depth = 0;
  bool held_elsewhere = false;
};

struct Registry {
  std::mutex lock;  // guards `by_name`
  std::map<std::string, std::unique_ptr<NamedMutex>> by_name;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives until exit: handles are never closed
  return *registry;
}

NamedMutex* Lookup(const std::string& name) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  std::unique_ptr<NamedMutex>& m = r.by_name[name];
  if (!m)
    m.reset(new NamedMutex);
  return m.get();
}

HANDLE MutexCreate(const char* name) {
  return Lookup(name ? name : "");
}

DWORD MutexWait(HANDLE h, DWORD ms) {
  if (!h)
    return WAIT_FAILED;
  NamedMutex* m = static_cast<NamedMutex*>(h);
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> hold(m->lock);
  auto free_for_us = [&] { return !m->held_elsewhere && (m->depth == 0 || m->owner == self); };
  if (ms == INFINITE) {
    m->changed.wait(hold, free_for_us);
  } else if (!m->changed.wait_for(hold, std::chrono::milliseconds(ms), free_for_us)) {
    return WAIT_TIMEOUT;
  }
  m->owner = self;
  ++m->depth;
  return WAIT_OBJECT_0;
}

BOOL MutexRelease(HANDLE h) {
  if (!h)
    return FALSE;
  NamedMutex* m = static_cast<NamedMutex*>(h);
  std::lock_guard<std::mutex> hold(m->lock);
  if (m->depth == 0 || m->owner != std::this_thread::get_id())
    return FALSE;
  if (--m->depth == 0) {
    m->owner = std::thread::id();
    m->changed.notify_all();
  }
  return TRUE;
}

// A worker: shared between the thread and its handle, so that closing the handle while the
// thread runs leaves the thread its own reference.
struct Worker {
  std::mutex lock;  // guards `ended` and `code`
  std::condition_variable ended_cv;
  bool ended = false;
  DWORD code = 0;
  std::shared_ptr<Worker> self;  // the handle's reference, dropped by Close
};

HANDLE ThreadStart(unsigned (*routine)(void*), void* arg) {
  auto w = std::make_shared<Worker>();
  w->self = w;
  try {
    talk_base::ThreadStarted();
    std::thread([w, routine, arg] {
      DWORD code = routine(arg);
      // Nobody joins it: it stops counting as its routine returns, before a waiter learns so.
      talk_base::ThreadEnded();
      std::lock_guard<std::mutex> hold(w->lock);
      w->code = code;
      w->ended = true;
      w->ended_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    talk_base::ThreadEnded();
    w->self.reset();
    return nullptr;
  }
  return w.get();
}

DWORD ThreadWait(HANDLE h, DWORD ms) {
  if (!h)
    return WAIT_FAILED;
  Worker* w = static_cast<Worker*>(h);
  std::unique_lock<std::mutex> hold(w->lock);
  auto done = [w] { return w->ended; };
  if (ms == INFINITE) {
    w->ended_cv.wait(hold, done);
  } else if (!w->ended_cv.wait_for(hold, std::chrono::milliseconds(ms), done)) {
    return WAIT_TIMEOUT;
  }
  return WAIT_OBJECT_0;
}

BOOL ThreadExitCode(HANDLE h, DWORD* code) {
  if (!h || !code)
    return FALSE;
  Worker* w = static_cast<Worker*>(h);
  std::lock_guard<std::mutex> hold(w->lock);
  if (!w->ended)
    return FALSE;
  *code = w->code;
  return TRUE;
}

BOOL ThreadClose(HANDLE h) {
  if (!h)
    return FALSE;
  Worker* w = static_cast<Worker*>(h);
  std::shared_ptr<Worker> last;
  {
    std::lock_guard<std::mutex> hold(w->lock);
    last.swap(w->self);  // freed here or by the thread, whichever lets go last
  }
  return TRUE;
}

HRESULT ComInitialize() {
  return S_OK;
}
void ComUninitialize() {}

const auto kStart = std::chrono::steady_clock::now();

void TimeSleep(DWORD ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

DWORD TimeTickCount() {
  auto since = std::chrono::steady_clock::now() - kStart;
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

const MutexCalls kPortableMutex = {MutexCreate, MutexWait, MutexRelease};
const ThreadCalls kPortableThread = {ThreadStart, ThreadWait, ThreadExitCode, ThreadClose};
const ComCalls kPortableCom = {ComInitialize, ComUninitialize};
const TimeCalls kPortableTime = {TimeSleep, TimeTickCount};

}  // namespace

const MutexCalls& PortableMutex() {
  return kPortableMutex;
}
const ThreadCalls& PortableThread() {
  return kPortableThread;
}
const ComCalls& PortableCom() {
  return kPortableCom;
}
const TimeCalls& PortableTime() {
  return kPortableTime;
}

void PortableMutexSetHeldElsewhere(const char* name, bool held) {
  NamedMutex* m = Lookup(name ? name : "");
  std::lock_guard<std::mutex> hold(m->lock);
  m->held_elsewhere = held;
  m->changed.notify_all();
}

// The seams are function-local statics, so that code running before main (the library's mutex)
// finds them built.
Seam<MutexCalls>& MutexSeam() {
  static Seam<MutexCalls> seam(RealMutex() ? RealMutex() : &PortableMutex());
  return seam;
}
Seam<ThreadCalls>& ThreadSeam() {
  static Seam<ThreadCalls> seam(RealThread() ? RealThread() : &PortableThread());
  return seam;
}
Seam<ComCalls>& ComSeam() {
  static Seam<ComCalls> seam(RealCom() ? RealCom() : &PortableCom());
  return seam;
}
Seam<TimeCalls>& TimeSeam() {
  static Seam<TimeCalls> seam(RealTime() ? RealTime() : &PortableTime());
  return seam;
}

}  // namespace w32
