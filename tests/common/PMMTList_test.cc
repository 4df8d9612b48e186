#include "common/PMMTList.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace pmmt_list_test {

TEST(PMMTListTest, FirstInFirstOut) {
  PMMTList<unsigned int> list;
  for (unsigned int v : {3u, 1u, 2u})
    list.Push(v);
  EXPECT_EQ(3, list.Size());
  EXPECT_EQ(3u, list.Pop());
  EXPECT_EQ(1u, list.Pop());
  EXPECT_EQ(2u, list.Pop());
  EXPECT_EQ(0, list.Size());
}

// An empty list and a queued zero look the same to Pop; Size tells them apart.
TEST(PMMTListTest, EmptyPopGivesAValueInitialisedItem) {
  PMMTList<unsigned int> numbers;
  EXPECT_EQ(0u, numbers.Pop());
  numbers.Push(0u);
  EXPECT_EQ(1, numbers.Size());
  EXPECT_EQ(0u, numbers.Pop());
  EXPECT_EQ(0, numbers.Size());

  PMMTList<int*> pointers;
  EXPECT_EQ(nullptr, pointers.Pop());
}

// The list frees only its nodes, never what pointer items point to.
TEST(PMMTListTest, DoesNotOwnPointedToItems) {
  int item = 5;
  {
    PMMTList<int*> list;
    list.Push(&item);  // a stack object: deleting it would crash under ASan
  }
  EXPECT_EQ(5, item);
}

// One producer, one consumer polling Size then popping: every item arrives,
// in order.
TEST(PMMTListTest, HandsItemsBetweenThreadsInOrder) {
  const unsigned int kCount = 20000;
  PMMTList<unsigned int> list;
  std::vector<unsigned int> received;
  received.reserve(kCount);
  std::thread consumer([&] {
    while (received.size() < kCount) {
      if (list.Size() > 0)
        received.push_back(list.Pop());
      else
        std::this_thread::yield();
    }
  });
  for (unsigned int i = 1; i <= kCount; ++i)
    list.Push(i);
  consumer.join();
  ASSERT_EQ(kCount, received.size());
  for (unsigned int i = 0; i < kCount; ++i)
    ASSERT_EQ(i + 1, received[i]);
}

}  // namespace pmmt_list_test
