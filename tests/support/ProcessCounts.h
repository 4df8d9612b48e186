// A look at the process from /proc: its open descriptors, its threads as the system lists them,
// its resident memory and its address space. Any thread.
#ifndef TESTS_SUPPORT_PROCESSCOUNTS_H_
#define TESTS_SUPPORT_PROCESSCOUNTS_H_

#include <dirent.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

// Present only in a sanitizer's runtime.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));

namespace pmtest {

// Entries of a /proc directory (descriptors, threads); -1 when it cannot be read.
inline int CountEntries(const char* path) {
  DIR* dir = opendir(path);
  if (!dir)
    return -1;
  int n = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.')
      ++n;
  }
  closedir(dir);
  return n - (std::string(path) == "/proc/self/fd" ? 1 : 0);  // the directory's own descriptor
}

inline int OpenDescriptors() {
  return CountEntries("/proc/self/fd");
}

// The process's threads by name, sorted and joined by spaces: what a message shows when a count
// is not the one expected.
inline std::string ThreadNames() {
  std::vector<std::string> names;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.')
        continue;
      std::string name;
      if (FILE* f = fopen(("/proc/self/task/" + std::string(e->d_name) + "/comm").c_str(), "r")) {
        char line[64] = {0};
        if (fgets(line, sizeof(line), f))
          name = line;
        fclose(f);
      }
      while (!name.empty() && name.back() == '\n')
        name.pop_back();
      names.push_back(name.empty() ? "?" : name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& name : names)
    all += (all.empty() ? "" : " ") + name;
  return all;
}

// The ids of the process's threads as the system lists them (our own threads are counted
// exactly by base/threadregistry.h; this is the system's view, for tests about what it holds).
inline std::set<int> ThreadIds() {
  std::set<int> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.')
        ids.insert(atoi(e->d_name));
    }
    closedir(dir);
  }
  return ids;
}

// True when the system lists none of the process's threads but those in |known|: every thread
// started after |known| was taken has exited as the system sees it, and its stack can be given
// to the next thread. A thread that nobody joins signals that to no one, so a test polls this
// (pmtest::WaitUntil). The system gives thread ids out in turn: within a test, a new thread
// does not get the id of an earlier one.
inline bool ListsNoThreadBut(const std::set<int>& known) {
  for (int id : ThreadIds()) {
    if (known.count(id) == 0)
      return false;
  }
  return true;
}

// Resident set in KiB; 0 when unknown.
inline long ResidentKiB() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f)
    return 0;
  long size = 0, resident = 0;
  int got = fscanf(f, "%ld %ld", &size, &resident);
  fclose(f);
  return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// The process's address space in KiB (VmSize of /proc/self/status); 0 when unknown. A thread
// that ended and was never joined keeps its stack mapped, which shows here; a joined (or
// detached) one's stack is kept by the C library for the next thread, so the figure holds still
// while threads come and go with nothing leaked. Under a sanitizer the blocks it holds back from
// reuse (its quarantine) are given back first: they would grow the figure with memory the
// process has already freed. Under a user-mode emulator (PM_TEST_EMULATOR, the cross trees' test
// runs) /proc/self/status describes the emulator's own process, whose address space grows with
// what it translates and keeps per guest thread: unknown there.
inline long AddressSpaceKiB() {
  const char* emulator = getenv("PM_TEST_EMULATOR");
  if (emulator && *emulator)
    return 0;
  if (&__sanitizer_purge_allocator)
    __sanitizer_purge_allocator();
  FILE* f = fopen("/proc/self/status", "r");
  if (!f)
    return 0;
  long kib = 0;
  char line[256];
  while (fgets(line, sizeof(line), f)) {
    if (sscanf(line, "VmSize: %ld kB", &kib) == 1)
      break;
  }
  fclose(f);
  return kib;
}

// The stack a new thread gets by default, with its guard, in KiB.
inline long ThreadStackKiB() {
  pthread_attr_t attr;
  size_t stack = 0, guard = 0;
  if (pthread_attr_init(&attr) != 0)
    return 0;
  pthread_attr_getstacksize(&attr, &stack);
  pthread_attr_getguardsize(&attr, &guard);
  pthread_attr_destroy(&attr);
  return static_cast<long>((stack + guard) / 1024);
}

// Before the process's first thread: holds the C library's malloc to one arena. It otherwise
// gives a thread that meets contention an arena of its own (64 MB of address space on a 64-bit
// PC), kept for reuse, whenever more threads than before happen to allocate at once: address space
// that comes with timing, not with a leak. (A sanitizer's allocator has no such arenas.)
inline bool HoldMallocToOneArena() {
  return mallopt(M_ARENA_MAX, 1) == 1;
}

// How far the address space may rise while threads come and go with nothing leaked: one stack
// (the most threads alive at once can grow by one after a first round, as one ends while the
// next starts) and 4 MiB for the allocators' own high-water marks (the C library's heap, the
// sanitizers' records of ended threads; about 2 MiB seen over 50 rounds of a stream's threads).
inline long ThreadStacksMarginKiB() {
  return ThreadStackKiB() + 4096;
}

// The bytes the process's allocator has handed out and not had back: the sanitizer's figure
// under a sanitizer, else the C library's over all its arenas. Unlike the resident set it does
// not count what the allocator keeps for reuse (the C library's per-thread arenas grow the
// resident set for a while as new threads come and go, with nothing leaked).
inline size_t HeapInUseBytes() {
  if (&__sanitizer_get_current_allocated_bytes)
    return __sanitizer_get_current_allocated_bytes();
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace pmtest

#endif  // TESTS_SUPPORT_PROCESSCOUNTS_H_
