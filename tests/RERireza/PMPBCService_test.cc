/*
 * Checks that the object PMPBCServiceManager::Instance returns keeps a separate current service
 * for each thread, and that threads racing on the first Instance call all get one manager.
 */
#include "RERireza/PMPBCService.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace pmpbc_service_test {

TEST(PMPBCServiceManager, OneSlotPerThread) {
  PMPBCServiceManager* manager = PMPBCServiceManager::Instance();
  PMPBCService mine(nullptr, nullptr);
  manager->SetCurrentPBCService(&mine);

  // Another thread starts with nothing and keeps its own value.
  PMPBCService* seen_before = reinterpret_cast<PMPBCService*>(1);
  PMPBCService* seen_after = nullptr;
  PMPBCService theirs(nullptr, nullptr);
  std::thread([&] {
    seen_before = manager->GetCurrentPBCService();
    manager->SetCurrentPBCService(&theirs);
    seen_after = manager->GetCurrentPBCService();
  }).join();

  // seen_before starts as a non-null sentinel, so a null here shows the other thread's slot was
  // empty, not that the lambda skipped the write.
  EXPECT_EQ(nullptr, seen_before);
  EXPECT_EQ(&theirs, seen_after);
  EXPECT_EQ(&mine, manager->GetCurrentPBCService());
  // The slot is cleared before mine goes out of scope, so the process-wide manager is left holding
  // no pointer to it.
  manager->SetCurrentPBCService(nullptr);
  EXPECT_EQ(nullptr, manager->GetCurrentPBCService());
}

TEST(PMPBCServiceManager, ConcurrentFirstCallsMakeOne) {
  std::vector<PMPBCServiceManager*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = PMPBCServiceManager::Instance(); });
  for (std::thread& t : threads)
    t.join();
  // All eight threads' results must equal what a later call returns.
  for (PMPBCServiceManager* m : seen)
    EXPECT_EQ(PMPBCServiceManager::Instance(), m);
}

}  // namespace pmpbc_service_test
