/*
 * Reads figures about the current process from /proc and from its allocator: descriptors, threads,
 * memory and heap use. The sanitizer hooks are declared weak, so their addresses are null unless a
 * sanitizer runtime is linked, and each caller checks the address before calling.
 */
#include "tests/support/ProcessCounts.h"

#include <dirent.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Present only in a sanitizer's runtime.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));

namespace pmtest {

int CountEntries(const char* path) {
  DIR* dir = opendir(path);
  if (!dir)
    return -1;
  int n = 0;
  while (dirent* e = readdir(dir)) {
    // Names starting with '.' are skipped, which drops "." and "..".
    if (e->d_name[0] != '.')
      ++n;
  }
  closedir(dir);
  // While listing, opendir itself holds a descriptor that shows up in /proc/self/fd, so one is
  // subtracted for that path only.
  return n - (std::string(path) == "/proc/self/fd" ? 1 : 0);  // the directory's own descriptor
}

int OpenDescriptors() {
  return CountEntries("/proc/self/fd");
}

std::string ThreadNames() {
  std::vector<std::string> names;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.')
        continue;
      std::string name;
      if (FILE* f = fopen(("/proc/self/task/" + std::string(e->d_name) + "/comm").c_str(), "r")) {
        char line[64] = {0};
        // comm holds the name with a trailing newline, stripped below; an unreadable or empty name
        // becomes "?".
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
  // Sorted, so two snapshots compare equal whatever order the folder listed them in.
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& name : names)
    all += (all.empty() ? "" : " ") + name;
  return all;
}

std::set<int> ThreadIds() {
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

bool ListsNoThreadBut(const std::set<int>& known) {
  // Any listed id missing from |known| gives false; ids in |known| whose threads have ended do not
  // matter.
  for (int id : ThreadIds()) {
    if (known.count(id) == 0)
      return false;
  }
  return true;
}

long ResidentKiB() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f)
    return 0;
  long size = 0, resident = 0;
  int got = fscanf(f, "%ld %ld", &size, &resident);
  fclose(f);
  // statm counts pages: with 4096-byte pages, 250 resident pages give 1000 KiB.
  return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

long AddressSpaceKiB() {
  const char* emulator = getenv("PM_TEST_EMULATOR");
  if (emulator && *emulator)
    return 0;
  // The sanitizer's held-back blocks are released before the figure is read.
  if (&__sanitizer_purge_allocator)
    __sanitizer_purge_allocator();
  FILE* f = fopen("/proc/self/status", "r");
  if (!f)
    return 0;
  long kib = 0;
  char line[256];
  while (fgets(line, sizeof(line), f)) {
    // Without a VmSize line the result stays 0.
    if (sscanf(line, "VmSize: %ld kB", &kib) == 1)
      break;
  }
  fclose(f);
  return kib;
}

long ThreadStackKiB() {
  pthread_attr_t attr;
  size_t stack = 0, guard = 0;
  if (pthread_attr_init(&attr) != 0)
    return 0;
  pthread_attr_getstacksize(&attr, &stack);
  pthread_attr_getguardsize(&attr, &guard);
  pthread_attr_destroy(&attr);
  // Default attributes give the default stack and guard: for example 8192 KiB plus a 4 KiB guard
  // gives 8196.
  return static_cast<long>((stack + guard) / 1024);
}

bool HoldMallocToOneArena() {
  // mallopt returns 1 on success.
  return mallopt(M_ARENA_MAX, 1) == 1;
}

long ThreadStacksMarginKiB() {
  return ThreadStackKiB() + 4096;
}

size_t HeapInUseBytes() {
  if (&__sanitizer_get_current_allocated_bytes)
    return __sanitizer_get_current_allocated_bytes();
  const struct mallinfo2 info = mallinfo2();
  // uordblks counts bytes in chunks in use and hblkhd bytes in separately mapped blocks; together
  // they cover both kinds of allocation.
  return info.uordblks + info.hblkhd;
}

}  // namespace pmtest
