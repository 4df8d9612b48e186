// The preview transfer: framing and pacing of the sender, reassembly by the receiver, their
// failure paths, and one transfer end to end over two real data services.
#include "session-control/ConferenceControl/PreviewSerializer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/event.h"
#include "tests/support/preview/PreviewTestSupport.h"
#include "tests/support/rerireza/DataTestSupport.h"

using previewtest::Flush;
using previewtest::RunOn;
using previewtest::ScriptedDataService;
using previewtest::SinkStream;

namespace preview_serializer_test {

// A picture of |n| bytes that differ from piece to piece, allocated as the encoder does.
unsigned char* Picture(uint32_t n) {
  unsigned char* p = static_cast<unsigned char*>(malloc(n ? n : 1));
  for (uint32_t i = 0; i < n; ++i)
    p[i] = static_cast<unsigned char>((i * 7 + i / 32768) & 0xFF);
  return p;
}

std::string Str(const unsigned char* p, uint32_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// The length unit as the format defines it.
std::string LengthUnit(uint32_t n) {
  const unsigned char unit[8] = {
      0x00,
      0x00,
      0x00,
      0x00,  // bytes 0-3: high half of the 64-bit length, always 0
      static_cast<unsigned char>(n >> 24),
      static_cast<unsigned char>(n >> 16),
      static_cast<unsigned char>(n >> 8),
      static_cast<unsigned char>(n),  // bytes 4-7
  };
  return Str(unit, 8);
}

// Records the serializer's signals; any thread.
class Signals : public sigslot::has_slots<> {
 public:
  void Watch(PreviewSerializer* s) {
    s->SignalDone.connect(this, &Signals::OnDone);
    s->SignalError.connect(this, &Signals::OnError);
    s->SignalBodyWritten.connect(this, &Signals::OnBodyWritten);
  }
  void OnDone(void*) {
    std::lock_guard<std::mutex> lock(mu);
    ++done;
    doneEvent.Set();
  }
  void OnError(void*, talk_base::StreamResult result) {
    std::lock_guard<std::mutex> lock(mu);
    errors.push_back(result);
  }
  void OnBodyWritten(void* count) {
    std::lock_guard<std::mutex> lock(mu);
    written.push_back(*static_cast<uint32_t*>(count));
  }

  std::mutex mu;
  int done = 0;
  std::vector<int> errors;
  std::vector<uint32_t> written;
  talk_base::Event doneEvent{false, false};
};

class PreviewSenderTest : public ::testing::Test {
 protected:
  void SetUp() override { worker_.Start(); }
  void TearDown() override {
    RunOn(&worker_, [this] { serializer_.reset(); });
    worker_.Stop();
  }
  // On the worker: a sender to peer ticket 21 in exchange 3.
  void MakeSender() {
    RunOn(&worker_, [this] {
      serializer_.reset(new PreviewSerializer);
      admission_ = serializer_->Init(&service_, 21, 3, true, &worker_);
      signals_.Watch(serializer_.get());
    });
  }
  int Write(unsigned char* image, uint32_t n) {
    int result = 0;
    RunOn(&worker_, [&] { result = serializer_->Write(image, n); });
    return result;
  }
  // The data service reports |event| for the admission, on the serializer's thread.
  void Event(unsigned int event, talk_base::StreamResult result = talk_base::SR_SUCCESS) {
    RunOn(&worker_,
          [&] { serializer_->OnDataEvent(&service_, admission_, event, nullptr, 0, result); });
  }

  talk_base::Thread worker_;
  ScriptedDataService service_;
  Signals signals_;
  std::unique_ptr<PreviewSerializer> serializer_;
  unsigned int admission_ = 0;
};

TEST_F(PreviewSenderTest, UnitsGoOutOneAfterEachDelivery) {
  struct Case {
    uint32_t length;
    std::vector<size_t> units;
  };
  const Case cases[] = {
      {70000, {8, 32768, 32768, 4464}},
      {32768, {8, 32768}},
      {0, {8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    service_.sent.clear();
    signals_.done = 0;
    MakeSender();
    EXPECT_EQ(21u, service_.admissions.back().receiver_ticket);
    EXPECT_EQ(3u, service_.admissions.back().exchange_id);
    unsigned char* image = Picture(c.length);
    const std::string expected = Str(image, c.length);
    ASSERT_EQ(8, Write(image, c.length));
    // Each delivery lets exactly the next unit out; the last one's delivery ends the transfer.
    for (size_t i = 0; i < c.units.size(); ++i) {
      std::vector<previewtest::Sent> sent = service_.Sends();
      ASSERT_EQ(i + 1, sent.size());
      EXPECT_EQ(c.units[i], sent[i].bytes.size());
      EXPECT_EQ(admission_, sent[i].admission);
      EXPECT_EQ(0, signals_.done);
      Event(PMDATA_EVENT_COMPLETE);
    }
    EXPECT_EQ(1, signals_.done);
    EXPECT_EQ(4, serializer_->send_state());
    std::vector<previewtest::Sent> sent = service_.Sends();
    ASSERT_EQ(c.units.size(), sent.size());
    EXPECT_EQ(LengthUnit(c.length), sent[0].bytes);
    std::string body;
    for (size_t i = 1; i < sent.size(); ++i)
      body += sent[i].bytes;
    EXPECT_EQ(expected, body);
    // A late delivery sends nothing more.
    Event(PMDATA_EVENT_COMPLETE);
    EXPECT_EQ(c.units.size(), service_.Sends().size());
    RunOn(&worker_, [this] { serializer_.reset(); });
    EXPECT_EQ(admission_, service_.returned.back());
  }
  EXPECT_TRUE(signals_.errors.empty());
}

TEST_F(PreviewSenderTest, LengthUnitFor70000BytesReadsAsTheTable) {
  MakeSender();
  ASSERT_EQ(8, Write(Picture(70000), 70000));
  const unsigned char expected[8] = {
      0x00, 0x00, 0x00, 0x00,  // high half of the length
      0x00, 0x01, 0x11, 0x70,  // 70000
  };
  EXPECT_EQ(Str(expected, 8), service_.Sends().at(0).bytes);
}

// The length unit did not go out: refused at once (-1) or failed through the error event (0).
// Either way Write is negative and the picture stays the caller's (ASan sees a double free or a
// use after free otherwise).
TEST_F(PreviewSenderTest, LengthUnitNotSentLeavesThePictureWithTheCaller) {
  for (int refusal : {-1, 0}) {
    SCOPED_TRACE(refusal);
    MakeSender();
    service_.results.push_back(refusal);
    unsigned char* image = Picture(1000);
    EXPECT_LT(Write(image, 1000), 0);
    EXPECT_EQ(0x07, image[1]);
    free(image);
    Event(PMDATA_EVENT_COMPLETE);
    EXPECT_EQ(0, signals_.done);
  }
}

// Failures once the transfer runs: the picture is released (LSan) and nothing more goes out.
TEST_F(PreviewSenderTest, FailuresDuringTheBodyEndTheTransfer) {
  struct Case {
    const char* name;
    bool errorEvent;  // else the next piece's send is refused
    int expectedResult;
  };
  const Case cases[] = {
      {"error event", true, talk_base::SR_BLOCK},
      {"piece refused", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.sent.clear();
    signals_.errors.clear();
    MakeSender();
    ASSERT_EQ(8, Write(Picture(70000), 70000));
    Event(PMDATA_EVENT_COMPLETE);  // the first piece goes out
    if (c.errorEvent) {
      Event(PMDATA_EVENT_FAILED, talk_base::SR_BLOCK);
    } else {
      service_.results.push_back(-1);
      Event(PMDATA_EVENT_COMPLETE);
    }
    ASSERT_EQ(1u, signals_.errors.size());
    EXPECT_EQ(c.expectedResult, signals_.errors[0]);
    const size_t sends = service_.Sends().size();
    Event(PMDATA_EVENT_COMPLETE);
    Event(PMDATA_EVENT_FAILED);
    EXPECT_EQ(sends, service_.Sends().size());
    EXPECT_EQ(1u, signals_.errors.size());
    EXPECT_EQ(0, signals_.done);
  }
}

TEST_F(PreviewSenderTest, DeletedMidTransferReleasesThePictureAndAdmission) {
  MakeSender();
  ASSERT_EQ(8, Write(Picture(70000), 70000));
  Event(PMDATA_EVENT_COMPLETE);
  RunOn(&worker_, [this] { serializer_.reset(); });
  ASSERT_EQ(1u, service_.returned.size());
  EXPECT_EQ(admission_, service_.returned[0]);
}

TEST_F(PreviewSenderTest, DeliveriesFromAnotherThreadArePosted) {
  MakeSender();
  ASSERT_EQ(8, Write(Picture(40000), 40000));
  for (int i = 0; i < 2; ++i) {
    serializer_->OnDataEvent(&service_, admission_, PMDATA_EVENT_COMPLETE, nullptr, 0,
                             talk_base::SR_SUCCESS);
    ASSERT_TRUE(Flush(&worker_));
  }
  EXPECT_EQ(3u, service_.Sends().size());
  serializer_->OnDataEvent(&service_, admission_, PMDATA_EVENT_COMPLETE, nullptr, 0,
                           talk_base::SR_SUCCESS);
  EXPECT_TRUE(signals_.doneEvent.Wait(10000));
}

class PreviewReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    worker_.Start();
    RunOn(&worker_, [this] {
      serializer_.reset(new PreviewSerializer);
      ticket_ = serializer_->Init(&service_, 99, 5, false, &worker_);
      serializer_->SetDestination(&sink_);
      signals_.Watch(serializer_.get());
    });
  }
  void TearDown() override {
    RunOn(&worker_, [this] { serializer_.reset(); });
    worker_.Stop();
    EXPECT_EQ(std::vector<unsigned int>{ticket_}, service_.unregistered);
  }
  // The data service hands a body to the ticket, from its receiving thread; returns once the
  // serializer has handled it.
  void Feed(const std::string& unit, unsigned int ticket = 0) {
    std::string copy = unit;
    serializer_->OnDataEvent(&service_, ticket ? ticket : ticket_, PMDATA_EVENT_RECEIVED,
                             reinterpret_cast<unsigned char*>(&copy[0]),
                             static_cast<unsigned int>(copy.size()), talk_base::SR_SUCCESS);
    ASSERT_TRUE(Flush(&worker_));
  }
  // The units of a transfer of |image|.
  static std::vector<std::string> Units(const std::string& image) {
    std::vector<std::string> units{LengthUnit(static_cast<uint32_t>(image.size()))};
    for (size_t at = 0; at < image.size(); at += 32768)
      units.push_back(image.substr(at, 32768));
    return units;
  }

  talk_base::Thread worker_;
  ScriptedDataService service_;
  SinkStream sink_;
  Signals signals_;
  std::unique_ptr<PreviewSerializer> serializer_;
  unsigned int ticket_ = 0;
};

TEST_F(PreviewReceiverTest, ReassemblesAndThenTakesANewTransfer) {
  EXPECT_EQ(40u, ticket_);
  unsigned char* p = Picture(70000);
  const std::string image = Str(p, 70000);
  free(p);
  std::vector<std::string> units = Units(image);
  ASSERT_EQ(4u, units.size());
  for (const std::string& unit : units)
    Feed(unit);
  EXPECT_EQ((std::vector<uint32_t>{32768, 32768, 4464}), signals_.written);
  EXPECT_EQ(1, signals_.done);
  EXPECT_EQ(image, sink_.bytes);
  EXPECT_EQ(0, serializer_->receive_state());

  sink_.bytes.clear();
  for (const std::string& unit : Units("next"))
    Feed(unit);
  EXPECT_EQ(2, signals_.done);
  EXPECT_EQ("next", sink_.bytes);
  // An empty picture is its length unit alone.
  Feed(LengthUnit(0));
  EXPECT_EQ(3, signals_.done);
  EXPECT_TRUE(signals_.errors.empty());
}

TEST_F(PreviewReceiverTest, DataForAnotherTicketChangesNothing) {
  Feed(LengthUnit(10), ticket_ + 1);
  Feed("0123456789", ticket_ + 1);
  EXPECT_EQ(0, serializer_->receive_state());
  EXPECT_TRUE(sink_.bytes.empty());
  EXPECT_EQ(0, signals_.done);
  EXPECT_TRUE(signals_.errors.empty());
  // Nothing was half taken: a transfer for the ticket goes through whole.
  Feed(LengthUnit(3));
  Feed("abc");
  EXPECT_EQ("abc", sink_.bytes);
  EXPECT_EQ(1, signals_.done);
}

// Refusals abandon the transfer with SignalError and leave the receiver ready for a new one.
TEST_F(PreviewReceiverTest, RefusedTransfersLeaveItReady) {
  struct Case {
    const char* name;
    std::vector<std::string> units;
    size_t failAfter;
    bool destination;
  };
  const Case cases[] = {
      {"length above 16 MiB", {LengthUnit(16u * 1024 * 1024 + 1)}, size_t(-1), true},
      {"no destination", {LengthUnit(4)}, size_t(-1), false},
      {"a unit not whole", {LengthUnit(40000), std::string(100, 'x')}, size_t(-1), true},
      {"destination full", {LengthUnit(40000), std::string(32768, 'x')}, 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signals_.errors.clear();
    sink_.bytes.clear();
    sink_.failAfter = c.failAfter;
    RunOn(&worker_, [&] { serializer_->SetDestination(c.destination ? &sink_ : nullptr); });
    for (const std::string& unit : c.units)
      Feed(unit);
    EXPECT_EQ(1u, signals_.errors.size());
    EXPECT_EQ(0, serializer_->receive_state());
    EXPECT_LE(sink_.bytes.size(), std::min<size_t>(c.failAfter, 1000));
    RunOn(&worker_, [&] { serializer_->SetDestination(&sink_); });
    sink_.failAfter = size_t(-1);
    sink_.bytes.clear();
    Feed(LengthUnit(2));
    Feed("ok");
    EXPECT_EQ("ok", sink_.bytes);
  }
  EXPECT_EQ(4, signals_.done);
}

TEST_F(PreviewReceiverTest, EmptyPacketsAreIgnored) {
  Feed(LengthUnit(2));
  Feed("");
  Feed("hi");
  EXPECT_EQ("hi", sink_.bytes);
  EXPECT_EQ(1, signals_.done);
}

// One transfer over two data services linked by loopback TCP: the sender works on its service's
// execution thread (so deliveries arrive inline), the receiver on the other service's.
TEST(PreviewSerializerPair, SeventyThousandBytesArriveWhole) {
  datatest::Stack a, b;
  datatest::Link(&a, &b, 2, 0);
  ASSERT_TRUE(a.Bind());
  ASSERT_TRUE(b.Bind());
  a.Start();
  b.Start();
  SinkStream sink;
  Signals atSender, atReceiver;
  PreviewSerializer* sender = nullptr;
  PreviewSerializer* receiver = nullptr;
  unsigned int ticket = 0;
  RunOn(&b.exec_, [&] {
    receiver = new PreviewSerializer;
    ticket = receiver->Init(&b.service_, 0, 0, false, &b.exec_);
    receiver->SetDestination(&sink);
    atReceiver.Watch(receiver);
  });
  ASSERT_NE(0u, ticket);
  unsigned char* p = Picture(70000);
  const std::string image = Str(p, 70000);
  int written = 0;
  RunOn(&a.exec_, [&] {
    sender = new PreviewSerializer;
    ASSERT_NE(0u, sender->Init(&a.service_, ticket, 0, true, &a.exec_));
    atSender.Watch(sender);
    written = sender->Write(p, 70000);
  });
  ASSERT_EQ(8, written);
  EXPECT_TRUE(atSender.doneEvent.Wait(datatest::kWaitMs));
  EXPECT_TRUE(atReceiver.doneEvent.Wait(datatest::kWaitMs));
  RunOn(&b.exec_, [&] {
    EXPECT_EQ(image, sink.bytes);
    EXPECT_EQ((std::vector<uint32_t>{32768, 32768, 4464}), atReceiver.written);
    delete receiver;
  });
  RunOn(&a.exec_, [&] { delete sender; });
  EXPECT_TRUE(atSender.errors.empty());
  EXPECT_TRUE(atReceiver.errors.empty());
}

}  // namespace preview_serializer_test
