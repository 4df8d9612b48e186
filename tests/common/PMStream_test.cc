/*
 * Checks PMStream's reference counting and base defaults, the free functions on stream type flags,
 * and PMStreamHub and ProxyStreamHub through small test doubles. TestStream counts its
 * destructions in a global, so each counting test resets that counter before watching when Release
 * frees a stream. Tables of flag words pin which bits yield channels and in what order, how a
 * video channel count follows from the highest channel bit, and how command and data directions
 * swap for the peer. The hub tests check which calls the base answers with failure, what the
 * signals carry, and which calls the proxy forwards to its inner hub.
 */
#include "common/PMStream.h"

#include <atomic>
#include <thread>
#include <vector>

#include "base/sigslot.h"
#include "gtest/gtest.h"

namespace pm_stream_test {

// Atomic because in the concurrent test the destructor runs on whichever holder thread drops the
// last reference.
std::atomic<int> g_deleted{0};

// The smallest concrete stream: every transfer fails.
class TestStream : public PMStream {
 public:
  // Counting each destruction is how the tests see whether Release deleted.
  ~TestStream() override { ++g_deleted; }
  talk_base::StreamState GetState() const override { return talk_base::SS_OPEN; }
  talk_base::StreamResult Read(void*, size_t, size_t*, int*) override {
    return talk_base::SR_BLOCK;
  }
  talk_base::StreamResult Write(const void*, size_t, size_t*, int*) override {
    return talk_base::SR_BLOCK;
  }
  void Close() override {}
  talk_base::StreamResult SyncRead(void*, size_t, size_t*, int*, int, int) override {
    return talk_base::SR_ERROR;
  }
  talk_base::StreamResult SyncWrite(const void*, size_t, size_t*, int*, int, int) override {
    return talk_base::SR_ERROR;
  }
  talk_base::StreamResult SyncReadAll(void*, size_t, size_t*, int*, int, int, int) override {
    return talk_base::SR_ERROR;
  }
  talk_base::StreamResult SyncWriteAll(const void*, size_t, size_t*, int*) override {
    return talk_base::SR_ERROR;
  }
  // These expose the base's timeout fields so BaseOperations can see what SetTimeoutInterval
  // stored.
  int read_timeout() const { return read_timeout_; }
  int write_timeout() const { return write_timeout_; }
};

TEST(PMStreamTest, ReleaseToZeroDeletes) {
  g_deleted = 0;
  PMStream* s = new TestStream();
  // The count starts at 0, and AddRef returns the new count.
  EXPECT_EQ(0, s->GetRef());
  EXPECT_EQ(1, s->AddRef());
  EXPECT_EQ(2, s->AddRef());
  s->Release();
  EXPECT_EQ(1, s->GetRef());
  EXPECT_EQ(0, g_deleted);
  // This Release takes the count from 1 to 0 and deletes the stream, so s must not be touched
  // afterwards.
  s->Release();
  EXPECT_EQ(1, g_deleted);
}

TEST(PMStreamTest, ReleaseOfAFreshStreamGoesNegativeAndDeletesNothing) {
  g_deleted = 0;
  TestStream* s = new TestStream();
  // From 0, Release counts down to -1 and deletes nothing, so a holder that never called AddRef
  // must delete the stream itself.
  s->Release();
  EXPECT_EQ(-1, s->GetRef());
  EXPECT_EQ(0, g_deleted);
  delete s;  // uncounted holders delete directly
  EXPECT_EQ(1, g_deleted);
}

// Holders on many threads take and drop references at once; the last
// Release frees the stream, exactly once.
TEST(PMStreamTest, ConcurrentReleasesFreeExactlyOnce) {
  const int kThreads = 8;
  // Each holder does kRounds / 100 = 200 AddRef and Release pairs before dropping its own
  // reference.
  const int kRounds = 20000;
  // Twenty trials give the race more chances to produce a double or a missing delete.
  for (int trial = 0; trial < 20; ++trial) {
    g_deleted = 0;
    PMStream* s = new TestStream();
    for (int i = 0; i < kThreads; ++i)
      s->AddRef();  // one reference per holder, taken before it starts
    // All holders spin on this flag, so they start together and their calls overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> holders;
    for (int i = 0; i < kThreads; ++i) {
      holders.emplace_back([s, &go] {
        while (!go) {
        }
        for (int r = 0; r < kRounds / 100; ++r) {
          s->AddRef();
          s->Release();
        }
        s->Release();  // the holder's own reference
      });
    }
    go = true;
    for (std::thread& t : holders)
      t.join();
    // The count starts at 8, and a holder's pairs never take it below that holder's own reference,
    // so it reaches 0 only at the eighth final Release: exactly one deletion.
    ASSERT_EQ(1, g_deleted) << "trial " << trial;
  }
}

TEST(PMStreamTest, BaseOperations) {
  TestStream s;
  // Both outputs start at 9, so the checks show the getter really wrote the default version 0.0.
  unsigned char major = 9, minor = 9;
  s.GetPeerVersion(major, minor);
  EXPECT_EQ(0, major);
  EXPECT_EQ(0, minor);
  s.SetPeerVersion(5, 1);
  s.GetPeerVersion(major, minor);
  EXPECT_EQ(5, major);
  EXPECT_EQ(1, minor);

  // One call sets both the read and the write timeout.
  s.SetTimeoutInterval(7);
  EXPECT_EQ(7, s.read_timeout());
  EXPECT_EQ(7, s.write_timeout());

  EXPECT_FALSE(s.HoldOn());  // the base cannot hold on
  // Continue and AbortWait on the base change neither the state nor the reference count.
  s.Continue();
  s.AbortWait();
  EXPECT_EQ(talk_base::SS_OPEN, s.GetState());
  EXPECT_EQ(0, s.GetRef());
}

// The numeric values are pinned; the SE_ codes are single bits, so events can be combined in one
// word.
TEST(PMStreamTypeTest, ResultStateAndEventCodes) {
  EXPECT_EQ(0, talk_base::SR_ERROR);
  EXPECT_EQ(1, talk_base::SR_SUCCESS);
  EXPECT_EQ(2, talk_base::SR_BLOCK);
  EXPECT_EQ(3, talk_base::SR_EOS);
  EXPECT_EQ(0, talk_base::SS_CLOSED);
  EXPECT_EQ(1, talk_base::SS_OPENING);
  EXPECT_EQ(2, talk_base::SS_OPEN);
  EXPECT_EQ(1, talk_base::SE_OPEN);
  EXPECT_EQ(2, talk_base::SE_READ);
  EXPECT_EQ(4, talk_base::SE_WRITE);
  EXPECT_EQ(8, talk_base::SE_CLOSE);
}

// The list holds 0x4 first, then the video channels from 0x80 up to the highest channel bit set,
// but only when 0x1 is also set, then 0x2, then 0x8000; other bits are ignored. For
// 0x8000|0x2|0x1|0x80|0x4 that gives 0x4, 0x80, 0x2, 0x8000.
TEST(PMStreamTypeTest, ChannelListInSetUpOrder) {
  typedef std::vector<PMStreamTypeFlag> List;
  struct Case {
    PMStreamTypeFlag types;
    List channels;
  } cases[] = {
      {0x0, {}},
      {0x1 | 0x100, {0x80, 0x100}},                // two video channels
      {0x1 | 0x400, {0x80, 0x100, 0x200, 0x400}},  // highest bit counts, not the number
      {0x1 | 0x80 | 0x200, {0x80, 0x100, 0x200}},
      {0x80 | 0x100, {}},  // no 0x1: no video
      {0x1, {}},           // 0x1 without a channel bit
      {0x8000 | 0x2 | 0x1 | 0x80 | 0x4, {0x4, 0x80, 0x2, 0x8000}},
      {0x2 | 0x4, {0x4, 0x2}},
      {0x8 | 0x10 | 0x20 | 0x40 | 0x800 | 0x1000 | 0x2000 | 0x4000, {}},
      {0x1000000 | 0x2000000, {}},
      {0xFFFFFFFF, {0x4, 0x80, 0x100, 0x200, 0x400, 0x2, 0x8000}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.channels, PMStreamChannelTypes(c.types)) << std::hex << "types 0x" << c.types;
}

// The count is the position of the highest bit among 0x80 to 0x400, plus one, whether or not 0x1
// is set: 0x1|0x200|0x800 gives 3, since 0x200 is the third channel bit and 0x800 lies outside the
// range.
TEST(PMStreamTypeTest, VideoChannelCountFromTheHighestBit) {
  struct Case {
    PMStreamTypeFlag types;
    int count;
  } cases[] = {
      {0x0, 0},   {0x1, 0},   {0x80, 1},         {0x100, 2},
      {0x200, 3}, {0x400, 4}, {0x400 | 0x80, 4}, {0x1 | 0x180, 2},
      {0x800, 0}, {0x7F, 0},  {0xFFFFF87F, 0},   {0x1 | 0x200 | 0x800, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.count, PMVideoChannelCount(c.types)) << std::hex << "types 0x" << c.types;
  // Channel i's type is 0x80 shifted left by i, for each i below kPMMaxVideoChannels.
  for (int i = 0; i < kPMMaxVideoChannels; ++i)
    EXPECT_EQ(0x80u << i, PMVideoChannelType(i));
}

// 0x8 and 0x10 trade places, as do 0x20 and 0x40; other bits pass through, and a word holding both
// bits of a pair stays as it is, so 0x4|0x8 becomes 0x4|0x10.
TEST(PMStreamTypeTest, PeerTypeSwapsCommandAndDataDirections) {
  struct Case {
    PMStreamTypeFlag type, peer;
  } cases[] = {
      {0x8, 0x10},
      {0x10, 0x8},
      {0x20, 0x40},
      {0x40, 0x20},
      {0x4, 0x4},
      {0x2, 0x2},
      {0x80, 0x80},
      {0x400, 0x400},
      {0x8000, 0x8000},
      {0x4000, 0x4000},
      {0x18, 0x18},
      {0x60, 0x60},
      {0x4 | 0x8, 0x4 | 0x10},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.peer, PMPeerStreamType(c.type)) << std::hex << "type 0x" << c.type;
}

// 0x800 maps to 0x80 and 0x1000 to 0x2; a carrier maps to itself, and 0x800|0x1000 together is
// left unchanged.
TEST(PMStreamTypeTest, PaceControlAndAudioConfigurationRideOnTheirCarriers) {
  struct Case {
    PMStreamTypeFlag type, carrier;
  } cases[] = {
      {0x800, 0x80}, {0x1000, 0x2}, {0x80, 0x80}, {0x2, 0x2}, {0x4000, 0x4000}, {0x1800, 0x1800},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.carrier, PMCarrierStreamType(c.type)) << std::hex << "type 0x" << c.type;
}

// A hub that holds one stream per type and counts what reaches it.
class TestHub : public PMStreamHub {
 public:
  explicit TestHub(void* owner) : PMStreamHub(owner) {}
  void Dispose() override { ++disposed; }
  // Only 0x10 finds a stream, so a lookup of any other type returns null.
  PMStream* GetStream(PMStreamTypeFlag type) override { return type == 0x10 ? &command : nullptr; }
  void ReturnConnectedStream(PMStream*) override { ++returned; }
  void CloseAll() override { ++closed; }
  TestStream command;
  int disposed = 0, returned = 0, closed = 0;
};

// The base hub keeps and changes its owner handle, answers a stream request with null, and answers
// each hold, wait, attach and detach call with false.
TEST(PMStreamHubTest, BaseOperationsFailSoftly) {
  int owner = 0, other = 0;
  TestHub hub(&owner);
  EXPECT_EQ(&owner, hub.GetOwnerHandle());
  hub.SetOwnerHandle(&other);
  EXPECT_EQ(&other, hub.GetOwnerHandle());
  PMStreamHub& base = hub;
  int error = 0;
  EXPECT_EQ(nullptr,
            base.RequestConnectedStream(PMStream::OPERATION_MODE_SYNC, 0x4, 0x4, 1, &error));
  EXPECT_FALSE(base.HoldOnStreamExcept(0x18));
  EXPECT_FALSE(base.BeginWaitStreamConnected());
  EXPECT_FALSE(base.EndWaitStreamConnected());
  EXPECT_FALSE(base.AttachStream(0x2, &hub.command));
  EXPECT_FALSE(base.DeattachStream(0x2, &hub.command));
  base.Continue();
}

// The accept signals lock; the alive-threshold signal does not: one holder of each kind.
class AcceptListener : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  // Disconnecting here keeps the hub's signals from calling into a destroyed listener.
  ~AcceptListener() override { disconnect_all(); }
  // Slots take the type as a plain unsigned int.
  void BeforeChannelAccepted(unsigned int type,
                             bool* accept,
                             PMStream::OperationMode* mode,
                             int flag) {
    // Only type 0x4 with flag 1 is accepted; any other call leaves both outputs untouched, which
    // is why the flag 2 call below still sees accept false.
    if (type == 0x4 && flag == 1) {
      *accept = true;
      *mode = PMStream::OPERATION_MODE_SYNC;
    }
  }
  void AfterChannelAccepted(PMStream* stream, unsigned int type, int flag) {
    last_stream = stream;
    last_type = type;
    last_flag = flag;
  }
  PMStream* last_stream = nullptr;
  unsigned int last_type = 0;
  int last_flag = 0;
};

struct ThresholdListener : public sigslot::has_slots<> {
  // Each value is kept in arrival order.
  void OnThreshold(bool over) { seen.push_back(over); }
  std::vector<bool> seen;
};

TEST(PMStreamHubTest, AcceptSignalsCarryTheirArguments) {
  TestHub hub(nullptr);
  AcceptListener listener;
  hub.SignalBeforeChannelAccepted.connect(&listener, &AcceptListener::BeforeChannelAccepted);
  hub.SignalAfterChannelAccepted.connect(&listener, &AcceptListener::AfterChannelAccepted);
  bool accept = false;
  PMStream::OperationMode mode = PMStream::OPERATION_MODE_EVENT;
  hub.SignalBeforeChannelAccepted(0x4, &accept, &mode, 1);
  EXPECT_TRUE(accept);
  EXPECT_EQ(PMStream::OPERATION_MODE_SYNC, mode);
  accept = false;
  hub.SignalBeforeChannelAccepted(0x4, &accept, &mode, 2);
  EXPECT_FALSE(accept);
  hub.SignalAfterChannelAccepted(&hub.command, 0x4, 1);
  EXPECT_EQ(&hub.command, listener.last_stream);
  EXPECT_EQ(0x4u, listener.last_type);
  EXPECT_EQ(1, listener.last_flag);
}

// The proxy forwards GetStream and CloseAll to the inner hub but not ReturnConnectedStream or
// Dispose; requesting and attaching fail as they do on the base.
TEST(ProxyStreamHubTest, ForwardsLookUpsAndCloseAllOnly) {
  int owner = 0;
  TestHub inner(nullptr);
  ProxyStreamHub proxy(&inner, &owner);
  // The proxy keeps its own owner handle, apart from the inner hub's null one.
  EXPECT_EQ(&owner, proxy.GetOwnerHandle());
  EXPECT_EQ(&inner.command, proxy.GetStream(0x10));
  EXPECT_EQ(nullptr, proxy.GetStream(0x8));
  proxy.CloseAll();
  EXPECT_EQ(1, inner.closed);
  proxy.ReturnConnectedStream(&inner.command);
  EXPECT_EQ(0, inner.returned);
  proxy.Dispose();
  EXPECT_EQ(0, inner.disposed);
  int error = 0;
  EXPECT_EQ(nullptr,
            proxy.RequestConnectedStream(PMStream::OPERATION_MODE_SYNC, 0x10, 0x8, 1, &error));
  EXPECT_FALSE(proxy.AttachStream(0x10, &inner.command));
}

TEST(ProxyStreamHubTest, WithoutInnerHubAnswersNull) {
  // With no inner hub, lookups return null and CloseAll does nothing.
  ProxyStreamHub proxy(nullptr, nullptr);
  EXPECT_EQ(nullptr, proxy.GetStream(0x10));
  proxy.CloseAll();  // ignored
  int error = 0;
  EXPECT_EQ(nullptr, proxy.RequestConnectedStream(PMStream::OPERATION_MODE_EVENT, 0x4000, 0x4000, 1,
                                                  &error));
}

TEST(ProxyStreamHubTest, RelaysTheAliveThresholdUntilDestroyed) {
  TestHub inner(nullptr);
  ThresholdListener listener;
  {
    ProxyStreamHub proxy(&inner, nullptr);
    // The listener connects to the proxy's signal while the emissions come from the inner hub, so
    // anything it sees was relayed.
    proxy.SignalOverAliveResponseThreshold.connect(&listener, &ThresholdListener::OnThreshold);
    inner.SignalOverAliveResponseThreshold(true);
    inner.SignalOverAliveResponseThreshold(false);
  }
  // After the proxy's scope ends, this emission reaches no one, leaving exactly the two values
  // relayed before.
  inner.SignalOverAliveResponseThreshold(true);  // proxy gone: disconnected
  EXPECT_EQ((std::vector<bool>{true, false}), listener.seen);
}

}  // namespace pm_stream_test
