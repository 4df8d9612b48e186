// Data exchanges: the behaviour shared with message exchanges (typed suite), and data relayed
// between two peers' stacks through a data exchange on a third over loopback TCP, acknowledged to
// the sender only once the far side's transport completed the packet.
#include "RERireza/PMDataExchangeManager.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "RERireza/DataService.h"
#include "tests/RERireza/ExchangeTestSupport.h"
#include "tests/support/rerireza/DataTestSupport.h"

namespace pm_data_exchange_manager_test {

using datatest::Bytes;
using datatest::Recorder;
using datatest::Stack;
using xtest::ExchangeHost;
using xtest::RecordingObserver;
using xtest::RelayLog;
using xtest::Status;

// A data service whose relayed bodies are recorded instead of sent.
class RecordingDataService : public DataServiceImp {
 public:
  RecordingDataService() : DataServiceImp(NULL) {}
  bool DeliverData(unsigned int ticket,
                   unsigned char* data,
                   unsigned int length,
                   unsigned int exchange_id,
                   PMDataHandler* handler) override {
    std::string body(reinterpret_cast<char*>(data), length);
    if (ticket != 77 || !handler)
      body += " <ticket or handler lost>";
    log.Add(body, exchange_id);
    return true;
  }
  RelayLog log;
};

struct DataFamily {
  typedef PMDataExchangeManager Manager;
  typedef PMDataExchangeOne2One One2One;
  typedef DataService Service;

  DataFamily() {
    for (int i = 0; i < 4; ++i)
      services[i].reset(new RecordingDataService());
  }
  static Manager* Get(ExchangeHost& host) { return host.data; }
  Service* svc(int i) { return services[i].get(); }
  void Relay(Manager* m, Service* sender, uint32_t id, const std::string& tag) {
    std::string copy = tag;
    EXPECT_TRUE(m->DeliverData(sender, id, 77, reinterpret_cast<unsigned char*>(&copy[0]),
                               static_cast<unsigned int>(copy.size()), NULL));
    copy.assign(copy.size(), 'X');  // the manager relays its own copy
  }
  RelayLog& relayed(int i) { return services[i]->log; }

  std::unique_ptr<RecordingDataService> services[4];
};

}  // namespace pm_data_exchange_manager_test

namespace xtest {
INSTANTIATE_TYPED_TEST_SUITE_P(Data, ExchangeFamilyTest, pm_data_exchange_manager_test::DataFamily);
}  // namespace xtest

namespace pm_data_exchange_manager_test {

const int kQuietMs = 300;  // how long "nothing arrives" is watched

// Peer A's stack a is linked to the host's stack ha; the host's stack hb is linked to the far
// peer. ha and hb are joined by a data exchange on the host.
class DataExchangeRelay : public ::testing::Test {
 protected:
  void Open() {
    id = host.data->OpenExchange(0, &ha.service_, "A", &obsA);
    ASSERT_NE(0u, id);
    ASSERT_TRUE(host.data->JointExchange(id, &hb.service_, "B", &obsB));
    EXPECT_EQ(std::vector<Status>({xtest::Joined(id, "B", 2), xtest::Online(id)}), obsA.Take());
    EXPECT_TRUE(obsB.Take().empty());
  }
  // Binds |stacks| (linked already), opens the exchange between ha and hb and starts them.
  void BringUp(std::initializer_list<Stack*> stacks) {
    for (Stack* s : stacks)
      ASSERT_TRUE(s->Bind());
    Open();
    for (Stack* s : stacks)
      s->Start();
  }
  void TearDown() override {
    for (Stack* s : {&a, &ha, &hb})
      s->StopEvents();
  }

  Recorder atA;  // outlives the stacks' threads
  RecordingObserver obsA, obsB;
  ExchangeHost host;
  Stack a, ha, hb;
  uint32_t id = 0;
};

TEST_F(DataExchangeRelay, AcknowledgedToTheSenderOnlyAfterTheFarPeerAcknowledged) {
  datatest::RawPeer far;
  datatest::Link(&a, &ha, 2, 0);
  far.Attach(&hb, 2, 0);
  ASSERT_NO_FATAL_FAILURE(BringUp({&a, &ha, &hb}));

  const unsigned int adm = a.service_.GetTransportAdmission(0x1234, &atA, id);
  unsigned char body[5] = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_EQ(5, a.service_.SendData(adm, body, 5));
  const std::string expected = Bytes({
                                   0x00, 0x08,  // type 8, data
                                   0x00,        // major 0
                                   0x00,        // minor 0
                                   0x00, 0x09,  // length: body 5 + ticket and exchange 4
                                   0x12, 0x34,  // receiver ticket, as A addressed it
                                   0x00, 0x00,  // exchange 0: the far peer keeps it
                               }) +
                               "hello";
  EXPECT_EQ(expected, far.Read(expected.size()));
  EXPECT_FALSE(atA.WaitCount(1, kQuietMs));  // the far peer has not acknowledged yet

  ASSERT_TRUE(far.WriteToSender(datatest::Ack(0x1234)));
  ASSERT_TRUE(atA.WaitCount(1));
  const datatest::Event done = atA.Events()[0];
  EXPECT_EQ(4u, done.event);
  EXPECT_EQ(adm, done.ticket);
  EXPECT_EQ(&a.exec_, done.thread);

  // The far side leaves: the next packet has no target and is never acknowledged.
  sockettest::LogCapture log;
  log.Watch("Message exchange finds target failed!!! no target!");
  host.data->DisjointExchange(id, &hb.service_, "B", &obsB);
  EXPECT_EQ(std::vector<Status>({xtest::Left(id, "B", 1), xtest::Offline(id)}), obsB.Take());
  ASSERT_EQ(5, a.service_.SendData(adm, body, 5));
  EXPECT_TRUE(log.WaitFor());
  EXPECT_FALSE(atA.WaitCount(2, kQuietMs));
  host.data->DisjointExchange(id, &ha.service_, "A", &obsA);
}

TEST_F(DataExchangeRelay, ACompletionAfterTheExchangeIsGoneIsDropped) {
  datatest::RawPeer far;
  datatest::Link(&a, &ha, 2, 0);
  far.Attach(&hb, 2, 0);
  ASSERT_NO_FATAL_FAILURE(BringUp({&a, &ha, &hb}));
  const unsigned int adm = a.service_.GetTransportAdmission(0x0042, &atA, id);
  unsigned char body[1] = {'x'};
  ASSERT_EQ(1, a.service_.SendData(adm, body, 1));
  EXPECT_EQ(11u, far.Read(11).size());
  // Both leave: the exchange is destroyed while hb still waits for the far acknowledgement.
  host.data->DisjointExchange(id, &hb.service_, "B", NULL);
  host.data->DisjointExchange(id, &ha.service_, "A", NULL);
  sockettest::LogCapture log;
  log.Watch("gone, completion of ticket 66 dropped");
  ASSERT_TRUE(far.WriteToSender(datatest::Ack(0x0042)));
  EXPECT_TRUE(log.WaitFor());
  EXPECT_EQ(0u, atA.Count());
}

TEST_F(DataExchangeRelay, ThreeFullStacksAcknowledgeAfterTheFarHandler) {
  Stack b;
  Recorder atB;
  datatest::Link(&a, &ha, 2, 0);
  datatest::Link(&hb, &b, 2, 0);
  ASSERT_NO_FATAL_FAILURE(BringUp({&a, &ha, &hb, &b}));
  const unsigned int ticket = b.service_.RegisterDataReceiver(0, &atB);
  const unsigned int adm = a.service_.GetTransportAdmission(ticket, &atA, id);
  for (int i = 0; i < 3; ++i) {
    unsigned char body[3] = {'d', static_cast<unsigned char>('0' + i), '!'};
    ASSERT_EQ(3, a.service_.SendData(adm, body, 3));
  }
  ASSERT_TRUE(atA.WaitCount(3));
  ASSERT_TRUE(atB.WaitCount(3));
  const std::vector<datatest::Event> far = atB.Events(), near = atA.Events();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(2u, far[i].event);
    EXPECT_EQ(std::string("d") + static_cast<char>('0' + i) + "!", far[i].data);
    EXPECT_EQ(4u, near[i].event);
    EXPECT_EQ(adm, near[i].ticket);
    EXPECT_LT(far[i].seq, near[i].seq);  // the far handler had it before A heard completion
  }
  b.StopEvents();
  host.data->DisjointExchange(id, &hb.service_, "B", NULL);
  host.data->DisjointExchange(id, &ha.service_, "A", NULL);
}

}  // namespace pm_data_exchange_manager_test
