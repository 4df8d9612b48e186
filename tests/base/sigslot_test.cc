#include "base/sigslot.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace sigslot_test {

// Records every call in a shared journal so tests can check order across receivers.
class Receiver : public sigslot::has_slots<> {
 public:
  Receiver(const std::string& name, std::vector<std::string>* journal)
      : name_(name), journal_(journal) {}

  void OnZero() { journal_->push_back(name_ + ":0"); }
  void OnOne(int a) { journal_->push_back(name_ + ":" + std::to_string(a)); }
  void OnText(const std::string& s, int n) {
    journal_->push_back(name_ + ":" + s + std::to_string(n));
  }
  void OnEight(int a, char b, const std::string& c, double d, int* e, bool f, unsigned g, long h) {
    journal_->push_back(name_ + ":" + std::to_string(a) + b + c +
                        std::to_string(static_cast<int>(d)) + std::to_string(*e) + (f ? "t" : "f") +
                        std::to_string(g) + std::to_string(h));
    *e += 1;
  }

 private:
  std::string name_;
  std::vector<std::string>* journal_;
};

TEST(SigslotTest, PassesArgumentsToEverySlotInConnectionOrder) {
  std::vector<std::string> journal;
  Receiver a("a", &journal), b("b", &journal);
  sigslot::signal0<> s0;
  sigslot::signal2<const std::string&, int> s2;
  sigslot::signal8<int, char, const std::string&, double, int*, bool, unsigned, long> s8;
  s0.connect(&a, &Receiver::OnZero);
  s0.connect(&b, &Receiver::OnZero);
  s2.connect(&b, &Receiver::OnText);
  s2.connect(&a, &Receiver::OnText);
  s8.connect(&a, &Receiver::OnEight);
  EXPECT_FALSE(s0.is_empty());

  s0();
  s2.emit("x", 7);
  int counter = 5;
  s8(1, 'c', "s", 2.0, &counter, true, 3u, 4L);

  EXPECT_EQ(journal, (std::vector<std::string>{"a:0", "b:0", "b:x7", "a:x7", "a:1cs25t34"}));
  EXPECT_EQ(counter, 6);  // pointer arguments reach the slot unchanged
}

TEST(SigslotTest, ConnectionEndsWhenEitherSideIsDestroyed) {
  std::vector<std::string> journal;
  sigslot::signal1<int> keep;
  {
    Receiver gone("gone", &journal);
    keep.connect(&gone, &Receiver::OnOne);
  }
  EXPECT_TRUE(keep.is_empty());
  keep(1);  // must not reach the destroyed receiver (ASan would report it)

  Receiver survivor("r", &journal);
  {
    sigslot::signal1<int> temporary;
    temporary.connect(&survivor, &Receiver::OnOne);
    keep.connect(&survivor, &Receiver::OnOne);
  }
  // The destroyed signal must have left the receiver's sender list: destroying the receiver
  // later would otherwise touch freed memory.
  keep(2);
  EXPECT_EQ(journal, std::vector<std::string>{"r:2"});
}

TEST(SigslotTest, DisconnectRemovesEveryConnectionOfThatReceiver) {
  std::vector<std::string> journal;
  sigslot::signal1<int> s;
  auto r = std::make_unique<Receiver>("r", &journal);
  Receiver other("o", &journal);
  s.connect(r.get(), &Receiver::OnOne);
  s.connect(&other, &Receiver::OnOne);
  s.connect(r.get(), &Receiver::OnOne);
  s.disconnect(r.get());
  s(1);
  EXPECT_EQ(journal, std::vector<std::string>{"o:1"});
  r.reset();  // no connection left that could dangle
  s(2);
  s.disconnect_all();
  s(3);
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(journal, (std::vector<std::string>{"o:1", "o:2"}));
}

// A receiver that acts on the signal or on other receivers while being called.
class Meddler : public sigslot::has_slots<> {
 public:
  void DisconnectSelf() {
    ++calls;
    signal->disconnect(this);
  }
  void DeleteVictim() {
    ++calls;
    victim.reset();
  }
  void DisconnectAll() {
    ++calls;
    signal->disconnect_all();
  }
  void Count() { ++calls; }

  int calls = 0;
  sigslot::signal0<>* signal = nullptr;
  std::unique_ptr<Meddler> victim;
};

TEST(SigslotTest, EmissionSurvivesSlotDisconnectingItself) {
  sigslot::signal0<> s;
  Meddler self, after;
  self.signal = &s;
  s.connect(&self, &Meddler::DisconnectSelf);
  s.connect(&after, &Meddler::Count);
  s();
  s();
  EXPECT_EQ(self.calls, 1);
  EXPECT_EQ(after.calls, 2);
}

TEST(SigslotTest, EmissionSurvivesSlotDeletingLaterReceiver) {
  sigslot::signal0<> s;
  Meddler killer, after;
  killer.victim = std::make_unique<Meddler>();
  s.connect(&killer, &Meddler::DeleteVictim);
  s.connect(killer.victim.get(), &Meddler::Count);  // deleted before its turn: never called
  s.connect(&after, &Meddler::Count);
  s();
  EXPECT_EQ(killer.calls, 1);
  EXPECT_EQ(after.calls, 1);
  s();
  EXPECT_EQ(after.calls, 2);
}

TEST(SigslotTest, EmissionSurvivesSlotDisconnectingAll) {
  sigslot::signal0<> s;
  Meddler first, second;
  first.signal = &s;
  s.connect(&first, &Meddler::DisconnectAll);
  s.connect(&second, &Meddler::Count);
  s();
  EXPECT_EQ(second.calls, 0);
  EXPECT_TRUE(s.is_empty());
}

// A slot destroys the signal that is calling it; run under both policies because only the
// locking one touches the signal's lock after the slots returned.
template <class Policy>
void DestroySignalDuringEmission() {
  struct Owner : sigslot::has_slots<Policy> {
    void DeleteSignal() {
      ++calls;
      signal.reset();
    }
    std::unique_ptr<sigslot::signal0<Policy>> signal;
    int calls = 0;
  };
  struct Counter : sigslot::has_slots<Policy> {
    void Count() { ++calls; }
    int calls = 0;
  };
  Owner owner;
  Counter later;
  owner.signal = std::make_unique<sigslot::signal0<Policy>>();
  sigslot::signal0<Policy>* s = owner.signal.get();
  s->connect(&owner, &Owner::DeleteSignal);
  s->connect(&later, &Counter::Count);
  s->emit();
  EXPECT_EQ(owner.calls, 1);
  EXPECT_EQ(later.calls, 0);
}

TEST(SigslotTest, EmissionSurvivesSlotDestroyingTheSignal) {
  DestroySignalDuringEmission<sigslot::single_threaded>();
  DestroySignalDuringEmission<sigslot::multi_threaded_local>();
}

TEST(SigslotTest, SlotConnectedDuringEmissionRunsFromNextEmission) {
  struct Connector : sigslot::has_slots<> {
    void Connect() {
      if (!connected)
        signal->connect(&late, &Meddler::Count);
      connected = true;
    }
    sigslot::signal0<>* signal = nullptr;
    Meddler late;
    bool connected = false;
  };
  sigslot::signal0<> s;
  Connector c;
  c.signal = &s;
  s.connect(&c, &Connector::Connect);
  s();
  EXPECT_EQ(c.late.calls, 0);
  s();
  EXPECT_EQ(c.late.calls, 1);
}

TEST(SigslotTest, CopiesKeepTheOriginalsConnections) {
  std::vector<std::string> journal;
  sigslot::signal1<int> s;
  Receiver original("a", &journal);
  s.connect(&original, &Receiver::OnOne);
  {
    Receiver copy(original);  // connected to s like the original
    s(1);
    sigslot::signal1<int> copied_signal(s);  // connected to both receivers
    copied_signal(2);
  }
  s(3);
  EXPECT_EQ(journal, (std::vector<std::string>{"a:1", "a:1", "a:2", "a:2", "a:3"}));
}

// A counting receiver under the locking policy. Its own destructor disconnects: the has_slots
// destructor runs only after this class's part is gone, too late for a concurrent emission.
class MtReceiver : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  ~MtReceiver() override { disconnect_all(); }
  void OnValue(int v) { sum += v; }
  std::atomic<long> sum{0};
};

TEST(SigslotTest, MultiThreadedPolicyConnectsAndDisconnectsWhileEmitting) {
  sigslot::signal1<int, sigslot::multi_threaded_local> s;
  MtReceiver stable;
  s.connect(&stable, &MtReceiver::OnValue);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int i = 0; i < 2000; ++i) {
      MtReceiver transient;
      s.connect(&transient, &MtReceiver::OnValue);
      if (i % 2)
        s.disconnect(&transient);
      // otherwise the destructor disconnects while the other thread may be emitting to it
    }
    stop = true;
  });
  long emitted = 0;
  while (!stop) {
    s(1);
    ++emitted;
  }
  churn.join();
  EXPECT_EQ(stable.sum, emitted);
  EXPECT_FALSE(s.is_empty());
}

}  // namespace sigslot_test
