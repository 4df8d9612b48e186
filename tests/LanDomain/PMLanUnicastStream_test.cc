#include "LanDomain/PMLanUnicastStream.h"

#include <string.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using talk_base::SR_BLOCK;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

namespace pm_lan_unicast_stream_test {

// A member stream that answers every read and write with |result|, |count| and |error|; a
// read first fills |count| bytes of the buffer with |fill|. It notes each call.
class ScriptedStream : public PMStream {
 public:
  ScriptedStream(std::vector<std::string>* log,
                 char name,
                 StreamResult result = SR_SUCCESS,
                 size_t count = 8,
                 int error = 0,
                 std::atomic<int>* deleted = nullptr)
      : log_(log), name_(name), result_(result), count_(count), error_(error), deleted_(deleted) {}
  ~ScriptedStream() override {
    if (deleted_)
      ++*deleted_;
  }

  talk_base::StreamState GetState() const override { return talk_base::SS_CLOSED; }
  StreamResult Read(void* b, size_t len, size_t* n, int* e) override {
    return Reply("Read", b, len, n, e, 0, 0);
  }
  StreamResult Write(const void*, size_t len, size_t* n, int* e) override {
    return Reply("Write", nullptr, len, n, e, 0, 0);
  }
  void Close() override { log_->push_back(std::string(1, name_) + ":Close"); }
  StreamResult SyncRead(void* b, size_t len, size_t* n, int* e, int s, int us) override {
    return Reply("SyncRead", b, len, n, e, s, us);
  }
  StreamResult SyncWrite(const void*, size_t len, size_t* n, int* e, int s, int us) override {
    return Reply("SyncWrite", nullptr, len, n, e, s, us);
  }
  void SetTimeoutInterval(int) override {
    log_->push_back(std::string(1, name_) + ":SetTimeoutInterval");
  }
  StreamResult SyncReadAll(void* b, size_t len, size_t* n, int* e, int tries, int s, int us)
      override {
    return Reply("SyncReadAll", b, len, n, e, s, us + tries * 1000);
  }
  StreamResult SyncWriteAll(const void*, size_t len, size_t* n, int* e) override {
    return Reply("SyncWriteAll", nullptr, len, n, e, 0, 0);
  }

 private:
  StreamResult Reply(const char* op, void* buffer, size_t len, size_t* n, int* e, int s, int us) {
    log_->push_back(std::string(1, name_) + ":" + op + " " + std::to_string(len) + " " +
                    std::to_string(s) + "." + std::to_string(us));
    if (buffer)
      memset(buffer, name_, count_ < len ? count_ : len);
    if (n)
      *n = count_;
    if (e)
      *e = error_;
    return result_;
  }

  std::vector<std::string>* log_;
  const char name_;
  const StreamResult result_;
  const size_t count_;
  const int error_;
  std::atomic<int>* deleted_;
};

// Every fan-out operation, called alike: (stream, buffer, count out, error out).
struct Operation {
  const char* name;
  const char* call;  // the member call it makes, as the log shows it
  std::function<StreamResult(PMStream*, char*, size_t*, int*)> run;
};

std::vector<Operation> Operations() {
  return {
      {"Read", "Read 16 0.0",
       [](PMStream* s, char* b, size_t* n, int* e) { return s->Read(b, 16, n, e); }},
      {"Write", "Write 16 0.0",
       [](PMStream* s, char* b, size_t* n, int* e) { return s->Write(b, 16, n, e); }},
      {"SyncRead", "SyncRead 16 3.500",
       [](PMStream* s, char* b, size_t* n, int* e) { return s->SyncRead(b, 16, n, e, 3, 500); }},
      {"SyncWrite", "SyncWrite 16 3.500",
       [](PMStream* s, char* b, size_t* n, int* e) { return s->SyncWrite(b, 16, n, e, 3, 500); }},
      {"SyncReadAll", "SyncReadAll 16 3.7500",
       [](PMStream* s, char* b, size_t* n, int* e) {
         return s->SyncReadAll(b, 16, n, e, 7, 3, 500);
       }},
      {"SyncWriteAll", "SyncWriteAll 16 0.0",
       [](PMStream* s, char* b, size_t* n, int* e) { return s->SyncWriteAll(b, 16, n, e); }},
  };
}

// Every member in order with the same arguments; the result, count and error of the last.
TEST(PMLanUnicastStreamTest, EveryOperationGoesToEachMemberInTurn) {
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    std::vector<std::string> log;
    ScriptedStream a(&log, 'A', SR_SUCCESS, 16, 0), b(&log, 'B', SR_SUCCESS, 16, 0),
        c(&log, 'C', SR_BLOCK, 5, 11);
    PMLanUnicastStream fan(new PMStreamList{&a, &b, &c}, false);
    char buffer[16];
    size_t count = 0;
    int error = 0;
    EXPECT_EQ(SR_BLOCK, op.run(&fan, buffer, &count, &error));
    EXPECT_EQ(5u, count);
    EXPECT_EQ(11, error);
    EXPECT_EQ((std::vector<std::string>{std::string("A:") + op.call, std::string("B:") + op.call,
                                        std::string("C:") + op.call}),
              log);
  }
}

// Three members, the second fails: the third is not called and the failure is the result.
TEST(PMLanUnicastStreamTest, TheFanOutStopsAtTheFirstError) {
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    std::vector<std::string> log;
    ScriptedStream a(&log, 'A'), b(&log, 'B', SR_ERROR, 0, 104), c(&log, 'C');
    PMLanUnicastStream fan(new PMStreamList{&a, &b, &c}, false);
    char buffer[16];
    size_t count = 99;
    int error = 0;
    EXPECT_EQ(SR_ERROR, op.run(&fan, buffer, &count, &error));
    EXPECT_EQ(104, error);
    EXPECT_EQ(0u, count);
    EXPECT_EQ((std::vector<std::string>{std::string("A:") + op.call, std::string("B:") + op.call}),
              log);
  }
}

// The caller's buffer holds exactly the returned member's bytes: a short read of the last
// member does not leave an earlier member's bytes behind it, and a failed one leaves nothing.
TEST(PMLanUnicastStreamTest, ReadsNeverShareOneBufferBetweenMembers) {
  const struct {
    StreamResult last;
    size_t last_count;
    const char* expected;
  } cases[] = {
      {SR_BLOCK, 3, "CCC............."},
      {SR_SUCCESS, 16, "CCCCCCCCCCCCCCCC"},
      {SR_ERROR, 0, "................"},
  };
  for (const Operation& op : Operations()) {
    if (std::string(op.name).find("Read") == std::string::npos)
      continue;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(op.name) + " " + c.expected);
      std::vector<std::string> log;
      ScriptedStream a(&log, 'A', SR_SUCCESS, 16), b(&log, 'B', SR_BLOCK, 9, 11),
          last(&log, 'C', c.last, c.last_count, c.last == SR_ERROR ? 104 : 0);
      PMLanUnicastStream fan(new PMStreamList{&a, &b, &last}, false);
      char buffer[17];
      memset(buffer, '.', 16);
      buffer[16] = 0;
      size_t count = 0;
      EXPECT_EQ(c.last, op.run(&fan, buffer, &count, nullptr));
      EXPECT_STREQ(c.expected, buffer);
      EXPECT_EQ(c.last_count, count);
    }
  }
}

TEST(PMLanUnicastStreamTest, StateCloseAndTimeouts) {
  std::vector<std::string> log;
  ScriptedStream a(&log, 'A'), b(&log, 'B');
  PMLanUnicastStream fan(new PMStreamList{&a, &b}, false);
  EXPECT_EQ(talk_base::SS_OPEN, fan.GetState());
  fan.SetTimeoutInterval(30);  // the fan-out stream's own
  fan.OnChannelChange(1, PMSTREAM_TYPE_HID, &a);
  EXPECT_TRUE(log.empty());
  fan.Close();
  EXPECT_EQ((std::vector<std::string>{"A:Close", "B:Close"}), log);
  EXPECT_EQ(2u, fan.members().size());

  PMLanUnicastStream empty(new PMStreamList, false);
  int error = 0;
  char byte = 0;
  EXPECT_EQ(SR_ERROR, empty.Write(&byte, 1, nullptr, &error));
  EXPECT_EQ(88, error);
}

// A counted fan-out stream keeps its members alive until it is gone, whoever lets go first.
TEST(PMLanUnicastStreamTest, CountedMembersLiveUntilTheLastHolderLetsGo) {
  std::vector<std::string> log;
  std::atomic<int> deleted(0);
  ScriptedStream* a = new ScriptedStream(&log, 'A', SR_SUCCESS, 8, 0, &deleted);
  ScriptedStream* b = new ScriptedStream(&log, 'B', SR_SUCCESS, 8, 0, &deleted);
  a->AddRef();  // the members' own holders
  b->AddRef();
  PMLanUnicastStream* fan = new PMLanUnicastStream(new PMStreamList{a, b}, true);
  EXPECT_EQ(2, a->GetRef());
  a->Release();  // a's holder lets go first: the fan-out stream still uses it
  EXPECT_EQ(0, deleted.load());
  char byte = 0;
  EXPECT_EQ(SR_SUCCESS, fan->Write(&byte, 1, nullptr, nullptr));
  delete fan;
  EXPECT_EQ(1, deleted.load());  // a
  EXPECT_EQ(1, b->GetRef());
  b->Release();
  EXPECT_EQ(2, deleted.load());
}

}  // namespace pm_lan_unicast_stream_test
