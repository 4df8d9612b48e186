/*
 * Tests for MessageArg records: values carried through a talk_base MessageQueue arrive as copies
 * taken at construction, and a nine-value record owns its members and frees them when it is
 * deleted through the MessageData base.
 */
#include "common/MessageArg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/messagehandler.h"
#include "base/messagequeue.h"
#include "common/PMDictionary.h"

namespace message_arg_test {

// Takes the payload as the receiving thread would and keeps it.
class Receiver : public talk_base::MessageHandler {
 public:
  // Takes ownership of the payload, so the record is freed when the test ends.
  void OnMessage(talk_base::Message* msg) override { received.reset(msg->pdata); }
  std::unique_ptr<talk_base::MessageData> received;
};

TEST(MessageArgTest, ValuesArriveThroughAQueueAsCopies) {
  typedef MessageArg3<int, std::string, PMObj> Args;
  std::string text = "name";
  PMDictionary dic;
  dic["k"] = 1;
  talk_base::MessageQueue queue;
  Receiver receiver;
  // The record copies text and dic here, so changing them afterwards must not show up on the
  // receiving side.
  queue.Post(&receiver, 7, new Args(5, text, PMObj(dic)));
  text = "changed";
  dic["k"] = 2;

  talk_base::Message msg;
  // A timeout of 0 returns at once; the message was posted already.
  ASSERT_TRUE(queue.Get(&msg, 0));
  queue.Dispatch(&msg);
  // Checks the payload's actual type before its fields are read.
  Args* args = dynamic_cast<Args*>(receiver.received.get());
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(args->arg1, 5);
  EXPECT_EQ(args->arg2, "name");
  EXPECT_EQ(args->arg3.ToStr(), "{k: 1}");
}

TEST(MessageArgTest, NineValuesAreFreedWithTheRecordThroughItsBase) {
  // Owned through the base pointer, so deleting the record must reach the derived members.
  std::unique_ptr<talk_base::MessageData> data(
      new MessageArg9<int, unsigned, long long, double, bool, std::string, PMObj, void*, char>(
          1, 2u, 3LL, 4.5, true, std::string(100, 's'), PMObj("t"), nullptr, 'c'));
  auto* args = static_cast<
      MessageArg9<int, unsigned, long long, double, bool, std::string, PMObj, void*, char>*>(
      data.get());
  EXPECT_EQ(args->arg1, 1);
  EXPECT_EQ(args->arg2, 2u);
  EXPECT_EQ(args->arg3, 3LL);
  EXPECT_EQ(args->arg4, 4.5);
  EXPECT_TRUE(args->arg5);
  EXPECT_EQ(args->arg6.size(), 100u);
  EXPECT_STREQ(args->arg7.GetStr(), "t");
  EXPECT_EQ(args->arg8, nullptr);
  EXPECT_EQ(args->arg9, 'c');
  // Leak checking (ASan) proves the string and text go with the record.
}

}  // namespace message_arg_test
