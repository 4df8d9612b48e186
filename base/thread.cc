#include "base/thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "base/nullsocketserver.h"
#include "base/threadregistry.h"
#include "base/timeutils.h"

namespace talk_base {

namespace {

pthread_key_t g_current_key;
pthread_once_t g_key_once = PTHREAD_ONCE_INIT;

void CreateCurrentKey() {
  pthread_key_create(&g_current_key, NULL);
}

pthread_key_t CurrentKey() {
  pthread_once(&g_key_once, CreateCurrentKey);
  return g_current_key;
}

std::atomic<Thread*> g_main_thread(nullptr);

// The longest single wait of ProcessMessagesUntil, so that its caller's
// flag and deadline are looked at often enough.
const int kUntilSliceMs = 100;

// Best effort: lowering is always allowed; raising needs privileges, and
// without them the thread keeps the normal priority.
void ApplyPriority(ThreadPriority priority) {
  switch (priority) {
    case PRIORITY_IDLE: {
      struct sched_param param = {};
      pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
      break;
    }
    case PRIORITY_ABOVE_NORMAL:
    case PRIORITY_HIGH: {
      // Under Linux the nice value is per thread.
      const int nice_value = (priority == PRIORITY_HIGH) ? -10 : -5;
      setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice_value);
      break;
    }
    case PRIORITY_NORMAL:
      break;
  }
}

}  // namespace

// One Send's completion, shared by the sender and the target so that
// neither depends on the other still existing.
struct Thread::SendState {
  CriticalSection crit;  // guards ready; held while waking the sender
  bool ready = false;
  SocketServer* waker = nullptr;             // where the sender waits
  std::unique_ptr<NullSocketServer> own_ss;  // for a sender without a Thread

  // Called by the target (or whoever releases the Send).
  void Complete() {
    CritScope cs(&crit);
    ready = true;
    // Inside the lock: once the sender has seen `ready` it may return, and
    // its socket server may go with it.
    waker->WakeUp();
  }
  bool IsReady() {
    CritScope cs(&crit);
    return ready;
  }
};

struct Thread::ThreadInit {
  Thread* thread;
  Runnable* runnable;
};

Thread* ThreadManager::CurrentThread() {
  return static_cast<Thread*>(pthread_getspecific(CurrentKey()));
}

void ThreadManager::SetCurrent(Thread* thread) {
  pthread_setspecific(CurrentKey(), thread);
}

Thread* ThreadManager::WrapCurrentThread() {
  Thread* result = CurrentThread();
  if (result == NULL) {
    result = new Thread();
    result->WrapCurrent();
    result->wrapped_by_manager_ = true;
  }
  return result;
}

void ThreadManager::UnwrapCurrentThread() {
  Thread* t = CurrentThread();
  if (t == NULL || t->owned_)
    return;
  t->UnwrapCurrent();
  if (t->wrapped_by_manager_)
    delete t;
}

void ThreadManager::SetMainThread(Thread* thread) {
  g_main_thread = thread;
}

Thread* ThreadManager::GetMainThread() {
  return g_main_thread;
}

Thread::Thread(SocketServer* ss)
    : MessageQueue(ss),
      priority_(PRIORITY_NORMAL),
      thread_(),
      started_(false),
      owned_(true),
      wrapped_by_manager_(false),
      running_(false),
      run_done_(false),
      delete_self_(false) {}

Thread::~Thread() {
  Stop();
  if (!owned_)
    UnwrapCurrent();
  else if (IsCurrent())  // a released thread deleting itself
    ThreadManager::SetCurrent(NULL);
  Thread* self = this;
  g_main_thread.compare_exchange_strong(self, nullptr);
}

Thread* Thread::Current() {
  return ThreadManager::CurrentThread();
}

bool Thread::IsCurrent() const {
  return ThreadManager::CurrentThread() == this;
}

bool Thread::SetName(const std::string& name, const void* /*obj*/) {
  if (started_)
    return false;
  name_ = name;
  return true;
}

bool Thread::SetPriority(ThreadPriority priority) {
  if (started_)
    return false;
  priority_ = priority;
  return true;
}

bool Thread::Start(Runnable* runnable) {
  if (!owned_)
    return false;
  if (started_) {
    bool done;
    {
      CritScope cs(&crit_);
      done = run_done_;
    }
    if (!done)
      return false;
    Join();
  }
  Restart();
  {
    CritScope cs(&crit_);
    running_ = true;
    run_done_ = false;
  }
  ThreadInit* init = new ThreadInit{this, runnable};
  CritScope gate(&start_crit_);
  started_ = true;
  ThreadStarted();
  int err = pthread_create(&thread_, NULL, PreRun, init);
  if (err != 0) {
    ThreadEnded();
    started_ = false;
    delete init;
    FinishRun();
    return false;
  }
  // Named by the starter, so that the name shows from the moment Start returns; the thread
  // waits at the gate until then and cannot have ended.
  if (!name_.empty())
    pthread_setname_np(thread_, name_.substr(0, 15).c_str());
  return true;
}

void* Thread::PreRun(void* pv) {
  ThreadInit* init = static_cast<ThreadInit*>(pv);
  Thread* thread = init->thread;
  Runnable* runnable = init->runnable;
  delete init;
  {
    // Waits until Start has finished with the object.
    CritScope gate(&thread->start_crit_);
  }
  ThreadManager::SetCurrent(thread);
  ApplyPriority(thread->priority_);

  if (runnable)
    runnable->Run(thread);
  else
    thread->Run();

  if (thread->FinishRun()) {
    // Released: nobody will join this thread.
    pthread_detach(pthread_self());
    thread->started_ = false;
    delete thread;
    ThreadManager::SetCurrent(NULL);
    // Nobody joins it: it stops counting as its body ends.
    ThreadEnded();
    return NULL;
  }
  ThreadManager::SetCurrent(NULL);
  return NULL;
}

bool Thread::FinishRun() {
  std::list<SendEntry> sends;
  bool delete_self;
  {
    CritScope cs(&crit_);
    running_ = false;
    run_done_ = true;
    sends.swap(sendlist_);
    delete_self = delete_self_;
  }
  ReleaseSends(&sends);
  return delete_self;
}

void Thread::ReleaseSends(std::list<SendEntry>* sends) {
  for (SendEntry& entry : *sends)
    entry.state->Complete();
  sends->clear();
}

void Thread::Stop() {
  Quit();
  Join();
}

void Thread::Quit() {
  MessageQueue::Quit();
  std::list<SendEntry> sends;
  {
    CritScope cs(&crit_);
    sends.swap(sendlist_);
  }
  ReleaseSends(&sends);
}

void Thread::Run() {
  ProcessMessages(kForever);
}

void Thread::Send(MessageHandler* phandler, uint32 id, MessageData* pdata) {
  if (IsQuitting())
    return;
  Message msg;
  msg.phandler = phandler;
  msg.message_id = id;
  msg.pdata = pdata;
  if (IsCurrent()) {
    phandler->OnMessage(&msg);
    return;
  }

  Thread* current = Current();
  std::shared_ptr<SendState> state = std::make_shared<SendState>();
  if (current) {
    state->waker = current->socketserver();
  } else {
    state->own_ss.reset(new NullSocketServer);
    state->waker = state->own_ss.get();
  }
  SocketServer* const waitss = state->waker;
  {
    CritScope cs(&crit_);
    if (IsQuitting() || !running_)
      return;
    sendlist_.push_back(SendEntry{msg, state});
    // Inside the lock, so that the target cannot be destroyed meanwhile
    // (its destructor quits, which takes the lock).
    socketserver()->WakeUp();
  }

  bool waited = false;
  while (!state->IsReady()) {
    // A thread that Sends to us while we wait would otherwise wait for us
    // in turn.
    if (current)
      current->ReceiveSends();
    if (state->IsReady())
      break;
    waitss->Wait(kForever, false);
    waited = true;
  }
  // Our waits may have swallowed the wake-up of a Post to this thread; give
  // it back.
  if (waited && current)
    waitss->WakeUp();
}

void Thread::ReceiveSends() {
  while (true) {
    SendEntry entry;
    {
      CritScope cs(&crit_);
      if (sendlist_.empty())
        return;
      entry = sendlist_.front();
      sendlist_.pop_front();
    }
    entry.msg.phandler->OnMessage(&entry.msg);
    entry.state->Complete();
  }
}

bool Thread::ProcessMessages(int cms) {
  const uint32 msEnd = (cms == kForever) ? 0 : TimeAfter(cms);
  int cmsNext = cms;
  while (true) {
    Message msg;
    if (!Get(&msg, cmsNext))
      return !IsQuitting();
    Dispatch(&msg);
    if (cms != kForever) {
      cmsNext = TimeDiff(msEnd, Time());
      if (cmsNext < 0)
        return !IsQuitting();
    }
  }
}

bool Thread::ProcessMessagesUntil(bool& done, int cms) {
  const uint32 msStart = Time();
  while (true) {
    // The flag may be set by another thread, which then posts to us.
    if (__atomic_load_n(&done, __ATOMIC_ACQUIRE))
      return true;
    if (IsQuitting())
      return false;
    int slice = kUntilSliceMs;
    if (cms != kForever) {
      int left = cms - TimeDiff(Time(), msStart);
      if (left <= 0)
        return false;
      slice = std::min(slice, left);
    }
    Message msg;
    if (Get(&msg, slice))
      Dispatch(&msg);
  }
}

void Thread::Release() {
  {
    CritScope cs(&crit_);
    if (!run_done_) {
      delete_self_ = true;
      return;
    }
  }
  delete this;
}

void Thread::Join() {
  // By identity too: the current-thread mapping may have been changed.
  if (!started_ || !owned_ || IsCurrent() || pthread_equal(thread_, pthread_self()))
    return;
  pthread_join(thread_, NULL);
  started_ = false;
  ThreadEnded();
}

bool Thread::WrapCurrent() {
  if (started_)
    return false;
  thread_ = pthread_self();
  owned_ = false;
  started_ = true;
  Restart();
  {
    CritScope cs(&crit_);
    running_ = true;
    run_done_ = false;
  }
  ThreadManager::SetCurrent(this);
  return true;
}

void Thread::UnwrapCurrent() {
  if (owned_)
    return;
  if (IsCurrent())
    ThreadManager::SetCurrent(NULL);
  FinishRun();
  owned_ = true;
  started_ = false;
}

}  // namespace talk_base
