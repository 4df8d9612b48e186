// Exchanges among the joiners of one serving half: three sessions (each a real pair of services
// over 127.0.0.1 with command and data channels) whose hosting services are registered with the
// conference host as A, B and C. A's peer opens exchanges through A's service; the others join on
// the conference host's request, and what A's peer sends on an exchange reaches the other's peer.
// Then the joins and leaves on request, and the leaves at the end of a session.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RERireza/CommandService.h"
#include "RERireza/DataService.h"
#include "RERireza/PMDataExchangeManager.h"
#include "RERireza/PMMessageExchangeManager.h"
#include "base/event.h"
#include "session-control/ConferenceControl/PMConferenceHost.h"
#include "tests/support/conference/ConferenceHostTestSupport.h"
#include "tests/support/rerireza/DataTestSupport.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/support/conference/ConferencePair.h"
#include "tests/support/rerireza/CommandTestSupport.h"
#include "tests/support/rerireza/DataTestSupport.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace pbc_conference_service_exchanges_test {

using conferencepair::ConferencePair;
using conferencepair::kWaitMs;
using conferencepair::PairService;
using conferencetest::FreshHost;

typedef std::vector<uint32_t> Ids;

// The return of one command, without the command service's bookkeeping key.
class Return : public PMCommandHandler {
 public:
  void OnCommand(const std::string&, PMDictionary* values, PMDictionary*) override {
    if (values) {
      values->erase("EventCallName");
      this->values = *values;
    }
    done.Set();
  }
  talk_base::Event done{true, false};
  PMDictionary values;
};

PMDictionary Request(std::initializer_list<std::pair<const char*, PMObj>> entries) {
  PMDictionary args;
  for (const auto& entry : entries)
    args[entry.first] = entry.second;
  return args;
}

// The request's joiner keys for |ids|, after "ExchangeType" 0 and the count.
PMDictionary Joiners(const std::vector<std::string>& ids) {
  PMDictionary args;
  args["ExchangeType"] = PMObj(0u);
  args["JoinerCount"] = PMObj(static_cast<uint32_t>(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i)
    args["JoinerID_" + std::to_string(i)] = PMObj(ids[i].c_str());
  return args;
}

// (exchange id, status) of every report, in order; any thread.
class StatusLog : public PMExchangeObserver {
 public:
  void OnStatusChange(unsigned int id, unsigned int status, PMDictionary*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back({id, status});
  }
  std::vector<std::pair<uint32_t, uint32_t>> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    seen.swap(seen_);
    return seen;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, uint32_t>> seen_;
};

// Holds the exchange thread in the first "left" report until released.
class HoldingObserver : public PMExchangeObserver {
 public:
  void OnStatusChange(unsigned int, unsigned int status, PMDictionary*) override {
    if (status != PMEXCHANGE_STATUS_LEFT || held_)
      return;
    held_ = true;
    entered.Set();
    release.Wait(kWaitMs);
  }
  talk_base::Event entered{true, false};
  talk_base::Event release{true, false};

 private:
  bool held_ = false;  // exchange thread only
};

uint32_t U32(const PMDictionary& values, const char* key) {
  PMDictionary::const_iterator it = values.find(key);
  if (it == values.end() || it->second.GetType() != OT_U32)
    return 0;
  return static_cast<uint32_t>(it->second);
}

int Code(const PMDictionary& values) {
  PMDictionary::const_iterator it = values.find("ErrorCode");
  if (it == values.end() || it->second.GetType() != OT_S32)
    return 99;
  return static_cast<int>(it->second);
}

class ExchangesAmongJoinersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& pair : pairs_) {
      pair.reset(new ConferencePair(true));
      std::string error;
      ASSERT_TRUE(pair->Make(&error)) << error;
      ASSERT_TRUE(featuretest::Flush(pair->host(), kWaitMs));
      ASSERT_TRUE(host_->IsJoinerExist(pair->host()->joiner_id()));
    }
  }
  void TearDown() override {
    for (auto& pair : pairs_)
      pair.reset();
  }

  PairService* joiner(int i) { return pairs_[i]->host(); }
  std::string id(int i) { return joiner(i)->joiner_id(); }

  // Issues |name| from joiner i's peer and waits for the return.
  PMDictionary Issue(int i, const std::string& name, PMDictionary args) {
    Return reply;
    bool issued = false;
    EXPECT_TRUE(ConferencePair::RunOn(pairs_[i]->client(), [&] {
      issued = pairs_[i]->client()->IssueCommand2Peer(name, args, &reply, 0);
    }));
    EXPECT_TRUE(issued);
    if (!issued || !reply.done.Wait(kWaitMs))
      return Request({{"no return", PMObj(true)}});
    return reply.values;
  }
  // Joiner i's lists, read on its service thread after what it was asked so far.
  Ids Messages(int i) {
    Ids ids;
    EXPECT_TRUE(featuretest::Flush(joiner(i), kWaitMs));
    EXPECT_TRUE(
        ConferencePair::RunOn(joiner(i), [&] { ids = joiner(i)->MessageExchangesForTest(); }));
    return ids;
  }
  Ids Data(int i) {
    Ids ids;
    EXPECT_TRUE(featuretest::Flush(joiner(i), kWaitMs));
    EXPECT_TRUE(ConferencePair::RunOn(joiner(i), [&] { ids = joiner(i)->DataExchangesForTest(); }));
    return ids;
  }
  // A command sent by joiner |from|'s peer on message exchange |exchange| reaches joiner |to|'s
  // peer.
  void ExpectRelayedCommand(int from, int to, uint32_t exchange) {
    cmdtest::RecordingHandler seen;
    CommandService* receiver = pairs_[to]->client_commands();
    ASSERT_TRUE(receiver->AddCommandHandler("ExchangeHello", &seen, true));
    PMDictionary args = Request({{"Text", PMObj("hi")}});
    EXPECT_TRUE(pairs_[from]->client_commands()->IssueCommand("ExchangeHello", args, nullptr,
                                                              exchange, nullptr));
    EXPECT_TRUE(seen.WaitCalls(1, kWaitMs));
    receiver->RemoveCommandHandler("ExchangeHello", &seen, true);
  }
  // Data sent by joiner |from|'s peer on data exchange |exchange| reaches joiner |to|'s peer, and
  // its completion comes back to the sender through the exchange.
  void ExpectRelayedData(int from, int to, uint32_t exchange) {
    datatest::Recorder received;
    datatest::Recorder sender;
    DataService* receiver = pairs_[to]->client_data();
    const unsigned int ticket = receiver->RegisterDataReceiver(0, &received);
    DataService* source = pairs_[from]->client_data();
    const unsigned int admission = source->GetTransportAdmission(ticket, &sender, exchange);
    unsigned char body[] = {'d', 'a', 't', 'a'};
    EXPECT_EQ(4, source->SendData(admission, body, sizeof(body)));
    ASSERT_TRUE(received.WaitCount(1, kWaitMs));
    EXPECT_EQ(2u, received.Events()[0].event);
    EXPECT_EQ("data", received.Events()[0].data);
    // The completion is told on the sending service's execution thread, after the body reached
    // the other peer. Returning the admission stops only the reports not yet under way, so the
    // sender's handler may go once its last report came (the system's senders return theirs on
    // that same thread).
    EXPECT_TRUE(sender.WaitCount(1, kWaitMs));
    const std::vector<datatest::Event> told = sender.Events();
    EXPECT_EQ(1u, told.size());
    if (!told.empty()) {
      EXPECT_EQ(4u, told[0].event);
      EXPECT_EQ(admission, told[0].ticket);
    }
    source->ReturnTransportAdmission(admission);
    receiver->UnregisterDataReceiver(ticket);
  }

  FreshHost host_;  // before the pairs: their hosting services register with a fresh host
  std::unique_ptr<ConferencePair> pairs_[3];
};

// "OpenExchange" with B: the exchange is online within the observer's bound, both sides list
// it, and a command A's peer sends on it reaches B's peer. An exchange joins two sessions, so a
// third joiner listed is asked too but finds no place; the open still succeeds.
TEST_F(ExchangesAmongJoinersTest, OpenExchangeJoinsTheJoinerAndRelaysCommands) {
  PMDictionary reply = Issue(0, "OpenExchange", Joiners({id(1)}));
  ASSERT_EQ(0, Code(reply));
  const uint32_t exchange = U32(reply, "ExchangeID");
  ASSERT_NE(0u, exchange);
  EXPECT_EQ(Ids{exchange}, Messages(0));
  EXPECT_EQ(Ids{exchange}, Messages(1));
  ExpectRelayedCommand(0, 1, exchange);
  ExpectRelayedCommand(1, 0, exchange);

  reply = Issue(0, "OpenExchange", Joiners({id(1), id(2)}));
  ASSERT_EQ(0, Code(reply));
  const uint32_t second = U32(reply, "ExchangeID");
  EXPECT_EQ((Ids{exchange, second}), Messages(1));
  EXPECT_EQ(Ids{second}, Messages(2));  // listed, though the exchange had no place for it
}

// An unknown joiner: -1, nobody asked, and the exchange A opened for it is left (its id is
// free again: nobody can join it).
TEST_F(ExchangesAmongJoinersTest, AnUnknownJoinerIsAnsweredMinusOneAndTheExchangeIsLeft) {
  conferencepair::LogLineWatch logged(
      "CS_CMD_OpenExchange - SendExchangeRequest to party failed!!!");
  PMDictionary reply = Issue(0, "OpenExchange", Joiners({id(1), "nobody"}));
  EXPECT_EQ(Request({{"ErrorCode", PMObj(-1)}}).size(), reply.size());
  EXPECT_EQ(-1, Code(reply));
  EXPECT_TRUE(logged.Wait());
  const uint32_t opened = PMMessageExchangeOne2One::g_NextID;
  EXPECT_TRUE(Messages(0).empty());
  EXPECT_TRUE(Messages(1).empty());
  EXPECT_FALSE(PMMessageExchangeManager::GetExchangeManager()->JointExchange(
      opened, pairs_[2]->client_commands(), "probe", nullptr));
}

// "OpenMsgDataExchange" gives both ids, data goes through; "..._ExistFirst" for the same members
// answers the same ids without asking B again (B lists each once, A twice).
TEST_F(ExchangesAmongJoinersTest, PairOpensThenExistFirstReusesIt) {
  PMDictionary reply = Issue(0, "OpenMsgDataExchange", Joiners({id(1)}));
  ASSERT_EQ(0, Code(reply));
  const uint32_t msg = U32(reply, "MsgExchangeID");
  const uint32_t data = U32(reply, "DataExchangeID");
  ASSERT_NE(0u, msg);
  ASSERT_NE(0u, data);
  ExpectRelayedCommand(0, 1, msg);
  ExpectRelayedData(0, 1, data);

  PMDictionary again = Joiners({id(1)});
  again["MsgExchangeID"] = PMObj(msg);
  again["DataExchangeID"] = PMObj(data);
  reply = Issue(0, "OpenMsgDataExchange_ExistFirst", again);
  EXPECT_EQ(0, Code(reply));
  EXPECT_EQ(msg, U32(reply, "MsgExchangeID"));
  EXPECT_EQ(data, U32(reply, "DataExchangeID"));
  EXPECT_EQ((Ids{msg, msg}), Messages(0));
  EXPECT_EQ((Ids{data, data}), Data(0));
  EXPECT_EQ(Ids{msg}, Messages(1));
  EXPECT_EQ(Ids{data}, Data(1));
}

// "OpenMultiMsgDataExchange" with three joiners of which the second is unknown: 0, "Count" 3,
// real ids under indexes 0 and 2, zeros under 1.
TEST_F(ExchangesAmongJoinersTest, MultiAnswersZerosForTheJoinerThatFailed) {
  PMDictionary reply = Issue(0, "OpenMultiMsgDataExchange", Joiners({id(1), "nobody", id(2)}));
  EXPECT_EQ(0, Code(reply));
  ASSERT_EQ(OT_S32, reply["Count"].GetType());
  EXPECT_EQ(3, static_cast<int>(reply["Count"]));
  EXPECT_NE(0u, U32(reply, "MsgExchangeID_0"));
  EXPECT_NE(0u, U32(reply, "DataExchangeID_0"));
  EXPECT_NE(0u, U32(reply, "MsgExchangeID_2"));
  EXPECT_NE(0u, U32(reply, "DataExchangeID_2"));
  for (const char* key : {"MsgExchangeID_1", "DataExchangeID_1"}) {
    ASSERT_EQ(OT_S32, reply[key].GetType()) << key;
    EXPECT_EQ(0, static_cast<int>(reply[key])) << key;
  }
  EXPECT_EQ((Ids{U32(reply, "MsgExchangeID_0"), U32(reply, "MsgExchangeID_2")}), Messages(0));
  EXPECT_EQ(Ids{U32(reply, "DataExchangeID_2")}, Data(2));
  ExpectRelayedCommand(0, 2, U32(reply, "MsgExchangeID_2"));
}

// A request that is malformed or names more joiners than are registered is refused with -1
// ("OpenMultiMsgDataExchange": -1 and "Count" 0), opens nothing and asks nobody.
TEST_F(ExchangesAmongJoinersTest, MalformedRequestsAreRefusedAndOpenNothing) {
  const PMObj nil;
  const struct {
    const char* what;
    PMDictionary args;
  } kRows[] = {
      {"nothing", PMDictionary()},
      {"no type", Request({{"JoinerCount", PMObj(1u)}, {"JoinerID_0", PMObj(id(1).c_str())}})},
      {"no count", Request({{"ExchangeType", PMObj(0u)}, {"JoinerID_0", PMObj(id(1).c_str())}})},
      {"a text count", Request({{"ExchangeType", PMObj(0u)},
                                {"JoinerCount", PMObj("1")},
                                {"JoinerID_0", PMObj(id(1).c_str())}})},
      {"a missing joiner key", Request({{"ExchangeType", PMObj(0u)}, {"JoinerCount", PMObj(1u)}})},
      {"a number for a joiner",
       Request(
           {{"ExchangeType", PMObj(0u)}, {"JoinerCount", PMObj(1u)}, {"JoinerID_0", PMObj(7)}})},
      {"a count of 1000", Request({{"ExchangeType", PMObj(0u)},
                                   {"JoinerCount", PMObj(1000u)},
                                   {"JoinerID_0", PMObj(id(1).c_str())}})},
      {"more than registered", Joiners({id(1), id(2), id(0), id(1)})},
  };
  const uint32_t before = PMMessageExchangeOne2One::g_NextID;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    for (const char* name : {"OpenExchange", "OpenMsgDataExchange"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(Request({{"ErrorCode", PMObj(-1)}}).size(), Issue(0, name, row.args).size());
      EXPECT_EQ(-1, Code(Issue(0, name, row.args)));
    }
    PMDictionary existFirst = row.args;
    existFirst["MsgExchangeID"] = PMObj(0u);
    existFirst["DataExchangeID"] = PMObj(0u);
    EXPECT_EQ(-1, Code(Issue(0, "OpenMsgDataExchange_ExistFirst", existFirst)));
    PMDictionary multi = Issue(0, "OpenMultiMsgDataExchange", row.args);
    EXPECT_EQ(2u, multi.size());
    EXPECT_EQ(-1, Code(multi));
    ASSERT_EQ(OT_S32, multi["Count"].GetType());
    EXPECT_EQ(0, static_cast<int>(multi["Count"]));
  }
  EXPECT_EQ(before, PMMessageExchangeOne2One::g_NextID);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Messages(i).empty());
    EXPECT_TRUE(Data(i).empty());
  }
  // "..._ExistFirst" without its two hints.
  EXPECT_EQ(-1, Code(Issue(0, "OpenMsgDataExchange_ExistFirst", Joiners({id(1)}))));
  EXPECT_EQ(before, PMMessageExchangeOne2One::g_NextID);
}

// ---- Joins and leaves on request, and at the end of a session.

// An id requested twice is listed twice (the second join finds the exchange full) and is left
// twice: once on the exchange's offline report, once on a request; an id not listed is ignored.
TEST_F(ExchangesAmongJoinersTest, AnIdRequestedTwiceIsListedAndLeftTwice) {
  PMMessageExchangeManager* messages = PMMessageExchangeManager::GetExchangeManager();
  const uint32_t msg = messages->OpenExchange(0, pairs_[2]->client_commands(), "probe", nullptr);
  ASSERT_NE(0u, msg);
  joiner(1)->RequestExchange(msg);
  joiner(1)->RequestExchange(msg);
  EXPECT_EQ((Ids{msg, msg}), Messages(1));
  joiner(1)->RequestDisjointExchange(msg + 1000);
  joiner(1)->RequestDisjointDataExchange(msg);
  EXPECT_EQ((Ids{msg, msg}), Messages(1));
  EXPECT_TRUE(Data(1).empty());
  // The probe leaves: the exchange goes offline and B leaves it on the report.
  messages->DisjointExchange(msg, pairs_[2]->client_commands(), "probe", nullptr);
  EXPECT_EQ(Ids{msg}, Messages(1));
  joiner(1)->RequestDisjointExchange(msg);
  EXPECT_TRUE(Messages(1).empty());
}

// The end of a session leaves every listed id, one occurrence after the other, the message
// exchanges before the data exchanges.
TEST_F(ExchangesAmongJoinersTest, TheEndOfASessionLeavesEveryListedExchangeMessagesFirst) {
  PMMessageExchangeManager* messages = PMMessageExchangeManager::GetExchangeManager();
  PMDataExchangeManager* data = PMDataExchangeManager::GetExchangeManager();
  StatusLog probe;
  const uint32_t msg = messages->OpenExchange(0, pairs_[2]->client_commands(), "probe", &probe);
  const uint32_t dat = data->OpenExchange(0, pairs_[2]->client_data(), "probe", &probe);
  ASSERT_NE(0u, msg);
  ASSERT_NE(0u, dat);
  joiner(1)->RequestDataExchange(dat);
  joiner(1)->RequestExchange(msg);
  joiner(1)->RequestExchange(msg);
  EXPECT_EQ((Ids{msg, msg}), Messages(1));
  EXPECT_EQ(Ids{dat}, Data(1));
  probe.Take();
  pairs_[1].reset();  // returns after B's end procedure
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{msg, PMEXCHANGE_STATUS_LEFT},
                                                        {msg, PMEXCHANGE_STATUS_OFFLINE},
                                                        {dat, PMEXCHANGE_STATUS_LEFT},
                                                        {dat, PMEXCHANGE_STATUS_OFFLINE}}),
            probe.Take());
  messages->DisjointExchange(msg, pairs_[2]->client_commands(), "probe", &probe);
  data->DisjointExchange(dat, pairs_[2]->client_data(), "probe", &probe);
}

// While a leave waits for the exchange thread, the ending service keeps dispatching its
// messages: work handed to it runs before the leave is done.
TEST_F(ExchangesAmongJoinersTest, TheEndingServiceKeepsDispatchingWhileALeaveWaits) {
  PMMessageExchangeManager* messages = PMMessageExchangeManager::GetExchangeManager();
  HoldingObserver probe;
  const uint32_t msg = messages->OpenExchange(0, pairs_[2]->client_commands(), "probe", &probe);
  ASSERT_NE(0u, msg);
  joiner(1)->RequestExchange(msg);
  ASSERT_EQ(Ids{msg}, Messages(1));
  PairService* ending = joiner(1);
  std::thread end([this] { pairs_[1].reset(); });
  ASSERT_TRUE(probe.entered.Wait(kWaitMs));
  bool ran = false;
  {
    conferencepair::ServiceTask task(ending, [&ran] { ran = true; });
    EXPECT_TRUE(task.Wait(kWaitMs));
  }
  EXPECT_TRUE(ran);
  probe.release.Set();
  end.join();
  messages->DisjointExchange(msg, pairs_[2]->client_commands(), "probe", &probe);
}

}  // namespace pbc_conference_service_exchanges_test
