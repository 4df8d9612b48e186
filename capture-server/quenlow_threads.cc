#include "capture-server/quenlow_threads.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/threadregistry.h"
#include "capture-server/quenlow_log.h"

namespace quenlow {
namespace {

struct Entry {
  const char* name = "";
  std::thread thread;
};

// Never destroyed: a thread let go at the shutdown may still end after the process's static
// objects are gone.
std::mutex& threads_lock = *new std::mutex;  // guards threads, next_id
// Signalled each time a tracked thread ends.
std::condition_variable& thread_ended = *new std::condition_variable;
// The threads whose body has not returned yet.
std::map<ThreadId, Entry>& threads = *new std::map<ThreadId, Entry>;
ThreadId next_id = 1;

size_t CountRunning(const char* name) {
  size_t count = 0;
  for (const auto& item : threads)
    count += !name || strcmp(item.second.name, name) == 0 ? 1 : 0;
  return count;
}

// Runs on the thread itself as its body returns.
void Ended(ThreadId id) {
  std::lock_guard<std::mutex> lock(threads_lock);
  auto it = threads.find(id);
  if (it != threads.end()) {
    // The thread reaps itself: a joinable thread that nobody joins keeps its stack mapped until
    // the process ends, and the threads of each stream and each press would pile up. Detached,
    // its stack goes back as it exits, and nothing of ours runs on it after this.
    it->second.thread.detach();
    threads.erase(it);
  }
  thread_ended.notify_all();
}

}  // namespace

ThreadId StartThread(const char* name, std::function<void()> body) {
  std::lock_guard<std::mutex> lock(threads_lock);
  const ThreadId id = next_id++;
  Entry& entry = threads[id];
  entry.name = name;
  talk_base::ThreadStarted();
  try {
    // The thread's own end takes the lock held here, so it finds its entry complete.
    entry.thread = std::thread([id, body = std::move(body)]() mutable {
      body();
      // What the body holds goes before anyone learns that it ended.
      body = nullptr;
      // It reaps itself: it stops counting as its body ends, before a joiner learns of it.
      talk_base::ThreadEnded();
      Ended(id);
    });
  } catch (const std::system_error&) {
    talk_base::ThreadEnded();
    threads.erase(id);
    return 0;
  }
  return id;
}

bool JoinThread(ThreadId id, int timeoutMs) {
  std::unique_lock<std::mutex> lock(threads_lock);
  return thread_ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [id] { return threads.count(id) == 0; });
}

bool ThreadRunning(ThreadId id) {
  std::lock_guard<std::mutex> lock(threads_lock);
  return threads.count(id) != 0;
}

size_t RunningThreads(const char* name) {
  std::lock_guard<std::mutex> lock(threads_lock);
  return CountRunning(name);
}

bool JoinAllThreads(int timeoutMs, const char* name) {
  std::unique_lock<std::mutex> lock(threads_lock);
  return thread_ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [name] { return CountRunning(name) == 0; });
}

size_t AbandonRunningThreads() {
  std::lock_guard<std::mutex> lock(threads_lock);
  const size_t count = threads.size();
  for (auto& item : threads) {
    quenlow_log("thread %s has not ended, left to the process exit\n", item.second.name);
    item.second.thread.detach();
  }
  threads.clear();
  return count;
}

}  // namespace quenlow
