/*
 * One process-wide atomic counter that each starter and joiner adjusts and RunningOwnThreads
 * reads.
 */
#include "base/threadregistry.h"

#include <atomic>

namespace talk_base {
namespace {

std::atomic<int> g_running{0};

}  // namespace

void ThreadStarted() {
  g_running.fetch_add(1);
}

void ThreadEnded() {
  g_running.fetch_sub(1);
}

int RunningOwnThreads() {
  return g_running.load();
}

}  // namespace talk_base
