// A look at the process from /proc: its open descriptors, its threads as the system lists them,
// its resident memory and its address space. Any thread.
#ifndef TESTS_SUPPORT_PROCESSCOUNTS_H_
#define TESTS_SUPPORT_PROCESSCOUNTS_H_

#include <cstddef>
#include <set>
#include <string>

namespace pmtest {

// Entries of a /proc directory (descriptors, threads); -1 when it cannot be read.
int CountEntries(const char* path);

int OpenDescriptors();

// The process's threads by name, sorted and joined by spaces: what a message shows when a count
// is not the one expected.
std::string ThreadNames();

// The ids of the process's threads as the system lists them (our own threads are counted
// exactly by base/threadregistry.h; this is the system's view, for tests about what it holds).
std::set<int> ThreadIds();

// True when the system lists none of the process's threads but those in |known|: every thread
// started after |known| was taken has exited as the system sees it, and its stack can be given
// to the next thread. A thread that nobody joins signals that to no one, so a test polls this
// (pmtest::WaitUntil). The system gives thread ids out in turn: within a test, a new thread
// does not get the id of an earlier one.
bool ListsNoThreadBut(const std::set<int>& known);

// Resident set in KiB; 0 when unknown.
long ResidentKiB();

// The process's address space in KiB (VmSize of /proc/self/status); 0 when unknown. A thread
// that ended and was never joined keeps its stack mapped, which shows here; a joined (or
// detached) one's stack is kept by the C library for the next thread, so the figure holds still
// while threads come and go with nothing leaked. Under a sanitizer the blocks it holds back from
// reuse (its quarantine) are given back first: they would grow the figure with memory the
// process has already freed. Under a user-mode emulator (PM_TEST_EMULATOR, the cross trees' test
// runs) /proc/self/status describes the emulator's own process, whose address space grows with
// what it translates and keeps per guest thread: unknown there.
long AddressSpaceKiB();

// The stack a new thread gets by default, with its guard, in KiB.
long ThreadStackKiB();

// Before the process's first thread: holds the C library's malloc to one arena. It otherwise
// gives a thread that meets contention an arena of its own (64 MB of address space on a 64-bit
// PC), kept for reuse, whenever more threads than before happen to allocate at once: address space
// that comes with timing, not with a leak. (A sanitizer's allocator has no such arenas.)
bool HoldMallocToOneArena();

// How far the address space may rise while threads come and go with nothing leaked: one stack
// (the most threads alive at once can grow by one after a first round, as one ends while the
// next starts) and 4 MiB for the allocators' own high-water marks (the C library's heap, the
// sanitizers' records of ended threads; about 2 MiB seen over 50 rounds of a stream's threads).
long ThreadStacksMarginKiB();

// The bytes the process's allocator has handed out and not had back: the sanitizer's figure
// under a sanitizer, else the C library's over all its arenas. Unlike the resident set it does
// not count what the allocator keeps for reuse (the C library's per-thread arenas grow the
// resident set for a while as new threads come and go, with nothing leaked).
size_t HeapInUseBytes();

}  // namespace pmtest

#endif  // TESTS_SUPPORT_PROCESSCOUNTS_H_
