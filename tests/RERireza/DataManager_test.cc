// Admissions and receiver tickets of a data service, the manager and its shortcuts, and relay of
// data through a middle stack with end-to-end acknowledgement.
#include "RERireza/DataManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "tests/support/rerireza/DataTestSupport.h"

using datatest::Event;
using datatest::Recorder;
using datatest::Stack;

namespace data_manager_test {

TEST(DataServiceTickets, OneCounterForAdmissionsAndReceiverTickets) {
  sockettest::LogCapture log;
  DataServiceImp s(NULL);
  Recorder h, h2;
  EXPECT_EQ(1u, s.GetTransportAdmission(&h));
  EXPECT_EQ(2u, s.RegisterDataReceiver(0, &h));
  EXPECT_EQ(5u, s.RegisterDataReceiver(5, &h));
  EXPECT_EQ(3u, s.RegisterDataReceiver(5, &h2));  // taken: the counter's next value
  EXPECT_EQ(1, log.Count("Data Manager - ticket has been used"));
  EXPECT_EQ(4u, s.RegisterDataReceiver(0x10005, &h2));  // beyond 16 bits: a fresh one
  EXPECT_EQ(6u, s.GetTransportAdmission(&h));           // 5 is held: skipped

  // Data for ticket 5 still goes to h.
  unsigned char body[1] = {42};
  s.DispatchData(5, body, 1, talk_base::SR_SUCCESS);
  EXPECT_EQ(1u, h.Count());
  EXPECT_EQ(0u, h2.Count());
  s.DispatchData(99, body, 1, talk_base::SR_SUCCESS);  // unknown: dropped
  EXPECT_EQ(1u, h.Count());

  EXPECT_TRUE(s.SetReceiverTicket(1, 9));
  EXPECT_FALSE(s.SetReceiverTicket(77, 9));
  EXPECT_EQ(-1, s.SendData(1, body, 1));  // unbound
}

// The counter wraps within 1..65535 and passes over numbers still in use, so a new receiver
// never shares a wire ticket with a live one; with every number held, 0.
TEST(DataServiceTickets, WrapsWithin16BitsAndSkipsLiveNumbers) {
  DataServiceImp s(NULL);
  Recorder live, fresh;
  for (unsigned int i = 1; i <= 0xFFFF; ++i)
    ASSERT_EQ(i, s.RegisterDataReceiver(0, &live));
  EXPECT_EQ(0u, s.RegisterDataReceiver(0, &fresh));
  EXPECT_EQ(0u, s.GetTransportAdmission(&fresh));
  s.UnregisterDataReceiver(300);
  s.UnregisterDataReceiver(7);
  EXPECT_EQ(7u, s.GetTransportAdmission(&fresh));  // wrapped to the first free number
  EXPECT_EQ(300u, s.RegisterDataReceiver(0, &fresh));
  unsigned char body[1] = {1};
  s.DispatchData(300, body, 1, talk_base::SR_SUCCESS);
  s.DispatchData(301, body, 1, talk_base::SR_SUCCESS);
  EXPECT_EQ(1u, fresh.Count());
  EXPECT_EQ(1u, live.Count());
  s.ReturnTransportAdmission(7);
  EXPECT_EQ(7u, s.RegisterDataReceiver(7, &fresh));
}

class DataManagerTest : public ::testing::Test {
 protected:
  // A hub with streams over loopback (no events needed here).
  struct Hub {
    explicit Hub(PMSocketManager* m, bool with_receive = true) {
      int a, b, c, d;
      sockettest::TcpPair(&a, &b);
      sockettest::TcpPair(&c, &d);
      out.reset(new PMLanStream(m->WrapSocket(a)));
      in.reset(new PMLanStream(m->WrapSocket(c)));
      peers[0] = b;
      peers[1] = d;
      hub.Set(PMSTREAM_TYPE_DATA_OUT, out.get());
      if (with_receive)
        hub.Set(PMSTREAM_TYPE_DATA_IN, in.get());
    }
    ~Hub() {
      close(peers[0]);
      close(peers[1]);
    }
    std::unique_ptr<PMLanStream> out, in;
    int peers[2];
    datatest::TestHub hub;
  };
  PMSocketManager manager_;
};

TEST_F(DataManagerTest, HubsAndShortcuts) {
  Recorder h;
  {
    DataManager m;
    EXPECT_EQ(&m, DataManager::GetDataManager());
    EXPECT_EQ(0u, m.GetTransportAdmission(&h));
    EXPECT_EQ(-1, m.SendData(1, NULL, 0));
    EXPECT_FALSE(m.RegisterDataReceiver(0, &h));
    EXPECT_FALSE(m.CanSendData());

    Hub no_receive(&manager_, false);
    EXPECT_FALSE(m.AddStreamHub(NULL));
    EXPECT_FALSE(m.AddStreamHub(&no_receive.hub));
    EXPECT_EQ(NULL, m.GetDataService(NULL));

    Hub one(&manager_), two(&manager_);
    DataService* first = NULL;
    ASSERT_TRUE(m.AddStreamHub(&one.hub, &first));
    EXPECT_EQ(first, m.GetDataService(&two.hub));  // the only one, whatever the hub
    EXPECT_TRUE(m.CanSendData());
    EXPECT_TRUE(m.CanReceiveData());
    EXPECT_TRUE(m.RegisterDataReceiver(0, &h));
    ASSERT_TRUE(m.AddStreamHub(&two.hub));
    EXPECT_EQ(NULL, m.GetDataService(&one.hub));
    EXPECT_FALSE(m.RegisterDataReceiver(0, &h));
    EXPECT_FALSE(m.CanSendData());
    // Admissions and sends go to the first service.
    const unsigned int a = m.GetTransportAdmission(&h);
    EXPECT_EQ(2u, a);
    unsigned char body[2] = {1, 2};
    EXPECT_EQ(2, m.SendData(a, body, 2));
    EXPECT_EQ(2, first->SendData(a, body, 2));
    m.ReturnTransportAdmission(a);
    EXPECT_EQ(-1, first->SendData(a, body, 2));

    m.RemoveStreamHub(&one.hub);
    ASSERT_NE(nullptr, m.GetDataService(NULL));
    EXPECT_NE(first, m.GetDataService(NULL));
    m.RemoveStreamHub(&two.hub);
    m.RemoveStreamHub(&two.hub);  // gone: nothing happens
    EXPECT_EQ(NULL, m.GetDataService(NULL));
  }
  EXPECT_EQ(NULL, DataManager::GetDataManager());
}

// A -> H -> B through exchange 5: H relays the body to B; A's packet completes only after B has
// acknowledged it to H and H's own packet has completed.
struct Forward : public PMDataHandler {
  DataServiceImp* to = NULL;
  Recorder seen;
  void OnDataEvent(void* sender,
                   unsigned int ticket,
                   unsigned int event,
                   unsigned char* data,
                   unsigned int length,
                   talk_base::StreamResult result) override {
    seen.OnDataEvent(sender, ticket, event, data, length, result);
    to->OnDataEvent(this, ticket, event, data, length, result);
  }
};
DataServiceImp* g_h_to_b = NULL;
Forward* g_forward = NULL;

TEST(DataRelay, AcknowledgedEndToEndOnlyAfterTheFarSide) {
  Recorder at_a, at_b;  // outlive the stacks' threads
  Forward forward;
  Stack a, ha, hb, b;
  datatest::Link(&a, &ha, 2, 0);
  datatest::Link(&hb, &b, 2, 0);
  for (Stack* s : {&a, &ha, &hb, &b})
    ASSERT_TRUE(s->Bind());
  forward.to = &ha.service_;
  g_h_to_b = &hb.service_;
  g_forward = &forward;
  PMSetDataExchangeRelay([](DataServiceImp*, unsigned int exchange, unsigned int ticket,
                            unsigned char* data, unsigned int length, PMDataHandler*) {
    ASSERT_EQ(5u, exchange);
    g_h_to_b->DeliverData(ticket, data, length, exchange, g_forward);
  });
  for (Stack* s : {&a, &ha, &hb, &b})
    s->Start();
  const unsigned int ticket = b.service_.RegisterDataReceiver(0, &at_b);
  const unsigned int adm = a.service_.GetTransportAdmission(ticket, &at_a, 5);
  unsigned char body[4] = {'d', 'a', 't', 'a'};
  ASSERT_EQ(4, a.service_.SendData(adm, body, 4));
  ASSERT_TRUE(at_a.WaitCount(1));
  ASSERT_EQ(1u, at_b.Count());
  ASSERT_EQ(1u, forward.seen.Count());
  const Event far = at_b.Events()[0], middle = forward.seen.Events()[0], near = at_a.Events()[0];
  EXPECT_EQ("data", far.data);
  EXPECT_EQ(4u, middle.event);
  EXPECT_EQ(ticket, middle.ticket);
  EXPECT_EQ(4u, near.event);
  EXPECT_EQ(adm, near.ticket);
  EXPECT_LT(far.seq, middle.seq);
  EXPECT_LT(middle.seq, near.seq);
  for (Stack* s : {&a, &ha, &hb, &b})
    s->StopEvents();
  PMSetDataExchangeRelay(NULL);
}

}  // namespace data_manager_test
