#include "capture-server/quenlow_threads.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "capture-server/quenlow_log.h"

namespace quenlow {
namespace {

struct Entry {
  const char* name = "";
  std::thread thread;
  bool ended = false;
};

// Never destroyed: a thread let go at the shutdown may still end after the process's static
// objects are gone.
std::mutex& threads_lock = *new std::mutex;  // guards threads, next_id
std::condition_variable& thread_ended = *new std::condition_variable;
std::map<ThreadId, Entry>& threads = *new std::map<ThreadId, Entry>;
ThreadId next_id = 1;

bool Matches(const Entry& entry, const char* name) {
  return !name || strcmp(entry.name, name) == 0;
}

}  // namespace

ThreadId StartThread(const char* name, std::function<void()> body) {
  std::unique_lock<std::mutex> lock(threads_lock);
  const ThreadId id = next_id++;
  Entry& entry = threads[id];
  entry.name = name;
  try {
    entry.thread = std::thread([id, body = std::move(body)] {
      body();
      std::lock_guard<std::mutex> done(threads_lock);
      auto it = threads.find(id);
      if (it != threads.end())
        it->second.ended = true;
      thread_ended.notify_all();
    });
  } catch (const std::system_error&) {
    threads.erase(id);
    return 0;
  }
  return id;
}

bool JoinThread(ThreadId id, int timeoutMs) {
  std::unique_lock<std::mutex> lock(threads_lock);
  auto ended = [&] {
    auto it = threads.find(id);
    return it == threads.end() || it->second.ended;
  };
  if (!thread_ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended))
    return false;
  auto it = threads.find(id);
  if (it == threads.end())
    return true;
  std::thread thread = std::move(it->second.thread);
  threads.erase(it);
  lock.unlock();
  if (thread.joinable())
    thread.join();  // its body has returned: this takes no longer than its exit
  return true;
}

bool ThreadRunning(ThreadId id) {
  std::lock_guard<std::mutex> lock(threads_lock);
  auto it = threads.find(id);
  return it != threads.end() && !it->second.ended;
}

size_t RunningThreads(const char* name) {
  std::lock_guard<std::mutex> lock(threads_lock);
  size_t count = 0;
  for (const auto& item : threads)
    count += !item.second.ended && Matches(item.second, name) ? 1 : 0;
  return count;
}

bool JoinAllThreads(int timeoutMs, const char* name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::vector<std::thread> done;
    bool running = false;
    {
      std::unique_lock<std::mutex> lock(threads_lock);
      for (auto it = threads.begin(); it != threads.end();) {
        if (!Matches(it->second, name)) {
          ++it;
        } else if (it->second.ended) {
          done.push_back(std::move(it->second.thread));
          it = threads.erase(it);
        } else {
          running = true;
          ++it;
        }
      }
      if (running && done.empty() &&
          thread_ended.wait_until(lock, deadline) == std::cv_status::timeout) {
        // Threads that ended just now are taken on the next pass.
        bool any_ended = false;
        for (const auto& item : threads)
          any_ended |= item.second.ended && Matches(item.second, name);
        if (!any_ended)
          return false;
      }
    }
    for (std::thread& thread : done) {
      if (thread.joinable())
        thread.join();
    }
    if (!running)
      return true;
  }
}

size_t AbandonRunningThreads() {
  std::lock_guard<std::mutex> lock(threads_lock);
  size_t count = 0;
  for (auto it = threads.begin(); it != threads.end();) {
    if (it->second.ended) {
      // Its body set |ended| under the lock we hold and takes it no more: joining is immediate.
      if (it->second.thread.joinable())
        it->second.thread.join();
      it = threads.erase(it);
      continue;
    }
    quenlow_log("thread %s has not ended, left to the process exit\n", it->second.name);
    it->second.thread.detach();
    it = threads.erase(it);
    ++count;
  }
  return count;
}

}  // namespace quenlow
