// The feature table of a controller's session on its own, without a controller: what each call
// finds, enters and takes, and that starts of one name racing on several threads enter exactly
// one feature.
#include "RERireza/PMFeatureTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/rerireza/FeatureTestSupport.h"

namespace pm_feature_table_test {

using featuretest::RecordingFeature;

// Every row runs against the one table declared here, in order, so each expectation depends on
// what the rows above it left behind. The two features share a name, so only pointer identity
// tells them apart.
TEST(PMFeatureTable, EachCallSeesWhatTheOnesBeforeItLeft) {
  RecordingFeature desktop(nullptr, "PM_Feature_Desktop");
  RecordingFeature other(nullptr, "PM_Feature_Desktop");
  PMFeatureTable table;
  struct Step {
    const char* what;
    bool result;  // the call's answer
    // The size is checked after every call, refused ones included, so a refused Enter or Remove
    // that still changed the table would fail here.
    size_t size;  // the table's size after it
  };
  // Each row pairs its expectations with a lambda that captures the table and both features by
  // reference, so the calls act on the live objects in row order.
  const struct {
    Step step;
    std::function<bool()> call;
  } kSteps[] = {
      {{"enter into an empty table", true, 1},
       [&] { return table.Enter("PM_Feature_Desktop", &desktop); }},
      {{"enter a taken name", false, 1}, [&] { return table.Enter("PM_Feature_Desktop", &other); }},
      {{"the first stays", true, 1}, [&] { return table.Find("PM_Feature_Desktop") == &desktop; }},
      {{"holds it", true, 1}, [&] { return table.Holds("PM_Feature_Desktop", &desktop); }},
      {{"not the other", false, 1}, [&] { return table.Holds("PM_Feature_Desktop", &other); }},
      {{"another name is not held", false, 1},
       [&] { return table.Holds("PM_Feature_Cam", &desktop); }},
      {{"its name by identity", true, 1},
       [&] {
         // A fresh string per row; the step passes only if NameOf both returns true and writes the
         // name that desktop was entered under.
         std::string name;
         return table.NameOf(&desktop, &name) && name == "PM_Feature_Desktop";
       }},
      {{"no name for one not held", false, 1},
       [&] {
         std::string name;
         return table.NameOf(&other, &name);
       }},
      {{"remove another feature of the name", false, 1},
       [&] { return table.Remove("PM_Feature_Desktop", &other); }},
      {{"put replaces", true, 1},
       [&] {
         // Put succeeds over a taken name where Enter was refused two rows up; afterwards Find
         // returns other and the size stays 1.
         table.Put("PM_Feature_Desktop", &other);
         return table.Find("PM_Feature_Desktop") == &other;
       }},
      {{"remove the one held", true, 0},
       [&] { return table.Remove("PM_Feature_Desktop", &other); }},
      {{"take from an empty name", true, 0},
       [&] { return table.Take("PM_Feature_Desktop") == nullptr; }},
      {{"a second name", true, 2},
       [&] {
         // The Remove and Take above left the table empty, so both Enters must succeed and the
         // size becomes 2.
         return table.Enter("PM_Feature_Cam", &other) &&
                table.Enter("PM_Feature_Desktop", &desktop);
       }},
      {{"the copy is in name order", true, 2},
       [&] {
         // "PM_Feature_Cam" sorts before "PM_Feature_Desktop" because 'C' < 'D', so begin() must
         // be Cam. The unchanged size of 2 shows that Copy leaves the table as it was.
         const PMFeatureTable::Map copy = table.Copy();
         return copy.size() == 2 && copy.begin()->first == "PM_Feature_Cam";
       }},
      {{"take gives the feature", true, 1}, [&] { return table.Take("PM_Feature_Cam") == &other; }},
      {{"take all empties", true, 0},
       [&] {
         // Only Desktop is left after the Take above, so the returned map holds it once and the
         // table ends with size 0.
         return table.TakeAll().count("PM_Feature_Desktop") == 1 &&
                !table.Contains("PM_Feature_Desktop");
       }},
  };
  for (const auto& row : kSteps) {
    SCOPED_TRACE(row.step.what);
    EXPECT_EQ(row.step.result, row.call());
    EXPECT_EQ(row.step.size, table.Size());
  }
}

// Starts of one name that complete on several threads at once: one enters its feature, the
// others are told the name is taken, and a removal of a feature that lost takes nothing.
TEST(PMFeatureTable, OneOfManyRacingStartsOfANameEnters) {
  const int kThreads = 8;
  const int kRounds = 200;
  // The same eight features are reused for all 200 rounds, so each round's TakeAll must empty the
  // table before the next round starts.
  std::vector<RecordingFeature*> features;
  for (int i = 0; i < kThreads; ++i)
    features.push_back(new RecordingFeature(nullptr, "PM_Feature_Desktop"));
  PMFeatureTable table;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> entered{0};
    // ready works as a start barrier: each thread spins until all eight have arrived, so their
    // Enter calls overlap as closely as the scheduler allows.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kThreads)
          std::this_thread::yield();
        // A loser's Remove passes its own pointer, which must not match the winner's feature held
        // under the same name, so it has to return false.
        if (table.Enter("PM_Feature_Desktop", features[i]))
          ++entered;
        else
          EXPECT_FALSE(table.Remove("PM_Feature_Desktop", features[i]));
      });
    }
    for (std::thread& thread : threads)
      thread.join();
    // ASSERT stops the test at the first round in which no thread or more than one thread entered.
    ASSERT_EQ(1, entered.load()) << "round " << round;
    // The result has size 1 only if the winner alone is held; emptying the table frees the name
    // for the next round.
    EXPECT_EQ(1u, table.TakeAll().size());
  }
  // Features are deleted only after the last round's TakeAll, when the table no longer holds any
  // of them.
  for (RecordingFeature* feature : features)
    delete feature;
}

}  // namespace pm_feature_table_test
