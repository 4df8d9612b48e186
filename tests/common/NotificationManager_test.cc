/*
 * Tests for the process-wide NotificationManager, which calls the subscribers of a name
 * synchronously on the posting thread, in subscription order, passing the poster's payload pointer
 * unchanged. The same subscriber added twice is called once per entry. During a delivery, removals
 * take effect at once, while additions wait for later posts. Each test removes its subscriptions,
 * because the manager is shared.
 */
#include "common/NotificationManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace notification_manager_test {

NotificationManager* Manager() {
  return NotificationManager::GetNotificationManager();
}

// One call as it was seen: the subscriber, the name, the payload pointer and the calling thread.
struct Delivery {
  int subscriber;
  std::string name;
  PMDictionary* payload;
  std::thread::id thread;
};

// Records every delivery into a shared log; an optional action runs inside OnNotified.
class Recorder : public PMNotification {
 public:
  Recorder(int id, std::vector<Delivery>* log) : id_(id), log_(log) {}
  void OnNotified(const std::string& name, PMDictionary* payload) override {
    // The log is not locked, so Recorder is used only where a single thread posts; the threaded
    // test uses Counter.
    log_->push_back({id_, name, payload, std::this_thread::get_id()});
    // Runs after the record is logged, so anything posted from inside logs after this call.
    if (action)
      action();
  }
  std::function<void()> action;

 private:
  int id_;
  std::vector<Delivery>* log_;
};

std::vector<int> Order(const std::vector<Delivery>& log) {
  std::vector<int> ids;
  for (const Delivery& d : log)
    ids.push_back(d.subscriber);
  return ids;
}

TEST(NotificationManagerTest, DeliversInSubscriptionOrderOnPostingThreadWithSamePayload) {
  std::vector<Delivery> log;
  Recorder first(1, &log), second(2, &log), other(3, &log);
  ASSERT_TRUE(Manager()->AddNotification("Test_Order", &first));
  // Subscribed to a different name, between the two subscriptions, and it must never be called for
  // "Test_Order".
  ASSERT_TRUE(Manager()->AddNotification("Test_Order_Other", &other));
  ASSERT_TRUE(Manager()->AddNotification("Test_Order", &second));

  PMDictionary payload;
  payload["VALUE"] = PMObj(7);
  Manager()->PostNotification("Test_Order", &payload);
  ASSERT_EQ(Order(log), (std::vector<int>{1, 2}));
  for (const Delivery& d : log) {
    EXPECT_EQ(d.name, "Test_Order");
    // The payload pointer itself, not a copy.
    EXPECT_EQ(d.payload, &payload);
    EXPECT_EQ(d.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(payload.size(), 1u);

  log.clear();
  // A null payload reaches the subscribers as null.
  Manager()->PostNotification("Test_Order", nullptr);
  EXPECT_EQ(Order(log), (std::vector<int>{1, 2}));
  EXPECT_EQ(log[0].payload, nullptr);

  Manager()->RemoveNotification("Test_Order", &first);
  Manager()->RemoveNotification("Test_Order", &second);
  Manager()->RemoveNotification("Test_Order_Other", &other);
  log.clear();
  Manager()->PostNotification("Test_Order", &payload);
  EXPECT_TRUE(log.empty());
}

TEST(NotificationManagerTest, DoubleSubscriptionIsCalledTwiceUntilOneIsRemoved) {
  std::vector<Delivery> log;
  Recorder twice(1, &log), unrelated(2, &log);
  Manager()->AddNotification("Test_Twice", &twice);
  // The same pointer twice makes two entries.
  Manager()->AddNotification("Test_Twice", &twice);
  Manager()->PostNotification("Test_Twice", nullptr);
  EXPECT_EQ(Order(log), (std::vector<int>{1, 1}));

  Manager()->RemoveNotification("Test_Twice", &unrelated);  // not subscribed: nothing happens
  // One removal drops one entry.
  Manager()->RemoveNotification("Test_Twice", &twice);
  log.clear();
  Manager()->PostNotification("Test_Twice", nullptr);
  EXPECT_EQ(Order(log), (std::vector<int>{1}));

  Manager()->RemoveNotification("Test_Twice", &twice);
  log.clear();
  Manager()->PostNotification("Test_Twice", nullptr);
  EXPECT_TRUE(log.empty());
  // A name with no subscribers just returns.
  Manager()->PostNotification("Test_NobodyListens", nullptr);
}

// During delivery a new subscription is for later posts, while a removed one is not called
// again, not even later in the post in progress.
TEST(NotificationManagerTest, AdditionsDuringDeliveryApplyToLaterPostsAndRemovalsAtOnce) {
  std::vector<Delivery> log;
  Recorder first(1, &log), second(2, &log), third(3, &log), late(4, &log);
  Manager()->AddNotification("Test_Churn", &first);
  Manager()->AddNotification("Test_Churn", &second);
  Manager()->AddNotification("Test_Churn", &third);
  // The first removes itself and the third, and subscribes a newcomer.
  first.action = [&] {
    Manager()->RemoveNotification("Test_Churn", &first);
    Manager()->RemoveNotification("Test_Churn", &third);
    Manager()->AddNotification("Test_Churn", &late);
  };
  // The second posts another name from inside delivery: no deadlock.
  Recorder nested(5, &log);
  Manager()->AddNotification("Test_Churn_Nested", &nested);
  second.action = [&] { Manager()->PostNotification("Test_Churn_Nested", nullptr); };

  Manager()->PostNotification("Test_Churn", nullptr);
  // First runs, removes itself and third, and adds late; second's nested post calls 5 before this
  // post goes on; third is skipped because it was removed; late must wait for a later post.
  EXPECT_EQ(Order(log), (std::vector<int>{1, 2, 5}));

  log.clear();
  // Cleared so that no nested post runs this time.
  second.action = nullptr;
  Manager()->PostNotification("Test_Churn", nullptr);
  // First and third are gone, so second runs and then late.
  EXPECT_EQ(Order(log), (std::vector<int>{2, 4}));

  Manager()->RemoveNotification("Test_Churn", &second);
  Manager()->RemoveNotification("Test_Churn", &late);
  Manager()->RemoveNotification("Test_Churn_Nested", &nested);
}

// Subscribed twice, a subscriber that unsubscribes once from inside its first call is still
// called for its second subscription, and once per later post.
TEST(NotificationManagerTest, SubscriberEnteredTwiceRemovingItselfOnceKeepsItsSecondEntry) {
  std::vector<Delivery> log;
  Recorder twice(1, &log), after(2, &log);
  Manager()->AddNotification("Test_Self", &twice);
  Manager()->AddNotification("Test_Self", &after);
  // Order of entries: twice, after, twice.
  Manager()->AddNotification("Test_Self", &twice);
  bool removed = false;
  twice.action = [&] {
    if (!removed)
      Manager()->RemoveNotification("Test_Self", &twice);
    removed = true;
  };
  Manager()->PostNotification("Test_Self", nullptr);
  // The first entry removes one entry of twice, yet after and twice's other entry are still
  // called. The next post gives {2, 1}, so the removed entry was the one ahead of after.
  EXPECT_EQ(Order(log), (std::vector<int>{1, 2, 1}));
  log.clear();
  Manager()->PostNotification("Test_Self", nullptr);
  EXPECT_EQ(Order(log), (std::vector<int>{2, 1}));
  Manager()->RemoveNotification("Test_Self", &twice);
  Manager()->RemoveNotification("Test_Self", &after);
}

class Counter : public PMNotification {
 public:
  void OnNotified(const std::string&, PMDictionary* payload) override {
    // Atomic because several posters call at the same time.
    calls.fetch_add(1, std::memory_order_relaxed);
    // The payload belongs to the poster and is read on the poster's thread.
    sum.fetch_add(static_cast<int>((*payload)["VALUE"]), std::memory_order_relaxed);
  }
  std::atomic<int> calls{0};
  std::atomic<long long> sum{0};
};

// Several threads post while another subscribes and unsubscribes: every post reaches each
// steady subscriber exactly once.
TEST(NotificationManagerTest, FanOutFromSeveralThreads) {
  const int kPosters = 4;
  const int kPosts = 500;
  // Subscribed for the whole test, unlike churner, whose count is never checked.
  Counter steady[3];
  for (Counter& c : steady)
    Manager()->AddNotification("Test_FanOut", &c);
  Counter churner;
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop.load()) {
      Manager()->AddNotification("Test_FanOut", &churner);
      Manager()->RemoveNotification("Test_FanOut", &churner);
    }
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < kPosters; ++t) {
    posters.emplace_back([] {
      for (int i = 1; i <= kPosts; ++i) {
        // Lives on the poster's stack and is valid only during the post.
        PMDictionary payload;
        payload["VALUE"] = PMObj(i);
        Manager()->PostNotification("Test_FanOut", &payload);
      }
    });
  }
  for (std::thread& t : posters)
    t.join();
  stop = true;
  churn.join();
  for (Counter& c : steady) {
    EXPECT_EQ(c.calls.load(), kPosters * kPosts);
    // Each poster sends 1..500, which sums to 500 * 501 / 2 = 125250; four posters give 501000.
    // 1LL keeps the arithmetic in long long.
    EXPECT_EQ(c.sum.load(), kPosters * (kPosts * (kPosts + 1LL) / 2));
    Manager()->RemoveNotification("Test_FanOut", &c);
  }
}

}  // namespace notification_manager_test
