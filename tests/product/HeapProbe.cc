// The heap probe: a library the road preloads into the transmitter, so that the test can ask the
// program, which has no such question of its own, for its heap in use. With PM_HEAP_PROBE naming
// a FIFO, its load starts one thread, which reads the FIFO and answers each byte with one line
// "heap probe: heap in use <n> bytes" on the standard error, in one write: what the process's
// allocator has handed out and not had back (the sanitizer's count in a sanitizer build; the C
// library's otherwise, whose per-thread caches of freed blocks count as in use unless the
// program runs without them). A sanitizer's quarantine and an allocator's retained pages, which
// the resident set counts, are not in it. Without PM_HEAP_PROBE it does nothing.
//
// The thread blocks every signal (the program takes its own on threads of its choosing), holds
// the FIFO open for reading and writing (so that it never reads an end) and runs until the
// process ends; it touches nothing of the program.
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace heap_probe {

size_t HeapInUseBytes() {
  if (&__sanitizer_get_current_allocated_bytes)
    return __sanitizer_get_current_allocated_bytes();
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void* Serve(void* fifo) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(fifo));
  for (;;) {
    char byte;
    const ssize_t got = read(fd, &byte, 1);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return nullptr;
    char line[96];
    const int n =
        snprintf(line, sizeof(line), "heap probe: heap in use %zu bytes\n", HeapInUseBytes());
    if (n > 0 && write(STDERR_FILENO, line, static_cast<size_t>(n)) < 0)
      return nullptr;
  }
}

__attribute__((constructor)) void Start() {
  const char* path = getenv("PM_HEAP_PROBE");
  if (!path || !*path)
    return;
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return;
  // The new thread takes the mask it is made with.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, Serve, reinterpret_cast<void*>(static_cast<intptr_t>(fd))) ==
      0)
    pthread_detach(thread);
  else
    close(fd);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace heap_probe
