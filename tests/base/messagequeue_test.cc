#include "base/messagequeue.h"

#include <atomic>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "base/timeutils.h"

namespace talk_base {
namespace messagequeue_test {

// Counts its own destruction, so tests see who deleted the payload.
class CountedData : public MessageData {
 public:
  explicit CountedData(int* deleted) : deleted_(deleted) {}
  ~CountedData() override { ++*deleted_; }

 private:
  int* deleted_;
};

// Records the ids it receives and deletes their data, as handlers must.
class Recorder : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    ids.push_back(msg->message_id);
    delete msg->pdata;
  }
  std::vector<uint32> ids;
};

// Dispatches whatever is due now.
void DrainDue(MessageQueue* q) {
  Message msg;
  while (q->Get(&msg, 0))
    q->Dispatch(&msg);
}

TEST(MessageQueueTest, ClearRemovesMatchingAndDeletesTheirData) {
  struct Case {
    const char* name;
    int which;  // 0: handler a, 1: handler b, -1: NULL (any handler)
    uint32 id;
    std::vector<uint32> a_left;  // ids still delivered to a
    std::vector<uint32> b_left;
    int deleted;  // payloads deleted by Clear
  };
  const Case cases[] = {
      {"one id of one handler", 0, 2, {1, 3, 4}, {1, 2}, 2},
      {"every id of one handler", 0, MQID_ANY, {}, {1, 2}, 4},
      {"one id of every handler", -1, 1, {2, 2, 3, 4}, {2}, 2},
      {"everything", -1, MQID_ANY, {}, {}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageQueue q;
    Recorder a, b;
    int deleted = 0;
    // Posted and delayed messages alike; the delayed ones are due at once.
    q.Post(&a, 1, new CountedData(&deleted));
    q.Post(&a, 2, new CountedData(&deleted));
    q.PostDelayed(0, &a, 2, new CountedData(&deleted));
    q.Post(&b, 1, new CountedData(&deleted));
    q.PostDelayed(0, &a, 3, new CountedData(&deleted));
    q.Post(&b, 2, new CountedData(&deleted));
    q.PostDelayed(0, &a, 4);
    MessageHandler* target = c.which < 0 ? nullptr : (c.which == 0 ? &a : &b);
    q.Clear(target, c.id);
    EXPECT_EQ(c.deleted, deleted);
    DrainDue(&q);
    EXPECT_EQ(c.a_left, a.ids);
    EXPECT_EQ(c.b_left, b.ids);
    EXPECT_EQ(6, deleted);  // the rest by the handlers
  }
}

TEST(MessageQueueTest, ClearIntoListHandsOverTheData) {
  MessageQueue q;
  Recorder a;
  int deleted = 0;
  q.Post(&a, 7, new CountedData(&deleted));
  q.PostDelayed(10000, &a, 8, new CountedData(&deleted));
  MessageList removed;
  q.Clear(&a, MQID_ANY, &removed);
  EXPECT_EQ(0, deleted);
  ASSERT_EQ(2u, removed.size());
  EXPECT_EQ(7u, removed.front().message_id);
  EXPECT_EQ(8u, removed.back().message_id);
  EXPECT_TRUE(q.empty());
  for (Message& m : removed)
    delete m.pdata;
  EXPECT_EQ(2, deleted);
}

TEST(MessageQueueTest, DestroyedHandlerIsNeverCalled) {
  // Pending in two queues, posted and delayed, one of them peeked: the
  // handler's destruction must take all of them back. Under ASan a call into
  // the dead handler would be reported.
  MessageQueue q1, q2;
  Recorder survivor;
  int deleted = 0;
  Recorder* doomed = new Recorder;
  q1.Post(doomed, 1, new CountedData(&deleted));
  q1.Post(&survivor, 2);
  q1.PostDelayed(0, doomed, 3, new CountedData(&deleted));
  q2.Post(doomed, 4, new CountedData(&deleted));
  q2.PostDelayed(5, doomed, 5, new CountedData(&deleted));
  Message peeked;
  ASSERT_TRUE(q2.Peek(&peeked, 0));
  EXPECT_EQ(4u, peeked.message_id);
  delete doomed;
  EXPECT_EQ(4, deleted);
  EXPECT_TRUE(q2.empty());
  DrainDue(&q1);
  EXPECT_EQ(std::vector<uint32>{2}, survivor.ids);
  Message msg;
  EXPECT_FALSE(q2.Get(&msg, 20));  // also past the delayed one's due time
}

TEST(MessageQueueTest, DelayedMessagesByDueTimeThenPostingOrder) {
  MessageQueue q;
  Recorder r;
  const uint32 start = Time();
  q.PostDelayed(60, &r, 1);
  q.PostDelayed(20, &r, 2);
  q.PostDelayed(20, &r, 3);
  q.PostDelayed(0, &r, 4);
  q.Post(&r, 5);
  q.PostDelayed(-5, &r, 6);  // negative: due now
  EXPECT_EQ(0, q.GetDelay());
  Message msg;
  std::vector<uint32> late_enough;
  while (r.ids.size() < 6u && q.Get(&msg, 5000)) {
    int32 elapsed = TimeDiff(Time(), start);
    q.Dispatch(&msg);
    if (msg.message_id == 1 && elapsed >= 60)
      late_enough.push_back(1);
    if (msg.message_id == 2 && elapsed >= 20)
      late_enough.push_back(2);
  }
  EXPECT_EQ((std::vector<uint32>{5, 4, 6, 2, 3, 1}), r.ids);
  EXPECT_EQ((std::vector<uint32>{2, 1}), late_enough);
  EXPECT_EQ(kForever, q.GetDelay());
}

TEST(MessageQueueTest, QuitStopsGetAndDropsLaterPosts) {
  MessageQueue q;
  Recorder r;
  int deleted = 0;
  q.Post(&r, 1, new CountedData(&deleted));
  q.Quit();
  EXPECT_TRUE(q.IsQuitting());
  Message msg;
  EXPECT_FALSE(q.Get(&msg, 0));
  q.Post(&r, 2, new CountedData(&deleted));
  q.PostDelayed(0, &r, 3, new CountedData(&deleted));
  EXPECT_EQ(2, deleted);  // dropped at once, data deleted
  EXPECT_EQ(1u, q.size());
  q.Restart();
  DrainDue(&q);
  EXPECT_EQ(std::vector<uint32>{1}, r.ids);
  EXPECT_EQ(3, deleted);
}

TEST(MessageQueueTest, DestructionDeletesPendingDataAndDisposes) {
  int deleted = 0;
  Recorder r;
  {
    MessageQueue q;
    q.Post(&r, 1, new CountedData(&deleted));
    q.PostDelayed(10000, &r, 2, new CountedData(&deleted));
    q.Dispose(new CountedData(&deleted));
  }
  EXPECT_EQ(3, deleted);
  EXPECT_TRUE(r.ids.empty());

  MessageQueue q;
  q.Dispose(new CountedData(&deleted));
  DrainDue(&q);  // deleted on the queue's thread, no handler involved
  EXPECT_EQ(4, deleted);
}

TEST(MessageQueueTest, PostIfAliveOnlyReachesTheSameLiveQueue) {
  Recorder r;
  int deleted = 0;
  MessageQueue* q = new MessageQueue;
  const uint64 serial = q->serial();
  EXPECT_TRUE(MessageQueueManager::PostIfAlive(q, serial, &r, 1, new CountedData(&deleted)));
  EXPECT_FALSE(MessageQueueManager::PostIfAlive(q, serial + 1, &r, 2, new CountedData(&deleted)));
  EXPECT_EQ(1, deleted);
  DrainDue(q);
  EXPECT_EQ(std::vector<uint32>{1}, r.ids);
  delete q;
  EXPECT_FALSE(MessageQueueManager::PostIfAlive(q, serial, &r, 3, new CountedData(&deleted)));
  EXPECT_EQ(3, deleted);
}

TEST(MessageQueueTest, TypedAndScopedData) {
  TypedMessageData<int> typed(42);
  EXPECT_EQ(42, typed.data());
  int deleted = 0;
  {
    ScopedMessageData<CountedData> scoped(new CountedData(&deleted));
    EXPECT_NE(nullptr, scoped.data().get());
  }
  EXPECT_EQ(1, deleted);
}

}  // namespace messagequeue_test
}  // namespace talk_base
